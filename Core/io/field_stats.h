#pragma once
// One diagnostic log line about a grid:
// "<name> min(<v>) max(<v>) naninf(<0|1>)", at level 0.
#include <string>

#include "Core/math/field.h"
#include "Core/math/mfield.h"

namespace vlx {

class CUDAField;

void log_field_stats(const std::string& name, const MField& field);
void log_field_stats(const std::string& name, const FieldT<float>& field);
void log_field_stats(const std::string& name, const CUDAField& field);

}  // namespace vlx

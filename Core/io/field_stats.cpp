/*
 * Puts a grid's minimum, maximum and a NaN/Inf flag into one log line. Each overload gathers the
 * three values with the functions of its own field type and passes them to one formatter, so the
 * line reads the same for every kind of field.
 */
#include "Core/io/field_stats.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "Core/io/cache_frame_guard.h"
#include "Core/math/cuda_field.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/util/logger.h"

namespace vlx {

namespace {

void log_stats(const std::string& name, float lo, float hi, bool naninf) {
  std::ostringstream s;
  // The classic locale keeps the decimal point whatever the global locale is: 1.5 never becomes
  // 1,5.
  s.imbue(std::locale::classic());
  s << name << " min(" << lo << ") max(" << hi << ") naninf(" << (naninf ? 1 : 0) << ")";
  log_message(s.str(), LogLevel::Detail);
}

}  // namespace

void log_field_stats(const std::string& name, const MField& field) {
  MField f = field;
  const float lo = field_min(f);
  const float hi = field_max(f);
  const bool bad = f.has_naninf();
  log_stats(name, lo, hi, bad);
}

void log_field_stats(const std::string& name, const FieldT<float>& field) {
  log_stats(name, vlx::min(field), vlx::max(field), field_has_naninf(field));
}

void log_field_stats(const std::string& name, const CUDAField& field) {
  // Drops const without copying the field.
  CUDAField& f = const_cast<CUDAField&>(field);
  const float lo = cuda_min(f);
  const float hi = cuda_max(f);
  const bool bad = f.has_naninf();
  log_stats(name, lo, hi, bad);
}

}  // namespace vlx

/*
 * Defines the version strings; the date is fixed when this source compiles.
 */
#include "Core/util/version.h"

namespace vlx {

const char* const kProductVersion = "0.1.0 (build 1)";
const char* const kBuildDate = __DATE__;
const char* const kLegacyHostRelease = "0.0.9 (build 0)";

}  // namespace vlx

#pragma once
// Constants of the build that users see.

namespace vlx {

// The product's version and build, "<major>.<minor>.<patch> (build <n>)".
extern const char* const kProductVersion;
// The day the build was made.
extern const char* const kBuildDate;
// The last release that still runs on hosts older than 24111.
extern const char* const kLegacyHostRelease;

}  // namespace vlx

// The version both programs print, set in one place by the build
// (program_version.cpp.in).
#pragma once

namespace tollgate::host {

extern const char* const kProgramVersion;

}  // namespace tollgate::host

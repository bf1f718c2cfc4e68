// The system's own words for an error code: strerror of an errno on POSIX,
// FormatMessage of a Windows error code on Windows, without the final
// period and line break.
#pragma once

#include <string>

namespace ulvane {

std::string SystemErrorText(int err);

}  // namespace ulvane

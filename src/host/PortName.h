// Port numbers in Windows' own names for serial ports. Plain functions, the
// same on every platform, so that both builds test them.
#pragma once

#include <string>
#include <string_view>

namespace ulvane {

// The number of a Setup API "PortName" value: "COM7" gives 7. Only "COM" as
// written and a decimal number above 0 count (at most 64 characters after
// COM); anything else, "COM0" and "COMX" among them, gives 0.
int ComNumberOf(std::string_view portName);

// The number of a port as a user names it on Windows: "COM7", "com7" or
// "\\.\COM7"; 0 for any other text.
int ComNumberOfDevice(std::string_view name);

// "\\.\COMn", what CreateFile opens for port n.
std::string ComDevicePath(int n);

}  // namespace ulvane

/*
 * Parses and builds the Windows names of serial ports as plain string work, so the same code
 * builds on every platform.
 */
#include "PortName.h"

#include <cctype>

namespace ulvane {

int ComNumberOf(std::string_view portName) {
  // The prefix check is case-sensitive; ComNumberOfDevice uppercases its first three characters
  // before calling.
  if (portName.substr(0, 3) != "COM") return 0;
  const std::string_view digits = portName.substr(3, 64);
  if (digits.empty()) return 0;
  long long n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return 0;
    n = n * 10 + (c - '0');
    // The check after each digit keeps n within int: "COM2147483648" gives 0.
    if (n > 0x7fffffff) return 0;
  }
  return int(n);
}

int ComNumberOfDevice(std::string_view name) {
  // "\\.\com7" becomes "com7", then "COM7", then 7.
  if (name.substr(0, 4) == "\\\\.\\") name.remove_prefix(4);
  std::string upper(name.substr(0, 3));
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ComNumberOf(upper + std::string(name.substr(3)));
}

std::string ComDevicePath(int n) { return n > 0 ? "\\\\.\\COM" + std::to_string(n) : std::string(); }

}  // namespace ulvane

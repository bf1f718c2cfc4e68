#include "PortOpenText.h"

#include <windows.h>

#include <string>

namespace ulvane {

namespace {

std::string SystemText(int err) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, DWORD(err), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : "Error " + std::to_string(err);
  if (text) LocalFree(text);
  // The system's text ends in ".\r\n"; ours goes on after it.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

}  // namespace

std::string PortOpenFailureText(int portNumber, const std::string& path, int err) {
  const std::string com = "COM" + std::to_string(portNumber);
  if (path.empty()) return "No device is assigned to " + com + "; choose the port with Options > Port...";
  return "Can't open " + com + ": " + PortErrorText(path, err) + PortPermissionHint(path, err);
}

std::string PortErrorText(const std::string& path, int err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return "the port is used by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: {
      std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
      return "no such port (" + name + " is not present: check the Device Manager)";
    }
    default: return SystemText(err);
  }
}

std::string PortPermissionHint(const std::string&, int err) {
  // Only one program at a time may hold a COM port on Windows.
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)
    return "; close the program that uses it and try again";
  return {};
}

}  // namespace ulvane

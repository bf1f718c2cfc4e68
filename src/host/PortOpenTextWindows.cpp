/*
 * Builds the Windows event-log text for a port that failed to open, putting the common CreateFile
 * errors into plain words.
 */
#include "PortOpenText.h"

#include <windows.h>

#include <string>

#include "SystemText.h"

namespace ulvane {

std::string PortOpenFailureText(int portNumber, const std::string& path, int err) {
  const std::string com = "COM" + std::to_string(portNumber);
  if (path.empty()) return "No device is assigned to " + com + "; choose the port with Options > Port...";
  // Unlike the POSIX text, the path is not shown, since it is only "\\.\COMn".
  return "Can't open " + com + ": " + PortErrorText(path, err) + PortPermissionHint(path, err);
}

std::string PortErrorText(const std::string& path, int err) {
  switch (err) {
    case ERROR_ACCESS_DENIED:
    // TCom opens the port without sharing, so a port held elsewhere answers with one of these two
    // codes.
    case ERROR_SHARING_VIOLATION: return "the port is used by another program";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: {
      // "\\.\COM7" is shown as "COM7".
      std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
      return "no such port (" + name + " is not present: check the Device Manager)";
    }
    default: return SystemErrorText(err);
  }
}

std::string PortPermissionHint(const std::string&, int err) {
  // Only one program at a time may hold a COM port on Windows.
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION)
    return "; close the program that uses it and try again";
  return {};
}

}  // namespace ulvane

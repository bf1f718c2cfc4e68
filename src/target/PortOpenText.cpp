/*
 * Turns a failed open of a serial port into a message naming the COM number, the device path and
 * the system's error text.
 */
#include "PortOpenText.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ulvane {

std::string PortOpenFailureText(int portNumber, const std::string& path, int err) {
  const std::string com = "COM" + std::to_string(portNumber);
  if (path.empty()) return "No device is assigned to " + com + "; choose the port with Options > Port...";
  std::string text = "Can't open " + path + " (" + com + "): " + std::strerror(err);
  if (err == EACCES || err == EPERM) {
    // Falls back to dialout when stat fails or the device's gid has no group entry; otherwise the
    // group that owns the device node is named.
    std::string owner = "dialout";
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
      if (const struct group* g = ::getgrgid(st.st_gid)) owner = g->gr_name;
    }
    text += ". The user must be a member of the group \"" + owner +
            "\" that owns the device (usually dialout); add the user to it and log in again";
  }
  return text;
}

}  // namespace ulvane

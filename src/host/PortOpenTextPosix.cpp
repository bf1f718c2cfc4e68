/*
 * Builds the POSIX event-log text for a port that failed to open: strerror's words, plus, for a
 * refused open, a hint that names the group owning the device node.
 */
#include "PortOpenText.h"

#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ulvane {

std::string PortOpenFailureText(int portNumber, const std::string& path, int err) {
  const std::string com = "COM" + std::to_string(portNumber);
  // With port number 3 and an empty path the text is "No device is assigned to COM3; ...".
  if (path.empty()) return "No device is assigned to " + com + "; choose the port with Options > Port...";
  return "Can't open " + path + " (" + com + "): " + PortErrorText(path, err) + PortPermissionHint(path, err);
}

std::string PortErrorText(const std::string&, int err) { return std::strerror(err); }

std::string PortPermissionHint(const std::string& path, int err) {
  std::string text;
  // Only a refusal gets a hint; any other error returns an empty string.
  if (err == EACCES || err == EPERM) {
    // This name stays when stat or the group lookup fails.
    std::string owner = "dialout";
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) {
      // Reentrant: several ports may fail to open at once.
      struct group g{};
      struct group* found = nullptr;
      char buffer[4096];
      // If 4096 bytes are too small for the group entry, getgrgid_r fails and the name stays
      // dialout.
      if (::getgrgid_r(st.st_gid, &g, buffer, sizeof buffer, &found) == 0 && found) owner = found->gr_name;
    }
    text += ". The user must be a member of the group \"" + owner +
            "\" that owns the device (usually dialout); add the user to it and log in again";
  }
  return text;
}

}  // namespace ulvane

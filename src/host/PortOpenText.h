// What the event log says when the interface port does not open.
#pragma once

#include <string>

namespace ulvane {

// err is the error of the failed open of path, as TCom::OpenError() gives
// it (errno on POSIX, the Windows error code on Windows); an empty path
// means that no device is assigned to the port number.
std::string PortOpenFailureText(int portNumber, const std::string& path, int err);

// Why the open of path failed, in the system's words or ours.
std::string PortErrorText(const std::string& path, int err);

// For a refused open: what the user must do, starting with ". " or "; ";
// empty for any other error.
std::string PortPermissionHint(const std::string& path, int err);

}  // namespace ulvane

// What the event log says when the interface port does not open.
#pragma once

#include <string>

namespace ulvane {

// err is the errno of the failed open of path; an empty path means that no
// device is assigned to the port number.
std::string PortOpenFailureText(int portNumber, const std::string& path, int err);

// For a refused permission: what the user must do, starting with ". ";
// empty for any other errno.
std::string PortPermissionHint(const std::string& path, int err);

}  // namespace ulvane

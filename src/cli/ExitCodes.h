// How ulvane ends: one code per class of failure, so that a script can tell
// a verify difference from a silent interface.
#pragma once

namespace ulvane::cli {

enum TExit : int {
  kExitOk = 0,
  kExitUsage = 2,        // unknown option, command, region or password text
  kExitPort = 3,         // the port cannot be opened
  kExitInterface = 4,    // the interface is silent, foreign or in its bootloader, or its line went
  kExitConnect = 5,      // the target connection failed
  kExitDevice = 6,       // the device refused or failed an operation, or an erase timed out
  kExitVerify = 7,       // verify found a difference
  kExitNotBlank = 8,     // blank check found a byte that is not blank
  kExitFile = 9,         // a file could not be read or written, or has the wrong size
  kExitInterrupted = 10, // SIGINT, SIGTERM or SIGHUP
  kExitUpdate = 11,      // the firmware update failed, or the new firmware did not answer
};

// A short word for the code: "ok", "verify", ...
const char* ExitName(int code);

}  // namespace ulvane::cli

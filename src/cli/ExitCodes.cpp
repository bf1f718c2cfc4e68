/*
 * Turns an exit code into the short word a script or a JSON record can show; any code outside the
 * named set, such as 1, gives "error".
 */
#include "ExitCodes.h"

namespace ulvane::cli {

const char* ExitName(int code) {
  switch (code) {
    case kExitOk: return "ok";
    case kExitUsage: return "usage";
    case kExitPort: return "port";
    case kExitInterface: return "interface";
    case kExitConnect: return "connection";
    case kExitDevice: return "device";
    case kExitVerify: return "verify";
    case kExitNotBlank: return "blank-check";
    case kExitFile: return "file";
    case kExitInterrupted: return "interrupted";
    case kExitUpdate: return "update";
    default: return "error";
  }
}

}  // namespace ulvane::cli

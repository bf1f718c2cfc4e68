#include <windows.h>

#include "Files.h"
#include "Interrupt.h"

namespace ulvane::cli {

namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
  // The handler runs in a thread of its own: whatever it calls is safe.
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (!AskToStop()) return TRUE;
      // The second one: a technician who presses Ctrl+C twice wants out even
      // while a reply is awaited, but not with a half-written file left behind.
      RemoveTemporaryFiles();
      ExitProcess(STATUS_CONTROL_C_EXIT);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (AskToStop()) {
        RemoveTemporaryFiles();
        ExitProcess(STATUS_CONTROL_C_EXIT);
      }
      // Windows ends the process once this returns, a few seconds at most
      // after the event: the jobs get that time to power the target off
      // and end, and the program ends from its main thread meanwhile.
      Sleep(4000);
      RemoveTemporaryFiles();
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace ulvane::cli

// Ctrl+C, SIGTERM and SIGHUP (on Windows Ctrl+C, Ctrl+Break and the
// console's close, logoff and shutdown) ask the running jobs to stop, a
// reply wait included; a second one ends the program at once, its
// temporary files removed.
#pragma once

namespace ulvane::cli {

void InstallInterruptHandlers();
bool Interrupted();

// Marks the stop; true when one was asked for already. For the handlers.
bool AskToStop();

}  // namespace ulvane::cli

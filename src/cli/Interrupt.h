// Ctrl+C, SIGTERM and SIGHUP ask the running jobs to stop, a reply wait
// included; a second one ends the program at once, its temporary files
// removed.
#pragma once

namespace ulvane::cli {

void InstallInterruptHandlers();
bool Interrupted();

}  // namespace ulvane::cli

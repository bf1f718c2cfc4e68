// Ctrl+C and SIGTERM ask the running operations to stop between two blocks;
// a second one ends the program at once.
#pragma once

namespace ulvane::cli {

void InstallInterruptHandlers();
bool Interrupted();

}  // namespace ulvane::cli

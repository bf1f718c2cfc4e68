// Ports that are not hardware (the interface simulator's pseudo-terminals)
// make themselves known through small files in the user's runtime folder,
// so that the port dialog lists them like any present port.
#pragma once

#include <string>
#include <vector>

namespace ulvane {

struct TAnnouncedPort {
  std::string path;         // device path to open, e.g. a symlink to /dev/pts/N
  std::string description;  // shown in the port dialog
  int pid = 0;              // the announcing process
};

// $XDG_RUNTIME_DIR/ulvane, or /tmp/ulvane-<uid> without a runtime folder.
std::string AnnounceDir();

// Writes <AnnounceDir>/<pid>.port; returns its path, or "" on failure.
std::string AnnouncePort(const std::string& path, const std::string& description);
void WithdrawPort(const std::string& announcement);

// Announcements whose process still runs and whose device path exists,
// ordered by path. Stale files of processes that died are removed.
std::vector<TAnnouncedPort> ListAnnouncedPorts();

}  // namespace ulvane

// A benchmark's settings and port announcements, kept out of the user's.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ulvane::bench {

// Puts the settings and the runtime folder of this run under dir, which
// the caller removes afterwards.
inline bool KeepSettingsIn(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir + "/run", ec);
  if (ec || ::chmod((dir + "/run").c_str(), 0700) != 0) return false;
  return ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1) == 0 &&
         ::setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1) == 0;
}

}  // namespace ulvane::bench

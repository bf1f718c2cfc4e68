/*
 * A process announces a port by writing its device path and description as two lines to <pid>.port
 * in a per-user folder. The lister reads these files back, deletes those whose process is gone,
 * skips those whose device path is missing and sorts the rest by path.
 */
#include "PortAnnounce.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ulvane {

namespace fs = std::filesystem;

std::string AnnounceDir() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An empty variable counts as unset.
  if (runtime && *runtime) return std::string(runtime) + "/ulvane";
  return "/tmp/ulvane-" + std::to_string(::getuid());
}

std::string AnnouncePort(const std::string& path, const std::string& description) {
  const std::string dir = AnnounceDir();
  std::error_code ec;
  fs::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  const std::string file = dir + "/" + std::to_string(::getpid()) + ".port";
  const std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << path << '\n' << description << '\n';
    if (!out.flush()) return {};
  }
  // Readers never see a half-written announcement.
  if (std::rename(tmp.c_str(), file.c_str()) != 0) return {};
  return file;
}

void WithdrawPort(const std::string& announcement) {
  if (!announcement.empty()) ::unlink(announcement.c_str());
}

std::vector<TAnnouncedPort> ListAnnouncedPorts() {
  std::vector<TAnnouncedPort> ports;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(AnnounceDir(), ec)) {
    if (entry.path().extension() != ".port") continue;
    TAnnouncedPort p;
    // A file name that is not a number gives 0 and is skipped.
    p.pid = std::atoi(entry.path().stem().c_str());
    if (p.pid <= 0) continue;
    // Signal 0 only probes. Only ESRCH counts as dead, so a live process of another user (EPERM)
    // keeps its file.
    if (::kill(p.pid, 0) != 0 && errno == ESRCH) {
      fs::remove(entry.path(), ec);
      continue;
    }
    std::ifstream in(entry.path());
    if (!std::getline(in, p.path) || p.path.empty()) continue;
    std::getline(in, p.description);
    // A missing device skips the entry but keeps its file.
    if (!fs::exists(p.path, ec)) continue;
    ports.push_back(std::move(p));
  }
  std::sort(ports.begin(), ports.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return ports;
}

}  // namespace ulvane

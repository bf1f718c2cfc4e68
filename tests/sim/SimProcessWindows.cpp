#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "SimProcess.h"
#include "WinePorts.h"

namespace ulvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Under Z:\tmp so that the Linux simulator finds its state and writes its
// output where the test reads them.
TTempDir::TTempDir(const std::string& prefix) {
  std::random_device random;
  for (int i = 0; i < 100 && path_.empty(); ++i) {
    const std::string p = WindowsPath("/tmp/" + prefix + "-" + std::to_string(random() % 1000000000u));
    if (::CreateDirectoryA(p.c_str(), nullptr)) path_ = p;
  }
  if (path_.empty()) throw std::runtime_error("no temporary folder");
}

TTempDir::~TTempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

bool Exists(const std::string& path) { return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TSimProcess::TSimProcess(std::vector<std::string> options, const std::string& stateDir) {
  // A number whose link still leads to a terminal is passed over, its claim
  // held until one works.
  std::vector<std::unique_ptr<TComClaim>> passed;
  for (int attempt = 0;; ++attempt) {
    claim_ = std::make_unique<TComClaim>();
    if (Launch(options, stateDir)) return;
    if (attempt == 5) throw std::runtime_error("ulvane-sim found no free COM port: " + Errors());
    passed.push_back(std::move(claim_));
  }
}

bool TSimProcess::Launch(const std::vector<std::string>& options, const std::string& stateDir) {
  link_ = claim_->PortPath();
  for (const char* left : {"\\status", "\\pid", "\\out", "\\err"}) ::DeleteFileA((dir_.Path() + left).c_str());
  runtime_ = dir_.Path() + "\\runtime";
  ::CreateDirectoryA(runtime_.c_str(), nullptr);
  // Wine neither waits for a Linux child nor hands on its exit code: a shell
  // around the simulator writes down its pid and, at its end, its status.
  const std::string dir = UnixPath(dir_.Path());
  std::string sim = ShellQuote(ULVANE_SIM_PATH) + " --link " + ShellQuote(claim_->LinkPath());
  if (!stateDir.empty()) sim += " --state " + ShellQuote(UnixPath(stateDir));
  for (const auto& o : options) sim += " " + ShellQuote(UnixPath(o));
  // Binary: a line ending in CR is another command to bash. The
  // simulator must hold none of the test's pipes, which the test runner
  // waits on.
  std::ofstream(dir_.Path() + "\\run.sh", std::ios::binary)
      << "for f in /proc/$$/fd/*; do case $(readlink $f) in pipe:*|socket:*) eval \"exec ${f##*/}>&-\";; esac; done\n"
      << "exec </dev/null >/dev/null 2>&1\n"
      << "export XDG_RUNTIME_DIR=" << ShellQuote(UnixPath(runtime_)) << "\n"
      << "cd " << ShellQuote(dir) << " || exit 1\n"
      << sim << " >out 2>err &\n"
      << "echo $! >pid.new && mv pid.new pid\n"
      << "wait $!\n"
      << "echo $? >status.new && mv status.new status\n";
  if (!StartLinux("/bin/bash " + dir + "/run.sh")) throw std::runtime_error("cannot start ulvane-sim");
  for (int i = 0; i < 2000; ++i) {
    if (pid_ <= 0 && Exists(dir_.Path() + "\\pid")) pid_ = std::stoi(ReadFile(dir_.Path() + "\\pid"));
    const std::string out = Output();
    if (const size_t nl = out.find('\n'); pid_ > 0 && nl != std::string::npos) {
      device_ = out.substr(0, nl);
      return true;
    }
    if (Exists(dir_.Path() + "\\status")) {
      pid_ = -1;
      if (Errors().find("already leads to a terminal") != std::string::npos) return false;
      throw std::runtime_error("ulvane-sim ended at once: " + Errors());
    }
    std::this_thread::sleep_for(10ms);
  }
  Stop();
  throw std::runtime_error("ulvane-sim did not come up: " + Errors());
}

TSimProcess::~TSimProcess() { Stop(); }

std::string TSimProcess::Output() const { return ReadFile(dir_.Path() + "\\out"); }
std::string TSimProcess::Errors() const { return ReadFile(dir_.Path() + "\\err"); }

int TSimProcess::Stop(int signal) {
  if (pid_ <= 0) return -1;
  StartLinux("/bin/kill -" + std::to_string(signal) + " " + std::to_string(pid_));
  pid_ = -1;
  const std::string status = dir_.Path() + "\\status";
  for (int i = 0; i < 1000 && !Exists(status); ++i) std::this_thread::sleep_for(10ms);
  if (!Exists(status)) return -1;
  // The shell reports a death by signal as 128 + its number.
  const int code = std::stoi(ReadFile(status));
  return code >= 128 ? -1 : code;
}

}  // namespace ulvane::test

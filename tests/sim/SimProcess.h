// ulvane-sim run as a child process in a temporary folder of its own, with
// its link and its runtime folder there. On Windows (under Wine) it is the
// Linux simulator, its link a COM port and its folder under Z:\tmp, a path
// both sides can name.
#pragma once

#ifndef _WIN32
#include <spawn.h>
#endif
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ulvane::test {

class TTempDir {
 public:
  explicit TTempDir(const std::string& prefix = "ulvane-sim-test");
  ~TTempDir();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

class TComClaim;

class TSimProcess {
 public:
  // Starts ulvane-sim with --link <dir>/port (on Windows a COM port) and the
  // given options, and waits until it has printed its device path.
  explicit TSimProcess(std::vector<std::string> options = {}, const std::string& stateDir = {});
  ~TSimProcess();
  TSimProcess(const TSimProcess&) = delete;
  TSimProcess& operator=(const TSimProcess&) = delete;

  bool Running() const { return pid_ > 0; }
  const std::string& Link() const { return link_; }
  const std::string& Device() const { return device_; }
  const std::string& RuntimeDir() const { return runtime_; }
  std::string Output() const;  // everything it printed on stdout so far
  std::string Errors() const;
  // Signals it and waits; the exit status, or -1 if it did not exit normally.
  int Stop(int signal = 15);
  pid_t Pid() const { return pid_; }

 private:
  TTempDir dir_;
  std::string link_, runtime_, device_;
  pid_t pid_ = -1;
#ifdef _WIN32
  bool Launch(const std::vector<std::string>& options, const std::string& stateDir);
  std::unique_ptr<TComClaim> claim_;
#endif
};

#ifndef _WIN32
// Starts argv[0] with argv and the standard streams actions give it; env
// entries are NAME=VALUE and replace what the test process has. Its pid,
// or -1.
pid_t SpawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const posix_spawn_file_actions_t& actions);

// Runs a program to its end; its exit status, stdout in out.
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr,
               const std::vector<std::string>& env = {});
#endif

std::string ReadFile(const std::string& path);
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& data);
// The same bytes for the same seed on every run.
std::vector<uint8_t> RandomBytes(size_t n, unsigned seed);

}  // namespace ulvane::test

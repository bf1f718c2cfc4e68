// ulvane run as a child process with its stdout and stderr kept apart, its
// settings in a folder of the test's own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "SimProcess.h"

namespace ulvane::test {

struct TCliRun {
  int exit = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

class TCliProcess {
 public:
  // env entries are NAME=VALUE and replace what the test process has.
  // errPath: where stderr goes instead of a file of its own (a terminal).
  TCliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
              const std::string& errPath = {});
  ~TCliProcess();
  TCliProcess(const TCliProcess&) = delete;
  TCliProcess& operator=(const TCliProcess&) = delete;

  std::string Out() const;
  std::string Err() const;
  // Waits until stdout holds text, or the time is up.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  void Signal(int signal);
  TCliRun Wait();

 private:
  TTempDir dir_;  // the child's stdout and stderr
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

TCliRun RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env);

}  // namespace ulvane::test

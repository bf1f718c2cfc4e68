/*
 * Runs the ulvane command-line program as a child process, stdin from /dev/null and stdout and
 * stderr in files of a temporary folder, so a test can read each stream apart while the child runs
 * or after it ends. The constructor spawns it; WaitForOutput and Signal act on it while it runs;
 * Wait, or else the destructor, reaps it. Once reaped, pid_ is -1, so no later call signals or
 * waits on a process number that may have been reused.
 */
#include "CliProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "SimProcess.h"

namespace ulvane::test {

TCliProcess::TCliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& errPath)
    : dir_("ulvane-cli-test") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Stdin from /dev/null, so a child that reads input sees end of file instead of waiting on the
  // test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncated on open, so Out() shows only this run's output.
  posix_spawn_file_actions_addopen(&actions, 1, (dir_.Path() + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A given errPath, a terminal, is opened as it is, with no O_CREAT or O_TRUNC, and O_NOCTTY
  // keeps it from becoming the child's controlling terminal.
  if (errPath.empty())
    posix_spawn_file_actions_addopen(&actions, 2, (dir_.Path() + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_NOCTTY, 0);
  // The path of the ulvane binary, from the build, is argv[0]; the test's arguments follow it.
  std::vector<std::string> argv{ULVANE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = SpawnProgram(argv, env, actions);
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn throws, so every object that exists holds a started child.
  if (pid_ <= 0) throw std::runtime_error("cannot start ulvane");
}

// Kills and reaps a child still running, so a failed assertion leaves neither a process nor a
// zombie behind.
TCliProcess::~TCliProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string TCliProcess::Out() const { return ReadFile(dir_.Path() + "/out"); }
std::string TCliProcess::Err() const { return ReadFile(dir_.Path() + "/err"); }
bool TCliProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Out().find(text) != std::string::npos) return true;
    // WNOHANG only looks for an exit without blocking; a reaped child's status is kept in status_
    // for Wait.
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      reaped_ = true;
    }
    // Once the child has ended its stdout can no longer grow, so one last look decides instead of
    // polling to the deadline.
    if (reaped_) return Out().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void TCliProcess::Signal(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

TCliRun TCliProcess::Wait() {
  TCliRun run;
  // If WaitForOutput reaped the child already, pid_ is -1 here and the status kept then is used.
  if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
  pid_ = -1;
  // exit stays -1 when the child ended by a signal or was never reaped.
  if (reaped_) run.exit = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  run.out = Out();
  run.err = Err();
  return run;
}

TCliRun RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return TCliProcess(args, env).Wait();
}

}  // namespace ulvane::test

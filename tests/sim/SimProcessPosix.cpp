/*
 * POSIX side of the simulator harness. TTempDir makes a private folder with mkdtemp and removes it
 * on destruction. SpawnProgram starts a program with the test's environment plus overrides, and
 * Spawn redirects the program's stdout and stderr to files. TSimProcess runs ulvane-sim with its
 * link and runtime folder inside its own TTempDir, takes the first line of stdout as the device
 * path, and Stop signals and reaps the process. RunProgram runs a tool to its end and collects
 * what it printed.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "SimProcess.h"

extern char** environ;

namespace ulvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TTempDir::TTempDir(const std::string& prefix) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why it is handed the string's writable
  // buffer.
  std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("no temporary folder");
  path_ = templ;
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  fs::remove_all(path_, ec);
}

pid_t SpawnProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const posix_spawn_file_actions_t& actions) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& e : env) {
    // The key keeps its '=', so an override such as XDG_RUNTIME_DIR=/x removes only entries named
    // exactly XDG_RUNTIME_DIR and not others sharing that prefix.
    const std::string key = e.substr(0, e.find('=') + 1);
    // rfind with a start position of 0 is a prefix test.
    std::erase_if(environment, [&](const std::string& x) { return x.rfind(key, 0) == 0; });
    environment.push_back(e);
  }
  std::vector<char*> envp;
  // These pointers point into the strings of environment, which stay alive until posix_spawn
  // returns.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program.
  return posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) == 0 ? pid : -1;
}

namespace {

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& out,
            const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC empties output left by an earlier run, so Output and Errors show only this process.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = SpawnProgram(argv, env, actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  // A death by signal, or a failed wait, is reported as -1 so that callers can tell it from an
  // exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TSimProcess::TSimProcess(std::vector<std::string> options, const std::string& stateDir) {
  link_ = dir_.Path() + "/port";
  runtime_ = dir_.Path() + "/runtime";
  // The runtime folder must exist before the spawn, because the simulator receives it as
  // XDG_RUNTIME_DIR.
  fs::create_directories(runtime_);
  std::vector<std::string> argv{ULVANE_SIM_PATH, "--link", link_};
  if (!stateDir.empty()) argv.insert(argv.end(), {"--state", stateDir});
  argv.insert(argv.end(), options.begin(), options.end());
  pid_ = Spawn(argv, {"XDG_RUNTIME_DIR=" + runtime_}, dir_.Path() + "/out", dir_.Path() + "/err");
  if (pid_ <= 0) throw std::runtime_error("cannot start ulvane-sim");
  // The loop waits up to 1000 rounds of 10 ms, about 10 s, for the first complete line of stdout,
  // which is the device path.
  for (int i = 0; i < 1000; ++i) {
    const std::string out = Output();
    if (const size_t nl = out.find('\n'); nl != std::string::npos) {
      device_ = out.substr(0, nl);
      return;
    }
    int status = 0;
    // WNOHANG reaps a child that has already ended; clearing pid_ keeps Stop from signalling a pid
    // that is no longer this child's.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("ulvane-sim ended at once: " + Errors());
    }
    std::this_thread::sleep_for(10ms);
  }
  throw std::runtime_error("ulvane-sim did not come up: " + Errors());
}

TSimProcess::~TSimProcess() { Stop(); }

std::string TSimProcess::Output() const { return ReadFile(dir_.Path() + "/out"); }
std::string TSimProcess::Errors() const { return ReadFile(dir_.Path() + "/err"); }

int TSimProcess::Stop(int signal) {
  // Stop can be called again: after the first call pid_ is -1 and the method returns at once.
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  const int status = Wait(pid_);
  pid_ = -1;
  return status;
}

int RunProgram(const std::vector<std::string>& argv, std::string* out, const std::vector<std::string>& env) {
  TTempDir dir;
  const pid_t pid = Spawn(argv, env, dir.Path() + "/out", dir.Path() + "/err");
  if (pid <= 0) return -1;
  const int status = Wait(pid);
  // out receives stdout followed by stderr, so a caller searches both for a message.
  if (out) *out = ReadFile(dir.Path() + "/out") + ReadFile(dir.Path() + "/err");
  return status;
}

}  // namespace ulvane::test

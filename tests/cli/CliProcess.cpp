#include "CliProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "SimProcess.h"

extern char** environ;

namespace ulvane::test {

namespace fs = std::filesystem;

TCliProcess::TCliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                         const std::string& errPath) {
  std::string templ = (fs::temp_directory_path() / "ulvane-cli-test-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("no temporary folder");
  dir_ = templ;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (errPath.empty())
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  else
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_NOCTTY, 0);
  std::vector<std::string> argv{ULVANE_CLI_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> a;
  for (auto& s : argv) a.push_back(s.data());
  a.push_back(nullptr);
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& e : env) {
    const std::string key = e.substr(0, e.find('=') + 1);
    std::erase_if(environment, [&](const std::string& x) { return x.rfind(key, 0) == 0; });
    environment.push_back(e);
  }
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int rc = posix_spawn(&pid_, a[0], &actions, nullptr, a.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start ulvane");
}

TCliProcess::~TCliProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string TCliProcess::Out() const { return ReadFile(dir_ + "/out"); }
std::string TCliProcess::Err() const { return ReadFile(dir_ + "/err"); }

bool TCliProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Out().find(text) != std::string::npos) return true;
    if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
      pid_ = -1;
      reaped_ = true;
    }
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
  if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) reaped_ = true;
  pid_ = -1;
  if (reaped_) run.exit = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  run.out = Out();
  run.err = Err();
  return run;
}

TCliRun RunCli(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return TCliProcess(args, env).Wait();
}

}  // namespace ulvane::test

// Announces one port from a process of its own (a process announces one
// port only) until it is terminated, so that tests can list several ports.
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "PortAnnounce.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH DESCRIPTION\n", argv[0]);
    return 2;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  const std::string file = ulvane::AnnouncePort(argv[1], argv[2]);
  if (file.empty()) return 1;
  std::printf("%s\n", file.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  ulvane::WithdrawPort(file);
  return 0;
}

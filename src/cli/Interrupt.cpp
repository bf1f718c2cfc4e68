#include "Interrupt.h"

#include <signal.h>

#include <atomic>

namespace ulvane::cli {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnSignal(int sig) {
  interrupted.store(true);
  // The next one is not caught: a technician who presses Ctrl+C twice
  // wants out even while a reply is awaited.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A reader of our output that went away is no reason to leave a target
  // half-written.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool Interrupted() { return interrupted.load(); }

}  // namespace ulvane::cli

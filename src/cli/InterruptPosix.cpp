#include "Interrupt.h"

#include <signal.h>

#include "Files.h"

namespace ulvane::cli {

namespace {

void OnSignal(int sig) {
  if (!AskToStop()) return;
  // The second one: a technician who presses Ctrl+C twice wants out even
  // while a reply is awaited, but not with a half-written file left behind.
  RemoveTemporaryFiles();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
  // Blocked while this handler runs, it ends the program as it returns.
  raise(sig);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // A closed ssh session hangs up the terminal: as much a stop as Ctrl+C.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, sig);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  // A reader of our output that went away is no reason to leave a target
  // half-written.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace ulvane::cli

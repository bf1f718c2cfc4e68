// The POSIX half of TApplication: SIGTERM and SIGHUP end the run as Exit
// does, through a self-pipe that the event loop watches.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

#include "Application.h"

namespace ulvane {

namespace {

// A signal handler may do next to nothing: it writes a byte that the event
// loop picks up.
int gQuitPipe[2] = {-1, -1};

void OnQuitSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gQuitPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

void TApplication::WatchQuitSignals() {
  if (gQuitPipe[0] < 0 && ::pipe2(gQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gQuitPipe[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    while (::read(gQuitPipe[0], bytes, sizeof bytes) > 0) {
    }
    RequestQuit();
  });
  struct sigaction sa = {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace ulvane

/*
 * Plays the far end of a pseudo-terminal on POSIX. The constructor opens a master in raw mode and
 * records the slave's device path, which the code under test opens as its serial port. ReadRaw
 * polls the master until max bytes have come or the timeout has passed. Write loops until every
 * byte is written. Hangup closes the master and marks it closed with -1, and the destructor runs
 * it.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "PtyPeer.h"

namespace ulvane::test {

TPtyPeer::TPtyPeer() {
  // O_NOCTTY keeps the master from becoming the test process's controlling terminal; a failure at
  // any of the three steps throws.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  // Raw mode so that bytes cross the line discipline unchanged, with no echo, line buffering or
  // character translation.
  termios tio;
  ::tcgetattr(master_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(master_, TCSANOW, &tio);
  // The slave's name is taken while the master is open; ptsname's buffer can be reused by a later
  // call.
  path_ = ::ptsname(master_);
}

TPtyPeer::~TPtyPeer() { Hangup(); }

void TPtyPeer::Hangup() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

Bytes TPtyPeer::ReadRaw(size_t max, std::chrono::milliseconds timeout) {
  Bytes out;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // With max of 0 the loop never runs and an empty buffer comes back at once.
  while (out.size() < max) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    // A poll that times out or is interrupted loops back, and the deadline check above then ends
    // the read.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (!(p.revents & POLLIN)) {
      // The port side is closed for the moment; it may be opened again.
      ::usleep(5000);
      continue;
    }
    uint8_t buf[4096];
    // The request is capped by both the stack buffer and the room left, so out never grows past
    // max.
    ssize_t n = ::read(master_, buf, std::min(sizeof buf, max - out.size()));
    if (n > 0) out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void TPtyPeer::Write(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("pseudo-terminal write failed");
    done += static_cast<size_t>(n);
  }
}

bool UnderWine() { return false; }

}  // namespace ulvane::test

/*
 * Drives a serial port through POSIX calls. Open asks the resolver for the path, opens it
 * non-blocking, takes an exclusive flock, checks that it is a terminal, and then Reset sets raw
 * 921600 8N1, drops DTR and RTS and empties both queues. Read tries once and then waits in poll up
 * to 100 ms; Write loops until a deadline. Failures are left in errno, which LastError returns.
 * fd_ is set before the atomics opened_ and portNumber_ are released.
 */
#include "Com.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ulvane {

TCom::~TCom() { Close(); }

bool TCom::Open(int n) {
  // Opening again closes the earlier descriptor first.
  if (Opened()) Close();
  openError_ = 0;
  openPath_ = resolver_ ? resolver_(n) : std::string();
  if (openPath_.empty()) {
    // A number without a path fails with ENOENT, and OpenPath stays empty.
    openError_ = ENOENT;
    return false;
  }
  // Non-blocking so that a write can be bounded in time; reads wait in poll.
  int fd = ::open(openPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    openError_ = errno;
    return false;
  }
  // flock keeps out other programs of ours, TIOCEXCL everybody but root.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock held elsewhere answers EWOULDBLOCK, which is reported as EBUSY.
    openError_ = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return false;
  }
  termios tio;
  if (::tcgetattr(fd, &tio) != 0) {
    openError_ = errno;  // not a terminal: no serial port behind this path
    ::close(fd);
    return false;
  }
  ::ioctl(fd, TIOCEXCL);
  // Set before opened_ is released, so any thread that sees Opened() true also sees this
  // descriptor.
  fd_ = fd;
  portNumber_.store(n, std::memory_order_release);
  opened_.store(true, std::memory_order_release);
  // Reset's result is not checked: the port counts as open even if it fails.
  Reset();
  return true;
}

void TCom::Close() {
  if (!Opened()) return;
  ::close(fd_);
  fd_ = -1;
  opened_.store(false, std::memory_order_release);
  portNumber_.store(0, std::memory_order_release);
}

bool TCom::Reset() {
  termios tio;
  if (::tcgetattr(fd_, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B921600);
  ::cfsetospeed(&tio, B921600);
  // With HUPCL cleared, closing the port does not lower the modem lines.
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 1;
  ::tcsetattr(fd_, TCSANOW, &tio);
  // A pseudo-terminal has no modem lines and answers ENOTTY: nothing to do.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIC, &lines);
  return Purge(PurgeTx | PurgeRx);
}

bool TCom::Purge(int flags) {
  if (!Opened()) return false;
  // No flag at all flushes nothing and succeeds.
  if (!(flags & (PurgeTx | PurgeRx))) return true;
  // Rx alone gives TCIFLUSH, both give TCIOFLUSH, and Tx alone gives TCOFLUSH.
  int queue = !(flags & PurgeTx) ? TCIFLUSH : (flags & PurgeRx) ? TCIOFLUSH : TCOFLUSH;
  return ::tcflush(fd_, queue) == 0;
}

bool TCom::IsDeviceGone(int err) {
  // Only these codes end the reader; any other error is retried.
  return err == EIO || err == ENXIO || err == ENODEV || err == EBADF;
}

int TCom::LastError() { return errno; }

void RaiseReaderPriority() {
  sched_param sp{};
  sp.sched_priority = sched_get_priority_max(SCHED_FIFO);
  // The result is ignored, so without the privilege the thread keeps its normal policy.
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}

bool TCom::Read(void* buffer, size_t& count) {
  const size_t wanted = count;
  count = 0;
  // Data already queued returns at once, without a poll.
  ssize_t r = ::read(fd_, buffer, wanted);
  if (r > 0) {
    count = static_cast<size_t>(r);
    return true;
  }
  // EAGAIN or EINTR only means nothing has come yet.
  if (r < 0 && errno != EAGAIN && errno != EINTR) return false;
  pollfd p{fd_, POLLIN, 0};
  int k = ::poll(&p, 1, 100);
  // A timeout (k == 0) or an interrupted poll counts as silence: true with count 0.
  if (k <= 0) return k == 0 || errno == EINTR;
  // A descriptor that is not open becomes EBADF, which IsDeviceGone treats as gone.
  if (p.revents & POLLNVAL) {
    errno = EBADF;
    return false;
  }
  r = ::read(fd_, buffer, wanted);
  if (r > 0) {
    count = static_cast<size_t>(r);
    return true;
  }
  // A hung-up terminal reads as end of file: the device is gone.
  if (p.revents & (POLLHUP | POLLERR)) {
    errno = EIO;
    return false;
  }
  // A wake-up that brings no data is still a silence.
  return r == 0 || errno == EAGAIN || errno == EINTR;
}

bool TCom::Write(const void* buffer, size_t& count) {
  using Clock = std::chrono::steady_clock;
  const size_t total = count;
  // 10 bytes give a deadline of 150 ms from now.
  const auto deadline = Clock::now() + std::chrono::milliseconds(5 * total + 100);
  const auto* p = static_cast<const uint8_t*>(buffer);
  count = 0;
  while (count < total) {
    ssize_t w = ::write(fd_, p + count, total - count);
    if (w > 0) {
      count += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
    // Only the time left is waited for, so all the polls together never pass the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd pfd{fd_, POLLOUT, 0};
    // A poll that times out returns 0; the loop writes again and then fails with ETIMEDOUT.
    if (::poll(&pfd, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
    // A hang-up or error becomes EIO, so the reader's IsDeviceGone treats the device as gone.
    if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      errno = EIO;
      return false;
    }
  }
  return true;
}

}  // namespace ulvane

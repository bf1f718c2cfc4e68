#include "Server.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <thread>

#include "PortAnnounce.h"

namespace ulvane::sim {

namespace {

using Clock = std::chrono::steady_clock;

// 921600 baud, 8N1: ten bit times a byte.
constexpr double kBytesPerSecond = 92160.0;

// A hang-up discards what the host has not read yet, so the last reply
// before one gets this long first.
constexpr auto kDrain = std::chrono::milliseconds(300);
// From the reply before a restart (or from the unplug) until the fresh
// terminal is there: a restart and a USB enumeration, well inside the
// 2000 ms a host waits before it opens the port again.
constexpr auto kBackAfter = std::chrono::milliseconds(1200);

Clock::duration LineTime(size_t bytes) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bytes / kBytesPerSecond));
}

}  // namespace

TSimServer::TSimServer(TServerConfig config, TSimEngine& engine) : config_(std::move(config)), engine_(engine) {}

TSimServer::~TSimServer() {
  WithdrawPort(announcement_);
  if (linked_) {
    // Only our own link goes; someone may have pointed the path elsewhere.
    char target[256] = {};
    const ssize_t n = ::readlink(config_.link.c_str(), target, sizeof target - 1);
    if (n > 0 && device_ == std::string(target, size_t(n))) ::unlink(config_.link.c_str());
  }
  CloseTerminal();
}

int TSimServer::NewTerminal(std::string& name, std::string& error) {
  // Non-blocking, so that a host that stops reading cannot stall us.
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  auto fail = [&](const std::string& what) {
    error = what + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  };
  if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) return fail("cannot open a pseudo-terminal");
  // Raw before the first byte: no echo, no line editing, no CR/LF mapping.
  termios tio;
  if (::tcgetattr(fd, &tio) != 0) return fail("cannot configure the pseudo-terminal");
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B921600);
  ::cfsetospeed(&tio, B921600);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return fail("cannot configure the pseudo-terminal");
  const char* device = ::ptsname(fd);
  if (!device) return fail("cannot name the pseudo-terminal");
  name = device;
  return fd;
}

bool TSimServer::UseTerminal(int fd, const std::string& name, std::string& error) {
  // A new link beside the old one, then renamed over it, so that the path
  // never leads to a half-made link.
  const std::string tmp = config_.link + ".new";
  ::unlink(tmp.c_str());
  if (::symlink(name.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), config_.link.c_str()) != 0) {
    error = "cannot create the link " + config_.link + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    ::close(fd);
    return false;
  }
  device_ = name;
  linked_ = true;
  CloseTerminal();
  master_ = fd;
  return true;
}

void TSimServer::CloseTerminal() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool TSimServer::Start(std::string& error) {
  struct stat st;
  if (::lstat(config_.link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = config_.link + " exists and is not a link; choose another path with --link";
      return false;
    }
    if (::access(config_.link.c_str(), F_OK) == 0) {
      error = config_.link + " already leads to a terminal (another simulator?); choose another path with --link";
      return false;
    }
  }
  std::string name;
  const int fd = NewTerminal(name, error);
  if (fd < 0 || !UseTerminal(fd, name, error)) return false;
  announcement_ = AnnouncePort(config_.link, "Ulvane interface simulator");
  if (announcement_.empty()) std::fprintf(stderr, "ulvane-sim: warning: could not announce the port\n");
  return true;
}

void TSimServer::Send(const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  const auto start = Clock::now();
  auto lastProgress = start;
  while (done < bytes.size()) {
    // Paced, the line takes its bytes a few at a time at the baud rate.
    const size_t slice = config_.pace ? std::min<size_t>(64, bytes.size() - done) : bytes.size() - done;
    const ssize_t n = ::write(master_, bytes.data() + done, slice);
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN) return;  // the host is gone
      // Nobody reads: after a second the rest is lost, as on a real line.
      if (Clock::now() - lastProgress > std::chrono::seconds(1)) return;
      pollfd p{master_, POLLOUT, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    done += size_t(n);
    lastProgress = Clock::now();
    if (config_.pace) std::this_thread::sleep_until(start + LineTime(done));
  }
}

bool TSimServer::Replug(Clock::time_point since, bool restart, const std::atomic<bool>& stop,
                        std::atomic<bool>& unplug, bool away) {
  // The terminal the interface comes back on is taken while the old one is
  // still open, so that it has another name, as a device that enumerates
  // again has another node.
  std::string name, error;
  const int fd = NewTerminal(name, error);
  if (fd < 0) {
    std::fprintf(stderr, "ulvane-sim: %s\n", error.c_str());
    return false;
  }
  // The path goes first, so that nobody opens it again while the terminal
  // behind it hangs up.
  if (linked_) {
    char target[256] = {};
    const ssize_t n = ::readlink(config_.link.c_str(), target, sizeof target - 1);
    if (n > 0 && device_ == std::string(target, size_t(n))) ::unlink(config_.link.c_str());
    linked_ = false;
  }
  CloseTerminal();
  device_.clear();
  if (config_.trace) std::printf("-- line gone\n");
  while (!stop.load() && (away || Clock::now() < since + kBackAfter)) {
    // Unplugged while away: it comes back that long after the unplug, from
    // power-up.
    if (unplug.exchange(false)) {
      since = Clock::now();
      restart = false;
      away = false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (stop.load()) {
    ::close(fd);
    return true;
  }
  if (!UseTerminal(fd, name, error)) {
    std::fprintf(stderr, "ulvane-sim: %s\n", error.c_str());
    return false;
  }
  if (restart) engine_.Restart();
  else engine_.PowerUp();
  if (config_.trace) std::printf("-- line back on %s\n", device_.c_str());
  return true;
}

bool TSimServer::Run(const std::atomic<bool>& stop, std::atomic<bool>& unplug) {
  struct TPending {
    Clock::time_point due;
    TOutput output;
  };
  std::deque<TPending> pending;
  Clock::time_point lineFree = Clock::now();
  uint8_t buf[4096];
  // A paced line sleeps between its slices; the default 50 us of slack on
  // every sleep would stretch each reply.
  if (config_.pace) ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

  while (!stop.load()) {
    if (unplug.exchange(false)) {
      if (config_.trace) std::printf("-- unplugged\n");
      pending.clear();
      if (!Replug(Clock::now(), false, stop, unplug)) return false;
      continue;
    }
    auto now = Clock::now();
    while (!pending.empty() && pending.front().due <= now) {
      TOutput out = std::move(pending.front().output);
      pending.pop_front();
      Send(out.bytes);
      if (out.hangUp) {
        const auto sent = Clock::now();
        std::this_thread::sleep_for(kDrain);
        pending.clear();
        if (!Replug(sent, out.restart, stop, unplug, out.away)) return false;
      }
      now = Clock::now();
    }

    // To the microsecond: a paced reply that waited for the next whole
    // millisecond would make the line slower than 921600 baud.
    timespec wait{0, 100'000'000};
    if (!pending.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::max(pending.front().due - now, Clock::duration::zero()))
                            .count();
      wait = {time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
    }
    pollfd p{master_, POLLIN, 0};
    const int r = ::ppoll(&p, 1, &wait, nullptr);
    if (r <= 0) continue;
    if (!(p.revents & POLLIN)) {
      // Nobody has the terminal open: the master reports a hang-up at once
      // until someone does, so wait instead of asking again right away.
      if (p.revents & (POLLHUP | POLLERR)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno != EINTR && errno != EAGAIN) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    now = Clock::now();
    Clock::time_point ready = now;
    if (config_.pace) {
      // The bytes could not have arrived faster than the line carries them.
      lineFree = std::max(lineFree, now) + LineTime(size_t(n));
      ready = lineFree;
    }
    for (TOutput& out : engine_.Receive(buf, size_t(n))) {
      const auto due =
          std::max(ready + std::chrono::microseconds(out.busyUs), now + std::chrono::milliseconds(out.delayMs));
      pending.push_back({due, std::move(out)});
    }
  }
  return true;
}

}  // namespace ulvane::sim

#include "PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace ulvane::test {

Bytes MakeFrame(uint8_t sequence, const Bytes& payload) {
  Bytes out(payload.size() + kFrameOverhead);
  out.resize(FrameAssemble(out.data(), out.size(), sequence, payload.data(), payload.size(), nullptr, 0));
  return out;
}

TPtyPeer::TPtyPeer() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  termios tio;
  ::tcgetattr(master_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(master_, TCSANOW, &tio);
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
  while (out.size() < max) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    if (!(p.revents & POLLIN)) {
      // The port side is closed for the moment; it may be opened again.
      ::usleep(5000);
      continue;
    }
    uint8_t buf[4096];
    ssize_t n = ::read(master_, buf, std::min(sizeof buf, max - out.size()));
    if (n > 0) out.insert(out.end(), buf, buf + n);
  }
  return out;
}

std::optional<TPeerFrame> TPtyPeer::NextFrame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Bytes b = ReadRaw(1, std::chrono::milliseconds(20));
    if (b.empty()) continue;
    if (receiver_.Feed(b[0], receiver_.Sequence(), counters_) == TFrameReceiver::TResult::Frame)
      return TPeerFrame{receiver_.Sequence(), Bytes(receiver_.Payload(), receiver_.Payload() + receiver_.Length())};
  }
  return std::nullopt;
}

void TPtyPeer::Write(const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("pseudo-terminal write failed");
    done += static_cast<size_t>(n);
  }
}

void TNoticeQueue::Post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.push_back(std::move(task));
  posted_.notify_all();
}

bool TNoticeQueue::WaitPosted(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return posted_.wait_for(lock, timeout, [this] { return !tasks_.empty(); });
}

void TNoticeQueue::RunAll() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t();
}

}  // namespace ulvane::test

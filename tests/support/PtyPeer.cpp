/*
 * Frames payloads as the interface does, reads the port's frames one byte at a time until a
 * deadline, and queues posted tasks for the test thread to run.
 */
#include "PtyPeer.h"

namespace ulvane::test {

Bytes MakeFrame(uint8_t sequence, const Bytes& payload) {
  // Sized for the largest frame; resizing to the count FrameAssemble returns keeps only the bytes
  // written.
  Bytes out(payload.size() + kFrameOverhead);
  out.resize(FrameAssemble(out.data(), out.size(), sequence, payload.data(), payload.size(), nullptr, 0));
  return out;
}

std::optional<TPeerFrame> TPtyPeer::NextFrame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Short single-byte reads let the deadline be checked often, and receiver_ keeps a partial
    // frame across calls.
    Bytes b = ReadRaw(1, std::chrono::milliseconds(20));
    if (b.empty()) continue;
    if (receiver_.Feed(b[0], receiver_.Sequence(), counters_) == TFrameReceiver::TResult::Frame)
      return TPeerFrame{receiver_.Sequence(), Bytes(receiver_.Payload(), receiver_.Payload() + receiver_.Length())};
  }
  return std::nullopt;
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
    // Tasks run after the lock is released, so one that posts cannot deadlock; what it posts waits
    // for the next RunAll.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t();
}

}  // namespace ulvane::test

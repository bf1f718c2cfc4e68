// The far end of a pseudo-terminal, played by a test: it reads the frames the
// port writes and answers with bytes of the test's choosing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Frame.h"

namespace ulvane::test {

using Bytes = std::vector<uint8_t>;

// Whole frame bytes for a payload, as the interface would send it.
Bytes MakeFrame(uint8_t sequence, const Bytes& payload);

struct TPeerFrame {
  uint8_t sequence = 0;
  Bytes payload;
};

class TComClaim;

// On Windows (under Wine) the port is a COM port, "\\.\COMn", whose
// pseudo-terminal a Linux relay holds and passes to the test over a socket.
class TPtyPeer {
 public:
  TPtyPeer();
  ~TPtyPeer();
  TPtyPeer(const TPtyPeer&) = delete;
  TPtyPeer& operator=(const TPtyPeer&) = delete;

  const std::string& Path() const { return path_; }
  // The next complete frame from the port, or nothing within the timeout.
  std::optional<TPeerFrame> NextFrame(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Raw bytes from the port, whatever they are, within the timeout.
  Bytes ReadRaw(size_t max, std::chrono::milliseconds timeout);
  void Write(const Bytes& bytes);
  void Reply(uint8_t sequence, const Bytes& payload) { Write(MakeFrame(sequence, payload)); }
  // Hangs up: the port's next read fails as if the device were unplugged.
  void Hangup();

 private:
#ifdef _WIN32
  uintptr_t socket_;  // SOCKET
  std::unique_ptr<TComClaim> claim_;
#else
  int master_ = -1;
#endif
  std::string path_;
  TFrameReceiver receiver_;
  TLinkCounters counters_;
};

// True in a Windows program run by Wine, which differs from Windows where a
// test says so.
bool UnderWine();

// Collects the tasks a port posts to its owner, for the test thread to run.
class TNoticeQueue {
 public:
  void Post(std::function<void()> task);
  // Waits for one posted task; false if none came in time.
  bool WaitPosted(std::chrono::milliseconds timeout);
  void RunAll();

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace ulvane::test

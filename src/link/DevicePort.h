// The protocol object: frames commands, reads replies on its own thread and
// hands each reply to the one sender that waits for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Com.h"
#include "Frame.h"
#include "Protocol.h"

namespace ulvane {

class TDevicePort;

// Reads what the port has and feeds it to the receive state machine byte by
// byte.
class TSerialThread {
 public:
  // The most one read takes: a whole frame of the largest reply and more.
  static constexpr size_t kReadChunk = 4096;

  explicit TSerialThread(TDevicePort* port) : Port(port) {}
  ~TSerialThread();
  TSerialThread(const TSerialThread&) = delete;
  TSerialThread& operator=(const TSerialThread&) = delete;

  // onEnd runs on this thread as its very last action.
  void Start(std::function<void()> onEnd);
  void Terminate() { terminated_.store(true, std::memory_order_release); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  void WaitFor();

  TDevicePort* const Port;

 private:
  void Execute();
  std::thread thread_;
  std::atomic<bool> terminated_{false};
};

class TDevicePort {
 public:
  using TPacketHook = std::function<void(TDevicePort&, const uint8_t* payload, int32_t length)>;
  using TClosedHook = std::function<void(TDevicePort&)>;
  // Runs a task on the owner's (UI) thread, later.
  using TPoster = std::function<void(std::function<void()>)>;

  static constexpr std::chrono::milliseconds kReplyTimeout{7000};
  // Replies in a row that must carry their command's sequence before a frame
  // of an earlier exchange is refused, and how many commands back such a
  // frame may belong to.
  static constexpr uint8_t kEchoShown = 4;
  static constexpr uint8_t kLateWindow = 16;

  TDevicePort();
  ~TDevicePort();
  TDevicePort(const TDevicePort&) = delete;
  TDevicePort& operator=(const TDevicePort&) = delete;

  void SetPortResolver(TCom::TPortResolver resolver) { Com.SetPortResolver(std::move(resolver)); }
  // Without a poster, a reader that stops by itself leaves the port open
  // until the next Close; sends fail with 255 meanwhile.
  void SetNoticePoster(TPoster poster) { poster_ = std::move(poster); }
  void SetReplyTimeout(std::chrono::milliseconds t) { replyTimeout_ = t; }
  std::chrono::milliseconds ReplyTimeout() const { return replyTimeout_; }

  // Asked before a command goes and, every kStopPoll, while its reply is
  // awaited: true sends nothing more and ends the wait with St::Stopped.
  // Called on the sending thread.
  using TStopCheck = std::function<bool()>;
  static constexpr std::chrono::milliseconds kStopPoll{50};
  void SetStopCheck(TStopCheck check) { stopCheck_ = std::move(check); }
  const TStopCheck& StopCheck() const { return stopCheck_; }
  // The reader saw the line go since the port was opened: nothing more can
  // be answered, and a waiting sender was woken with St::LinkLost.
  bool LineGone();

  bool Open(int n);
  void Close();
  bool IsOpen() const { return Com.Opened(); }
  int PortNumber() const { return Com.PortNumber(); }
  const TCom& Port() const { return Com; }

  // One command, one reply. True only for a reply with the same command code
  // and status 0 within the reply wait; Status() tells why otherwise.
  bool SendCommand(const uint8_t* header, uint16_t headerLength, const uint8_t* data = nullptr,
                   uint16_t dataLength = 0);

  // Read by the sending thread after SendCommand returned.
  uint8_t Status() const { return status_; }
  std::string StatusText() const { return StatusCodeText(status_); }
  const uint8_t* Reply() const { return reply_; }
  int32_t ReplyLength() const { return replyLength_; }
  // True when the last accepted reply carried at least n data bytes; the
  // reply area past the received length reads as zeros.
  bool ReplyHasData(size_t n) const { return replyLength_ >= 2 && size_t(replyLength_ - 2) >= n; }
  // Offset of the first difference (status 14) or non-blank byte (status 15).
  uint32_t FailureOffset() const { return GetBE32(reply_ + 2); }

  void ClearStatistics() { Counters.Clear(); }

  // Commands.
  bool SendShort(uint8_t code);
  bool SendShort(uint8_t code, uint8_t a);
  bool SendShort(uint8_t code, uint8_t a, uint8_t b);
  bool GetMode();
  bool GetName();
  bool GetVersion();
  bool AgentData(const uint8_t* source, uint16_t length, bool flag = true);
  bool ReadMemory(uint32_t offset, uint16_t length, uint8_t* destination);
  bool WriteMemory(uint32_t offset, uint16_t length, const uint8_t* source);
  bool VerifyMemory(uint32_t offset, uint16_t length, const uint8_t* source);
  bool BlankCheckMemory(uint32_t offset, uint16_t length);

  uint8_t Mode() const { return mode_; }
  const std::string& InterfaceName() const { return interfaceName_; }
  uint8_t VersionMajor() const { return versionMajor_; }
  uint8_t VersionMinor() const { return versionMinor_; }

  // Called by the reader for every byte received; public so that the
  // receive path can be driven without a port.
  void FeedByte(uint8_t b);
  // Arms the reply hand-over for a command of this code without sending it,
  // so that reply acceptance can be driven through FeedByte without a port.
  void ExpectReply(uint8_t code);
  // True once a reply was taken since the last ExpectReply.
  bool ReplyTaken();

  TLinkCounters Counters;
  // Called on the reader thread for every frame with a good checksum.
  TPacketHook OnPacket;
  // Called on the owner's thread after the reader ended and the port closed.
  TClosedHook OnClosed;

 private:
  friend class TSerialThread;
  void AcceptReply(const uint8_t* payload, int32_t length, uint8_t sequence);
  // From the reader, when the line is gone.
  void LineEnded();
  // The reply wait of SendCommand, with replyMutex_ held.
  void AwaitReply(std::unique_lock<std::mutex>& lock);
  void ReaderEnded(uint64_t generation);
  void EndNotice(uint64_t generation);
  bool RefuseTooLong();
  bool ReplyHolds(size_t need);

  TCom Com;
  std::unique_ptr<TSerialThread> reader_;
  TFrameReceiver receiver_;

  // Sender side. The sequence is read by the reader's state machine.
  std::atomic<uint8_t> txSequence_{0};
  uint8_t txBuffer_[kTxBufferSize] = {};
  size_t txLength_ = 0;

  // The reply hand-over: written by the reader only while a sender waits.
  std::mutex replyMutex_;
  std::condition_variable replyEvent_;
  bool awaiting_ = false;
  bool replySignalled_ = false;
  // Replies taken in a row that carried the sequence of their command.
  uint8_t echoRun_ = 0;
  uint8_t commandSent_ = 0;
  uint8_t status_ = 0;
  uint8_t reply_[kMaxRxPayload] = {};
  int32_t replyLength_ = 0;
  std::chrono::milliseconds replyTimeout_ = kReplyTimeout;
  bool lineGone_ = false;
  TStopCheck stopCheck_;

  uint8_t mode_ = 0;
  uint8_t versionMajor_ = 0;
  uint8_t versionMinor_ = 0;
  std::string interfaceName_;

  // Open, Close and the end notice may come from the UI thread and from the
  // firmware update thread.
  std::recursive_mutex lifeMutex_;
  uint64_t readerGeneration_ = 0;
  bool noticeRan_ = true;
  TPoster poster_;
  std::shared_ptr<TDevicePort*> self_;
};

}  // namespace ulvane

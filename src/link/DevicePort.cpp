#include "DevicePort.h"

#include <algorithm>
#include <cstring>

namespace ulvane {

// ---- TSerialThread --------------------------------------------------------

TSerialThread::~TSerialThread() {
  Terminate();
  WaitFor();
}

void TSerialThread::Start(std::function<void()> onEnd) {
  thread_ = std::thread([this, onEnd = std::move(onEnd)] {
    // Replies are small and the sender blocks on them: wake us first.
    RaiseReaderPriority();
    Execute();
    onEnd();
  });
}

void TSerialThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TSerialThread::Execute() {
  // Whatever the port holds per call, fed to the receive state machine one
  // byte at a time as before: a byte per system call would cost a tenth of
  // a core at the wire's rate.
  uint8_t buffer[kReadChunk];
  while (!Terminated()) {
    size_t n = sizeof buffer;
    if (Port->Com.Read(buffer, n)) {
      for (size_t i = 0; i < n; ++i) Port->FeedByte(buffer[i]);
    } else if (TCom::IsDeviceGone(TCom::LastError())) {
      // Known as gone before the reader counts as ended, so that no sender
      // takes it for a mere silence.
      Port->LineEnded();
      Terminate();
    } else {
      // Any other failure is retried, but never in a tight loop.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// ---- TDevicePort: lifecycle ----------------------------------------------

TDevicePort::TDevicePort() : self_(std::make_shared<TDevicePort*>(this)) {}

TDevicePort::~TDevicePort() {
  Close();
  self_.reset();
}

bool TDevicePort::Open(int n) {
  std::lock_guard<std::recursive_mutex> life(lifeMutex_);
  Close();
  if (!Com.Open(n)) return false;
  receiver_.Restart();
  {
    // Whatever answers on the reopened port shows anew how it echoes.
    std::lock_guard<std::mutex> lock(replyMutex_);
    echoRun_ = 0;
    lineGone_ = false;
  }
  noticeRan_ = false;
  const uint64_t generation = readerGeneration_;
  reader_ = std::make_unique<TSerialThread>(this);
  reader_->Start([this, generation] { ReaderEnded(generation); });
  return IsOpen();
}

void TDevicePort::Close() {
  std::lock_guard<std::recursive_mutex> life(lifeMutex_);
  if (reader_) {
    reader_->Terminate();
    reader_->WaitFor();
    // The notice of this reader runs here, once; one it may have posted
    // already finds a newer generation and does nothing.
    EndNotice(readerGeneration_);
    ++readerGeneration_;
    reader_.reset();
  }
  Com.Close();
}

void TDevicePort::ReaderEnded(uint64_t generation) {
  if (!poster_) return;
  std::weak_ptr<TDevicePort*> self = self_;
  poster_([self, generation] {
    if (auto port = self.lock()) (*port)->EndNotice(generation);
  });
}

void TDevicePort::EndNotice(uint64_t generation) {
  std::lock_guard<std::recursive_mutex> life(lifeMutex_);
  if (generation != readerGeneration_ || noticeRan_) return;
  noticeRan_ = true;
  Com.Close();
  if (OnClosed) OnClosed(*this);
}

// ---- TDevicePort: send and receive ---------------------------------------

bool TDevicePort::SendCommand(const uint8_t* header, uint16_t headerLength, const uint8_t* data,
                              uint16_t dataLength) {
  // During a firmware update the sender is not the owner's thread, which
  // closes the port when the reader saw the line go: the descriptor must not
  // be closed, and perhaps handed to a file, under this write.
  std::unique_lock<std::recursive_mutex> life(lifeMutex_);
  {
    std::lock_guard<std::mutex> lock(replyMutex_);
    status_ = St::PortNotOpen;
    if (!IsOpen()) return false;
    status_ = lineGone_ ? St::LinkLost : St::NoAnswer;
    if (!reader_ || reader_->Terminated() || headerLength == 0) return false;
    if (stopCheck_ && stopCheck_()) {
      status_ = St::Stopped;
      return false;
    }
  }
  // The sequence first: a frame still arriving from an earlier exchange must
  // not find the new command armed under the old sequence.
  const uint8_t sequence = static_cast<uint8_t>(txSequence_.load(std::memory_order_relaxed) + 1);
  txSequence_.store(sequence, std::memory_order_relaxed);
  ExpectReply(header[0]);
  txLength_ = FrameAssemble(txBuffer_, sizeof txBuffer_, sequence, header, headerLength, data,
                            dataLength);
  size_t written = txLength_;
  // A payload beyond the transmit buffer is refused before anything is written.
  const bool ok = txLength_ != 0 && Com.Write(txBuffer_, written);
  txLength_ = written;
  life.unlock();

  std::unique_lock<std::mutex> lock(replyMutex_);
  if (!ok) {
    awaiting_ = false;
    status_ = lineGone_ ? St::LinkLost : St::PortWriteError;
    Bump(Counters.TxErrors);
    return false;
  }
  Bump(Counters.TxFrames);
  Bump(Counters.TxBytes, static_cast<uint32_t>(written));
  AwaitReply(lock);
  awaiting_ = false;
  return replySignalled_ && status_ == St::OK;
}

void TDevicePort::AwaitReply(std::unique_lock<std::mutex>& lock) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + replyTimeout_;
  auto woken = [this] { return replySignalled_ || lineGone_; };
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return;
    // A stop is only seen by asking; without a check the wait is one piece.
    const auto slice = stopCheck_ ? std::min<Clock::duration>(deadline - now, kStopPoll) : deadline - now;
    if (replyEvent_.wait_for(lock, slice, woken)) {
      // A line that is gone cannot answer any more: no use waiting out the
      // rest of the time.
      if (!replySignalled_) status_ = St::LinkLost;
      return;
    }
    if (stopCheck_ && stopCheck_()) {
      status_ = St::Stopped;
      return;
    }
  }
}

void TDevicePort::LineEnded() {
  {
    std::lock_guard<std::mutex> lock(replyMutex_);
    lineGone_ = true;
  }
  replyEvent_.notify_all();
}

bool TDevicePort::LineGone() {
  std::lock_guard<std::mutex> lock(replyMutex_);
  return lineGone_;
}

void TDevicePort::FeedByte(uint8_t b) {
  if (receiver_.Feed(b, txSequence_.load(std::memory_order_relaxed), Counters) ==
      TFrameReceiver::TResult::Frame)
    AcceptReply(receiver_.Payload(), receiver_.Length(), receiver_.Sequence());
}

void TDevicePort::ExpectReply(uint8_t code) {
  std::lock_guard<std::mutex> lock(replyMutex_);
  commandSent_ = code;
  status_ = St::NoAnswer;
  replySignalled_ = false;
  awaiting_ = true;
}

bool TDevicePort::ReplyTaken() {
  std::lock_guard<std::mutex> lock(replyMutex_);
  return replySignalled_;
}

void TDevicePort::AcceptReply(const uint8_t* payload, int32_t length, uint8_t sequence) {
  {
    std::lock_guard<std::mutex> lock(replyMutex_);
    const uint8_t sent = txSequence_.load(std::memory_order_relaxed);
    // An interface that has echoed our sequence several replies in a row is
    // taken at its word: a frame with the sequence of one of the last few
    // commands belongs to an earlier exchange (a late reply, a status sent
    // twice) even when it carries the command code we wait for, and taking
    // it would hand the sender another block's data or status. One match
    // proves nothing: an interface that always answers 0 meets our counter
    // once every 256 commands.
    const uint8_t behind = static_cast<uint8_t>(sent - sequence);
    const bool earlier = echoRun_ >= kEchoShown && behind != 0 && behind <= kLateWindow;
    // An empty payload has no command code to match; a reply that comes when
    // nobody waits would overwrite what the last sender is reading.
    if (awaiting_ && !replySignalled_ && !earlier && length >= 1 && payload[0] == commandSent_) {
      // A reply taken with a sequence of its own ends the echo.
      echoRun_ = sequence != sent ? 0 : echoRun_ < kEchoShown ? echoRun_ + 1 : kEchoShown;
      if (length < 2) {
        status_ = St::BadReplyLength;
      } else {
        status_ = payload[1];
        std::memcpy(reply_, payload, length);
        if (replyLength_ > length) std::memset(reply_ + length, 0, replyLength_ - length);
        replyLength_ = length;
      }
      replySignalled_ = true;
      replyEvent_.notify_all();
    } else {
      Bump(Counters.CommandMismatches);
    }
  }
  if (OnPacket) OnPacket(*this, payload, length);
}

// ---- TDevicePort: commands -----------------------------------------------

bool TDevicePort::SendShort(uint8_t code) { return SendCommand(&code, 1); }

bool TDevicePort::SendShort(uint8_t code, uint8_t a) {
  const uint8_t p[2] = {code, a};
  return SendCommand(p, 2);
}

bool TDevicePort::SendShort(uint8_t code, uint8_t a, uint8_t b) {
  const uint8_t p[3] = {code, a, b};
  return SendCommand(p, 3);
}

// A success that lacks the data it promises is a bad reply, not zeros.
bool TDevicePort::ReplyHolds(size_t need) {
  if (ReplyHasData(need)) return true;
  status_ = St::BadReplyLength;
  return false;
}

bool TDevicePort::GetMode() {
  mode_ = 0;
  if (!SendShort(Cmd::GetMode) || !ReplyHolds(1)) return false;
  mode_ = reply_[2];
  return true;
}

bool TDevicePort::GetName() {
  interfaceName_.clear();
  if (!SendShort(Cmd::GetName)) return false;
  interfaceName_ = FieldText(reply_ + 2, static_cast<size_t>(replyLength_ - 2));
  return true;
}

bool TDevicePort::GetVersion() {
  versionMajor_ = versionMinor_ = 0;
  if (!SendShort(Cmd::GetVersion) || !ReplyHolds(2)) return false;
  versionMajor_ = reply_[2];
  versionMinor_ = reply_[3];
  return true;
}

bool TDevicePort::RefuseTooLong() {
  status_ = St::PortWriteError;
  Bump(Counters.TxErrors);
  return false;
}

bool TDevicePort::AgentData(const uint8_t* source, uint16_t length, bool flag) {
  if (length > 2048) return RefuseTooLong();
  const uint8_t code = flag ? Cmd::AgentData : Cmd::AgentDataPlain;
  return SendCommand(&code, 1, source, length);
}

static void BlockHeader(uint8_t* h, uint8_t code, uint32_t offset, uint16_t length) {
  h[0] = code;
  PutBE32(h + 1, offset);
  PutBE16(h + 5, length);
}

bool TDevicePort::ReadMemory(uint32_t offset, uint16_t length, uint8_t* destination) {
  uint8_t h[7];
  BlockHeader(h, Cmd::ReadMemory, offset, length);
  if (!SendCommand(h, 7) || !ReplyHolds(length)) return false;
  std::memcpy(destination, reply_ + 2, length);
  return true;
}

bool TDevicePort::WriteMemory(uint32_t offset, uint16_t length, const uint8_t* source) {
  if (length > 2048) return RefuseTooLong();
  uint8_t h[7];
  BlockHeader(h, Cmd::WriteMemory, offset, length);
  return SendCommand(h, 7, source, length);
}

bool TDevicePort::VerifyMemory(uint32_t offset, uint16_t length, const uint8_t* source) {
  uint8_t h[7];
  BlockHeader(h, Cmd::VerifyMemory, offset, length);
  return SendCommand(h, 7, source, length);
}

bool TDevicePort::BlankCheckMemory(uint32_t offset, uint16_t length) {
  uint8_t h[7];
  BlockHeader(h, Cmd::BlankCheckMemory, offset, length);
  return SendCommand(h, 7);
}

}  // namespace ulvane

// Wire framing shared by both ends of the link: 0x1B, sequence, big-endian
// length, 0x0E, payload, XOR checksum of everything before it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ulvane {

constexpr uint8_t kFrameStart = 0x1B;
constexpr uint8_t kFrameMarker = 0x0E;
constexpr int kFrameOverhead = 6;
constexpr int kMaxRxPayload = 4096;
constexpr int kTxBufferSize = 4096;
constexpr int kMaxTxPayload = kTxBufferSize - kFrameOverhead;

// One end's link counters. Both the reader and the sender bump them, the UI
// reads and clears them; relaxed atomics are enough since nothing is ordered
// by them.
struct TLinkCounters {
  std::atomic<uint32_t> RxFramingErrors{0};
  std::atomic<uint32_t> RxSequenceErrors{0};
  std::atomic<uint32_t> RxOversize{0};
  std::atomic<uint32_t> RxChecksumErrors{0};
  std::atomic<uint32_t> RxFrames{0};
  std::atomic<uint32_t> TxFrames{0};
  std::atomic<uint32_t> RxBytes{0};
  std::atomic<uint32_t> TxBytes{0};
  std::atomic<uint32_t> RxMaxLength{0};
  std::atomic<uint32_t> TxErrors{0};
  std::atomic<uint32_t> CommandMismatches{0};

  void Clear();
};

inline void Bump(std::atomic<uint32_t>& c, uint32_t by = 1) {
  c.fetch_add(by, std::memory_order_relaxed);
}

// Assembles a frame into out (capacity cap). The payload is the header part
// followed by the data part, so bulk data need not be copied beforehand.
// Returns the frame length, or 0 if the frame does not fit.
size_t FrameAssemble(uint8_t* out, size_t cap, uint8_t sequence, const uint8_t* header,
                     size_t headerLength, const uint8_t* data, size_t dataLength);

// The receive state machine. One call per byte; a byte that breaks a frame is
// not looked at again as a possible start byte.
class TFrameReceiver {
 public:
  enum class TResult { None, Frame, BadChecksum };

  // expectedSequence is only compared and counted: a frame with another
  // sequence is still delivered.
  TResult Feed(uint8_t b, uint8_t expectedSequence, TLinkCounters& counters);
  void Restart() { RxState = 0; }

  // Valid after Feed returned Frame, until the next Feed.
  const uint8_t* Payload() const { return rxBuffer; }
  int Length() const { return rxLength; }
  uint8_t Sequence() const { return rxSequence; }
  uint8_t State() const { return RxState; }

 private:
  uint8_t RxState = 0;
  uint8_t rxChecksum = 0;
  uint8_t rxSequence = 0;
  int32_t rxLength = 0;
  int32_t rxCount = 0;
  uint8_t rxBuffer[kMaxRxPayload] = {};
};

}  // namespace ulvane

/*
 * Builds outgoing frames and takes incoming ones apart one byte at a time, counting each event in
 * the shared TLinkCounters. FrameAssemble and Feed use the same layout, and in both the checksum
 * is the XOR of every byte before it, start byte included.
 */
#include "Frame.h"

namespace ulvane {

void TLinkCounters::Clear() {
  for (auto* c : {&RxFramingErrors, &RxSequenceErrors, &RxOversize, &RxChecksumErrors, &RxFrames,
                  &TxFrames, &RxBytes, &TxBytes, &RxMaxLength, &TxErrors, &CommandMismatches})
    c->store(0, std::memory_order_relaxed);
}

size_t FrameAssemble(uint8_t* out, size_t cap, uint8_t sequence, const uint8_t* header,
                     size_t headerLength, const uint8_t* data, size_t dataLength) {
  const size_t payload = headerLength + dataLength;
  // The length field holds 16 bits. For example, 10 header and 4085 data bytes give 4095, plus 6
  // overhead is 4101, which is too big for a 4096-byte buffer, so 0 is returned.
  if (payload > 0xFFFF || payload + kFrameOverhead > cap) return 0;
  size_t n = 0;
  uint8_t sum = 0;
  auto put = [&](uint8_t b) {
    out[n++] = b;
    sum ^= b;
  };
  put(kFrameStart);
  put(sequence);
  put(static_cast<uint8_t>(payload >> 8));
  put(static_cast<uint8_t>(payload));
  put(kFrameMarker);
  for (size_t i = 0; i < headerLength; ++i) put(header[i]);
  for (size_t i = 0; i < dataLength; ++i) put(data[i]);
  // Written without put, so the checksum is not folded into itself.
  out[n++] = sum;
  return n;
}

TFrameReceiver::TResult TFrameReceiver::Feed(uint8_t b, uint8_t expectedSequence,
                                             TLinkCounters& counters) {
  TResult result = TResult::None;
  switch (RxState) {
    case 0:
      if (b == kFrameStart) {
        RxState = 1;
        rxChecksum = 0;
      } else {
        Bump(counters.RxFramingErrors);
      }
      break;
    case 1:
      rxSequence = b;
      if (b != expectedSequence) Bump(counters.RxSequenceErrors);
      RxState = 2;
      break;
    case 2:
      rxLength = b * 256;
      RxState = 3;
      break;
    case 3:
      rxLength |= b;
      if (static_cast<uint32_t>(rxLength) > counters.RxMaxLength.load(std::memory_order_relaxed))
        counters.RxMaxLength.store(static_cast<uint32_t>(rxLength), std::memory_order_relaxed);
      if (rxLength > kMaxRxPayload) {
        Bump(counters.RxOversize);
        RxState = 0;
      } else {
        RxState = 4;
      }
      break;
    case 4:
      if (b == kFrameMarker) {
        rxCount = 0;
        RxState = rxLength == 0 ? 6 : 5;
      } else {
        Bump(counters.RxFramingErrors);
        RxState = 0;
      }
      break;
    case 5:
      rxBuffer[rxCount++] = b;
      if (rxCount >= rxLength) RxState = 6;
      break;
    case 6:
      // rxChecksum already holds the XOR from the start byte through the last payload byte,
      // because the XOR at the end of Feed runs after the switch.
      if (b == rxChecksum) {
        result = TResult::Frame;
      } else {
        Bump(counters.RxChecksumErrors);
        result = TResult::BadChecksum;
      }
      // Frames with a bad checksum are counted here as well.
      Bump(counters.RxFrames);
      RxState = 0;
      break;
    default:
      RxState = 0;
      break;
  }
  // Placed after the switch so that the checksum byte is compared before it is folded in; in state
  // 0 the sum is cleared before the start byte is added.
  rxChecksum ^= b;
  Bump(counters.RxBytes);
  return result;
}

}  // namespace ulvane

#include <gtest/gtest.h>

#include "Frame.h"
#include "PtyPeer.h"

namespace ulvane {
namespace {

using test::Bytes;
using test::MakeFrame;

TEST(FrameAssemble, WireExamples) {
  EXPECT_EQ(MakeFrame(1, {0x01}), (Bytes{0x1B, 0x01, 0x00, 0x01, 0x0E, 0x01, 0x14}));
  EXPECT_EQ(MakeFrame(1, {0x01, 0x00, 0x07}), (Bytes{0x1B, 0x01, 0x00, 0x03, 0x0E, 0x01, 0x00, 0x07, 0x11}));
}

TEST(FrameAssemble, DataPartFollowsHeaderAndLimitsHold) {
  uint8_t buf[kTxBufferSize];
  const uint8_t header[] = {0xB6, 1, 2};
  const uint8_t data[] = {0xAA, 0x55};
  size_t n = FrameAssemble(buf, sizeof buf, 9, header, 3, data, 2);
  ASSERT_EQ(n, 11u);
  EXPECT_EQ(Bytes(buf, buf + n), MakeFrame(9, {0xB6, 1, 2, 0xAA, 0x55}));

  static uint8_t big[kTxBufferSize];
  EXPECT_EQ(FrameAssemble(buf, sizeof buf, 1, big, kMaxTxPayload, nullptr, 0), size_t(kTxBufferSize));
  EXPECT_EQ(FrameAssemble(buf, sizeof buf, 1, big, kMaxTxPayload, big, 1), 0u);
}

// Feeds bytes one at a time and records what the receiver made of them.
struct TFeed {
  TFrameReceiver rx;
  TLinkCounters c;
  std::vector<Bytes> frames;
  int badChecksums = 0;

  void Feed(const Bytes& bytes, uint8_t expectedSequence = 1) {
    for (uint8_t b : bytes) {
      auto r = rx.Feed(b, expectedSequence, c);
      if (r == TFrameReceiver::TResult::Frame) frames.emplace_back(rx.Payload(), rx.Payload() + rx.Length());
      if (r == TFrameReceiver::TResult::BadChecksum) ++badChecksums;
    }
  }
};

TEST(FrameReceiver, GarbageBeforeAFrameIsCountedAndTheFrameStillArrives) {
  TFeed f;
  Bytes in{0x00, 0xFF, 0x0E};
  Bytes frame = MakeFrame(1, {0x01, 0x00, 0x07});
  in.insert(in.end(), frame.begin(), frame.end());
  f.Feed(in);
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.frames[0], (Bytes{0x01, 0x00, 0x07}));
  EXPECT_EQ(f.c.RxFramingErrors, 3u);
  EXPECT_EQ(f.c.RxFrames, 1u);
  EXPECT_EQ(f.c.RxBytes, in.size());
  EXPECT_EQ(f.rx.State(), 0);
}

TEST(FrameReceiver, LongestPayloadAcceptedOneMoreRefused) {
  TFeed f;
  Bytes payload(4096, 0x5A);
  payload[0] = 0x01;
  f.Feed(MakeFrame(1, payload));
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.frames[0], payload);
  EXPECT_EQ(f.c.RxMaxLength, 4096u);
  EXPECT_EQ(f.c.RxOversize, 0u);

  // A header announcing 4097 is dropped at its length byte; the marker that
  // follows is then just noise while waiting for a start byte.
  f.Feed({0x1B, 0x01, 0x10, 0x01});
  EXPECT_EQ(f.c.RxOversize, 1u);
  EXPECT_EQ(f.c.RxMaxLength, 4097u);
  EXPECT_EQ(f.rx.State(), 0);
  f.Feed({0x0E});
  EXPECT_EQ(f.c.RxFramingErrors, 1u);
}

TEST(FrameReceiver, EmptyPayloadGoesFromMarkerToChecksum) {
  TFeed f;
  f.Feed({0x1B, 0x01, 0x00, 0x00, 0x0E});
  EXPECT_EQ(f.rx.State(), 6);
  f.Feed({0x1B ^ 0x01 ^ 0x0E});
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_TRUE(f.frames[0].empty());
}

TEST(FrameReceiver, BadMarkerIsNotReexaminedAsStartByte) {
  TFeed f;
  // The broken header's fifth byte is a 0x1B; it must not begin a new frame,
  // so the frame that follows still has its own start byte to find.
  Bytes in{0x1B, 0x01, 0x00, 0x01, 0x1B};
  Bytes frame = MakeFrame(1, {0x01, 0x00});
  in.insert(in.end(), frame.begin(), frame.end());
  f.Feed(in);
  EXPECT_EQ(f.c.RxFramingErrors, 1u);
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.frames[0], (Bytes{0x01, 0x00}));
}

TEST(FrameReceiver, BadChecksumIsCountedAsFrameAndDropped) {
  TFeed f;
  Bytes frame = MakeFrame(1, {0x01, 0x00, 0x07});
  frame.back() ^= 0x40;
  f.Feed(frame);
  EXPECT_TRUE(f.frames.empty());
  EXPECT_EQ(f.badChecksums, 1);
  EXPECT_EQ(f.c.RxChecksumErrors, 1u);
  EXPECT_EQ(f.c.RxFrames, 1u);
}

TEST(FrameReceiver, SequenceMismatchIsCountedButDelivered) {
  TFeed f;
  f.Feed(MakeFrame(7, {0x01, 0x00}), /*expected*/ 8);
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.rx.Sequence(), 7);
  EXPECT_EQ(f.c.RxSequenceErrors, 1u);
}

}  // namespace
}  // namespace ulvane

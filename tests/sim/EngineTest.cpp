// The engine in-process, where a clock of the test's own shows what real
// time would only show slowly: an erase is busy exactly until its time is up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "AgentImage.h"
#include "Engine.h"
#include "PtyPeer.h"

namespace ulvane::sim {
namespace {

using test::Bytes;
using Clock = std::chrono::steady_clock;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() : engine(Config()) {
    engine.SetClock([this] { return now; });
  }

  static TEngineConfig Config() {
    TEngineConfig c;
    c.eraseMs = 500;
    return c;
  }

  // Sends one command; the status of the single reply, or -1 without one.
  int Command(const Bytes& payload) {
    const Bytes frame = test::MakeFrame(++sequence, payload);
    const auto out = engine.Receive(frame.data(), frame.size());
    if (out.size() != 1) return -1;
    const Bytes& r = out[0].bytes;
    EXPECT_EQ(r[1], sequence) << "the reply echoes the sequence";
    EXPECT_EQ(r[5], payload[0]) << "the reply echoes the command";
    return r[6];
  }

  Clock::time_point now = Clock::now();
  uint8_t sequence = 0;
  TSimEngine engine;
};

TEST_F(EngineTest, EraseIsBusyUntilItsTimeIsUpThenLeavesTheRegionBlank) {
  const auto connect = ConnectTargetPayload(kBuiltInPassword);
  ASSERT_EQ(Command(Bytes(connect.begin(), connect.end())), St::OK);
  for (uint32_t at = 0; at < kAgentSize; at += 2048) {
    Bytes chunk(1 + 2048);
    chunk[0] = Cmd::AgentData;
    std::copy(kAgentImage + at, kAgentImage + at + 2048, chunk.begin() + 1);
    ASSERT_EQ(Command(chunk), St::OK);
  }
  ASSERT_EQ(Command({Cmd::ConnectAgent}), St::OK);
  const uint8_t shadow = 1;
  ASSERT_NE(engine.Region(0, shadow).Read(0x1D8, 1)[0], 0xFF) << "the record is there before";

  const auto erase = StartOperationPayload(0, shadow, Op::Erase);
  ASSERT_EQ(Command(Bytes(erase.begin(), erase.end())), St::OK);
  now += std::chrono::milliseconds(499);
  EXPECT_EQ(Command({Cmd::PollErase}), St::NotReady);
  const auto read = StartOperationPayload(0, shadow, Op::Read);
  EXPECT_EQ(Command(Bytes(read.begin(), read.end())), St::NotReady) << "busy for other operations too";
  EXPECT_NE(engine.Region(0, shadow).Read(0x1D8, 1)[0], 0xFF);
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(Command({Cmd::PollErase}), St::OK);
  EXPECT_EQ(Command({Cmd::PollErase}), St::OK) << "and stays done";
  const uint32_t size = engine.Region(0, shadow).Spec().size;
  EXPECT_EQ(engine.Region(0, shadow).Read(0, size), Bytes(size, 0xFF));

  // An erase nobody polls still ends on time.
  const auto write = StartOperationPayload(0, shadow, Op::Write);
  ASSERT_EQ(Command(Bytes(write.begin(), write.end())), St::OK);
  ASSERT_EQ(Command({Cmd::WriteMemory, 0, 0, 0, 0x10, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}), St::OK);
  ASSERT_EQ(Command(Bytes(erase.begin(), erase.end())), St::OK);
  now += std::chrono::milliseconds(500);
  EXPECT_EQ(Command(Bytes(read.begin(), read.end())), St::OK);
  EXPECT_EQ(engine.Region(0, shadow).Read(0x10, 1)[0], 0xFF);
}

TEST_F(EngineTest, OnlyWellFormedFramesAreAnswered) {
  Bytes frame = test::MakeFrame(1, {Cmd::GetMode});
  frame.back() ^= 1;
  EXPECT_TRUE(engine.Receive(frame.data(), frame.size()).empty());
  const Bytes empty = test::MakeFrame(2, {});
  EXPECT_TRUE(engine.Receive(empty.data(), empty.size()).empty()) << "nothing to echo";
  // Split anywhere, a frame is still one command.
  const Bytes good = test::MakeFrame(3, {Cmd::GetMode});
  EXPECT_TRUE(engine.Receive(good.data(), 3).empty());
  const auto out = engine.Receive(good.data() + 3, good.size() - 3);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, test::MakeFrame(3, {Cmd::GetMode, St::OK, kModeApplication}));
  EXPECT_EQ(engine.Counters().RxChecksumErrors, 1u);
  EXPECT_EQ(engine.Counters().RxFrames, 3u);
}

TEST(EngineFaults, AnUnsolicitedFrameFollowsTheChosenReplyOnly) {
  TEngineConfig config;
  config.faults.unsolicitedNth = 2;
  TSimEngine engine(config);
  struct TCase {
    uint8_t sequence;
    Bytes command;
    Bytes expected;  // everything sent back for it
  } cases[] = {
      {7, {Cmd::GetMode}, test::MakeFrame(7, {Cmd::GetMode, St::OK, kModeApplication})},
      // The reply as usual, then its sequence and code again with a status
      // nobody asked for.
      {8, {Cmd::GetVersion},
       Concat(test::MakeFrame(8, {Cmd::GetVersion, St::OK, 1, 0}),
              test::MakeFrame(8, {Cmd::GetVersion, St::TargetAnswerTimeout}))},
      {9, {Cmd::GetVersion}, test::MakeFrame(9, {Cmd::GetVersion, St::OK, 1, 0})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.sequence));
    const Bytes frame = test::MakeFrame(c.sequence, c.command);
    const auto out = engine.Receive(frame.data(), frame.size());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes, c.expected);
    EXPECT_FALSE(out[0].hangUp);
  }
  // Counted as sent, like any frame the interface puts on the line.
  EXPECT_EQ(engine.Counters().TxFrames, 4u);
}


// Under real timing each reply waits for the CAN bus and the memory; the
// default answers at once.
TEST(EngineTiming, RealTimingChargesTheCanBusAndTheMemory) {
  auto now = Clock::now();
  struct TCase {
    const char* what;
    uint8_t device, region, op;
    Bytes command;
    uint32_t fastUs, realUs;
  } cases[] = {
      // 7 bytes out, 1 + 512 back: 1 + 65 frames of 125 us.
      {"read 512", 0, 1, Op::Read, {Cmd::ReadMemory, 0, 0, 0, 0, 2, 0}, 0, 66 * 125},
      // 263 bytes out, 1 back: 33 + 1 frames, and 32 double words of 10 us.
      {"write 256 to flash", 0, 0, Op::Write, Concat({Cmd::WriteMemory, 0, 0, 1, 0, 1, 0}, Bytes(256, 0x5A)), 0,
       34 * 125 + 32 * 10},
      // 71 bytes out: 9 + 1 frames; two 64-byte pages of 5 ms.
      {"write 64 to EEPROM", 1, 0, Op::Write, Concat({Cmd::WriteMemory, 0, 0, 0, 32, 0, 64}, Bytes(64, 0x5A)), 0,
       10 * 125 + 2 * 5000},
  };
  for (TTiming timing : {TTiming::Fast, TTiming::Real}) {
    TEngineConfig config;
    config.timing = timing;
    TSimEngine engine(config);
    engine.SetClock([&] { return now; });
    uint8_t sequence = 0;
    auto exchange = [&](const Bytes& payload) {
      const Bytes frame = test::MakeFrame(++sequence, payload);
      auto out = engine.Receive(frame.data(), frame.size());
      EXPECT_EQ(out.size(), 1u);
      return out.empty() ? TOutput{} : out[0];
    };
    const auto connect = ConnectTargetPayload(kBuiltInPassword);
    ASSERT_EQ(exchange(Bytes(connect.begin(), connect.end())).bytes[6], St::OK);
    for (uint32_t at = 0; at < kAgentSize; at += 1024)
      ASSERT_EQ(exchange(Concat({Cmd::AgentData}, Bytes(kAgentImage + at, kAgentImage + at + 1024))).bytes[6], St::OK);
    ASSERT_EQ(exchange({Cmd::ConnectAgent}).bytes[6], St::OK);
    EXPECT_EQ(exchange({Cmd::GetMode}).busyUs, 0u) << "the interface answers for itself at once";
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.what);
      const auto start = StartOperationPayload(c.device, c.region, c.op);
      ASSERT_EQ(exchange(Bytes(start.begin(), start.end())).bytes[6], St::OK);
      const TOutput out = exchange(c.command);
      ASSERT_EQ(out.bytes[6], St::OK);
      EXPECT_EQ(out.busyUs, timing == TTiming::Real ? c.realUs : c.fastUs);
    }
    // An erase is busy for its time: 0.25 s + 2.75 ms per KiB a block, or
    // the fast 0.2 s + 30 ms per 64 KiB.
    struct TErase {
      uint8_t region;
      uint32_t fastMs, realMs;
    } erases[] = {{1, 200, 253}, {0, 200 + 32 * 30, 16 * 602}};
    for (const TErase& e : erases) {
      SCOPED_TRACE(int(e.region));
      const auto erase = StartOperationPayload(0, e.region, Op::Erase);
      ASSERT_EQ(exchange(Bytes(erase.begin(), erase.end())).bytes[6], St::OK);
      const uint32_t ms = timing == TTiming::Real ? e.realMs : e.fastMs;
      now += std::chrono::milliseconds(ms - 1);
      EXPECT_EQ(exchange({Cmd::PollErase}).bytes[6], St::NotReady);
      now += std::chrono::milliseconds(1);
      EXPECT_EQ(exchange({Cmd::PollErase}).bytes[6], St::OK);
    }
  }
}

TEST(EngineFaults, WithoutEchoEveryReplyAndTheStrayFrameCarrySequenceZero) {
  TEngineConfig config;
  config.faults.noEcho = true;
  config.faults.unsolicitedNth = 2;
  TSimEngine engine(config);
  const Bytes first = test::MakeFrame(7, {Cmd::GetMode});
  auto out = engine.Receive(first.data(), first.size());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, test::MakeFrame(0, {Cmd::GetMode, St::OK, kModeApplication}));
  const Bytes second = test::MakeFrame(8, {Cmd::GetVersion});
  out = engine.Receive(second.data(), second.size());
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Concat(test::MakeFrame(0, {Cmd::GetVersion, St::OK, 1, 0}),
                                 test::MakeFrame(0, {Cmd::GetVersion, St::TargetAnswerTimeout})));
  // The host's sequence is still followed: no frame was lost on the way in.
  EXPECT_EQ(engine.Counters().RxSequenceErrors, 0u);
}

}  // namespace
}  // namespace ulvane::sim

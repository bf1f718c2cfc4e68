/*
 * Drives TDevicePort against a pseudo-terminal, with the test playing the interface through
 * TPtyPeer. Each command goes out as a frame, and the peer reads it and answers with a reply of a
 * chosen sequence and payload. A command runs on a std::async thread while the test thread
 * answers, because the port's call blocks until a reply, a timeout, a stop or a lost line. The
 * reader's end notices go to a TNoticeQueue, so the test decides when they run on the owner's
 * thread. Status, Counters and the reply data are read back after each exchange. The last test
 * feeds the receive path byte by byte with no port open.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "DevicePort.h"
#include "PtyPeer.h"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// The resolver in SetUp maps only this number to the pseudo-terminal's path.
constexpr int kPortNumber = 3;

// A port opened on a pseudo-terminal whose other end the test plays.
class DevicePortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Any other number gets an empty path, so only port 3 can open in this fixture.
    port.SetPortResolver([this](int n) { return n == kPortNumber ? peer.Path() : std::string(); });
    // Notices are queued rather than run, so a test can look at the port between the reader
    // posting a notice and the owner's thread handling it.
    port.SetNoticePoster([this](std::function<void()> task) { notices.Post(std::move(task)); });
    ASSERT_TRUE(port.Open(kPortNumber));
  }

  // Runs a command on another thread while the test answers it.
  std::future<bool> Send(std::function<bool(TDevicePort&)> command) {
    // The command is captured by value so the thread keeps its own copy; the future's get() waits
    // for its result.
    return std::async(std::launch::async, [this, command] { return command(port); });
  }

  // When no frame arrives, the failure is recorded and a default frame is returned, so the test's
  // later checks fail instead of crashing.
  test::TPeerFrame Expect() {
    auto f = peer.NextFrame();
    EXPECT_TRUE(f.has_value()) << "the port sent no frame";
    return f.value_or(test::TPeerFrame{});
  }

  void WaitForRxFrames(uint32_t n) {
    // Polls up to 500 times at 10 ms, about 5 s. The reader counts frames on its own thread, and
    // it may do so after the sender has already returned.
    for (int i = 0; i < 500 && port.Counters.RxFrames < n; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(port.Counters.RxFrames, n);
  }

  test::TPtyPeer peer;
  test::TNoticeQueue notices;
  TDevicePort port;
};

TEST_F(DevicePortTest, CommandAndReplyBytesOnTheWire) {
  auto result = Send([](TDevicePort& p) { return p.GetMode(); });
  // GetMode goes out as start 0x1B, sequence 1, big-endian length 0x0001, marker 0x0E, code 0x01,
  // then checksum 0x14. The checksum is the XOR of every byte before it: 1B^01^00^01^0E^01 = 14.
  EXPECT_EQ(peer.ReadRaw(7, 5s), (Bytes{0x1B, 0x01, 0x00, 0x01, 0x0E, 0x01, 0x14}));
  // The reply holds code 0x01, status 0 and mode 7; its checksum 0x11 is the XOR of its first
  // eight bytes.
  peer.Write({0x1B, 0x01, 0x00, 0x03, 0x0E, 0x01, 0x00, 0x07, 0x11});
  EXPECT_TRUE(result.get());
  EXPECT_EQ(port.Status(), 0);
  EXPECT_EQ(port.Mode(), 7);
  // The byte counters include header and checksum, so 7 bytes go out and 9 come in.
  EXPECT_EQ(port.Counters.TxFrames, 1u);
  EXPECT_EQ(port.Counters.TxBytes, 7u);
  EXPECT_EQ(port.Counters.RxFrames, 1u);
  EXPECT_EQ(port.Counters.RxBytes, 9u);
  EXPECT_EQ(port.Counters.RxSequenceErrors, 0u);
}

TEST_F(DevicePortTest, EachCommandSendsItsPayloadAndTakesItsReply) {
  static const uint8_t block[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  static uint8_t readBack[4];
  // Statics let the capture-less case lambdas below refer to these buffers and payloads.
  static const auto connect = ConnectTargetPayload(kBuiltInPassword);
  static const auto erase = StartOperationPayload(0, 2, Op::Erase);
  // StartOperation's payload is the code 0xB3, device 0, region 2 and the operation's code, padded
  // with zeros to 72 bytes.
  Bytes startPayload{0xB3, 0x00, 0x02, 0x08};
  startPayload.resize(72, 0);
  struct TCase {
    const char* name;
    std::function<bool(TDevicePort&)> command;
    Bytes payload;
    Bytes reply;
  } cases[] = {
      {"ReadMemory 512 at 0x200",
       [](TDevicePort& p) {
         // A ReadMemory payload is the code, a four-byte big-endian address and a two-byte length,
         // here 0x00000200 and 0x0200. The reply is the code, status 0 and 512 data bytes.
         static uint8_t buf[512];
         return p.ReadMemory(0x200, 512, buf);
       },
       {0xB5, 0x00, 0x00, 0x02, 0x00, 0x02, 0x00}, [] { Bytes r{0xB5, 0}; r.resize(514, 0x33); return r; }()},
      {"ReadMemory copies the data", [](TDevicePort& p) { return p.ReadMemory(0x10, 4, readBack); },
       {0xB5, 0, 0, 0, 0x10, 0, 4}, {0xB5, 0, 1, 2, 3, 4}},
      {"StartOperation device 0 region 2 Erase",
       [](TDevicePort& p) { return p.SendCommand(erase.data(), erase.size()); }, startPayload, {0xB3, 0}},
      {"ConnectTarget with the built-in password",
       [](TDevicePort& p) { return p.SendCommand(connect.data(), connect.size()); },
       {0xA2, 0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0xC4, 0x28, 0x40, 0, 0, 0, 0, 1, 0, 0}, {0xA2, 0}},
      {"WriteMemory", [](TDevicePort& p) { return p.WriteMemory(0x123456, 4, block); },
       {0xB6, 0x00, 0x12, 0x34, 0x56, 0x00, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}, {0xB6, 0}},
      {"VerifyMemory", [](TDevicePort& p) { return p.VerifyMemory(0x80, 2, block); },
       {0xB7, 0, 0, 0, 0x80, 0, 2, 0xDE, 0xAD}, {0xB7, 0}},
      {"BlankCheckMemory", [](TDevicePort& p) { return p.BlankCheckMemory(0x1000, 0x200); },
       {0xB9, 0, 0, 0x10, 0, 0x02, 0}, {0xB9, 0}},
      {"AgentData", [](TDevicePort& p) { return p.AgentData(block, 3); }, {0xA4, 0xDE, 0xAD, 0xBE}, {0xA4, 0}},
      {"AgentData without flag", [](TDevicePort& p) { return p.AgentData(block, 1, false); }, {0xA3, 0xDE},
       {0xA3, 0}},
      {"SendShort one byte", [](TDevicePort& p) { return p.SendShort(Cmd::PollErase); }, {0xBA}, {0xBA, 0}},
      {"SendShort two bytes", [](TDevicePort& p) { return p.SendShort(Cmd::GetDevice, 1); }, {0xB1, 1},
       {0xB1, 0}},
      {"SendShort three bytes", [](TDevicePort& p) { return p.SendShort(Cmd::GetRegion, 1, 4); },
       {0xB2, 1, 4}, {0xB2, 0}},
      {"GetName", [](TDevicePort& p) { return p.GetName() && p.InterfaceName() == "UL-1"; }, {0x02},
       {0x02, 0, 'U', 'L', '-', '1', 0, 'x'}},
      {"GetVersion", [](TDevicePort& p) { return p.GetVersion() && p.VersionMajor() == 2 && p.VersionMinor() == 9; },
       {0x03}, {0x03, 0, 2, 9}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = Send(c.command);
    auto frame = Expect();
    EXPECT_EQ(frame.payload, c.payload);
    // Each reply goes out on its own frame's sequence, so every case is a matched exchange.
    peer.Reply(frame.sequence, c.reply);
    EXPECT_TRUE(result.get());
    EXPECT_EQ(port.Status(), 0);
  }
  // Only the second case wrote readBack, with the four bytes that follow the code and status in
  // its reply.
  EXPECT_EQ(Bytes(readBack, readBack + 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(port.Counters.CommandMismatches, 0u);
}

TEST_F(DevicePortTest, FailuresLeaveTheStatusAndTheirData) {
  static const uint8_t block[2] = {1, 2};
  auto verify = Send([](TDevicePort& p) { return p.VerifyMemory(0, 2, block); });
  peer.Reply(Expect().sequence, {0xB7, 14, 0x00, 0x00, 0x01, 0x40});
  EXPECT_FALSE(verify.get());
  EXPECT_EQ(port.Status(), 14);
  EXPECT_EQ(port.StatusText(), "Compare error");
  // The failure offset is the four big-endian bytes after the status: 00 00 01 40 gives 0x140.
  EXPECT_EQ(port.FailureOffset(), 0x140u);

  // A reply that nobody waits for changes nothing the last sender reads.
  peer.Reply(9, {0xB7, 0x00, 0, 0, 0, 0});
  // Waits until the reader has handled the stray frame, so the checks below see its effect and do
  // not run ahead of it.
  WaitForRxFrames(2);
  EXPECT_EQ(port.Status(), 14);
  EXPECT_EQ(port.FailureOffset(), 0x140u);
  EXPECT_EQ(port.Counters.CommandMismatches, 1u);

  // A reply too short for the data it must carry fails, and copies nothing.
  uint8_t dest[4] = {9, 9, 9, 9};
  auto read = Send([&dest](TDevicePort& p) { return p.ReadMemory(0, 4, dest); });
  // Four bytes were asked for but only two follow the status, so the read fails with 253 and dest
  // keeps its 9s.
  peer.Reply(Expect().sequence, {0xB5, 0, 1, 2});
  EXPECT_FALSE(read.get());
  EXPECT_EQ(port.Status(), 253);
  EXPECT_EQ(Bytes(dest, dest + 4), (Bytes{9, 9, 9, 9}));

  auto mode = Send([](TDevicePort& p) { return p.GetMode(); });
  // Status 4 fails the call, and the 7 this reply carries is not stored as the mode.
  peer.Reply(Expect().sequence, {0x01, 0x04, 0x07});
  EXPECT_FALSE(mode.get());
  EXPECT_EQ(port.Status(), 4);
  EXPECT_EQ(port.Mode(), 0);
}

TEST_F(DevicePortTest, NoReplyTimesOutWithNoAnswer) {
  port.SetReplyTimeout(300ms);
  auto result = Send([](TDevicePort& p) { return p.GetMode(); });
  Expect();
  EXPECT_FALSE(result.get());
  // With no reply, the 300 ms wait runs out and the status becomes 255.
  EXPECT_EQ(port.Status(), 255);
  EXPECT_EQ(port.StatusText(), "No answer");
}

TEST_F(DevicePortTest, OtherCommandCodeIsAMismatchAndTheSenderKeepsWaiting) {
  port.SetReplyTimeout(300ms);
  auto result = Send([](TDevicePort& p) { return p.GetMode(); });
  // A reply with code 0x02 to a GetMode is counted and ignored, so the sender waits out its 300
  // ms.
  peer.Reply(Expect().sequence, {0x02, 0x00, 'x', 0});
  EXPECT_FALSE(result.get());
  EXPECT_EQ(port.Status(), 255);
  EXPECT_EQ(port.Counters.CommandMismatches, 1u);
}

TEST_F(DevicePortTest, OneByteReplyWakesTheSenderWithBadReplyLength) {
  port.SetReplyTimeout(60s);
  const auto start = std::chrono::steady_clock::now();
  auto result = Send([](TDevicePort& p) { return p.GetMode(); });
  // The reply has a code but no status byte, so the sender is woken at once with 253 instead of
  // after the 60 s timeout.
  peer.Reply(Expect().sequence, {0x01});
  EXPECT_FALSE(result.get());
  EXPECT_EQ(port.Status(), 253);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(DevicePortTest, EmptyPayloadIsAMismatchNotAStaleMatch) {
  port.SetReplyTimeout(300ms);
  auto first = Send([](TDevicePort& p) { return p.GetMode(); });
  peer.Reply(Expect().sequence, {0x01, 0x00, 0x07});
  EXPECT_TRUE(first.get());
  // The receive buffer still starts with 0x01 from the reply above.
  auto second = Send([](TDevicePort& p) { return p.GetMode(); });
  // An empty payload must not be read as a GetMode reply from the byte left at the buffer's start;
  // it counts as a mismatch, and the sender times out.
  peer.Reply(Expect().sequence, {});
  EXPECT_FALSE(second.get());
  EXPECT_EQ(port.Status(), 255);
  EXPECT_EQ(port.Counters.CommandMismatches, 1u);
}

TEST_F(DevicePortTest, LateReplyOfAnEarlierCommandIsAMismatch) {
  port.SetReplyTimeout(300ms);
  auto mode = Send([](TDevicePort& p) { return p.GetMode(); });
  auto modeFrame = Expect();
  // This GetMode gets no reply and times out, so its answer can arrive later.
  EXPECT_FALSE(mode.get());

  port.SetReplyTimeout(10s);
  auto version = Send([](TDevicePort& p) { return p.GetVersion(); });
  auto versionFrame = Expect();
  // Sequences rise by one per command, timed-out commands included.
  EXPECT_EQ(versionFrame.sequence, modeFrame.sequence + 1);
  // The late mode reply arrives first. It is counted both as a mismatch and as a sequence error,
  // and the version reply that follows is still taken.
  peer.Reply(modeFrame.sequence, {0x01, 0x00, 0x07});
  peer.Reply(versionFrame.sequence, {0x03, 0x00, 1, 2});
  EXPECT_TRUE(version.get());
  EXPECT_EQ(port.VersionMajor(), 1);
  EXPECT_EQ(port.VersionMinor(), 2);
  EXPECT_EQ(port.Counters.CommandMismatches, 1u);
  EXPECT_EQ(port.Counters.RxSequenceErrors, 1u);
}

// Each case runs earlier reads whose replies carry sequences off by the given amounts. A stray
// frame then goes out on the last earlier sequence, followed by the real reply. After kShown
// replies that echo the command's sequence, the stray is refused. With no echo, with a chance
// match, or with an echo broken by an off-sequence reply, the stray is taken and the real reply
// counts as the mismatch.
TEST_F(DevicePortTest, AFrameOfAnEarlierExchangeIsNotTheReplyOnceTheInterfaceEchoes) {
  constexpr int kShown = TDevicePort::kEchoShown;
  struct TCase {
    const char* name;
    std::vector<int> history;  // earlier reads: how far each reply's sequence was off ours
    Bytes stray;               // sent with the last earlier read's sequence before the reply
    Bytes expected;            // what the last read returns
    uint32_t mismatches;
  } cases[] = {
      {"a late status for the earlier block", std::vector<int>(kShown, 0), {0xB5, 41}, {5, 6, 7, 8}, 1},
      {"the earlier block's data again", std::vector<int>(kShown, 0), {0xB5, 0, 1, 2, 3, 4}, {5, 6, 7, 8}, 1},
      // Without an echo to go by, a reply is matched by its code alone.
      {"an interface that does not echo", {100, 100}, {}, {5, 6, 7, 8}, 0},
      // An interface that answers with a sequence of its own meets ours now
      // and then; that is no echo, and the stray is as good as any reply.
      {"one reply that met our sequence by chance", {100, 100, 0}, {0xB5, 0, 1, 2, 3, 4}, {1, 2, 3, 4}, 1},
      {"an echo broken by a reply of another sequence", {0, 0, 0, 0, 100}, {0xB5, 0, 1, 2, 3, 4}, {1, 2, 3, 4}, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    port.Close();
    ASSERT_TRUE(port.Open(kPortNumber));
    // Each case counts its frames and mismatches from zero.
    port.ClearStatistics();
    uint8_t data[4] = {};
    uint8_t lastSequence = 0;
    for (int off : c.history) {
      auto earlier = Send([&](TDevicePort& p) { return p.ReadMemory(0, 4, data); });
      lastSequence = Expect().sequence;
      // The uint8_t cast wraps the offset sequence modulo 256.
      peer.Reply(uint8_t(lastSequence + off), {0xB5, 0, 1, 2, 3, 4});
      ASSERT_TRUE(earlier.get());
    }

    auto last = Send([&](TDevicePort& p) { return p.ReadMemory(4, 4, data); });
    const auto lastFrame = Expect();
    if (!c.stray.empty()) peer.Reply(lastSequence, c.stray);
    // The real reply is off its command's sequence by the same amount as the last earlier reply
    // was.
    peer.Reply(uint8_t(lastFrame.sequence + c.history.back()), {0xB5, 0, 5, 6, 7, 8});
    EXPECT_TRUE(last.get()) << int(port.Status());
    EXPECT_EQ(Bytes(data, data + 4), c.expected);
    // One frame per earlier read, one for the reply, and one more when a stray was sent.
    WaitForRxFrames(uint32_t(c.history.size()) + (c.stray.empty() ? 1 : 2));
    EXPECT_EQ(port.Counters.CommandMismatches, c.mismatches);
  }
}

TEST_F(DevicePortTest, AnInterfaceThatAnswersEverythingWithSequenceZeroIsServedPastTheWrap) {
  // Command 256 carries sequence 0 too: a match by chance, after which
  // every reply would look like one of an earlier exchange.
  port.SetReplyTimeout(3s);
  // 600 commands pass command 256, the first whose sequence is 0, and go on for hundreds more.
  constexpr int kCommands = 600;
  std::thread interface([&] {
    for (int i = 0; i < kCommands; ++i) {
      auto f = peer.NextFrame();
      // A missing or short frame ends the thread, and the reads below then fail on their 3 s
      // timeout instead of hanging.
      if (!f || f->payload.size() < 5) return;
      // payload[3] and payload[4] are the low two bytes of the big-endian address, and the two
      // bytes of i tag each reply with its command's index.
      peer.Reply(0, {0xB5, 0, f->payload[3], f->payload[4], uint8_t(i), uint8_t(i >> 8)});
    }
  });
  int served = 0;
  for (; served < kCommands; ++served) {
    uint8_t data[4] = {};
    if (!port.ReadMemory(uint32_t(served) * 4, 4, data)) break;
    const uint32_t offset = uint32_t(served) * 4;
    // Any reply taken for the wrong command fails this check. For example, at served 300 the
    // offset is 1200 = 0x04B0, so the data must be 04 B0 2C 01.
    if (Bytes(data, data + 4) != Bytes{uint8_t(offset >> 8), uint8_t(offset), uint8_t(served), uint8_t(served >> 8)})
      break;
  }
  interface.join();
  EXPECT_EQ(served, kCommands) << "status " << int(port.Status());
  EXPECT_EQ(port.Counters.CommandMismatches, 0u);
}

TEST_F(DevicePortTest, SequenceWrapsAfter255) {
  std::vector<uint8_t> sequences;
  std::thread interface([&] {
    for (int i = 0; i < 257; ++i) {
      auto f = peer.NextFrame();
      if (!f) return;
      sequences.push_back(f->sequence);
      // Each reply echoes the command's code with status 0 on the frame's own sequence.
      peer.Reply(f->sequence, {f->payload[0], 0});
    }
  });
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(port.SendShort(Cmd::PollErase)) << i;
  interface.join();
  ASSERT_EQ(sequences.size(), 257u);
  // The first command after open carries 1. The 255th carries 255, the 256th wraps to 0, and the
  // 257th carries 1 again.
  EXPECT_EQ(sequences[0], 1);
  EXPECT_EQ(sequences[254], 255);
  EXPECT_EQ(sequences[255], 0);
  EXPECT_EQ(sequences[256], 1);
  EXPECT_EQ(port.Counters.RxSequenceErrors, 0u);
}

TEST_F(DevicePortTest, ClosedPortRefusesAtOnceAndWritesNothing) {
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(port.PortNumber(), 0);
  // A closed port fails at once with 252, without writing or counting a transmit error.
  EXPECT_FALSE(port.GetMode());
  EXPECT_EQ(port.Status(), 252);
  EXPECT_EQ(port.StatusText(), "Port is not open");
  EXPECT_TRUE(peer.ReadRaw(1, 300ms).empty());
  EXPECT_EQ(port.Counters.TxFrames, 0u);
  EXPECT_EQ(port.Counters.TxErrors, 0u);
}

TEST_F(DevicePortTest, OversizePayloadIsRefusedBeforeWriting) {
  // Only the first byte is set, to the WriteMemory code; the array is one byte over kMaxTxPayload.
  static uint8_t big[kMaxTxPayload + 1] = {Cmd::WriteMemory};
  EXPECT_FALSE(port.SendCommand(big, sizeof big));
  EXPECT_EQ(port.Status(), 254);
  EXPECT_EQ(port.Counters.TxErrors, 1u);
  // 2049 data bytes plus WriteMemory's header are refused with the same status, before anything
  // reaches the line.
  EXPECT_FALSE(port.WriteMemory(0, 2049, big));
  EXPECT_EQ(port.Status(), 254);
  EXPECT_TRUE(peer.ReadRaw(1, 300ms).empty());
}

TEST_F(DevicePortTest, PeerGoneStopsTheReaderAndClosesOnTheOwnersThread) {
  int closedCalls = 0;
  port.OnClosed = [&closedCalls](TDevicePort&) { ++closedCalls; };
  peer.Hangup();
  // The hang-up makes the reader post a notice instead of closing the port from its own thread.
  ASSERT_TRUE(notices.WaitPosted(5s)) << "the reader did not notice the hang-up";
  // Until the notice has run on the owner's thread the port is still open,
  // but nothing can answer.
  EXPECT_TRUE(port.IsOpen());
  EXPECT_TRUE(port.LineGone());
  EXPECT_FALSE(port.GetMode());
  EXPECT_EQ(port.StatusText(), "Interface disconnected");
  EXPECT_EQ(closedCalls, 0);

  notices.RunAll();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(closedCalls, 1);
  EXPECT_FALSE(port.GetMode());
  EXPECT_EQ(port.Status(), 252);
  // A second Close does not call OnClosed again.
  port.Close();
  EXPECT_EQ(closedCalls, 1);
}

// The default reply wait of 7 s is not waited out when the line goes or
// the user stops: the sender learns why at once.
TEST_F(DevicePortTest, AWaitEndsAtOnceWhenTheLineGoesOrAStopIsAsked) {
  ASSERT_EQ(port.ReplyTimeout(), TDevicePort::kReplyTimeout);
  std::atomic<bool> stop{false};
  // The stop check is consulted during the wait and ends it within a second.
  port.SetStopCheck([&stop] { return stop.load(); });
  auto stopped = Send([](TDevicePort& p) { return p.GetMode(); });
  Expect();
  const auto asked = std::chrono::steady_clock::now();
  stop = true;
  ASSERT_EQ(stopped.wait_for(1s), std::future_status::ready) << "the stop did not end the wait";
  EXPECT_FALSE(stopped.get());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_EQ(port.Status(), St::Stopped);
  // While the stop holds, nothing more goes out.
  EXPECT_FALSE(port.GetMode());
  EXPECT_EQ(port.Status(), St::Stopped);
  EXPECT_TRUE(peer.ReadRaw(1, 200ms).empty());

  stop = false;
  auto lost = Send([](TDevicePort& p) { return p.GetMode(); });
  Expect();
  // A hang-up during a wait ends it at once with LinkLost.
  peer.Hangup();
  ASSERT_EQ(lost.wait_for(1s), std::future_status::ready) << "the hang-up did not end the wait";
  EXPECT_FALSE(lost.get());
  EXPECT_EQ(port.Status(), St::LinkLost);
  EXPECT_TRUE(port.LineGone());
}

TEST_F(DevicePortTest, ASenderOnAnotherThreadMeetsTheClosingOfAGoneLineCleanly) {
  // The firmware update sends from its own thread while the owner's thread
  // runs the reader's end notice, which closes the descriptor; under the
  // thread sanitizer an unguarded write shows here as a race.
  port.SetReplyTimeout(5ms);
  std::atomic<bool> stop{false};
  std::atomic<bool> closed{false};
  std::atomic<int> sentAfter{0};
  // Only the sender touches these until it is joined.
  std::vector<uint8_t> before, after;
  std::thread sender([&] {
    while (!stop) {
      // closed is read before each send, so every status lands in the list for the state in which
      // that send began.
      const bool wasClosed = closed;
      EXPECT_FALSE(port.GetMode());
      (wasClosed ? after : before).push_back(port.Status());
      if (wasClosed) ++sentAfter;
    }
  });
  peer.Hangup();
  const bool posted = notices.WaitPosted(5s);
  notices.RunAll();
  closed = true;
  EXPECT_FALSE(port.IsOpen());
  while (posted && sentAfter < 20) std::this_thread::yield();
  stop = true;
  sender.join();
  ASSERT_TRUE(posted);
  // Around the notice a send found the line gone, unanswered or closed;
  // once it had run, closed.
  for (uint8_t s : before)
    EXPECT_TRUE(s == St::NoAnswer || s == St::LinkLost || s == St::PortWriteError || s == St::PortNotOpen) << int(s);
  for (uint8_t s : after) EXPECT_EQ(s, St::PortNotOpen);
}

TEST_F(DevicePortTest, ReopenKeepsSequenceAndCounters) {
  for (int i = 0; i < 2; ++i) {
    auto r = Send([](TDevicePort& p) { return p.SendShort(Cmd::ClearInterfaceStats); });
    auto f = Expect();
    peer.Reply(f.sequence, {0x8C, 0});
    ASSERT_TRUE(r.get());
  }
  port.Close();
  ASSERT_TRUE(port.Open(kPortNumber));
  EXPECT_EQ(port.PortNumber(), kPortNumber);
  auto r = Send([](TDevicePort& p) { return p.SendShort(Cmd::ClearInterfaceStats); });
  auto f = Expect();
  // The two commands before reopening used 1 and 2, so the reopened port goes on with 3.
  EXPECT_EQ(f.sequence, 3);
  peer.Reply(f.sequence, {0x8C, 0});
  EXPECT_TRUE(r.get());
  // Counters survive Close and Open and are zeroed only by ClearStatistics.
  EXPECT_EQ(port.Counters.TxFrames, 3u);
  EXPECT_EQ(port.Counters.RxFrames, 3u);

  port.ClearStatistics();
  EXPECT_EQ(port.Counters.TxFrames, 0u);
  EXPECT_EQ(port.Counters.RxBytes, 0u);
}

TEST(DevicePort, OpenFailsForAMissingOrForeignDevice) {
  TDevicePort port;
#ifdef _WIN32
  constexpr int kFileNotFound = 2;  // ERROR_FILE_NOT_FOUND: no such port
  // COM254 is expected to be absent, so it fails with file-not-found. NUL is a device, but it
  // fails with some other error because it is not a serial port.
  port.SetPortResolver([](int n) { return n == 1 ? "\\\\.\\COM254" : n == 2 ? "NUL" : ""; });
  EXPECT_FALSE(port.Open(1));
  EXPECT_EQ(port.Port().OpenError(), kFileNotFound);
  EXPECT_FALSE(port.Open(2));  // a device, but no serial port
  EXPECT_NE(port.Port().OpenError(), 0);
  EXPECT_NE(port.Port().OpenError(), kFileNotFound);
#else
  // /dev/null exists but is not a terminal, so the open fails with ENOTTY rather than ENOENT.
  port.SetPortResolver([](int n) { return n == 1 ? "/nonexistent/tty" : n == 2 ? "/dev/null" : ""; });
  EXPECT_FALSE(port.Open(1));
  EXPECT_EQ(port.Port().OpenError(), ENOENT);
  EXPECT_FALSE(port.Open(2));  // not a terminal
  EXPECT_EQ(port.Port().OpenError(), ENOTTY);
#endif
  // Port 5 resolves to an empty path, and the open fails.
  EXPECT_FALSE(port.Open(5));
  EXPECT_FALSE(port.IsOpen());
}

TEST(DevicePort, SecondOpenerIsRefused) {
  if (test::UnderWine()) GTEST_SKIP() << "Wine opens a COM port twice; Windows refuses the second";
  test::TPtyPeer peer;
  TDevicePort first, second;
  // Both ports resolve every number to the same pseudo-terminal.
  auto resolve = [&peer](int) { return peer.Path(); };
  first.SetPortResolver(resolve);
  second.SetPortResolver(resolve);
  ASSERT_TRUE(first.Open(1));
  EXPECT_FALSE(second.Open(1));
#ifdef _WIN32
  EXPECT_EQ(second.Port().OpenError(), 5);  // ERROR_ACCESS_DENIED
#else
  EXPECT_EQ(second.Port().OpenError(), EBUSY);
#endif
  first.Close();
  // Once the first opener has closed, the second can take the device.
  EXPECT_TRUE(second.Open(1));
}

// The receive path driven without a port, byte by byte, as the fuzz target
// and the benchmark drive it.
TEST(DevicePortFeed, OnlyAnAwaitedReplyIsTakenAndAShorterOneHidesTheLongerBefore) {
  TDevicePort port;
  auto feed = [&](const test::Bytes& payload) {
    // Every frame here carries sequence 0.
    for (uint8_t b : test::MakeFrame(0, payload)) port.FeedByte(b);
  };
  // Out of the blue: nobody waits, so it is a mismatch and not taken.
  feed({0xB5, 0x00, 1, 2, 3, 4});
  EXPECT_FALSE(port.ReplyTaken());
  EXPECT_EQ(port.Counters.CommandMismatches.load(), 1u);
  EXPECT_EQ(port.ReplyLength(), 0);

  // ExpectReply makes 0xB5 the awaited code; until it is called, no reply is taken.
  port.ExpectReply(0xB5);
  feed({0xB6, 0x00});  // another command's reply
  EXPECT_FALSE(port.ReplyTaken());
  feed({0xB5, 0x00, 9, 8, 7, 6});
  ASSERT_TRUE(port.ReplyTaken());
  EXPECT_EQ(port.Status(), 0);
  EXPECT_TRUE(port.ReplyHasData(4));

  port.ExpectReply(0xB5);
  feed({0xB5, 0x0D});  // device read error, no data
  ASSERT_TRUE(port.ReplyTaken());
  EXPECT_EQ(port.Status(), 13);
  EXPECT_FALSE(port.ReplyHasData(1));
  // After the two-byte reply, the buffer past it reads 0 rather than the 8 left there by the
  // longer reply.
  EXPECT_EQ(port.Reply()[2], 0);  // nothing of the longer reply shows through
  EXPECT_EQ(port.Counters.CommandMismatches.load(), 2u);

  // A second reply to the same wait is not taken over the first.
  feed({0xB5, 0x00, 5});
  EXPECT_EQ(port.Status(), 13);
  EXPECT_EQ(port.Counters.CommandMismatches.load(), 3u);
}

}  // namespace
}  // namespace ulvane

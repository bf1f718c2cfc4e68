// The operation step machine against the simulated interface over a real
// pseudo-terminal: what goes on the wire, what lands in the buffer, the
// result lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "AgentImage.h"
#include "DeviceOperation.h"
#include "SimProcess.h"
#include "SimTrace.h"
#include "Stm32Crc.h"

namespace ulvane {
namespace {

using namespace std::chrono_literals;

// Device and region indices in the simulator's catalogue, as these tests use them.
constexpr uint8_t kMcu = 0, kEepromDevice = 1;
constexpr uint8_t kProgramFlash = 0, kShadow = 1, kDataFlash = 2, kEeprom = 0;

// What one RunSteps call saw: how many times Step was called, and the progress and speed after
// each step that asked for more.
struct TRun {
  int steps = 0;
  std::vector<int> percents;
  std::vector<std::optional<double>> speeds;
};

class DeviceOperationTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> options = {}, const std::string& state = {}) {
    // --trace makes the simulator list the frames it receives in its output, which Frames and
    // ReceivedFrames parse.
    options.push_back("--trace");
    sim = std::make_unique<test::TSimProcess>(options, state);
    // Every port number resolves to the simulator's link, so Open(1) reaches it.
    port.SetPortResolver([this](int) { return sim->Link(); });
    port.SetReplyTimeout(1s);
    ASSERT_TRUE(port.Open(1));
    op.SetEvents({.powerOn = [this] { events.push_back("power on"); },
                  .caption = [this](uint8_t a) { events.push_back(std::string("caption ") + ActionTitle(a)); },
                  .log = [this](const std::string& s) { events.push_back("log " + s); },
                  .address = [this](uint32_t a) { addresses.push_back(a); }});
    // The operation reads time only from now, so the tests set elapsed time and speeds exactly.
    op.SetClock([this] { return now; });
  }
  void TearDown() override { port.Close(); }

  // Step returns false on its last call, so that call's percent and speed are not recorded; the
  // 100000 cap stops a machine that never finishes from hanging the test.
  TRun RunSteps() {
    TRun run;
    int percent = 0;
    std::optional<double> speed;
    bool more = true;
    while (more && run.steps < 100000) {
      more = op.Step(percent, speed);
      ++run.steps;
      if (more) {
        run.percents.push_back(percent);
        run.speeds.push_back(speed);
      }
    }
    op.Finish();
    return run;
  }

  // The transfer sends the image and connects to the agent; success is judged only by the final
  // status.
  bool Connect(const uint8_t* image = kAgentImage, TPassword password = kBuiltInPassword) {
    op.BeginTransfer(password, image, kAgentSize);
    RunSteps();
    return op.Status() == St::OK;
  }

  RegionRecord Region(uint8_t device, uint8_t region) {
    EXPECT_TRUE(port.SendShort(Cmd::GetRegion, device, region));
    // The reply's first two bytes are the echoed command and the status, and the record follows
    // them.
    return RegionRecord::Decode(port.Reply() + 2);
  }

  // StartOperation, then the steps over data[0, size).
  TRun Operate(uint8_t action, uint8_t device, uint8_t region, const RegionRecord& record, uint8_t* data,
               uint32_t size) {
    EXPECT_TRUE(op.StartOperation(device, region, action)) << op.StatusText();
    op.Begin(action, record, data, size);
    return RunSteps();
  }

  // Only frames with the given name, in the order the simulator received them.
  std::vector<test::TTracedFrame> Frames(const std::string& name) {
    return test::ReceivedFrames(sim->Output(), name);
  }

  std::unique_ptr<test::TSimProcess> sim;
  TDevicePort port;
  TDeviceOperation op{port};
  uint64_t now = 5000;
  std::vector<std::string> events;
  std::vector<uint32_t> addresses;
};

TEST_F(DeviceOperationTest, TransferSendsTheWholeImageInOrderAndReadsTheAgent) {
  Start();
  op.BeginTransfer(kBuiltInPassword, kAgentImage, kAgentSize);
  // The clock moves forward once, before the steps, so the whole transfer takes 1280 ms.
  now += 1280;
  const TRun run = RunSteps();
  ASSERT_EQ(op.Status(), St::OK) << op.StatusText();

  // 66 steps: one connect, 64 chunks of 1024 bytes, and one ConnectAgent.
  EXPECT_EQ(run.steps, 66);
  const std::vector<std::string> expected{"power on", "caption Sending agent", "log Sending agent to target...",
                                          "caption Connecting", "log Connecting to agent"};
  EXPECT_EQ(events, expected);
  EXPECT_TRUE(addresses.empty());
  // The first step reports nothing, each chunk its share of the image.
  ASSERT_EQ(run.percents.size(), 65u);
  EXPECT_EQ(run.percents[0], 0);
  EXPECT_FALSE(run.speeds[0].has_value());
  for (int k = 1; k <= 64; ++k) {
    // Integer percent of the 65536-byte image: chunk 1 gives 102400 / 65536 = 1, and chunk 64
    // gives 100.
    EXPECT_EQ(run.percents[size_t(k)], k * 1024 * 100 / 65536);
    ASSERT_TRUE(run.speeds[size_t(k)].has_value());
  }
  // 64 KiB in 1280 ms.
  EXPECT_DOUBLE_EQ(op.Speed(), 50.0);
  EXPECT_EQ(op.Agent().name, "Ulvane flash agent");
  EXPECT_EQ(op.Agent().versionMajor, 1u);
  EXPECT_EQ(op.Agent().versionMinor, 4u);
  EXPECT_EQ(op.Agent().deviceCount, 2u);

  const auto frames = test::ReceivedFrames(sim->Output());
  ASSERT_EQ(frames.size(), 66u);
  const auto connect = ConnectTargetPayload(kBuiltInPassword);
  EXPECT_EQ(frames[0].payload, std::vector<uint8_t>(connect.begin(), connect.end()));
  for (size_t k = 0; k < 64; ++k) {
    ASSERT_EQ(frames[1 + k].name, "AgentData");
    // Each AgentData payload is one byte ahead of its 1024 image bytes.
    ASSERT_EQ(frames[1 + k].payload.size(), 1025u);
    EXPECT_EQ(std::memcmp(frames[1 + k].payload.data() + 1, kAgentImage + k * 1024, 1024), 0) << "chunk " << k;
  }
  EXPECT_EQ(frames[65].name, "ConnectAgent");
}

// One way the transfer can fail: the simulator options that cause it, the status expected and how
// many frames the simulator received before the stop.
struct TTransferFailure {
  const char* what;
  std::vector<std::string> options;
  bool corruptImage;
  uint8_t status;
  size_t framesSent;
};

TEST_F(DeviceOperationTest, TransferStopsAtTheFirstFailingStep) {
  std::vector<uint8_t> corrupt(kAgentImage, kAgentImage + kAgentSize);
  // One bit flipped in chunk 39; every chunk still goes out, and only the agent's answer fails.
  corrupt[40000] ^= 0x01;
  const TTransferFailure cases[] = {
      {"wrong password", {"--password", "0102030405060708"}, false, St::DeviceLocked, 1},
      {"damaged image", {}, true, St::TargetAnswerTimeout, 66},
      {"lost reply to chunk 10", {"--drop-reply", "11"}, false, St::NoAnswer, 11},
      {"target refuses a chunk", {"--status", "AgentData=40"}, false, St::TargetAnswerCorrupt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh simulator, so frame counts start from zero.
    port.Close();
    Start(c.options);
    // A shorter timeout only where a reply is dropped, so that case does not wait the full second.
    if (c.status == St::NoAnswer) port.SetReplyTimeout(300ms);
    EXPECT_FALSE(Connect(c.corruptImage ? corrupt.data() : kAgentImage));
    EXPECT_EQ(op.Status(), c.status) << op.StatusText();
    EXPECT_EQ(test::ReceivedFrames(sim->Output()).size(), c.framesSent);
  }
}

// One read case: the region size and read chunk given, and the blocks the ReadMemory frames must
// cover.
struct TReadLayout {
  uint32_t size;
  uint32_t readChunk;
  std::vector<test::TBlock> blocks;
};

TEST_F(DeviceOperationTest, ReadCoversTheRegionInCappedBlocksAndNeverPastItsEnd) {
  test::TTempDir state;
  const auto flash = test::RandomBytes(2 * 1024 * 1024, 7);
  test::WriteBytes(state.Path() + "/mcu-program-flash.bin", flash);
  Start({}, state.Path());
  ASSERT_TRUE(Connect());

  const TReadLayout cases[] = {
      // The catalogue's 1024 is capped at 512.
      {2048, 1024, {{0, 512}, {512, 512}, {1024, 512}, {1536, 512}}},
      // A shorter last block.
      {1000, 256, {{0, 256}, {256, 256}, {512, 256}, {768, 232}}},
      // Blocks that split words: the CRC is still that of the whole buffer.
      {1030, 510, {{0, 510}, {510, 510}, {1020, 10}}},
      {4, 512, {{0, 4}}},
  };
  RegionRecord record = Region(kMcu, kProgramFlash);
  ASSERT_EQ(record.readChunk, 1024u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    record.size = c.size;
    record.readChunk = c.readChunk;
    // ReadMemory frames from earlier cases are counted here and dropped below, so each case
    // compares only its own blocks.
    const size_t readsBefore = Frames("ReadMemory").size();
    // Guard bytes past the region must stay as they are.
    std::vector<uint8_t> buffer(c.size + 64, 0xA5);
    addresses.clear();
    const uint64_t start = now;
    op.StartOperation(kMcu, kProgramFlash, Act::Read);
    op.Begin(Act::Read, record, buffer.data(), c.size);
    // One simulated second for the whole read, so the speed in the result line is c.size / 1024
    // kB/s.
    now = start + 1000;
    const TRun run = RunSteps();

    ASSERT_EQ(op.Status(), St::OK) << op.StatusText();
    EXPECT_EQ(run.steps, int(c.blocks.size()));
    auto reads = Frames("ReadMemory");
    reads.erase(reads.begin(), reads.begin() + long(readsBefore));
    EXPECT_EQ(test::Blocks(reads), c.blocks);
    std::vector<uint32_t> offsets;
    for (const auto& b : c.blocks) offsets.push_back(b.offset);
    // The address event fires once a block with that block's offset, in order.
    EXPECT_EQ(addresses, offsets);
    EXPECT_EQ(std::memcmp(buffer.data(), flash.data(), c.size), 0);
    EXPECT_TRUE(std::all_of(buffer.begin() + c.size, buffer.end(), [](uint8_t b) { return b == 0xA5; }));
    // The expected CRC runs over c.size / 4 whole 32-bit words of the flash file, starting from
    // 0xFFFFFFFF.
    const uint32_t crc = Crc32Block(0xFFFFFFFF, flash.data(), int32_t(c.size / 4));
    EXPECT_EQ(op.BufferCrc(), crc);
    EXPECT_EQ(op.ResultLine(), Format("Successfully read %u bytes, CRC32 = %08X, speed %.1f kB/s", c.size, crc,
                                      c.size / 1024.0));
  }
}

TEST_F(DeviceOperationTest, WriteVerifyAndBlankCheckReportTheFirstBadOffset) {
  test::TTempDir state;
  Start({}, state.Path());
  ASSERT_TRUE(Connect());

  // The EEPROM writes 64 bytes a step; 1000 is not a multiple of that.
  RegionRecord eeprom = Region(kEepromDevice, kEeprom);
  // 1000 bytes in 64-byte steps take ceil(1000 / 64) = 16 steps, the last one 960 + 40.
  eeprom.size = 1000;
  auto image = test::RandomBytes(eeprom.size, 11);
  TRun run = Operate(Act::Write, kEepromDevice, kEeprom, eeprom, image.data(), eeprom.size);
  EXPECT_EQ(op.ResultLine().rfind("Programming OK, 1000 bytes written, speed ", 0), 0u) << op.ResultLine();
  EXPECT_EQ(run.steps, 16);
  EXPECT_EQ(test::Blocks(Frames("WriteMemory")).back(), (test::TBlock{960, 40}));
  const std::string file = test::ReadFile(state.Path() + "/spi-eeprom.bin");
  // The EEPROM file keeps its full 32768 bytes; bytes after the 1000 written stay 0xFF.
  ASSERT_EQ(file.size(), 32768u);
  EXPECT_EQ(std::memcmp(file.data(), image.data(), image.size()), 0);
  EXPECT_TRUE(std::all_of(file.begin() + 1000, file.end(), [](char b) { return uint8_t(b) == 0xFF; }));

  Operate(Act::Verify, kEepromDevice, kEeprom, eeprom, image.data(), eeprom.size);
  EXPECT_EQ(op.ResultLine().rfind("Verification OK, 1000 bytes compared, speed ", 0), 0u) << op.ResultLine();
  // The flipped byte is reported as a six-digit hex offset, 0002A7.
  image[0x2A7] ^= 0x10;
  Operate(Act::Verify, kEepromDevice, kEeprom, eeprom, image.data(), eeprom.size);
  EXPECT_EQ(op.ResultLine(), "Verify failed at offset 0002A7 (Compare error)");

  // A fresh flash is blank until one byte is programmed.
  RegionRecord flash = Region(kMcu, kProgramFlash);
  flash.size = 8192;
  Operate(Act::BlankCheck, kMcu, kProgramFlash, flash, nullptr, flash.size);
  EXPECT_EQ(op.ResultLine().rfind("Blank check OK, 8192 bytes checked, speed ", 0), 0u) << op.ResultLine();
  // The raw WriteMemory below needs an open write operation on the region.
  ASSERT_TRUE(op.StartOperation(kMcu, kProgramFlash, Act::Write));
  // The flash takes whole double words; this one has a single byte cleared.
  const uint8_t word[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF};
  // Byte 4 of the double word at 0x1230 is cleared, so the blank check fails at 0x1230 + 4 =
  // 0x1234.
  ASSERT_TRUE(port.WriteMemory(0x1230, 8, word));
  Operate(Act::BlankCheck, kMcu, kProgramFlash, flash, nullptr, flash.size);
  EXPECT_EQ(op.ResultLine(), "Blank check failed at offset 001234 (Device not blank)");

  // A programmed double word takes no second write before an erase, not
  // even one of all ones.
  std::vector<uint8_t> ones(flash.size, 0xFF);
  // With 256-byte blocks, 0x1230 lies in the block at 0x1200, and writing even all ones there
  // fails.
  flash.writeChunk = 256;
  Operate(Act::Write, kMcu, kProgramFlash, flash, ones.data(), flash.size);
  EXPECT_EQ(op.ResultLine(), "Write failed at offset 001200 (Device write error)");
}

// Only blocks holding data are written: the image has data in 2048..4096 and 6144..6400 and 0xFF
// elsewhere.
TEST_F(DeviceOperationTest, SkippedBlocksCountAsDoneNotAsMovedAndTheVerifyBlankChecksThem) {
  Start();
  ASSERT_TRUE(Connect());
  RegionRecord flash = Region(kMcu, kProgramFlash);
  flash.size = 8192;
  std::vector<uint8_t> image(flash.size, 0xFF);
  std::fill(image.begin() + 2048, image.begin() + 4096, 0x11);
  std::fill(image.begin() + 6144, image.begin() + 6400, 0x22);

  ASSERT_TRUE(op.StartOperation(kMcu, kProgramFlash, Act::Write));
  op.Begin(Act::Write, flash, image.data(), flash.size);
  // Must follow Begin, which holds the image it scans for erased blocks.
  op.SkipErasedBlocks();
  const uint64_t start = now;
  now = start + 1000;
  TRun run = RunSteps();
  ASSERT_EQ(op.Status(), St::OK) << op.StatusText();
  const std::vector<test::TBlock> written{{2048, 256}, {2304, 256}, {2560, 256}, {2816, 256}, {3072, 256},
                                          {3328, 256}, {3584, 256}, {3840, 256}, {6144, 256}};
  EXPECT_EQ(test::Blocks(Frames("WriteMemory")), written);
  // 8 blocks for 2048..4096 and 1 for 6144..6400, each 256 bytes.
  EXPECT_EQ(run.steps, 9);
  // The erased runs count as done the moment the block before them is.
  EXPECT_EQ(run.percents, (std::vector<int>{28, 31, 34, 37, 40, 43, 46, 75}));
  EXPECT_EQ(op.Skipped(), (std::vector<TDeviceOperation::TRange>{{0, 2048}, {4096, 2048}, {6400, 1792}}));
  EXPECT_EQ(op.SkippedBytes(), 5888u);
  // 23 skipped blocks: 8 + 8 + 7 of 256 bytes, with 1792 / 256 = 7.
  EXPECT_EQ(op.SkippedBlocks(), 23u);
  EXPECT_EQ(op.DoneBytes(), flash.size);
  // 2304 bytes moved in a second.
  EXPECT_DOUBLE_EQ(op.Speed(), 2.25);
  EXPECT_EQ(op.ResultLine().rfind("Programming OK, 2304 bytes written, speed 2.2 kB/s", 0), 0u) << op.ResultLine();

  const auto skipped = op.Skipped();
  ASSERT_TRUE(op.StartOperation(kMcu, kProgramFlash, Act::Verify));
  op.Begin(Act::Verify, flash, image.data(), flash.size);
  // Skipped ranges are blank-checked rather than compared, in blocks of up to 1024 bytes since
  // those blocks carry no data.
  op.BlankCheckSkipped(skipped);
  run = RunSteps();
  ASSERT_EQ(op.Status(), St::OK) << op.StatusText();
  EXPECT_EQ(test::Blocks(Frames("VerifyMemory")),
            (std::vector<test::TBlock>{{2048, 512}, {2560, 512}, {3072, 512}, {3584, 512}, {6144, 512}}));
  const auto starts = Frames("StartOperation");
  // Byte 3 of the StartOperation payload is the action: the blank checks run as an operation of
  // their own, started after the verify.
  EXPECT_EQ(starts.back().payload[3], Act::BlankCheck);
  // Up to the read chunk of 1024 a block, as they carry no data.
  EXPECT_EQ(test::Blocks(Frames("BlankCheckMemory")),
            (std::vector<test::TBlock>{{0, 1024}, {1024, 1024}, {4096, 1024}, {5120, 1024}, {6656, 1024}, {7680, 512}}));
  EXPECT_EQ(op.BlankCheckedBytes(), 5632u);
  EXPECT_EQ(op.MovedBytes(), 2560u);
  EXPECT_EQ(op.DoneBytes(), flash.size);
  EXPECT_TRUE(std::is_sorted(run.percents.begin(), run.percents.end()));
  EXPECT_EQ(op.ResultLine().rfind("Verification OK, 2560 bytes compared, 5632 erased bytes blank-checked, ", 0), 0u)
      << op.ResultLine();

  // A buffer changed since the write is compared where it is no longer
  // erased, whatever was skipped there.
  image[100] = 0x33;
  ASSERT_TRUE(op.StartOperation(kMcu, kProgramFlash, Act::Verify));
  op.Begin(Act::Verify, flash, image.data(), flash.size);
  op.BlankCheckSkipped(skipped);
  RunSteps();
  EXPECT_EQ(op.ResultLine(), "Verify failed at offset 000064 (Compare error)");
}

TEST_F(DeviceOperationTest, ErasePollsUntilTheInterfaceIsReady) {
  Start({"--erase-ms", "150"});
  ASSERT_TRUE(Connect());
  const RegionRecord shadow = Region(kMcu, kShadow);
  // Erase moves no data, so the buffer is null and the size is 0.
  const TRun run = Operate(Act::Erase, kMcu, kShadow, shadow, nullptr, 0);
  EXPECT_EQ(op.ResultLine(), "Erase OK");
  const auto polls = Frames("PollErase");
  // Every step is one PollErase; the 150 ms erase needs at least two polls.
  EXPECT_EQ(int(polls.size()), run.steps);
  EXPECT_GE(polls.size(), 2u);
  EXPECT_TRUE(std::all_of(run.percents.begin(), run.percents.end(), [](int p) { return p == 0; }));
  EXPECT_TRUE(std::none_of(run.speeds.begin(), run.speeds.end(), [](auto s) { return s.has_value(); }));

  port.Close();
  // Answering each poll with status 17 ends the erase with the error shown.
  Start({"--status", "PollErase=17"});
  ASSERT_TRUE(Connect());
  Operate(Act::Erase, kMcu, kShadow, shadow, nullptr, 0);
  EXPECT_EQ(op.ResultLine(), "Erase failed (Device write error)");
}

// An erase that never ends is given up 20 s plus 5 s per 128 KiB of the
// region after it started, by the clock of the operation.
TEST_F(DeviceOperationTest, AnEraseBusyPastItsDeadlineTimesOut) {
  const struct {
    uint8_t region;
    uint32_t size;
    int polls;  // one a simulated second
  } cases[] = {{kShadow, 1024, 21}, {kDataFlash, 64 * 1024, 23}, {kProgramFlash, 2 * 1024 * 1024, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.region));
    // The erase goes on in the target: each case on a fresh one.
    port.Close();
    // An erase that would take far longer than any deadline.
    Start({"--erase-ms", "100000000"});
    ASSERT_TRUE(Connect());
    const RegionRecord record = Region(kMcu, c.region);
    ASSERT_EQ(record.size, c.size);
    // Unlockable regions refuse operations until an Unlock has been started on them.
    if (record.flags & capUnlock) {
      ASSERT_TRUE(op.StartOperation(kMcu, c.region, Act::Unlock));
    }
    // Each read of the clock adds a second, so the polls move time forward; the fixed clock is
    // restored for the next case.
    op.SetClock([this] { return now += 1000; });
    const TRun run = Operate(Act::Erase, kMcu, c.region, record, nullptr, 0);
    op.SetClock([this] { return now; });
    EXPECT_EQ(op.Status(), St::EraseTimeout);
    EXPECT_EQ(op.ResultLine(), "Erase timed out");
    EXPECT_EQ(run.steps, c.polls);
    EXPECT_EQ(Frames("PollErase").size(), size_t(c.polls));
  }
}

TEST_F(DeviceOperationTest, UnlockSendsOnlyStartOperationAndOpensTheRegion) {
  Start();
  ASSERT_TRUE(Connect());
  const RegionRecord data = Region(kMcu, kDataFlash);
  ASSERT_TRUE(data.flags & capUnlock);
  // A locked region refuses to start anything.
  EXPECT_FALSE(op.StartOperation(kMcu, kDataFlash, Act::Read));
  EXPECT_EQ(op.StatusText(), "Device locked");

  const size_t before = test::ReceivedFrames(sim->Output()).size();
  const TRun run = Operate(Act::Unlock, kMcu, kDataFlash, data, nullptr, 0);
  // Unlock is done in one step and sends a single StartOperation frame, with no polls or data.
  EXPECT_EQ(run.steps, 1);
  EXPECT_EQ(op.ResultLine(), "Unlocking OK");
  EXPECT_EQ(test::ReceivedFrames(sim->Output()).size(), before + 1);

  std::vector<uint8_t> buffer(1024);
  RegionRecord part = data;
  // A 1024-byte read is enough to show the region is open.
  part.size = 1024;
  Operate(Act::Read, kMcu, kDataFlash, part, buffer.data(), part.size);
  EXPECT_EQ(op.Status(), St::OK) << op.StatusText();
}

// One refusal case: an action, the region's size and chunk sizes, the buffer size, and the refusal
// text, which is empty when the operation may go on.
struct TRefusalCase {
  uint8_t action;
  uint32_t size, readChunk, writeChunk, bufferSize;
  std::string refusal;
};

TEST(DeviceOperationRules, RegionsThatCannotBeMovedInBlocksAreRefused) {
  // A read, verify or blank check needs a read chunk, and a write needs a write chunk, never the
  // other one. An empty region is refused whenever blocks move. A buffer smaller than the region
  // is refused.
  const TRefusalCase cases[] = {
      {Act::Read, 0, 512, 256, 0, "Operation refused: the region is empty"},
      {Act::Write, 0, 512, 256, 0, "Operation refused: the region is empty"},
      {Act::Read, 1024, 0, 256, 1024, "Operation refused: the region's block size is 0"},
      {Act::Verify, 1024, 0, 256, 1024, "Operation refused: the region's block size is 0"},
      {Act::BlankCheck, 1024, 0, 256, 1024, "Operation refused: the region's block size is 0"},
      {Act::Write, 1024, 512, 0, 1024, "Operation refused: the region's block size is 0"},
      {Act::Read, 1024, 512, 0, 1024, ""},
      {Act::Write, 1024, 0, 256, 1024, ""},
      {Act::Read, 1024, 512, 256, 0, "Operation refused: the buffer holds 0 bytes, the region 1024"},
      // Neither moves blocks.
      {Act::Erase, 0, 0, 0, 0, ""},
      {Act::Unlock, 0, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // Action and size in one number, so the failing case shows in the trace.
    SCOPED_TRACE(int(c.action) * 1000 + int(c.size));
    // The fields are name, flags, size, read chunk and write chunk; all capabilities are set, so
    // only the sizes can cause a refusal.
    RegionRecord r{"r", capRead | capWrite | capErase | capUnlock, c.size, c.readChunk, c.writeChunk};
    EXPECT_EQ(TDeviceOperation::Refusal(c.action, r, c.bufferSize), c.refusal);
  }
}

TEST(DeviceOperationRules, SpeedIsKibibytesPerSecondAndNeverDividesByZero) {
  // TransferSpeed takes bytes and milliseconds and gives KiB per second: 1024 bytes in 1000 ms is
  // 1.0.
  EXPECT_DOUBLE_EQ(TransferSpeed(1024, 1000), 1.0);
  EXPECT_DOUBLE_EQ(TransferSpeed(1048576, 1024), 1000.0);
  EXPECT_DOUBLE_EQ(TransferSpeed(0, 0), 0.0);
  // Less than a millisecond counts as one.
  EXPECT_DOUBLE_EQ(TransferSpeed(2048, 0), 2000.0);
  // Figures past 32 bits: 4 GiB over 69 minutes.
  EXPECT_NEAR(TransferSpeed(0xFFFFFFFFull, 69ull * 60 * 1000), 1013.1, 0.05);
}

}  // namespace
}  // namespace ulvane

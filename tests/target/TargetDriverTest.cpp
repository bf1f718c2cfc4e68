// The target driver as a front end uses it, back to back, against the simulated
// interface over a real pseudo-terminal: identification, the agent
// transfer with the catalogue, operations and Program sequences, and what
// a cancel between two steps leaves on the wire.
#include <gtest/gtest.h>

#include "AgentImage.h"
#include "PtyPeer.h"
#include "SimProcess.h"
#include "SimTrace.h"
#include "Stm32Crc.h"
#include "TargetDriver.h"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using TOutcome = TTargetDriver::TOutcome;

// Written as {device, region}. Catalogue().Find("spi eeprom/eeprom") returns kEeprom, and
// devices[0].regions[2] is "Data flash". kEepromSize, 32768 bytes, is the figure the log messages
// report.
constexpr TRegionRef kEeprom{1, 0}, kDataFlash{0, 2};
constexpr uint32_t kEepromSize = 32 * 1024;

class TargetDriverTest : public ::testing::Test {
 protected:
  // Adds --trace so the SimTrace helpers can parse sim->Output(). The resolver sends any port
  // number to the simulator's link. Power-off goes into the same log as the messages, so tests can
  // check where it falls among them.
  void Start(std::vector<std::string> options = {}) {
    options.push_back("--trace");
    sim = std::make_unique<test::TSimProcess>(options, state.Path());
    port.SetPortResolver([this](int) { return sim->Link(); });
    port.SetReplyTimeout(2s);
    ASSERT_TRUE(port.Open(1));
    TTargetDriver::TEvents events;
    events.log = [this](const std::string& s) { log.push_back(s); };
    events.progress = [this](const TTargetDriver::TProgress& p) { progress.push_back(p); };
    events.powerOff = [this] { log.push_back("(power off)"); };
    driver.SetEvents(events);
  }
  void TearDown() override { port.Close(); }

  // Clears the log and progress after the agent transfer and catalogue load, so later expectations
  // see only what follows.
  bool Connect() {
    if (driver.Connect(kBuiltInPassword, kAgentImage, kAgentSize, {}) != TOutcome::Done) return false;
    driver.LoadCatalogue();
    log.clear();
    progress.clear();
    return true;
  }

  // The operation codes of the StartOperation frames, in the order sent.
  std::vector<uint8_t> Started() {
    std::vector<uint8_t> codes;
    // Byte 3 of a StartOperation payload holds the operation code, as in ReceivedOperations.
    for (const auto& f : test::ReceivedFrames(sim->Output(), "StartOperation")) codes.push_back(f.payload[3]);
    return codes;
  }

  // Stops before the step that follows the n-th reported one.
  TTargetDriver::TCancel CancelAfter(size_t n) {
    // Consulted between steps; it answers true once n progress reports have arrived. For a read,
    // CancelAfter(5) lets exactly five ReadMemory frames through.
    return [this, n] { return progress.size() >= n; };
  }

  // The simulator's state folder. It outlives each Start within a test, so a second simulator sees
  // the first one's stored state.
  test::TTempDir state;
  std::unique_ptr<test::TSimProcess> sim;
  TDevicePort port;
  // Bound to port at construction, which works only because port is declared above it.
  TTargetDriver driver{port};
  std::vector<std::string> log;
  std::vector<TTargetDriver::TProgress> progress;
};

// With an interface that answers, identification sends GetMode, GetName and GetVersion in that
// order. A silent peer with a 200 ms timeout gets GetMode twice and nothing else, and the identity
// reports not answered.
TEST_F(TargetDriverTest, IdentifiesTheInterfaceOrFindsItSilent) {
  Start({"--firmware", "2.3"});
  const TInterfaceIdentity id = IdentifyInterface(port);
  EXPECT_TRUE(id.Application());
  EXPECT_EQ(id.name, "Ulvane USB Interface");
  EXPECT_EQ(id.versionMajor, 2);
  EXPECT_EQ(id.versionMinor, 3);
  EXPECT_EQ(test::ReceivedNames(sim->Output()), (std::vector<std::string>{"GetMode", "GetName", "GetVersion"}));

  port.Close();
  test::TPtyPeer silent;
  port.SetPortResolver([&silent](int) { return silent.Path(); });
  port.SetReplyTimeout(200ms);
  ASSERT_TRUE(port.Open(1));
  const TInterfaceIdentity none = IdentifyInterface(port);
  EXPECT_FALSE(none.answered);
  EXPECT_FALSE(none.Application());
  EXPECT_FALSE(none.Bootloader());
  // Asked twice, and nothing after that.
  EXPECT_EQ(silent.NextFrame(1s)->payload, test::Bytes{Cmd::GetMode});
  EXPECT_EQ(silent.NextFrame(1s)->payload, test::Bytes{Cmd::GetMode});
  EXPECT_FALSE(silent.NextFrame(300ms).has_value());
}

// A successful connect logs five lines, and its last progress report covers the whole agent at
// 100%. The catalogue then lists two devices, the first of them with three regions.
TEST_F(TargetDriverTest, ConnectSendsTheAgentAndTheCatalogueFollows) {
  Start();
  ASSERT_EQ(driver.Connect(kBuiltInPassword, kAgentImage, kAgentSize, {}), TOutcome::Done);
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "Initiating agent transfer");
  EXPECT_EQ(log[1], "Sending agent to target...");
  EXPECT_EQ(log[2], "Connecting to agent");
  EXPECT_EQ(log[3].rfind("Agent successfully sent, speed ", 0), 0u) << log[3];
  EXPECT_EQ(log[4], "Agent: Ulvane flash agent, v1.4");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().doneBytes, kAgentSize);
  EXPECT_EQ(progress.back().totalBytes, kAgentSize);
  EXPECT_EQ(progress.back().percent, 100);

  driver.LoadCatalogue();
  const auto& devices = driver.Catalogue().Devices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].record.name, "MCU internal memory");
  ASSERT_EQ(devices[0].regions.size(), 3u);
  EXPECT_EQ(devices[0].regions[2].name, "Data flash");
  EXPECT_EQ(devices[0].regions[2].flags, capRead | capWrite | capErase | capUnlock);
  EXPECT_EQ(driver.Catalogue().Region(kEeprom).size, kEepromSize);
  EXPECT_EQ(driver.Catalogue().Find("spi eeprom/eeprom"), kEeprom);
}

// A rejected password ends after two frames on the wire, the second being SetTargetPower 0. A
// cancel after 11 reports lets ten AgentData frames through, then powers off and logs "Canceled"
// last.
TEST_F(TargetDriverTest, AFailedOrCancelledTransferSwitchesThePowerOff) {
  {
    SCOPED_TRACE("wrong password");
    Start({"--password", "0102030405060708"});
    EXPECT_EQ(driver.Connect(kBuiltInPassword, kAgentImage, kAgentSize, {}), TOutcome::Failed);
    EXPECT_EQ(log, (std::vector<std::string>{"Initiating agent transfer", "Send failed (Device locked)",
                                             "(power off)"}));
    const auto frames = test::ReceivedFrames(sim->Output());
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].payload, (test::Bytes{Cmd::SetTargetPower, 0}));
  }
  port.Close();
  log.clear();
  {
    SCOPED_TRACE("cancelled after ten chunks");
    // The state folder keeps the first target's record, with its password.
    Start({"--factory-shadow"});
    EXPECT_EQ(driver.Connect(kBuiltInPassword, kAgentImage, kAgentSize, CancelAfter(11)), TOutcome::Canceled);
    EXPECT_EQ(log.back(), "Canceled");
    EXPECT_EQ(log[log.size() - 2], "(power off)");
    const auto names = test::ReceivedNames(sim->Output());
    EXPECT_EQ(std::count(names.begin(), names.end(), "AgentData"), 10);
    EXPECT_EQ(names.back(), "SetTargetPower");
  }
}

// 32768 bytes in 64-byte blocks make 512 blocks but only 511 reports, since the last block ends
// the operation. progress[255] covers 256 × 64 = 16384 bytes, which is 50%.
TEST_F(TargetDriverTest, OperationsRunBackToBackAndStopBetweenTwoBlocks) {
  Start();
  ASSERT_TRUE(Connect());
  const auto image = test::RandomBytes(kEepromSize, 5);
  std::vector<uint8_t> data = image;
  ASSERT_EQ(driver.Run(Act::Write, kEeprom, data.data(), kEepromSize, {}), TOutcome::Done);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "Starting operation");
  EXPECT_EQ(log[1], "Writing device...");
  EXPECT_EQ(log[2].rfind("Programming OK, 32768 bytes written, speed ", 0), 0u) << log[2];
  // 64 bytes a block; the last block ends the operation without a report.
  EXPECT_EQ(progress.size(), 511u);
  EXPECT_EQ(progress[0].doneBytes, 64u);
  EXPECT_EQ(progress[0].totalBytes, kEepromSize);
  EXPECT_EQ(progress[255].percent, 50);

  std::vector<uint8_t> back(kEepromSize);
  log.clear();
  ASSERT_EQ(driver.Run(Act::Read, kEeprom, back.data(), kEepromSize, {}), TOutcome::Done);
  EXPECT_EQ(back, image);
  // Crc32Block takes a count of 32-bit words, so 32768 bytes is 8192 words, starting from
  // 0xFFFFFFFF.
  EXPECT_EQ(driver.Operation().BufferCrc(), Crc32Block(0xFFFFFFFF, image.data(), kEepromSize / 4));
  EXPECT_EQ(log[2].rfind(Format("Successfully read 32768 bytes, CRC32 = %08X", Crc32Block(0xFFFFFFFF, image.data(), kEepromSize / 4)), 0), 0u);

  const size_t readsBefore = test::ReceivedFrames(sim->Output(), "ReadMemory").size();
  progress.clear();
  log.clear();
  EXPECT_EQ(driver.Run(Act::Read, kEeprom, back.data(), kEepromSize, CancelAfter(5)), TOutcome::Canceled);
  EXPECT_EQ(log, (std::vector<std::string>{"Starting operation", "Reading device...", "Canceled"}));
  EXPECT_EQ(test::ReceivedFrames(sim->Output(), "ReadMemory").size() - readsBefore, 5u);
  // A cancelled operation leaves the power alone; that is the front end's call.
  EXPECT_EQ(test::ReceivedNames(sim->Output()).back(), "ReadMemory");

  log.clear();
  // A buffer of the wrong size is refused before anything is sent, so only the refusal is logged.
  // With the right 64 KiB size the operation starts, and the simulator answers "Device locked"
  // because the data flash has not been unlocked in this connection.
  EXPECT_EQ(driver.Run(Act::Read, kDataFlash, back.data(), kEepromSize, {}), TOutcome::Failed);
  EXPECT_EQ(log, (std::vector<std::string>{"Operation refused: the buffer holds 32768 bytes, the region 65536"}));
  std::vector<uint8_t> dataFlash(64 * 1024);
  log.clear();
  EXPECT_EQ(driver.Run(Act::Read, kDataFlash, dataFlash.data(), uint32_t(dataFlash.size()), {}), TOutcome::Failed);
  EXPECT_EQ(log, (std::vector<std::string>{"Starting operation", "Error: Device locked"}));
  EXPECT_EQ(driver.Operation().Status(), St::DeviceLocked);
}

// Stepwise, as the window drives it one step per tick. A refusal sends
// nothing and is told apart from a StartOperation the interface refused,
// even right after one, whose status is still the operation's.
TEST_F(TargetDriverTest, StepwiseOperationsTellARefusalFromAFailedStart) {
  using TStart = TTargetDriver::TStart;
  Start();
  ASSERT_TRUE(Connect());
  const RegionRecord dataFlash = driver.Catalogue().Region(kDataFlash);
  std::vector<uint8_t> whole(dataFlash.size), half(dataFlash.size / 2);
  // Both calls use the locked data flash. The first, with the full-size buffer, reaches the
  // interface and fails. The second, with half the size, is refused locally, which is why only one
  // Read start appears on the wire.
  EXPECT_EQ(driver.BeginOperation(Act::Read, kDataFlash, dataFlash, whole.data(), dataFlash.size), TStart::Failed);
  EXPECT_EQ(driver.Operation().Status(), St::DeviceLocked);
  EXPECT_EQ(driver.BeginOperation(Act::Read, kDataFlash, dataFlash, half.data(), uint32_t(half.size())),
            TStart::Refused);
  EXPECT_EQ(Started(), std::vector<uint8_t>{Act::Read});

  log.clear();
  std::vector<uint8_t> eeprom(kEepromSize);
  ASSERT_EQ(driver.BeginOperation(Act::Read, kEeprom, driver.Catalogue().Region(kEeprom), eeprom.data(),
                                   kEepromSize),
            TStart::Started);
  int percent = 0, steps = 0;
  std::optional<double> speed;
  while (driver.Step(percent, speed)) ++steps;
  // The last block ends the operation.
  EXPECT_EQ(steps, int(kEepromSize / driver.Catalogue().Region(kEeprom).readChunk) - 1);
  EXPECT_EQ(driver.EndOperation(false), TOutcome::Done);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].rfind("Successfully read 32768 bytes", 0), 0u) << log[2];
}

// RunProgram sorts {Read, Verify, Write} into Write, Verify, Read, and the read back leaves the
// buffer equal to the image. When the simulator answers VerifyMemory with status 14, Read never
// starts. When the write is cancelled after three reports, Verify never starts.
TEST_F(TargetDriverTest, ProgramRunsTheChosenStepsInOrderAndEndsAtTheFirstThatFails) {
  const auto image = test::RandomBytes(kEepromSize, 9);
  std::vector<uint8_t> data = image;
  {
    SCOPED_TRACE("every step succeeds");
    Start();
    ASSERT_TRUE(Connect());
    EXPECT_EQ(driver.RunProgram({Act::Read, Act::Verify, Act::Write}, kEeprom, data.data(), kEepromSize, {}),
              TOutcome::Done);
    EXPECT_EQ(Started(), (std::vector<uint8_t>{Act::Write, Act::Verify, Act::Read}));
    EXPECT_EQ(data, image);
    EXPECT_FALSE(driver.Chain().Running());
  }
  port.Close();
  {
    SCOPED_TRACE("verify fails");
    Start({"--status", "VerifyMemory=14"});
    ASSERT_TRUE(Connect());
    EXPECT_EQ(driver.RunProgram({Act::Write, Act::Verify, Act::Read}, kEeprom, data.data(), kEepromSize, {}),
              TOutcome::Failed);
    EXPECT_EQ(Started(), (std::vector<uint8_t>{Act::Write, Act::Verify}));
    EXPECT_EQ(log.back(), "Verify failed at offset 000000 (Compare error)");
  }
  port.Close();
  log.clear();
  progress.clear();
  {
    SCOPED_TRACE("write cancelled");
    Start();
    ASSERT_TRUE(Connect());
    EXPECT_EQ(driver.RunProgram({Act::Write, Act::Verify}, kEeprom, data.data(), kEepromSize, CancelAfter(3)),
              TOutcome::Canceled);
    EXPECT_EQ(Started(), (std::vector<uint8_t>{Act::Write}));
    EXPECT_EQ(log.back(), "Canceled");
  }
}

// The image holds 16384 bytes of 0x5A, then 49152 bytes of 0xFF. With skipping on and the region
// known to be erased, the 0xFF blocks are not sent: 49152 bytes over 192 blocks gives 256-byte
// blocks, and 16384 bytes are sent.
TEST_F(TargetDriverTest, AProgramSkipsOnlyIntoARegionKnownErasedInThisConnection) {
  // Lenient flash, so that the image can be written over itself.
  Start({"--region", "0.0:size=65536", "--flash", "bits"});
  ASSERT_TRUE(Connect());
  constexpr TRegionRef kFlash{0, 0};
  std::vector<uint8_t> image(65536, 0xFF);
  std::fill(image.begin(), image.begin() + 16384, 0x5A);
  const std::vector<uint8_t> writeVerify{Act::Write, Act::Verify};
  driver.SetSkipErased(true);
  auto program = [&](const std::vector<uint8_t>& steps) {
    // Each run gets a fresh copy of the image, so a read or verify in one run cannot change the
    // next run's input.
    auto data = image;
    EXPECT_EQ(driver.RunProgram(steps, kFlash, data.data(), uint32_t(data.size()), {}), TOutcome::Done);
    return driver.LastWrite().skippedBlocks;
  };
  auto run = [&](uint8_t action) {
    auto data = image;
    EXPECT_EQ(driver.Run(action, kFlash, data.data(), uint32_t(data.size()), {}), TOutcome::Done);
  };

  // A blank check that passed tells as much as an erase.
  EXPECT_EQ(program({Act::BlankCheck, Act::Write, Act::Verify}), 192u);
  EXPECT_EQ(driver.LastWrite().sentBytes, 16384u);
  EXPECT_EQ(driver.LastWrite().skippedBytes, 49152u);
  // The write ended that; an erase earlier in the connection brings it back.
  EXPECT_EQ(program(writeVerify), 0u);
  run(Act::Erase);
  EXPECT_EQ(program(writeVerify), 192u);
  // A write of its own never skips, and leaves the region written to.
  run(Act::Erase);
  run(Act::Write);
  EXPECT_EQ(driver.LastWrite().sentBytes, 65536u);
  EXPECT_EQ(program(writeVerify), 0u);
  // Switched off.
  run(Act::Erase);
  driver.SetSkipErased(false);
  EXPECT_EQ(program(writeVerify), 0u);
  // What was erased belongs to the connection it was erased in.
  driver.SetSkipErased(true);
  run(Act::Erase);
  // Reconnecting forgets the erase done just before it, so the next write sends all 65536 bytes.
  ASSERT_TRUE(Connect());
  EXPECT_EQ(program(writeVerify), 0u);
  EXPECT_EQ(driver.LastWrite().sentBytes, 65536u);
}

}  // namespace
}  // namespace ulvane

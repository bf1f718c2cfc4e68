// The simulator as the application meets it: the real ulvane-sim on a
// pseudo-terminal, driven through the application's own TDevicePort.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "AgentImage.h"
#include "DevicePort.h"
#include "Firmware.h"
#include "PortAnnounce.h"
#include "PtyPeer.h"
#include "SimProcess.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Bytes;
using test::TSimProcess;

constexpr int kPortNumber = 4;

// Indices of the simulator's catalogue that the tests work on; the
// catalogue test checks that they are what the names say.
constexpr uint8_t kMcu = 0, kProgramFlash = 0, kShadow = 1, kDataFlash = 2;
constexpr uint8_t kEepromDevice = 1, kEeprom = 0;

class SimTest : public ::testing::Test {
 public:
  void Start(std::vector<std::string> options = {}, const std::string& stateDir = {}) {
    sim = std::make_unique<TSimProcess>(std::move(options), stateDir);
    port.SetPortResolver([this](int n) { return n == kPortNumber ? sim->Link() : std::string(); });
    port.SetNoticePoster([this](std::function<void()> task) { notices.Post(std::move(task)); });
    port.SetReplyTimeout(3s);
    ASSERT_TRUE(port.Open(kPortNumber)) << "errno " << port.Port().OpenError();
  }

  void Reopen() {
    port.Close();
    notices.RunAll();
    ASSERT_TRUE(port.Open(kPortNumber)) << "errno " << port.Port().OpenError();
  }

  bool Send(const Bytes& payload) { return port.SendCommand(payload.data(), uint16_t(payload.size())); }
  Bytes Data(size_t n) const { return Bytes(port.Reply() + 2, port.Reply() + 2 + n); }

  bool StartOperation(uint8_t device, uint8_t region, uint8_t op) {
    const auto p = StartOperationPayload(device, region, op);
    return port.SendCommand(p.data(), uint16_t(p.size()));
  }

  bool ConnectTarget(const TPassword& password = kBuiltInPassword) {
    const auto p = ConnectTargetPayload(password);
    return port.SendCommand(p.data(), uint16_t(p.size()));
  }

  // The transfer as the application runs it; false at the first failure.
  bool TransferAgent(const uint8_t* image) {
    if (!ConnectTarget()) return false;
    for (uint32_t at = 0; at < kAgentSize; at += 1024)
      if (!port.AgentData(image + at, 1024)) return false;
    return port.SendShort(Cmd::ConnectAgent);
  }

  std::vector<RegionRecord> Regions(uint8_t device) {
    std::vector<RegionRecord> regions;
    for (uint8_t r = 0; port.SendShort(Cmd::GetRegion, device, r); ++r)
      regions.push_back(RegionRecord::Decode(port.Reply() + 2));
    return regions;
  }

  InterfaceStats Stats() {
    EXPECT_TRUE(port.SendShort(Cmd::GetInterfaceStats));
    return InterfaceStats::Decode(port.Reply() + 2);
  }

  std::unique_ptr<TSimProcess> sim;
  test::TNoticeQueue notices;
  TDevicePort port;
};

TEST_F(SimTest, IdentifiesItselfAsTheApplicationFirmware) {
  Start({"--firmware", "1.3"});
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeApplication);
  ASSERT_TRUE(port.GetName());
  EXPECT_EQ(port.InterfaceName(), "Ulvane USB Interface");
  ASSERT_TRUE(port.GetVersion());
  EXPECT_EQ(port.VersionMajor(), 1);
  EXPECT_EQ(port.VersionMinor(), 3);
  // The replies carry the sequence of their command.
  EXPECT_EQ(port.Counters.RxSequenceErrors, 0u);
  EXPECT_EQ(port.Counters.RxFramingErrors, 0u);
}

TEST_F(SimTest, RefusesUnknownCommandsAndWrongPayloadLengths) {
  Start();
  struct TCase {
    const char* what;
    Bytes payload;
    uint8_t status;
  } cases[] = {
      {"unknown code", {0x55}, St::BadCommand},
      {"unknown code with data", {0xC7, 1, 2, 3}, St::BadCommand},
      {"GetMode with a byte too many", {Cmd::GetMode, 0}, St::BadPacketSize},
      {"GetDevice without its index", {Cmd::GetDevice}, St::BadPacketSize},
      {"GetRegion with one index", {Cmd::GetRegion, 0}, St::BadPacketSize},
      {"ReadMemory without its length", {Cmd::ReadMemory, 0, 0, 0, 0, 2}, St::BadPacketSize},
      {"WriteMemory shorter than its length", {Cmd::WriteMemory, 0, 0, 0, 0, 0, 4, 1, 2, 3}, St::BadPacketSize},
      {"ConnectTarget cut short", {Cmd::ConnectTarget, 0x5A, 0x3C}, St::BadPacketSize},
      {"StartOperation cut short", {Cmd::StartOperation, 0, 0, Op::Read}, St::BadPacketSize},
      {"a page record outside the bootloader", Bytes(1 + kFirmwarePageSize, 0), St::BadCommand},
  };
  cases[9].payload[0] = Cmd::WriteFirmwarePage;
  for (const auto& c : cases) {
    EXPECT_FALSE(Send(c.payload)) << c.what;
    EXPECT_EQ(port.Status(), c.status) << c.what;
  }
  // Still answering after all that.
  EXPECT_TRUE(port.GetMode());
}

TEST_F(SimTest, CountsWhatItsReceivePathSaw) {
  Start();
  ASSERT_TRUE(port.SendShort(Cmd::ClearInterfaceStats));
  const uint32_t sentAtClear = port.Counters.TxBytes, framesAtClear = port.Counters.TxFrames;
  const uint32_t receivedAtClear = port.Counters.RxBytes;
  const uint32_t clearReply = 8;
  ASSERT_TRUE(port.GetMode());
  ASSERT_TRUE(port.GetVersion());
  // Line trouble the port cannot produce, written straight to the terminal.
  port.Close();
  notices.RunAll();
  Bytes junk{0x00, 0x41, 0x42};                       // three framing errors
  Bytes bad = test::MakeFrame(0x77, {Cmd::GetMode});  // out of sequence,
  bad.back() ^= 0xFF;                                 // and a bad checksum
  const Bytes oversize{0x1B, 0x78, 0x10, 0x01};       // 4097 bytes announced
  // Then a good command of our own: its reply tells that the simulator has
  // taken everything before it, which a hang-up would otherwise discard.
  const Bytes good = test::MakeFrame(uint8_t(port.Counters.TxFrames + 1), {Cmd::GetMode});
  for (const Bytes* part : {static_cast<const Bytes*>(&bad), &oversize, &good}) junk.insert(junk.end(), part->begin(), part->end());
  const size_t goodReply = 9;
  {
    const int fd = ::open(sim->Link().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), ssize_t(junk.size()));
    Bytes reply;
    for (int i = 0; i < 300 && reply.size() < goodReply; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) == 1 && (p.revents & POLLIN)) {
        uint8_t b[16];
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n > 0) reply.insert(reply.end(), b, b + n);
      }
    }
    ::close(fd);
    ASSERT_EQ(reply, test::MakeFrame(good[1], {Cmd::GetMode, St::OK, kModeApplication}));
  }
  Reopen();
  const uint32_t receivedBeforeStats = port.Counters.RxBytes;
  const InterfaceStats s = Stats();
  // RX, RX_OVR, TX, TX_OVR, USB_OVR, HOST RX OVER, SYNC, CSUM, PKT
  EXPECT_EQ(s.values[0], port.Counters.TxBytes - sentAtClear + junk.size());
  // The bad frame and the oversize header jump; then our request takes the
  // sequence number the port uses next, which the port's request repeats.
  EXPECT_EQ(s.values[1], 3u);
  EXPECT_EQ(s.values[2], receivedBeforeStats - receivedAtClear + clearReply + goodReply);
  EXPECT_EQ(s.values[3], 0u);
  EXPECT_EQ(s.values[5], 1u);
  EXPECT_EQ(s.values[6], 3u);
  EXPECT_EQ(s.values[7], 1u);
  EXPECT_EQ(s.values[8], port.Counters.TxFrames - framesAtClear + 2) << "the port's, the bad one and ours";

  ASSERT_TRUE(port.SendShort(Cmd::ClearInterfaceStats));
  const InterfaceStats cleared = Stats();
  EXPECT_EQ(cleared.values[6], 0u);
  EXPECT_EQ(cleared.values[7], 0u);
  EXPECT_EQ(cleared.values[8], 1u) << "only this request since the clear";
}

// Writes an update file with ulvane-fwu and returns its bytes.
Bytes MakeUpdateFile(const test::TTempDir& dir, const std::vector<std::string>& options) {
  const std::string file = dir.Path() + "/update.fwu";
  std::vector<std::string> argv{ULVANE_FWU_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  std::string out;
  EXPECT_EQ(test::RunProgram(argv, &out), 0) << out;
  const std::string bytes = test::ReadFile(file);
  return Bytes(bytes.begin(), bytes.end());
}

TEST_F(SimTest, UpdatesItsFirmwareThroughTheBootloader) {
  Start({"--firmware", "1.0"});
  test::TTempDir dir;
  const Bytes file = MakeUpdateFile(dir, {"--version", "2.7", "--pages", "3"});
  ASSERT_EQ(file.size(), 3 * kFirmwarePageSize);

  // The application firmware answers "Not ready" and restarts into the
  // bootloader; the host closes and opens the same path again.
  EXPECT_FALSE(port.SendShort(Cmd::EnterBootloader));
  EXPECT_EQ(port.Status(), St::NotReady);
  Reopen();
  ASSERT_TRUE(port.SendShort(Cmd::EnterBootloader));
  const BootloaderInfo info = BootloaderInfo::Decode(port.Reply() + 2);
  EXPECT_EQ(info.areaStart, sim::kAppAreaStart);
  EXPECT_EQ(info.areaEnd, sim::kAppAreaEnd);
  EXPECT_EQ(info.pageSize, sim::kFlashPageSize);
  EXPECT_EQ(GetLE32(port.Reply() + 2), 0x08004000u) << "little-endian on the wire";
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeBootloader);

  for (size_t at = 0; at < file.size(); at += kFirmwarePageSize) {
    const auto payload = FirmwarePagePayload(&file[at]);
    EXPECT_TRUE(port.SendCommand(payload.data(), uint16_t(payload.size()))) << "page at " << at;
  }
  port.SendShort(Cmd::ResetInterface);
  Reopen();
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeApplication);
  ASSERT_TRUE(port.GetVersion());
  EXPECT_EQ(port.VersionMajor(), 2);
  EXPECT_EQ(port.VersionMinor(), 7);
}

TEST_F(SimTest, BootloaderRefusesBrokenPagesAndKeepsAnIncompleteImage) {
  Start({"--firmware", "1.0"});
  EXPECT_FALSE(port.SendShort(Cmd::EnterBootloader));
  ASSERT_TRUE(port.SendShort(Cmd::EnterBootloader));
  test::TTempDir dir;
  struct TCase {
    const char* kind;
    uint8_t status;
  } cases[] = {{"crc", St::BadCrc}, {"address", St::BadParameter}, {"length", St::BadParameter}};
  for (const auto& c : cases) {
    const Bytes file = MakeUpdateFile(dir, {"--version", "3.1", "--pages", "4", "--break", c.kind, "--at", "2"});
    ASSERT_EQ(file.size(), 4 * kFirmwarePageSize);
    for (int page = 0; page < 4; ++page) {
      const auto payload = FirmwarePagePayload(&file[page * kFirmwarePageSize]);
      const bool ok = port.SendCommand(payload.data(), uint16_t(payload.size()));
      EXPECT_EQ(ok, page != 2) << c.kind << " page " << page;
      EXPECT_EQ(port.Status(), page == 2 ? c.status : St::OK) << c.kind << " page " << page;
    }
  }
  // Pages without the firmware header make no application to start.
  const Bytes headless = MakeUpdateFile(dir, {"--pages", "1", "--break", "header"});
  const auto payload = FirmwarePagePayload(headless.data());
  ASSERT_TRUE(port.SendCommand(payload.data(), uint16_t(payload.size())));
  port.SendShort(Cmd::ResetInterface);
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeBootloader);
  // Target commands belong to the application firmware.
  EXPECT_FALSE(ConnectTarget());
  EXPECT_EQ(port.Status(), St::BadCommand);
}

TEST_F(SimTest, UpdateToolWritesFilesOfTheRequestedSize) {
  test::TTempDir dir;
  struct TCase {
    std::vector<std::string> options;
    size_t size;
  } cases[] = {
      {{"--pages", "1"}, kFirmwarePageSize},
      {{"--pages", "127"}, 127 * kFirmwarePageSize},
      {{"--pages", "2", "--size", "4111"}, 4111},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeUpdateFile(dir, c.options).size(), c.size);
  std::string out;
  EXPECT_EQ(test::RunProgram({ULVANE_FWU_PATH, "--pages", "128", dir.Path() + "/x.fwu"}, &out), 2);
  EXPECT_NE(out.find("--pages"), std::string::npos) << out;
}

TEST_F(SimTest, BuildWritesTheAgentImageItLinks) {
  const std::string bin = test::ReadFile(ULVANE_AGENT_BIN);
  ASSERT_EQ(bin.size(), kAgentSize);
  EXPECT_EQ(std::memcmp(bin.data(), kAgentImage, kAgentSize), 0);
  // Looks enciphered: every byte value occurs, none dominates.
  std::array<int, 256> histogram{};
  for (unsigned char c : bin) ++histogram[c];
  EXPECT_GT(*std::min_element(histogram.begin(), histogram.end()), 150);
  EXPECT_LT(*std::max_element(histogram.begin(), histogram.end()), 380);
}

TEST_F(SimTest, StartsTheAgentOnlyFromTheWholeImage) {
  Start();
  const std::string file = test::ReadFile(ULVANE_AGENT_BIN);
  ASSERT_EQ(file.size(), kAgentSize);
  const auto* image = reinterpret_cast<const uint8_t*>(file.data());
  ASSERT_TRUE(TransferAgent(image)) << port.StatusText();
  const AgentInfo info = AgentInfo::Decode(port.Reply() + 2);
  EXPECT_EQ(info.name, "Ulvane flash agent");
  EXPECT_EQ(info.deviceCount, 2u);
  EXPECT_EQ(GetLE32(port.Reply() + 2 + 76), 2u);
  EXPECT_TRUE(port.SendShort(Cmd::GetDevice, 0));

  Bytes corrupted(image, image + kAgentSize);
  corrupted[40000] ^= 0x01;
  Bytes swapped(image, image + kAgentSize);
  std::swap_ranges(swapped.begin(), swapped.begin() + 1024, swapped.begin() + 1024);
  struct TCase {
    const char* what;
    const uint8_t* image;
  } cases[] = {{"one bit wrong", corrupted.data()}, {"two chunks swapped", swapped.data()}};
  for (const auto& c : cases) {
    ASSERT_TRUE(ConnectTarget()) << c.what;
    for (uint32_t at = 0; at < kAgentSize; at += 1024) ASSERT_TRUE(port.AgentData(c.image + at, 1024)) << c.what;
    EXPECT_FALSE(port.SendShort(Cmd::ConnectAgent)) << c.what;
    EXPECT_EQ(port.Status(), St::TargetAnswerTimeout) << c.what;
    EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 0)) << "no agent after " << c.what;
    EXPECT_EQ(port.Status(), St::DeviceNotOpen);
  }

  // Half an image is not enough, and a 65th chunk is one too many.
  ASSERT_TRUE(ConnectTarget());
  for (uint32_t at = 0; at < kAgentSize / 2; at += 1024) ASSERT_TRUE(port.AgentData(image + at, 1024));
  EXPECT_FALSE(port.SendShort(Cmd::ConnectAgent));
  EXPECT_EQ(port.Status(), St::NotReady);
  ASSERT_TRUE(ConnectTarget());
  for (uint32_t at = 0; at < kAgentSize; at += 1024) ASSERT_TRUE(port.AgentData(image + at, 1024));
  EXPECT_FALSE(port.AgentData(image, 1024));
  EXPECT_EQ(port.Status(), St::BadParameter);

  // Powering the target off drops a running agent.
  ASSERT_TRUE(TransferAgent(image));
  ASSERT_TRUE(port.SendShort(Cmd::SetTargetPower, 0));
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 0));
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
}

TEST_F(SimTest, ConnectTargetChecksPasswordAddressAndSize) {
  const TPassword custom = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  Start({"--password", "0123456789abcdef"});
  EXPECT_FALSE(ConnectTarget(kBuiltInPassword));
  EXPECT_EQ(port.Status(), St::DeviceLocked);
  EXPECT_FALSE(port.AgentData(kAgentImage, 1024)) << "no transfer after a refused password";
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);

  struct TCase {
    const char* what;
    int at;
    uint8_t value;
  } cases[] = {{"load address", 9, 0x41}, {"size", 14, 0x02}};
  for (const auto& c : cases) {
    auto p = ConnectTargetPayload(custom);
    p[c.at] = c.value;
    EXPECT_FALSE(port.SendCommand(p.data(), uint16_t(p.size()))) << c.what;
    EXPECT_EQ(port.Status(), St::BadParameter) << c.what;
  }
  EXPECT_TRUE(ConnectTarget(custom));
}

TEST_F(SimTest, ServesACatalogueThatCoversEveryCapability) {
  Start();
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 0)) << "no catalogue before the agent runs";
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
  ASSERT_TRUE(TransferAgent(kAgentImage));
  const uint32_t deviceCount = AgentInfo::Decode(port.Reply() + 2).deviceCount;
  ASSERT_GE(deviceCount, 2u);

  uint32_t allFlags = 0;
  std::vector<std::vector<RegionRecord>> catalogue;
  for (uint8_t d = 0; d < deviceCount; ++d) {
    ASSERT_TRUE(port.SendShort(Cmd::GetDevice, d));
    const DeviceRecord device = DeviceRecord::Decode(port.Reply() + 2);
    EXPECT_FALSE(device.name.empty());
    catalogue.push_back(Regions(d));
    EXPECT_EQ(catalogue.back().size(), device.regionCount) << device.name;
    for (const auto& r : catalogue.back()) allFlags |= r.flags;
  }
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, uint8_t(deviceCount))) << "the list ends";
  EXPECT_EQ(allFlags & (capRead | capWrite | capErase | capUnlock | capShadow),
            capRead | capWrite | capErase | capUnlock | capShadow);

  const RegionRecord& flash = catalogue[kMcu][kProgramFlash];
  EXPECT_GE(flash.size, 1024u * 1024u);
  EXPECT_GT(flash.readChunk, 512u);
  EXPECT_LT(flash.writeChunk, flash.readChunk);
  EXPECT_EQ(flash.size % flash.readChunk, 0u);
  EXPECT_TRUE(catalogue[kMcu][kShadow].flags & capShadow);
  EXPECT_TRUE(catalogue[kMcu][kDataFlash].flags & capUnlock);
  const RegionRecord& eeprom = catalogue[kEepromDevice][kEeprom];
  EXPECT_EQ(eeprom.flags & (capRead | capWrite | capErase), capRead | capWrite);

  // The shadow record as a new target carries it.
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Read));
  uint8_t record[12];
  ASSERT_TRUE(port.ReadMemory(0x1D8, 12, record));
  EXPECT_EQ(std::memcmp(record, kBuiltInPassword.data(), 8), 0);
  EXPECT_EQ(GetBE16(record + 8), 0x55AA);
  EXPECT_EQ(GetBE16(record + 10), 0x55AA);
}

TEST_F(SimTest, CatalogueOptionsChangeWhatTheAgentReportsAndHolds) {
  Start({"--region", "0.0:size=0xC0000000,read=4096,write=3", "--region", "1.0:size=1000", "--device-count",
         "5000000"});
  ASSERT_TRUE(TransferAgent(kAgentImage));
  EXPECT_EQ(AgentInfo::Decode(port.Reply() + 2).deviceCount, 5000000u);
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 2)) << "the claim does not make devices";
  EXPECT_EQ(port.Status(), St::DeviceNotFound);

  const RegionRecord huge = Regions(kMcu)[kProgramFlash];
  EXPECT_EQ(huge.size, 0xC0000000u);
  EXPECT_EQ(huge.readChunk, 4096u);
  EXPECT_EQ(huge.writeChunk, 3u);
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
  uint8_t tail[16];
  ASSERT_TRUE(port.ReadMemory(0xC0000000u - 16, 16, tail));
  EXPECT_EQ(Bytes(tail, tail + 16), Bytes(16, 0xFF));
  EXPECT_FALSE(port.ReadMemory(0xC0000000u - 15, 16, tail));

  EXPECT_EQ(Regions(kEepromDevice)[kEeprom].size, 1000u);
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Write));
  const uint8_t last[4] = {1, 2, 3, 4};
  EXPECT_TRUE(port.WriteMemory(996, 4, last));
  EXPECT_FALSE(port.WriteMemory(997, 4, last));
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Read));
  uint8_t back[4];
  ASSERT_TRUE(port.ReadMemory(996, 4, back));
  EXPECT_EQ(Bytes(back, back + 4), Bytes(last, last + 4));
}

TEST_F(SimTest, StartOperationRefusesWhatTheRegionCannotDo) {
  Start();
  ASSERT_TRUE(TransferAgent(kAgentImage));
  struct TCase {
    const char* what;
    uint8_t device, region, op, status;
  } cases[] = {
      {"erase an EEPROM", kEepromDevice, kEeprom, Op::Erase, St::BadParameter},
      {"unlock an unlocked flash", kMcu, kProgramFlash, Op::Unlock, St::BadParameter},
      {"an unknown operation", kMcu, kProgramFlash, 10, St::BadParameter},
      {"a device that is not there", 7, 0, Op::Read, St::DeviceNotFound},
      {"a region that is not there", kMcu, 9, Op::Read, St::BadParameter},
      {"read a locked region", kMcu, kDataFlash, Op::Read, St::DeviceLocked},
      {"erase a locked region", kMcu, kDataFlash, Op::Erase, St::DeviceLocked},
      {"unlock it", kMcu, kDataFlash, Op::Unlock, St::OK},
      {"read it unlocked", kMcu, kDataFlash, Op::Read, St::OK},
      {"read the EEPROM", kEepromDevice, kEeprom, Op::Read, St::OK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartOperation(c.device, c.region, c.op), c.status == St::OK) << c.what;
    EXPECT_EQ(port.Status(), c.status) << c.what;
  }
  auto padded = StartOperationPayload(kMcu, kProgramFlash, Op::Read);
  padded[40] = 1;
  EXPECT_FALSE(port.SendCommand(padded.data(), uint16_t(padded.size())));
  EXPECT_EQ(port.Status(), St::BadParameter) << "the 68 bytes after the code must be zero";

  // A new agent finds the region locked again.
  ASSERT_TRUE(TransferAgent(kAgentImage));
  EXPECT_FALSE(StartOperation(kMcu, kDataFlash, Op::Read));
  EXPECT_EQ(port.Status(), St::DeviceLocked);
}

// Runs one operation over a whole region the way the application steps it.
class SimMemoryTest : public SimTest {
 protected:
  void SetUp() override {
    Start({"--erase-ms", "300"});
    ASSERT_TRUE(TransferAgent(kAgentImage));
    region = Regions(kMcu)[kShadow];
  }

  void Erase(uint8_t device, uint8_t r) {
    ASSERT_TRUE(StartOperation(device, r, Op::Erase));
    int polls = 0;
    while (!port.SendShort(Cmd::PollErase)) {
      ASSERT_EQ(port.Status(), St::NotReady);
      ++polls;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_GT(polls, 0) << "an erase takes time";
  }

  RegionRecord region;
};

TEST_F(SimMemoryTest, EraseBlankCheckWriteVerifyRead) {
  Erase(kMcu, kShadow);
  const uint32_t size = region.size, rc = std::min(region.readChunk, 512u), wc = region.writeChunk;

  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::BlankCheck));
  for (uint32_t at = 0; at < size; at += rc) ASSERT_TRUE(port.BlankCheckMemory(at, uint16_t(rc))) << at;

  Bytes image(size);
  for (uint32_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 3);
  image[0x100] = 0xFF;  // a byte left erased
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Write));
  for (uint32_t at = 0; at < size; at += wc) ASSERT_TRUE(port.WriteMemory(at, uint16_t(wc), &image[at])) << at;

  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Verify));
  for (uint32_t at = 0; at < size; at += rc) ASSERT_TRUE(port.VerifyMemory(at, uint16_t(rc), &image[at])) << at;
  Bytes other = image;
  other[0x2A7] ^= 0x10;
  EXPECT_TRUE(port.VerifyMemory(0, 512, &other[0]));
  EXPECT_FALSE(port.VerifyMemory(512, 512, &other[512]));
  EXPECT_EQ(port.Status(), St::CompareError);
  EXPECT_EQ(port.FailureOffset(), 0x2A7u) << "offset within the region, not within the block";

  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::BlankCheck));
  EXPECT_FALSE(port.BlankCheckMemory(0x100, 64));
  EXPECT_EQ(port.Status(), St::NotBlank);
  EXPECT_EQ(port.FailureOffset(), 0x101u);

  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Read));
  Bytes back(size);
  for (uint32_t at = 0; at < size; at += rc) ASSERT_TRUE(port.ReadMemory(at, uint16_t(rc), &back[at]));
  EXPECT_EQ(back, image);

  // Flash only clears bits: setting one back needs an erase.
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Write));
  uint8_t lower[2] = {uint8_t(image[0x100] & 0x0F), uint8_t(image[0x101] & 0x0F)};
  EXPECT_TRUE(port.WriteMemory(0x100, 2, lower));
  uint8_t raise = 0xFF;
  EXPECT_FALSE(port.WriteMemory(0x101, 1, &raise));
  EXPECT_EQ(port.Status(), St::DeviceWriteError);
  Erase(kMcu, kShadow);
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::BlankCheck));
  EXPECT_TRUE(port.BlankCheckMemory(0, 512));
}

TEST_F(SimMemoryTest, EepromTakesAnyByteWithoutErase) {
  const RegionRecord eeprom = Regions(kEepromDevice)[kEeprom];
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Write));
  const uint8_t first[4] = {0x00, 0x11, 0x22, 0x33}, second[4] = {0xFF, 0xEE, 0xDD, 0xCC};
  ASSERT_TRUE(port.WriteMemory(eeprom.size - 4, 4, first));
  ASSERT_TRUE(port.WriteMemory(eeprom.size - 4, 4, second));
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Read));
  uint8_t back[4];
  ASSERT_TRUE(port.ReadMemory(eeprom.size - 4, 4, back));
  EXPECT_EQ(std::memcmp(back, second, 4), 0);
}

TEST_F(SimMemoryTest, RefusesBlocksOutsideTheRegionOrTheOperation) {
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Read));
  uint8_t buf[512];
  struct TCase {
    const char* what;
    uint32_t offset;
    uint16_t length;
  } cases[] = {
      {"past the end", region.size, 4},
      {"across the end", region.size - 4, 8},
      {"far away", 0xFFFFFFF0u, 0x20},
      {"no bytes", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(port.ReadMemory(c.offset, c.length, buf)) << c.what;
    EXPECT_EQ(port.Status(), St::BadParameter) << c.what;
  }
  EXPECT_TRUE(port.ReadMemory(region.size - 4, 4, buf)) << "the last bytes are inside";

  // Block commands belong to the operation that was started.
  EXPECT_FALSE(port.WriteMemory(0, 4, buf));
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
  EXPECT_FALSE(port.SendShort(Cmd::PollErase));
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
}

TEST_F(SimTest, StateFolderKeepsTheMemoriesBetweenRuns) {
  test::TTempDir state;
  const uint8_t data[4] = {0x12, 0x34, 0x56, 0x78};
  Start({}, state.Path());
  ASSERT_TRUE(TransferAgent(kAgentImage));
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Write));
  ASSERT_TRUE(port.WriteMemory(0x1FFFFC, 4, data));
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Write));
  ASSERT_TRUE(port.WriteMemory(0, 4, data));
  port.Close();
  notices.RunAll();
  EXPECT_EQ(sim->Stop(), 0);

  // One plain file a region.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(state.Path())) files.insert(e.path().filename().string());
  EXPECT_EQ(files.size(), 4u);
  const std::string flashFile = test::ReadFile(state.Path() + "/mcu-program-flash.bin");
  ASSERT_EQ(flashFile.size(), 2u * 1024 * 1024);
  EXPECT_EQ(std::memcmp(flashFile.data() + 0x1FFFFC, data, 4), 0);

  Start({}, state.Path());
  ASSERT_TRUE(TransferAgent(kAgentImage));
  uint8_t back[4] = {};
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Read));
  ASSERT_TRUE(port.ReadMemory(0, 4, back));
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
  ASSERT_TRUE(port.ReadMemory(0x1FFFFC, 4, back));
  EXPECT_EQ(std::memcmp(back, data, 4), 0);
}

// Each fault option, and how the application's port sees it.
TEST_F(SimTest, FaultsShowOnTheLinkAsAsked) {
  struct TCase {
    const char* what;
    std::vector<std::string> options;
    std::function<void(SimTest&)> check;
  } cases[] = {
      {"drop the second reply", {"--drop-reply", "2"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_FALSE(t.port.GetMode());
         EXPECT_EQ(t.port.Status(), St::NoAnswer);
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_EQ(t.Stats().values[3], 1u) << "TX_OVR counts the reply not sent";
       }},
      {"drop every third reply", {"--drop-every", "3"},
       [](SimTest& t) {
         std::vector<bool> answered;
         for (int i = 0; i < 6; ++i) answered.push_back(t.port.GetMode());
         EXPECT_EQ(answered, (std::vector<bool>{true, true, false, true, true, false}));
       }},
      {"late replies", {"--delay", "400"},
       [](SimTest& t) {
         t.port.SetReplyTimeout(100ms);
         EXPECT_FALSE(t.port.GetMode());
         EXPECT_EQ(t.port.Status(), St::NoAnswer);
         std::this_thread::sleep_for(500ms);  // let the late reply pass
         t.port.SetReplyTimeout(1s);
         EXPECT_TRUE(t.port.GetVersion());
       }},
      {"a bad checksum", {"--corrupt-checksum", "1"},
       [](SimTest& t) {
         EXPECT_FALSE(t.port.GetMode());
         EXPECT_EQ(t.port.Counters.RxChecksumErrors, 1u);
         EXPECT_TRUE(t.port.GetMode());
       }},
      {"another command code", {"--wrong-code", "1"},
       [](SimTest& t) {
         EXPECT_FALSE(t.port.GetMode());
         EXPECT_EQ(t.port.Counters.CommandMismatches, 1u);
         EXPECT_TRUE(t.port.GetMode());
       }},
      {"noise between frames", {"--noise", "5"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_TRUE(t.port.GetName());
         EXPECT_EQ(t.port.Counters.RxFramingErrors, 10u);
       }},
      {"a chosen status", {"--status", "GetVersion=17", "--status", "0xB0=40"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_FALSE(t.port.GetVersion());
         EXPECT_EQ(t.port.Status(), St::DeviceWriteError);
         EXPECT_FALSE(t.TransferAgent(kAgentImage));
         EXPECT_EQ(t.port.Status(), St::TargetAnswerCorrupt);
       }},
      {"a frame nobody asked for after the first reply", {"--unsolicited", "1"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         // Another command of the same code: the stray frame is not its reply.
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_EQ(t.port.Mode(), kModeApplication);
         EXPECT_EQ(t.port.Counters.CommandMismatches, 1u);
         EXPECT_EQ(t.port.Counters.RxFrames, 3u);
       }},
      {"a hang-up after two commands", {"--disconnect-after", "2"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_TRUE(t.ConnectTarget());
         ASSERT_TRUE(t.notices.WaitPosted(5s)) << "the reader saw the line go";
         t.notices.RunAll();
         EXPECT_FALSE(t.port.IsOpen());
         EXPECT_FALSE(t.port.GetMode());
         EXPECT_EQ(t.port.Status(), St::PortNotOpen);
         // Plugged in again behind the same path, freshly powered.
         t.Reopen();
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_FALSE(t.port.AgentData(kAgentImage, 1024));
         EXPECT_EQ(t.port.Status(), St::DeviceNotOpen);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    port.Close();
    notices.RunAll();
    Start(c.options);
    port.ClearStatistics();
    // Only replies that never come wait this long.
    port.SetReplyTimeout(500ms);
    c.check(*this);
    port.Close();
    notices.RunAll();
    EXPECT_EQ(sim->Stop(), 0);
  }
}

TEST_F(SimTest, PaceHoldsTheLineToItsBaudRate) {
  Start({"--pace"});
  ASSERT_TRUE(TransferAgent(kAgentImage));
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
  uint8_t buf[2048];
  const uint32_t before = port.Counters.TxBytes + port.Counters.RxBytes;
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t at = 0; at < 32 * 2048; at += 2048) ASSERT_TRUE(port.ReadMemory(at, 2048, buf));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint32_t bytes = port.Counters.TxBytes + port.Counters.RxBytes - before;
  // Commands and replies never share the line, so the time is at least
  // their sum at 92,160 bytes a second.
  EXPECT_GE(std::chrono::duration<double>(elapsed).count(), bytes / 92160.0 * 0.98);
}

TEST_F(SimTest, TraceShowsEveryFrameWithItsNameAndStatus) {
  Start({"--trace"});
  ASSERT_TRUE(port.GetMode());
  EXPECT_FALSE(port.SendShort(0x55));
  port.Close();
  notices.RunAll();
  EXPECT_EQ(sim->Stop(), 0);
  const std::string out = sim->Output();
  EXPECT_NE(out.find("<- 1B 01 00 01 0E 01 14  GetMode\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-> 1B 01 00 03 0E 01 00 07 11  GetMode: OK\n"), std::string::npos) << out;
  EXPECT_NE(out.find("<- 1B 02 00 01 0E 55 43  command 85\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-> 1B 02 00 02 0E 55 02 42  command 85: Bad command code\n"), std::string::npos) << out;
}

TEST(SimCommandLine, HelpListsEveryOption) {
  std::string help;
  ASSERT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--help"}, &help), 0);
  for (const char* option : {"--link", "--password", "--state", "--firmware", "--erase-ms", "--trace", "--pace",
                             "--drop-reply", "--drop-every", "--delay", "--corrupt-checksum", "--wrong-code",
                             "--noise", "--status", "--disconnect-after", "--unsolicited", "--region",
                             "--device-count", "--no-echo", "--help"})
    EXPECT_NE(help.find(std::string("  ") + option + " "), std::string::npos) << option;
  std::string out;
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--bogus"}, &out), 2);
  EXPECT_NE(out.find("--bogus"), std::string::npos);
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--password", "5A3C"}, &out), 2);
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--status", "NoSuchCommand=3"}, &out), 2);
  for (const char* region : {"2.0:size=1", "0.3:size=1", "0.0:colour=1", "0.0:size=", "0.0", "0:size=1"})
    EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--region", region}, &out), 2) << region;
}

TEST(SimCommandLine, AnnouncesItsLinkWhileItRunsAndCleansUpOnEitherSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TSimProcess sim;
    EXPECT_EQ(fs::read_symlink(sim.Link()).string(), sim.Device());
    EXPECT_EQ(sim.Device().rfind("/dev/pts/", 0), 0u) << sim.Device();
    ::setenv("XDG_RUNTIME_DIR", sim.RuntimeDir().c_str(), 1);
    const auto ports = ListAnnouncedPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].path, sim.Link());
    EXPECT_EQ(ports[0].pid, sim.Pid());
    EXPECT_FALSE(ports[0].description.empty());

    EXPECT_EQ(sim.Stop(signal), 0);
    EXPECT_FALSE(fs::is_symlink(sim.Link()));
    EXPECT_TRUE(ListAnnouncedPorts().empty());
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// CPU time of a process in clock ticks, from /proc.
long CpuTicks(pid_t pid) {
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

TEST(SimCommandLine, WaitsQuietlyWhileNobodyHasTheLineOpen) {
  TSimProcess sim;
  {
    // Open and close once, so the terminal has been hung up on as well.
    TDevicePort port;
    port.SetPortResolver([&](int) { return sim.Link(); });
    ASSERT_TRUE(port.Open(1));
    ASSERT_TRUE(port.GetMode());
    port.Close();
  }
  const long before = CpuTicks(sim.Pid());
  std::this_thread::sleep_for(1s);
  // A loop that polled a hung-up terminal without pause would burn the
  // whole second.
  EXPECT_LT(CpuTicks(sim.Pid()) - before, ::sysconf(_SC_CLK_TCK) / 5);
}

TEST(SimCommandLine, DefaultLinkIsInTheRuntimeFolder) {
  test::TTempDir runtime;
  std::string out;
  // Without a free terminal path it refuses rather than taking another's.
  const std::string link = runtime.Path() + "/ulvane-sim";
  fs::create_symlink("/dev/null", link);
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH}, &out, {"XDG_RUNTIME_DIR=" + runtime.Path()}), 1);
  EXPECT_NE(out.find(link), std::string::npos) << out;
}

}  // namespace
}  // namespace ulvane

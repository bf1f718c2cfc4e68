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
#include "InterfaceChecks.h"
#include "PortAnnounce.h"
#include "PtyPeer.h"
#include "SimProcess.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Bytes;
using test::TSimProcess;

// The port resolver maps only this number to the simulator's link; any other number resolves to an
// empty path.
constexpr int kPortNumber = 4;

// Indices of the simulator's catalogue that the tests work on; the
// catalogue test checks that they are what the names say.
constexpr uint8_t kMcu = 0, kProgramFlash = 0, kShadow = 1, kDataFlash = 2;
constexpr uint8_t kEepromDevice = 1, kEeprom = 0;

// Holds one simulator process and the application's TDevicePort that talks to it. Start must run
// before any port command. Every Close here is followed by notices.RunAll, so that whatever the
// port posted runs before the next Open or Start.
class SimTest : public ::testing::Test {
 public:
  void Start(std::vector<std::string> options = {}, const std::string& stateDir = {}) {
    sim = std::make_unique<TSimProcess>(std::move(options), stateDir);
    // The lambda reads sim at each call, so a later Start with a new process is picked up without
    // setting the resolver again.
    port.SetPortResolver([this](int n) { return n == kPortNumber ? sim->Link() : std::string(); });
    // Notices are queued instead of run on the port's thread; tests run them with RunAll or wait
    // for one with WaitPosted.
    port.SetNoticePoster([this](std::function<void()> task) { notices.Post(std::move(task)); });
    port.SetReplyTimeout(3s);
    ASSERT_TRUE(port.Open(kPortNumber)) << "errno " << port.Port().OpenError();
  }

  void Reopen() {
    port.Close();
    // Runs the notices that closing the port posted before the port is opened again.
    notices.RunAll();
    ASSERT_TRUE(port.Open(kPortNumber)) << "errno " << port.Port().OpenError();
  }

  // After the line went (a restart, an unplug): opens the link again as
  // soon as a terminal is behind it, which must be within 2 s of since.
  void ReopenWhenBack(std::chrono::steady_clock::time_point since) {
    port.Close();
    notices.RunAll();
    // Open is retried every 20 ms, and the test fails once 2 s have passed since the given moment.
    while (!port.Open(kPortNumber)) {
      ASSERT_LT(std::chrono::steady_clock::now() - since, 2s) << "no terminal behind the link in time";
      std::this_thread::sleep_for(20ms);
    }
  }

  // After the reply of a command that restarts the interface: the line
  // hangs up, and a fresh terminal is behind the link within 2 s.
  void ReopenAfterRestart() {
    // The time is taken at the reply, so the 2 s window starts at the restarting command and not
    // at the moment the hang-up is seen.
    const auto reply = std::chrono::steady_clock::now();
    // A posted notice within 2 s is taken as the port's reader having seen the line drop.
    ASSERT_TRUE(notices.WaitPosted(2s)) << "the line hangs up";
    notices.RunAll();
    ASSERT_FALSE(port.IsOpen());
    ReopenWhenBack(reply);
  }

  // ResetInterface is answered, then the interface restarts on a fresh line.
  void ResetInterface() {
    EXPECT_TRUE(port.SendShort(Cmd::ResetInterface)) << port.StatusText();
    ReopenAfterRestart();
  }

  // Brings the interface into its bootloader the way the update does.
  void EnterBootloader() {
    ASSERT_TRUE(port.GetMode());
    // From the application firmware, EnterBootloader is refused with NotReady and the interface
    // restarts. Only the second EnterBootloader, which the bootloader receives, succeeds. An
    // interface already in its bootloader goes straight to that second command.
    if (port.Mode() == kModeApplication) {
      EXPECT_FALSE(port.SendShort(Cmd::EnterBootloader));
      ASSERT_EQ(port.Status(), St::NotReady);
      ReopenAfterRestart();
    }
    ASSERT_TRUE(port.SendShort(Cmd::EnterBootloader)) << port.StatusText();
  }

  // Sends page records [from, to) of an update file; the statuses.
  std::vector<uint8_t> WritePages(const Bytes& file, size_t from, size_t to) {
    std::vector<uint8_t> statuses;
    for (size_t page = from; page < to; ++page) {
      // Page k starts at k times the page size, so the file must hold at least `to` whole pages.
      const auto payload = FirmwarePagePayload(&file[page * kFirmwarePageSize]);
      // The boolean result is dropped on purpose, because the status after each page is what gets
      // collected.
      port.SendCommand(payload.data(), uint16_t(payload.size()));
      statuses.push_back(port.Status());
    }
    return statuses;
  }

  bool Send(const Bytes& payload) { return port.SendCommand(payload.data(), uint16_t(payload.size())); }
  // Skips the first two bytes of the reply, in the same way every decode in this file starts at
  // Reply() + 2.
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
  bool TransferAgent(const uint8_t* image, const TPassword& password = kBuiltInPassword) {
    if (!ConnectTarget(password)) return false;
    // The agent goes out in 1024-byte chunks, 64 of them for the 65536-byte image.
    for (uint32_t at = 0; at < kAgentSize; at += 1024)
      if (!port.AgentData(image + at, 1024)) return false;
    // The ConnectAgent reply carries the AgentInfo record, which callers decode from Reply() + 2.
    return port.SendShort(Cmd::ConnectAgent);
  }

  std::vector<RegionRecord> Regions(uint8_t device) {
    std::vector<RegionRecord> regions;
    // The loop ends at the first region index the port refuses, so the list holds whatever is
    // served before the first error.
    for (uint8_t r = 0; port.SendShort(Cmd::GetRegion, device, r); ++r)
      regions.push_back(RegionRecord::Decode(port.Reply() + 2));
    return regions;
  }

  // Erases a region and polls until it is done.
  void Erase(uint8_t device, uint8_t r) {
    ASSERT_TRUE(StartOperation(device, r, Op::Erase));
    int polls = 0;
    // Polls every 10 ms; any status other than NotReady fails the test.
    while (!port.SendShort(Cmd::PollErase)) {
      ASSERT_EQ(port.Status(), St::NotReady);
      ++polls;
      std::this_thread::sleep_for(10ms);
    }
    // At least one NotReady poll is required, which only holds when the erase time exceeds the
    // first round trip.
    EXPECT_GT(polls, 0) << "an erase takes time";
  }

  // Erases the shadow block and programs a record into it: the password
  // and the two control words, censorship then serial boot.
  void WriteShadowRecord(const TPassword& password, uint16_t serialBoot) {
    Erase(kMcu, kShadow);
    // Bytes 0 to 7 receive the password and bytes 8 and 10 receive big-endian control words, while
    // the last four bytes stay 0xFF. The 16 bytes are written at offset 0x1D8.
    Bytes record(16, 0xFF);  // two whole double words
    std::copy(password.begin(), password.end(), record.begin());
    PutBE16(&record[8], 0x55AA);
    PutBE16(&record[10], serialBoot);
    ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Write));
    ASSERT_TRUE(port.WriteMemory(0x1D8, 16, record.data())) << port.StatusText();
  }

  InterfaceStats Stats() {
    EXPECT_TRUE(port.SendShort(Cmd::GetInterfaceStats));
    // The counters are decoded from the reply of GetInterfaceStats, which the line before must
    // have produced.
    return InterfaceStats::Decode(port.Reply() + 2);
  }

  // Writes the pieces straight to the simulator's terminal, one after the
  // other with a pause between, and reads until replyBytes have come back.
  Bytes WriteToLine(const std::vector<Bytes>& pieces, size_t replyBytes) {
    // The link is opened directly, so callers close the port first; O_NOCTTY keeps the terminal
    // from becoming the test's controlling terminal.
    const int fd = ::open(sim->Link().c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0);
    if (fd < 0) return {};
    for (const Bytes& piece : pieces) {
      EXPECT_EQ(::write(fd, piece.data(), piece.size()), ssize_t(piece.size()));
      // The 50 ms pause makes the simulator see each piece as a separate read.
      std::this_thread::sleep_for(50ms);
    }
    Bytes reply;
    // Reads for up to 300 polls of 10 ms, about 3 s, and stops as soon as enough bytes have
    // arrived.
    for (int i = 0; i < 300 && reply.size() < replyBytes; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10) == 1 && (p.revents & POLLIN)) {
        uint8_t b[64];
        const ssize_t n = ::read(fd, b, sizeof b);
        if (n > 0) reply.insert(reply.end(), b, b + n);
      }
    }
    ::close(fd);
    return reply;
  }

  std::unique_ptr<TSimProcess> sim;
  test::TNoticeQueue notices;
  // Members are destroyed in reverse order, so port goes before notices and sim, which its
  // resolver and notice poster reach through this.
  TDevicePort port;
};

TEST_F(SimTest, IdentifiesItselfAsTheApplicationFirmware) {
  // Firmware version 1.3 is given so that the version check below sees numbers other than the
  // default ones.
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
  // No framing errors means every reply arrived as a whole, well-formed frame.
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
  // The last case's payload is a page-sized record of zeros, and its first byte becomes the page
  // command here.
  cases[9].payload[0] = Cmd::WriteFirmwarePage;
  for (const auto& c : cases) {
    // Each refused command returns false, and the port keeps the interface's status for the check
    // that follows.
    EXPECT_FALSE(Send(c.payload)) << c.what;
    EXPECT_EQ(port.Status(), c.status) << c.what;
  }
  // Still answering after all that.
  EXPECT_TRUE(port.GetMode());
}

TEST_F(SimTest, CountsWhatItsReceivePathSaw) {
  Start();
  // After the clear, snapshots of the port's own counters let the interface's totals be compared
  // as differences.
  ASSERT_TRUE(port.SendShort(Cmd::ClearInterfaceStats));
  const uint32_t sentAtClear = port.Counters.TxBytes, framesAtClear = port.Counters.TxFrames;
  const uint32_t receivedAtClear = port.Counters.RxBytes;
  // A status-only reply frame is 8 bytes. The test counts the clear's reply on the interface's
  // transmit side, even though it arrived before the host's snapshot.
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
  // A GetMode reply is 9 bytes: six bytes of framing and the code, status and mode.
  const size_t goodReply = 9;
  // An exact match means nothing else came back: no reply to the corrupt, oversize or junk bytes.
  ASSERT_EQ(WriteToLine({junk}, goodReply), test::MakeFrame(good[1], {Cmd::GetMode, St::OK, kModeApplication}));
  Reopen();
  const uint32_t receivedBeforeStats = port.Counters.RxBytes;
  const InterfaceStats s = Stats();
  // RX, RX_OVR, TX, TX_OVR, USB_OVR, HOST RX OVER, SYNC, CSUM, PKT
  EXPECT_EQ(s.values[0], port.Counters.TxBytes - sentAtClear + junk.size());
  // The bad frame and the oversize header jump; then our request takes the
  // sequence number the port uses next, which the port's request repeats.
  EXPECT_EQ(s.values[1], 3u);
  // Transmit is the bytes the port received from the clear up to just before Stats, plus the
  // 8-byte clear reply and the 9-byte reply to the good frame read on the raw line.
  EXPECT_EQ(s.values[2], receivedBeforeStats - receivedAtClear + clearReply + goodReply);
  EXPECT_EQ(s.values[3], 0u);
  // The one oversize header counts under HOST RX OVER.
  EXPECT_EQ(s.values[5], 1u);
  // The three junk bytes are the three sync errors.
  EXPECT_EQ(s.values[6], 3u);
  // The frame with its last byte flipped is the one checksum error.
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
  // The output path is fixed, so each call in the same folder overwrites the file of the previous
  // call.
  const std::string file = dir.Path() + "/update.fwu";
  std::vector<std::string> argv{ULVANE_FWU_PATH};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  std::string out;
  // stderr is appended to out, which is printed if the tool fails.
  EXPECT_EQ(test::RunProgram(argv, &out), 0) << out;
  const std::string bytes = test::ReadFile(file);
  return Bytes(bytes.begin(), bytes.end());
}

TEST_F(SimTest, UpdatesItsFirmwareThroughTheBootloader) {
  Start({"--firmware", "1.0"});
  test::TTempDir dir;
  const Bytes file = MakeUpdateFile(dir, {"--version", "2.7", "--pages", "3"});
  // Three pages make a file of exactly three page records.
  ASSERT_EQ(file.size(), 3 * kFirmwarePageSize);

  // The application firmware answers "Not ready" and restarts into the
  // bootloader; the host opens the same path again.
  EXPECT_FALSE(port.SendShort(Cmd::EnterBootloader));
  EXPECT_EQ(port.Status(), St::NotReady);
  ReopenAfterRestart();
  ASSERT_TRUE(port.SendShort(Cmd::EnterBootloader));
  const BootloaderInfo info = BootloaderInfo::Decode(port.Reply() + 2);
  EXPECT_EQ(info.areaStart, sim::kAppAreaStart);
  EXPECT_EQ(info.areaEnd, sim::kAppAreaEnd);
  EXPECT_EQ(info.pageSize, sim::kFlashPageSize);
  // The area start is the first field, so its raw little-endian word appears at the start of the
  // reply data.
  EXPECT_EQ(GetLE32(port.Reply() + 2), 0x08004000u) << "little-endian on the wire";
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeBootloader);

  // Each page record is sent as it stands in the file, in file order.
  for (size_t at = 0; at < file.size(); at += kFirmwarePageSize) {
    const auto payload = FirmwarePagePayload(&file[at]);
    EXPECT_TRUE(port.SendCommand(payload.data(), uint16_t(payload.size()))) << "page at " << at;
  }
  // The reset leaves the bootloader, and a complete image then starts as the new application.
  ResetInterface();
  EXPECT_TRUE(test::RunsApplication(port, 2, 7));
}

TEST_F(SimTest, BootloaderRefusesBrokenPagesAndKeepsAnIncompleteImage) {
  Start({"--firmware", "1.0"});
  EnterBootloader();
  test::TTempDir dir;
  struct TCase {
    const char* kind;
    uint8_t status;
  } cases[] = {{"crc", St::BadCrc}, {"address", St::BadParameter}, {"length", St::BadParameter}};
  for (const auto& c : cases) {
    // Each kind breaks page 2 only. The same file path is reused, so every case overwrites the
    // previous file.
    const Bytes file = MakeUpdateFile(dir, {"--version", "3.1", "--pages", "4", "--break", c.kind, "--at", "2"});
    ASSERT_EQ(file.size(), 4 * kFirmwarePageSize);
    for (int page = 0; page < 4; ++page) {
      const auto payload = FirmwarePagePayload(&file[page * kFirmwarePageSize]);
      const bool ok = port.SendCommand(payload.data(), uint16_t(payload.size()));
      // Pages 0, 1 and 3 are accepted, and page 2 is refused with the status of its kind.
      EXPECT_EQ(ok, page != 2) << c.kind << " page " << page;
      EXPECT_EQ(port.Status(), page == 2 ? c.status : St::OK) << c.kind << " page " << page;
    }
  }
  // Pages without the firmware header make no application to start.
  const Bytes headless = MakeUpdateFile(dir, {"--pages", "1", "--break", "header"});
  const auto payload = FirmwarePagePayload(headless.data());
  ASSERT_TRUE(port.SendCommand(payload.data(), uint16_t(payload.size())));
  ResetInterface();
  ASSERT_TRUE(port.GetMode());
  // The image without a header is not started, so the interface stays in its bootloader after the
  // reset.
  EXPECT_EQ(port.Mode(), kModeBootloader);
  // Target commands belong to the application firmware.
  EXPECT_FALSE(ConnectTarget());
  // In the bootloader, target commands are unknown commands.
  EXPECT_EQ(port.Status(), St::BadCommand);
}

TEST_F(SimTest, EnterBootloaderAndResetRestartTheInterfaceOnAFreshLine) {
  Start();
  ASSERT_TRUE(TransferAgent(kAgentImage));
  // The link is a symlink to the pseudo-terminal, so its target identifies the terminal in use.
  const fs::path before = fs::read_symlink(sim->Link());
  EXPECT_FALSE(port.SendShort(Cmd::EnterBootloader));
  EXPECT_EQ(port.Status(), St::NotReady);
  const auto reply = std::chrono::steady_clock::now();
  // A host that keeps its line open gets nothing more on it.
  port.SetReplyTimeout(500ms);
  // A short timeout makes this unanswered GetMode give up after 500 ms instead of 3 s.
  EXPECT_FALSE(port.GetMode());
  ASSERT_TRUE(notices.WaitPosted(2s)) << "the line hangs up";
  notices.RunAll();
  EXPECT_FALSE(port.IsOpen());
  // And one that opens it again at once finds nothing behind the link.
  EXPECT_FALSE(port.Open(kPortNumber));
  // ENOENT: nothing is behind the link at this moment.
  EXPECT_EQ(port.Port().OpenError(), ENOENT);
  ReopenWhenBack(reply);
  EXPECT_NE(fs::read_symlink(sim->Link()), before) << "another terminal, as a device enumerated again";
  // The normal timeout is set back before the interface is asked anything on the new line.
  port.SetReplyTimeout(3s);
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeBootloader);

  // In the bootloader it answers with its data and stays on the line.
  ASSERT_TRUE(port.SendShort(Cmd::EnterBootloader));
  // No restart followed this time: the same open port still answers.
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeBootloader);

  // ResetInterface is answered, then the interface restarts: from the
  // bootloader into its application, and from there into it again.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    // Each round resets and reopens on a fresh line.
    ResetInterface();
    ASSERT_TRUE(port.GetMode());
    EXPECT_EQ(port.Mode(), kModeApplication);
    // The target went without power and took the agent with it.
    EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 0));
    // The agent transferred at the start of the test is gone after each restart.
    EXPECT_EQ(port.Status(), St::DeviceNotOpen);
  }
}

TEST_F(SimTest, AnUpdateCutShortLeavesTheBootloaderAndAWholeOneStartsTheNewVersion) {
  Start({"--firmware", "1.0"});
  test::TTempDir dir;
  const Bytes file = MakeUpdateFile(dir, {"--version", "2.7", "--pages", "4"});
  struct TCut {
    const char* how;
    std::function<void(SimTest&)> restart;
  } cuts[] = {
      {"reset after two pages", [](SimTest& t) { t.ResetInterface(); }},
      {"unplugged after two pages",
       [](SimTest& t) {
         // SIGHUP makes the simulator behave as an unplugged and re-plugged interface.
         ASSERT_EQ(::kill(t.sim->Pid(), SIGHUP), 0);
         t.ReopenAfterRestart();
       }},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.how);
    // From the second cut on, the interface is already in its bootloader, so EnterBootloader sends
    // only its one command.
    EnterBootloader();
    // Two of four pages written, then cut.
    EXPECT_EQ(WritePages(file, 0, 2), (std::vector<uint8_t>{St::OK, St::OK}));
    c.restart(*this);
    ASSERT_TRUE(port.GetMode());
    EXPECT_EQ(port.Mode(), kModeBootloader) << "neither the old firmware nor half the new one starts";
  }

  // Every record sound, but the image does not hold together.
  const Bytes wrong = MakeUpdateFile(dir, {"--version", "2.7", "--pages", "4", "--break", "image", "--at", "3"});
  EnterBootloader();
  // All four records are accepted one by one; the broken image shows only once the bootloader
  // tries to start it at the reset.
  EXPECT_EQ(WritePages(wrong, 0, 4), std::vector<uint8_t>(4, St::OK));
  ResetInterface();
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeBootloader);

  EnterBootloader();
  EXPECT_EQ(WritePages(file, 0, 4), std::vector<uint8_t>(4, St::OK));
  ResetInterface();
  EXPECT_TRUE(test::RunsApplication(port, 2, 7));
}

TEST_F(SimTest, SighupUnplugsTheInterfaceAndPlugsItInAgain) {
  // A 50 ms erase keeps the shadow erase in WriteShadowRecord short.
  Start({"--erase-ms", "50"});
  ASSERT_TRUE(TransferAgent(kAgentImage));
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Write));
  // Eight bytes at 0x800, one double word.
  ASSERT_TRUE(port.WriteMemory(0x800, 8, data));
  const TPassword next = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  // Control 0x55AA in the serial boot word allows serial boot, which the shadow tests contrast
  // with 0x0000.
  WriteShadowRecord(next, 0x55AA);

  ASSERT_EQ(::kill(sim->Pid(), SIGHUP), 0);
  ReopenAfterRestart();
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeApplication);
  EXPECT_EQ(Stats().values[8], 2u) << "the interface counts afresh from power-up: GetMode and this request";
  // The target came up without power: no agent, and the record it reads at
  // its next power-up is the new one.
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 0));
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
  // After the power-up the record holds next, so the built-in password is refused.
  EXPECT_FALSE(ConnectTarget(kBuiltInPassword));
  ASSERT_TRUE(TransferAgent(kAgentImage, next));
  uint8_t back[8] = {};
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
  ASSERT_TRUE(port.ReadMemory(0x800, 8, back));
  // Program flash survives the unplug, just as the shadow record did.
  EXPECT_EQ(Bytes(back, back + 8), Bytes(data, data + 8)) << "the memory is kept";

  // Unplugged in the bootloader, it starts its application again; so it
  // does when unplugged while it restarts into the bootloader.
  EnterBootloader();
  // Unplugged while in the bootloader, it comes back in its application.
  ASSERT_EQ(::kill(sim->Pid(), SIGHUP), 0);
  ReopenAfterRestart();
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeApplication);
  EXPECT_FALSE(port.SendShort(Cmd::EnterBootloader));
  ASSERT_EQ(port.Status(), St::NotReady);
  // Unplugged during the restart that the refused EnterBootloader began, it also comes back in its
  // application.
  ASSERT_EQ(::kill(sim->Pid(), SIGHUP), 0);
  ReopenAfterRestart();
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeApplication);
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
  // --size sets the byte count directly, so the file need not be whole pages: 4111 here for two
  // pages.
  for (const auto& c : cases) EXPECT_EQ(MakeUpdateFile(dir, c.options).size(), c.size);
  std::string out;
  // 128 pages is one more than the tool takes; it exits with 2 and names the option.
  EXPECT_EQ(test::RunProgram({ULVANE_FWU_PATH, "--pages", "128", dir.Path() + "/x.fwu"}, &out), 2);
  EXPECT_NE(out.find("--pages"), std::string::npos) << out;
}

TEST_F(SimTest, BuildWritesTheAgentImageItLinks) {
  const std::string bin = test::ReadFile(ULVANE_AGENT_BIN);
  ASSERT_EQ(bin.size(), kAgentSize);
  // The file the build writes and the image linked into the binaries must be identical.
  EXPECT_EQ(std::memcmp(bin.data(), kAgentImage, kAgentSize), 0);
  // Looks enciphered: every byte value occurs, none dominates.
  std::array<int, 256> histogram{};
  for (unsigned char c : bin) ++histogram[c];
  // 65536 bytes over 256 values average 256 each; 150 and 380 bound how far any value may stray
  // from that.
  EXPECT_GT(*std::min_element(histogram.begin(), histogram.end()), 150);
  EXPECT_LT(*std::max_element(histogram.begin(), histogram.end()), 380);
}

TEST_F(SimTest, StartsTheAgentOnlyFromTheWholeImage) {
  Start();
  const std::string file = test::ReadFile(ULVANE_AGENT_BIN);
  ASSERT_EQ(file.size(), kAgentSize);
  const auto* image = reinterpret_cast<const uint8_t*>(file.data());
  // The image here is read from the built file and not from the linked copy.
  ASSERT_TRUE(TransferAgent(image)) << port.StatusText();
  const AgentInfo info = AgentInfo::Decode(port.Reply() + 2);
  EXPECT_EQ(info.name, "Ulvane flash agent");
  EXPECT_EQ(info.deviceCount, 2u);
  // The device count read raw as little-endian bytes 76 to 79 confirms the field's byte order on
  // the wire.
  EXPECT_EQ(GetLE32(port.Reply() + 2 + 76), 2u);
  EXPECT_TRUE(port.SendShort(Cmd::GetDevice, 0));

  Bytes corrupted(image, image + kAgentSize);
  // One flipped bit at offset 40000 is enough for the start to fail.
  corrupted[40000] ^= 0x01;
  Bytes swapped(image, image + kAgentSize);
  // Swapping the first two 1024-byte chunks keeps every byte but changes their order.
  std::swap_ranges(swapped.begin(), swapped.begin() + 1024, swapped.begin() + 1024);
  struct TCase {
    const char* what;
    const uint8_t* image;
  } cases[] = {{"one bit wrong", corrupted.data()}, {"two chunks swapped", swapped.data()}};
  for (const auto& c : cases) {
    ASSERT_TRUE(ConnectTarget()) << c.what;
    for (uint32_t at = 0; at < kAgentSize; at += 1024) ASSERT_TRUE(port.AgentData(c.image + at, 1024)) << c.what;
    EXPECT_FALSE(port.SendShort(Cmd::ConnectAgent)) << c.what;
    // A bad image is reported as the target not answering, after every chunk was accepted.
    EXPECT_EQ(port.Status(), St::TargetAnswerTimeout) << c.what;
    EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 0)) << "no agent after " << c.what;
    EXPECT_EQ(port.Status(), St::DeviceNotOpen);
  }

  // Half an image is not enough, and a 65th chunk is one too many.
  ASSERT_TRUE(ConnectTarget());
  // 32 chunks, half the image.
  for (uint32_t at = 0; at < kAgentSize / 2; at += 1024) ASSERT_TRUE(port.AgentData(image + at, 1024));
  EXPECT_FALSE(port.SendShort(Cmd::ConnectAgent));
  EXPECT_EQ(port.Status(), St::NotReady);
  ASSERT_TRUE(ConnectTarget());
  for (uint32_t at = 0; at < kAgentSize; at += 1024) ASSERT_TRUE(port.AgentData(image + at, 1024));
  // The chunk after a full image is refused with BadParameter.
  EXPECT_FALSE(port.AgentData(image, 1024));
  EXPECT_EQ(port.Status(), St::BadParameter);

  // Powering the target off drops a running agent.
  ASSERT_TRUE(TransferAgent(image));
  // Power 0 turns the target off.
  ASSERT_TRUE(port.SendShort(Cmd::SetTargetPower, 0));
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 0));
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
}

TEST_F(SimTest, ConnectTargetChecksPasswordAddressAndSize) {
  const TPassword custom = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // The 16 hex digits are the 8 bytes of custom.
  Start({"--password", "0123456789abcdef"});
  EXPECT_FALSE(ConnectTarget(kBuiltInPassword));
  EXPECT_EQ(port.Status(), St::DeviceLocked);
  // After a refused password no transfer is open, so agent data is refused as DeviceNotOpen.
  EXPECT_FALSE(port.AgentData(kAgentImage, 1024)) << "no transfer after a refused password";
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);

  struct TCase {
    const char* what;
    int at;
    uint8_t value;
  } cases[] = {{"load address", 9, 0x41}, {"size", 14, 0x02}};
  for (const auto& c : cases) {
    auto p = ConnectTargetPayload(custom);
    // Byte 9 (the case labelled load address) or byte 14 (the case labelled size) is changed, on a
    // payload that otherwise carries the right password.
    p[c.at] = c.value;
    EXPECT_FALSE(port.SendCommand(p.data(), uint16_t(p.size()))) << c.what;
    EXPECT_EQ(port.Status(), St::BadParameter) << c.what;
  }
  EXPECT_TRUE(ConnectTarget(custom));
}

TEST_F(SimTest, AnAgentImageFromAFileReplacesTheBuiltInOne) {
  test::TTempDir dir;
  // The fixed seed gives the same image on every run.
  const Bytes image = test::RandomBytes(kAgentSize, 21);
  const std::string file = dir.Path() + "/agent.bin";
  test::WriteBytes(file, image);
  Start({"--agent", file});
  EXPECT_FALSE(TransferAgent(kAgentImage)) << "the built-in image is not that target's";
  EXPECT_EQ(port.Status(), St::TargetAnswerTimeout);
  ASSERT_TRUE(TransferAgent(image.data())) << port.StatusText();
  EXPECT_TRUE(port.SendShort(Cmd::GetDevice, 0));

  // Only a whole image of the agent's size is taken.
  const std::pair<const char*, size_t> wrong[] = {{"short", kAgentSize - 1}, {"long", kAgentSize + 1}, {"empty", 0}};
  for (const auto& [what, size] : wrong) {
    test::WriteBytes(file, Bytes(size, 0x11));
    std::string out;
    // The simulator exits with 2 and names the wrong size against 65536.
    EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--agent", file}, &out), 2) << what;
    EXPECT_NE(out.find(std::to_string(size) + " bytes, not 65536"), std::string::npos) << out;
  }
  std::string out;
  // A missing file also gives exit 2, with the system's error text.
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--agent", dir.Path() + "/missing.bin"}, &out), 2);
  EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
}

TEST_F(SimTest, ServesACatalogueThatCoversEveryCapability) {
  Start();
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 0)) << "no catalogue before the agent runs";
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
  ASSERT_TRUE(TransferAgent(kAgentImage));
  // Later loops rely on the device count from the ConnectAgent reply.
  const uint32_t deviceCount = AgentInfo::Decode(port.Reply() + 2).deviceCount;
  ASSERT_GE(deviceCount, 2u);

  uint32_t allFlags = 0;
  std::vector<std::vector<RegionRecord>> catalogue;
  for (uint8_t d = 0; d < deviceCount; ++d) {
    ASSERT_TRUE(port.SendShort(Cmd::GetDevice, d));
    const DeviceRecord device = DeviceRecord::Decode(port.Reply() + 2);
    EXPECT_FALSE(device.name.empty());
    catalogue.push_back(Regions(d));
    // The device record's region count must match the number of regions actually served.
    EXPECT_EQ(catalogue.back().size(), device.regionCount) << device.name;
    // The union of all region flags has to cover every capability checked below.
    for (const auto& r : catalogue.back()) allFlags |= r.flags;
  }
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, uint8_t(deviceCount))) << "the list ends";
  EXPECT_EQ(allFlags & (capRead | capWrite | capErase | capUnlock | capShadow),
            capRead | capWrite | capErase | capUnlock | capShadow);

  const RegionRecord& flash = catalogue[kMcu][kProgramFlash];
  // At least 1 MiB; the size must be a whole number of read chunks, so stepping by the read chunk
  // ends exactly at the end.
  EXPECT_GE(flash.size, 1024u * 1024u);
  EXPECT_GT(flash.readChunk, 512u);
  EXPECT_LT(flash.writeChunk, flash.readChunk);
  EXPECT_EQ(flash.size % flash.readChunk, 0u);
  EXPECT_TRUE(catalogue[kMcu][kShadow].flags & capShadow);
  EXPECT_TRUE(catalogue[kMcu][kDataFlash].flags & capUnlock);
  const RegionRecord& eeprom = catalogue[kEepromDevice][kEeprom];
  // The EEPROM reads and writes but has no erase.
  EXPECT_EQ(eeprom.flags & (capRead | capWrite | capErase), capRead | capWrite);

  // The shadow record as a new target carries it.
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Read));
  uint8_t record[12];
  // The record at 0x1D8: eight password bytes, then two big-endian control words.
  ASSERT_TRUE(port.ReadMemory(0x1D8, 12, record));
  EXPECT_EQ(std::memcmp(record, kBuiltInPassword.data(), 8), 0);
  EXPECT_EQ(GetBE16(record + 8), 0x55AA);
  EXPECT_EQ(GetBE16(record + 10), 0x55AA);
}

TEST_F(SimTest, CatalogueOptionsChangeWhatTheAgentReportsAndHolds) {
  // --region takes device.region:key=value, --device-count sets the count claimed in AgentInfo,
  // and --region-count takes device:count.
  Start({"--region", "0.0:size=0xC0000000,read=4096,write=3", "--region", "1.0:size=1000", "--device-count",
         "5000000", "--region-count", "1:0"});
  ASSERT_TRUE(TransferAgent(kAgentImage));
  EXPECT_EQ(AgentInfo::Decode(port.Reply() + 2).deviceCount, 5000000u);
  // The claimed count is only reported; device 2 still does not exist.
  EXPECT_FALSE(port.SendShort(Cmd::GetDevice, 2)) << "the claim does not make devices";
  EXPECT_EQ(port.Status(), St::DeviceNotFound);
  ASSERT_TRUE(port.SendShort(Cmd::GetDevice, kEepromDevice));
  EXPECT_EQ(DeviceRecord::Decode(port.Reply() + 2).regionCount, 0u);
  ASSERT_TRUE(port.SendShort(Cmd::GetDevice, kMcu));
  EXPECT_EQ(DeviceRecord::Decode(port.Reply() + 2).regionCount, 3u);

  const RegionRecord huge = Regions(kMcu)[kProgramFlash];
  EXPECT_EQ(huge.size, 0xC0000000u);
  EXPECT_EQ(huge.readChunk, 4096u);
  EXPECT_EQ(huge.writeChunk, 3u);
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
  uint8_t tail[16];
  // The last 16 bytes of a region of 0xC0000000 bytes read back erased, while starting one byte
  // later crosses the end and is refused.
  ASSERT_TRUE(port.ReadMemory(0xC0000000u - 16, 16, tail));
  EXPECT_EQ(Bytes(tail, tail + 16), Bytes(16, 0xFF));
  EXPECT_FALSE(port.ReadMemory(0xC0000000u - 15, 16, tail));

  EXPECT_EQ(Regions(kEepromDevice)[kEeprom].size, 1000u);
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Write));
  const uint8_t last[4] = {1, 2, 3, 4};
  // 996 + 4 = 1000 ends exactly at the size; 997 + 4 = 1001 does not fit.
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
    // The port reports success only for status OK.
    EXPECT_EQ(StartOperation(c.device, c.region, c.op), c.status == St::OK) << c.what;
    EXPECT_EQ(port.Status(), c.status) << c.what;
  }
  auto padded = StartOperationPayload(kMcu, kProgramFlash, Op::Read);
  // A nonzero byte in the zero padding of the 72-byte payload.
  padded[40] = 1;
  EXPECT_FALSE(port.SendCommand(padded.data(), uint16_t(padded.size())));
  EXPECT_EQ(port.Status(), St::BadParameter) << "the 68 bytes after the code must be zero";

  // A new agent finds the region locked again.
  ASSERT_TRUE(TransferAgent(kAgentImage));
  // A newly transferred agent locks the data flash again, undoing the earlier unlock.
  EXPECT_FALSE(StartOperation(kMcu, kDataFlash, Op::Read));
  EXPECT_EQ(port.Status(), St::DeviceLocked);
}

// Runs one operation over a whole region the way the application steps it.
class SimMemoryTest : public SimTest {
 protected:
  void SetUp() override {
    // With a 300 ms erase, Erase sees at least one NotReady poll.
    Start({"--erase-ms", "300"});
    ASSERT_TRUE(TransferAgent(kAgentImage));
    // Every test of this fixture works on the shadow block.
    region = Regions(kMcu)[kShadow];
  }

  RegionRecord region;
};

TEST_F(SimMemoryTest, EraseBlankCheckWriteVerifyRead) {
  Erase(kMcu, kShadow);
  // The read step is capped at 512 bytes.
  const uint32_t size = region.size, rc = std::min(region.readChunk, 512u), wc = region.writeChunk;

  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::BlankCheck));
  for (uint32_t at = 0; at < size; at += rc) ASSERT_TRUE(port.BlankCheckMemory(at, uint16_t(rc))) << at;

  Bytes image(size);
  // A byte pattern that rarely repeats, with byte 0x100 left at 0xFF.
  for (uint32_t i = 0; i < size; ++i) image[i] = uint8_t(i * 7 + 3);
  image[0x100] = 0xFF;  // a byte left erased
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Write));
  for (uint32_t at = 0; at < size; at += wc) ASSERT_TRUE(port.WriteMemory(at, uint16_t(wc), &image[at])) << at;

  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Verify));
  for (uint32_t at = 0; at < size; at += rc) ASSERT_TRUE(port.VerifyMemory(at, uint16_t(rc), &image[at])) << at;
  Bytes other = image;
  other[0x2A7] ^= 0x10;
  // 0x2A7 is 679, in the second 512-byte block, so the first block still verifies.
  EXPECT_TRUE(port.VerifyMemory(0, 512, &other[0]));
  EXPECT_FALSE(port.VerifyMemory(512, 512, &other[512]));
  EXPECT_EQ(port.Status(), St::CompareError);
  EXPECT_EQ(port.FailureOffset(), 0x2A7u) << "offset within the region, not within the block";

  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::BlankCheck));
  EXPECT_FALSE(port.BlankCheckMemory(0x100, 64));
  EXPECT_EQ(port.Status(), St::NotBlank);
  // The block starts at the byte left erased, so the first non-blank byte is 0x101, which holds
  // (257·7+3) mod 256 = 0x0A.
  EXPECT_EQ(port.FailureOffset(), 0x101u);

  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Read));
  Bytes back(size);
  for (uint32_t at = 0; at < size; at += rc) ASSERT_TRUE(port.ReadMemory(at, uint16_t(rc), &back[at]));
  // Reading back in capped chunks returns the whole image.
  EXPECT_EQ(back, image);

  // Programmed flash takes no second write, not even one that only clears
  // bits, until it is erased.
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Write));
  uint8_t lower[8];
  // Masking with 0x0F only clears bits: byte 0x100, which is 0xFF, becomes 0x0F.
  for (int i = 0; i < 8; ++i) lower[i] = uint8_t(image[0x100 + i] & 0x0F);
  EXPECT_FALSE(port.WriteMemory(0x100, 8, lower));
  EXPECT_EQ(port.Status(), St::DeviceWriteError);
  Erase(kMcu, kShadow);
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::BlankCheck));
  // After the erase the block is blank again, so the same write now goes through.
  EXPECT_TRUE(port.BlankCheckMemory(0, 512));
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Write));
  EXPECT_TRUE(port.WriteMemory(0x100, 8, lower));
}

// What a write over flash may do, by the --flash rule: ECC flash programs
// whole double words once between erases, the plain rule only refuses to
// set a cleared bit.
TEST_F(SimTest, FlashRuleDecidesWhichWritesProgrammedFlashTakes) {
  struct TWrite {
    uint32_t at;
    Bytes data;
    uint8_t status;
  };
  // The first 32 bytes of program flash after the ECC writes. Bytes 0 to 7 are still 0xFF, which
  // shows that the refused 16-byte write at 0x00 left even its erased double word untouched.
  const Bytes ecc{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                  0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  const std::vector<TWrite> eccWrites{
      {0x04, Bytes(8, 0x00), St::BadParameter},   // not on a double word
      {0x00, Bytes(12, 0x00), St::BadParameter},  // not whole double words
      {0x08, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, St::OK},
      {0x08, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, St::DeviceWriteError},  // only clears bits
      // The first double word is erased, the second is not: all or nothing.
      {0x00, {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
       St::DeviceWriteError},
      {0x10, Bytes(8, 0xFF), St::OK},  // leaves it erased,
      {0x10, Bytes(8, 0x5A), St::OK},  // so it can be programmed
      {0x18, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, St::OK},
      {0x18, Bytes(8, 0xFF), St::DeviceWriteError},  // whatever the bits
  };
  Bytes bits(32, 0xFF);
  // Under the bits rule, byte 4 goes from F0 to 30 by clearing bits; 70 would set a cleared bit
  // again and is refused. Bytes 5 and 6 become 00 01.
  bits[4] = 0x30, bits[5] = 0x00, bits[6] = 0x01;
  const std::vector<TWrite> bitsWrites{
      {0x04, {0xF0}, St::OK},
      {0x04, {0x30}, St::OK},
      {0x04, {0x70}, St::DeviceWriteError},
      {0x05, {0x00, 0x01}, St::OK},
  };
  struct TCase {
    const char* what;
    std::vector<std::string> options;
    // writes and after refer to locals declared above, which live for the whole loop.
    const std::vector<TWrite>& writes;
    const Bytes& after;
  } cases[] = {
      {"default", {}, eccWrites, ecc},
      {"ecc", {"--flash", "ecc"}, eccWrites, ecc},
      {"bits", {"--flash", "bits"}, bitsWrites, bits},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    port.Close();
    notices.RunAll();
    // Assigning the new process destroys the previous TSimProcess, which stops it first.
    Start(c.options);
    ASSERT_TRUE(TransferAgent(kAgentImage));
    ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Write));
    for (const TWrite& w : c.writes) {
      // Each write's outcome and status are checked in turn, so an earlier write decides what a
      // later one meets.
      EXPECT_EQ(port.WriteMemory(w.at, uint16_t(w.data.size()), w.data.data()), w.status == St::OK) << w.at;
      EXPECT_EQ(port.Status(), w.status) << w.at;
    }
    ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
    Bytes back(c.after.size());
    ASSERT_TRUE(port.ReadMemory(0, uint16_t(back.size()), back.data()));
    EXPECT_EQ(back, c.after);
  }
}

TEST_F(SimMemoryTest, EepromTakesAnyByteWithoutErase) {
  const RegionRecord eeprom = Regions(kEepromDevice)[kEeprom];
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Write));
  const uint8_t first[4] = {0x00, 0x11, 0x22, 0x33}, second[4] = {0xFF, 0xEE, 0xDD, 0xCC};
  // The last four bytes of the EEPROM are written twice; the second write sets bits the first
  // cleared, with no erase between.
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
    // 0xFFFFFFF0 + 0x20 overflows 32 bits to 0x10, so the far case checks that an end past 2^32 is
    // refused and not wrapped.
    EXPECT_FALSE(port.ReadMemory(c.offset, c.length, buf)) << c.what;
    EXPECT_EQ(port.Status(), St::BadParameter) << c.what;
  }
  // The last four bytes end exactly at the region's size.
  EXPECT_TRUE(port.ReadMemory(region.size - 4, 4, buf)) << "the last bytes are inside";

  // Block commands belong to the operation that was started.
  EXPECT_FALSE(port.WriteMemory(0, 4, buf));
  // Under a Read operation, a write block is refused as DeviceNotOpen, and so is polling an erase
  // that was never started.
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
  EXPECT_FALSE(port.SendShort(Cmd::PollErase));
  EXPECT_EQ(port.Status(), St::DeviceNotOpen);
}

TEST_F(SimMemoryTest, RefusesBlocksLongerThanTheRegionsChunksAndChangesNothing) {
  struct TCase {
    const char* what;
    uint8_t device, region;
    uint32_t at;  // where the region is erased for a chunk and a bit more
  } cases[] = {{"program flash", kMcu, kProgramFlash, 0},
               {"shadow block, past its record", kMcu, kShadow, 0x1E8},
               {"EEPROM", kEepromDevice, kEeprom, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RegionRecord r = Regions(c.device)[c.region];
    // One double word over, so that only the length is wrong.
    const uint32_t rc = r.readChunk, wc = r.writeChunk, over = 8;
    // The zeros differ from the erased contents, so a write that slipped through would show on the
    // read back.
    const Bytes zeros(rc + over, 0x00), erased(rc + over, 0xFF);
    ASSERT_TRUE(StartOperation(c.device, c.region, Op::Write));
    // One double word beyond the write chunk is refused.
    EXPECT_FALSE(port.WriteMemory(c.at, uint16_t(wc + over), zeros.data()));
    EXPECT_EQ(port.Status(), St::BadParameter);

    ASSERT_TRUE(StartOperation(c.device, c.region, Op::Read));
    Bytes back(rc + over);
    EXPECT_FALSE(port.ReadMemory(c.at, uint16_t(rc + over), back.data()));
    EXPECT_EQ(port.Status(), St::BadParameter);
    // A read of exactly one chunk at the same place goes through.
    ASSERT_TRUE(port.ReadMemory(c.at, uint16_t(rc), back.data())) << "a whole chunk is fine";
    EXPECT_EQ(Bytes(back.begin(), back.begin() + rc), Bytes(rc, 0xFF)) << "the refused write changed nothing";

    ASSERT_TRUE(StartOperation(c.device, c.region, Op::Verify));
    EXPECT_FALSE(port.VerifyMemory(c.at, uint16_t(rc + over), erased.data()));
    EXPECT_EQ(port.Status(), St::BadParameter);
    // A whole chunk verifies against the erased bytes.
    EXPECT_TRUE(port.VerifyMemory(c.at, uint16_t(rc), erased.data()));

    ASSERT_TRUE(StartOperation(c.device, c.region, Op::BlankCheck));
    EXPECT_FALSE(port.BlankCheckMemory(c.at, uint16_t(rc + over)));
    EXPECT_EQ(port.Status(), St::BadParameter);
    // A whole chunk blank-checks.
    EXPECT_TRUE(port.BlankCheckMemory(c.at, uint16_t(rc)));
  }
}

// What the target takes from its shadow record at power-up: the password
// of ConnectTarget and whether its flash is reachable.
class SimShadowTest : public SimTest {
 protected:
  // kPublic matches the --public-password that StartShadowSim passes.
  static constexpr TPassword kPublic = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
  static constexpr TPassword kNew = {0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8};

  void StartShadowSim(std::vector<std::string> options = {}, const std::string& state = {}) {
    // The short erase keeps the shadow erases quick.
    options.insert(options.end(), {"--erase-ms", "50", "--public-password", "0011223344556677"});
    Start(options, state);
  }

  // The target reads its shadow record when powered up again by the next ConnectTarget.
  void PowerOff() { ASSERT_TRUE(port.SendShort(Cmd::SetTargetPower, 0)); }

  // The status of the first block command of each operation on each
  // region; every flash region but the shadow block is disabled when
  // serial boot is not allowed.
  void ExpectFlashReachable(bool reachable) {
    // When the flash is out of reach, every step below expects DeviceLocked.
    const uint8_t locked = reachable ? St::OK : St::DeviceLocked;
    Bytes buf(8, 0xFF);
    ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
    EXPECT_EQ(port.ReadMemory(0, 8, buf.data()), reachable);
    EXPECT_EQ(port.Status(), locked) << "read";
    ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::BlankCheck));
    EXPECT_EQ(port.BlankCheckMemory(0, 8), reachable);
    EXPECT_EQ(port.Status(), locked) << "blank check";
    ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Verify));
    EXPECT_EQ(port.VerifyMemory(0, 8, buf.data()), reachable);
    EXPECT_EQ(port.Status(), locked) << "verify";
    ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Write));
    EXPECT_EQ(port.WriteMemory(0x100, 8, buf.data()), reachable);
    EXPECT_EQ(port.Status(), locked) << "write";
    // When locked, even starting the erase is refused.
    EXPECT_EQ(StartOperation(kMcu, kProgramFlash, Op::Erase), reachable);
    EXPECT_EQ(port.Status(), locked) << "erase";
    if (!reachable) {
      // No erase was started, so there is nothing to poll.
      EXPECT_FALSE(port.SendShort(Cmd::PollErase));
      EXPECT_EQ(port.Status(), St::DeviceLocked) << "no erase runs";
    }
    while (reachable && !port.SendShort(Cmd::PollErase)) ASSERT_EQ(port.Status(), St::NotReady);
    // Unlock does its part on the data flash, but does not lift this lock.
    ASSERT_TRUE(StartOperation(kMcu, kDataFlash, Op::Unlock));
    // Reading the data flash after the unlock is what shows whether the flash lock is still on.
    ASSERT_TRUE(StartOperation(kMcu, kDataFlash, Op::Read));
    EXPECT_EQ(port.ReadMemory(0, 8, buf.data()), reachable);
    EXPECT_EQ(port.Status(), locked) << "data flash";
    // The shadow block itself and the EEPROM stay reachable.
    ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Read));
    // The shadow block stays readable either way.
    EXPECT_TRUE(port.ReadMemory(0, 8, buf.data()));
    ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Read));
    EXPECT_TRUE(port.ReadMemory(0, 8, buf.data()));
  }
};

TEST_F(SimShadowTest, ANewPasswordInTheRecordTakesOverAtTheNextPowerUp) {
  StartShadowSim();
  ASSERT_TRUE(TransferAgent(kAgentImage));
  WriteShadowRecord(kNew, 0x55AA);
  // Still powered: the target keeps what it read at its power-up.
  ASSERT_TRUE(TransferAgent(kAgentImage));
  // The running target still holds the old password, so kNew is refused until power-up.
  EXPECT_FALSE(ConnectTarget(kNew));
  EXPECT_EQ(port.Status(), St::DeviceLocked);

  PowerOff();
  // After the power cycle the built-in password is refused, because the record now carries kNew.
  EXPECT_FALSE(ConnectTarget(kBuiltInPassword));
  EXPECT_EQ(port.Status(), St::DeviceLocked);
  EXPECT_FALSE(ConnectTarget(kPublic)) << "serial boot with the record's password only";
  EXPECT_EQ(port.Status(), St::DeviceLocked);
  // Only kNew connects, and the flash is then reachable.
  ASSERT_TRUE(TransferAgent(kAgentImage, kNew));
  ExpectFlashReachable(true);
}

TEST_F(SimShadowTest, WithoutSerialBootOnlyThePublicPasswordAndNoFlash) {
  struct TCase {
    const char* what;
    std::function<void(SimShadowTest&)> record;
  } cases[] = {
      {"erased shadow block", [](SimShadowTest& t) { t.Erase(kMcu, kShadow); }},
      {"serial boot control 0000", [](SimShadowTest& t) { t.WriteShadowRecord(kNew, 0x0000); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts its own simulator, which replaces the previous process.
    StartShadowSim();
    ASSERT_TRUE(TransferAgent(kAgentImage));
    // Before the power cycle, the flash stays reachable.
    c.record(*this);
    ExpectFlashReachable(true);  // until the next power-up
    PowerOff();
    for (const TPassword& refused : {kBuiltInPassword, kNew}) {
      EXPECT_FALSE(ConnectTarget(refused));
      // Neither the built-in nor the record's password connects without serial boot.
      EXPECT_EQ(port.Status(), St::DeviceLocked);
    }
    ASSERT_TRUE(TransferAgent(kAgentImage, kPublic));
    // The public password connects but reaches no flash.
    ExpectFlashReachable(false);

    // The bench's way back: a record that allows serial boot, then a
    // power cycle.
    WriteShadowRecord(kNew, 0x55AA);
    // After the power cycle the new record's password connects and the flash is reachable.
    PowerOff();
    ASSERT_TRUE(TransferAgent(kAgentImage, kNew));
    ExpectFlashReachable(true);
    // The port is closed before the next case's Start replaces the process.
    port.Close();
    notices.RunAll();
  }
}

TEST_F(SimShadowTest, StateKeepsTheRecordAndFactoryShadowRestoresIt) {
  test::TTempDir state;
  const TPassword custom = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  // Upper-case hex gives the same bytes as custom.
  StartShadowSim({"--password", "0123456789ABCDEF"}, state.Path());
  ASSERT_TRUE(TransferAgent(kAgentImage, custom)) << "the factory record carries --password";
  Erase(kMcu, kShadow);
  port.Close();
  notices.RunAll();
  // Stop with SIGTERM must end the simulator with exit code 0.
  EXPECT_EQ(sim->Stop(), 0);

  // Kept: the erased record still locks the flash, whatever --password says.
  StartShadowSim({"--password", "0123456789ABCDEF"}, state.Path());
  // The state folder kept the erased record, so --password no longer opens the flash.
  EXPECT_FALSE(ConnectTarget(custom));
  ASSERT_TRUE(TransferAgent(kAgentImage, kPublic));
  ExpectFlashReachable(false);
  port.Close();
  notices.RunAll();
  EXPECT_EQ(sim->Stop(), 0);

  // --factory-shadow rewrites the record; without --password it carries the built-in password.
  StartShadowSim({"--factory-shadow"}, state.Path());
  ASSERT_TRUE(TransferAgent(kAgentImage, kBuiltInPassword));
  ExpectFlashReachable(true);
  ASSERT_TRUE(StartOperation(kMcu, kShadow, Op::Read));
  uint8_t record[12];
  ASSERT_TRUE(port.ReadMemory(0x1D8, 12, record));
  EXPECT_EQ(Bytes(record, record + 8), Bytes(kBuiltInPassword.begin(), kBuiltInPassword.end()));
  // The serial boot word at offset 10 allows serial boot again.
  EXPECT_EQ(GetBE16(record + 10), 0x55AA);
  port.Close();
  notices.RunAll();
  EXPECT_EQ(sim->Stop(), 0);
  // Offset 0x1D8 of the state file holds the password's first byte, so the restored record is on
  // disk once the simulator has stopped.
  EXPECT_EQ(test::ReadBytes(state.Path() + "/mcu-shadow-block.bin")[0x1D8], kBuiltInPassword[0]) << "written through";
}

TEST_F(SimTest, StateFolderKeepsTheMemoriesBetweenRuns) {
  test::TTempDir state;
  // A double word, as the flash takes it.
  const uint8_t data[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
  Start({}, state.Path());
  ASSERT_TRUE(TransferAgent(kAgentImage));
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Write));
  // 0x1FFFF8 is the last double word of the 2 MiB flash, 0x200000 − 8.
  ASSERT_TRUE(port.WriteMemory(0x1FFFF8, 8, data));
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Write));
  ASSERT_TRUE(port.WriteMemory(0, 8, data));
  port.Close();
  notices.RunAll();
  EXPECT_EQ(sim->Stop(), 0);

  // One plain file a region.
  std::set<std::string> files;
  for (const auto& e : fs::directory_iterator(state.Path())) files.insert(e.path().filename().string());
  // Four files, one each for the MCU's three regions and the EEPROM.
  EXPECT_EQ(files.size(), 4u);
  const std::string flashFile = test::ReadFile(state.Path() + "/mcu-program-flash.bin");
  // A region's file is as large as the whole region.
  ASSERT_EQ(flashFile.size(), 2u * 1024 * 1024);
  EXPECT_EQ(std::memcmp(flashFile.data() + 0x1FFFF8, data, 8), 0);

  // The new process starts on the same state folder and must read back what the first one wrote.
  Start({}, state.Path());
  ASSERT_TRUE(TransferAgent(kAgentImage));
  uint8_t back[8] = {};
  ASSERT_TRUE(StartOperation(kEepromDevice, kEeprom, Op::Read));
  ASSERT_TRUE(port.ReadMemory(0, 8, back));
  EXPECT_EQ(std::memcmp(back, data, 8), 0);
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
  ASSERT_TRUE(port.ReadMemory(0x1FFFF8, 8, back));
  EXPECT_EQ(std::memcmp(back, data, 8), 0);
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
         // The second reply is dropped, so this GetMode times out with NoAnswer; the next one is
         // answered.
         EXPECT_FALSE(t.port.GetMode());
         EXPECT_EQ(t.port.Status(), St::NoAnswer);
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_EQ(t.Stats().values[3], 1u) << "TX_OVR counts the reply not sent";
       }},
      {"drop every third reply", {"--drop-every", "3"},
       [](SimTest& t) {
         std::vector<bool> answered;
         for (int i = 0; i < 6; ++i) answered.push_back(t.port.GetMode());
         // The third and sixth replies are the ones dropped.
         EXPECT_EQ(answered, (std::vector<bool>{true, true, false, true, true, false}));
       }},
      {"late replies", {"--delay", "400"},
       [](SimTest& t) {
         // 100 ms is shorter than the 400 ms delay, so the first reply misses its wait.
         t.port.SetReplyTimeout(100ms);
         EXPECT_FALSE(t.port.GetMode());
         EXPECT_EQ(t.port.Status(), St::NoAnswer);
         std::this_thread::sleep_for(500ms);  // let the late reply pass
         t.port.SetReplyTimeout(1s);
         // The late GetMode reply has gone by, and GetVersion gets its own reply.
         EXPECT_TRUE(t.port.GetVersion());
       }},
      {"a bad checksum", {"--corrupt-checksum", "1"},
       [](SimTest& t) {
         EXPECT_FALSE(t.port.GetMode());
         // The corrupted first reply shows as one checksum error, and the next command is
         // answered.
         EXPECT_EQ(t.port.Counters.RxChecksumErrors, 1u);
         EXPECT_TRUE(t.port.GetMode());
       }},
      {"another command code", {"--wrong-code", "1"},
       [](SimTest& t) {
         EXPECT_FALSE(t.port.GetMode());
         // The first reply carries a different code and counts as one mismatch.
         EXPECT_EQ(t.port.Counters.CommandMismatches, 1u);
         EXPECT_TRUE(t.port.GetMode());
       }},
      {"noise between frames", {"--noise", "5"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_TRUE(t.port.GetName());
         // Five noise bytes before each of the two replies make 10 framing errors.
         EXPECT_EQ(t.port.Counters.RxFramingErrors, 10u);
       }},
      {"a chosen status", {"--status", "GetVersion=17", "--status", "0xB0=40"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_FALSE(t.port.GetVersion());
         // Status 17 is Device write error in the status table.
         EXPECT_EQ(t.port.Status(), St::DeviceWriteError);
         EXPECT_FALSE(t.TransferAgent(kAgentImage));
         // The override given by raw code is met during the agent transfer, as status 40.
         EXPECT_EQ(t.port.Status(), St::TargetAnswerCorrupt);
       }},
      {"a frame nobody asked for after the first reply", {"--unsolicited", "1"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         // Another command of the same code: the stray frame is not its reply.
         EXPECT_TRUE(t.port.GetMode());
         EXPECT_EQ(t.port.Mode(), kModeApplication);
         // Two replies and the stray frame make three frames, with the stray one counted as a
         // mismatch.
         EXPECT_EQ(t.port.Counters.CommandMismatches, 1u);
         EXPECT_EQ(t.port.Counters.RxFrames, 3u);
       }},
      {"a hang-up after two commands", {"--disconnect-after", "2"},
       [](SimTest& t) {
         EXPECT_TRUE(t.port.GetMode());
         // ConnectTarget is the second command; the hang-up follows it.
         EXPECT_TRUE(t.ConnectTarget());
         ASSERT_TRUE(t.notices.WaitPosted(5s)) << "the reader saw the line go";
         t.notices.RunAll();
         EXPECT_FALSE(t.port.IsOpen());
         EXPECT_FALSE(t.port.GetMode());
         // With the port closed, commands fail locally as PortNotOpen.
         EXPECT_EQ(t.port.Status(), St::PortNotOpen);
         // Plugged in again behind the same path, freshly powered.
         t.ReopenWhenBack(std::chrono::steady_clock::now());
         EXPECT_TRUE(t.port.GetMode());
         // The interface came back freshly powered, so no agent transfer is open.
         EXPECT_FALSE(t.port.AgentData(kAgentImage, 1024));
         EXPECT_EQ(t.port.Status(), St::DeviceNotOpen);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    port.Close();
    notices.RunAll();
    Start(c.options);
    // Clearing the port's counters keeps each case's counts to itself.
    port.ClearStatistics();
    // Only replies that never come wait this long.
    port.SetReplyTimeout(500ms);
    c.check(*this);
    port.Close();
    notices.RunAll();
    // After each fault case the simulator must still exit cleanly.
    EXPECT_EQ(sim->Stop(), 0);
  }
}

TEST_F(SimTest, PaceHoldsTheLineToItsBaudRate) {
  Start({"--pace"});
  ASSERT_TRUE(TransferAgent(kAgentImage));
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
  // The program flash's own block, 1024 bytes.
  uint8_t buf[1024];
  // Bytes in both directions, since commands and replies take turns on the line.
  const uint32_t before = port.Counters.TxBytes + port.Counters.RxBytes;
  const auto start = std::chrono::steady_clock::now();
  // 64 reads of 1024 bytes.
  for (uint32_t at = 0; at < 64 * 1024; at += 1024) ASSERT_TRUE(port.ReadMemory(at, 1024, buf));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const uint32_t bytes = port.Counters.TxBytes + port.Counters.RxBytes - before;
  // Commands and replies never share the line, so the time is at least
  // their sum at 92,160 bytes a second.
  EXPECT_GE(std::chrono::duration<double>(elapsed).count(), bytes / 92160.0 * 0.98);
}

TEST_F(SimTest, RealTimingTakesTheTimeOfTheCanBus) {
  Start({"--timing", "real"});
  ASSERT_TRUE(TransferAgent(kAgentImage));
  ASSERT_TRUE(StartOperation(kMcu, kProgramFlash, Op::Read));
  uint8_t buf[512];
  // 32 blocks × 66 frames × 125 µs = 0.264 s at the least.
  const int blocks = 32;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < blocks; ++k) ASSERT_TRUE(port.ReadMemory(uint32_t(k) * 512, 512, buf));
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Each block: one CAN frame for the command, 65 for the status and the
  // 512 bytes, 125 us each.
  EXPECT_GE(elapsed, blocks * 66 * 125e-6);
}

TEST_F(SimTest, TraceShowsEveryFrameWithItsNameAndStatus) {
  Start({"--trace"});
  ASSERT_TRUE(port.GetMode());
  // 0x55 is no command and is traced as command 85.
  EXPECT_FALSE(port.SendShort(0x55));
  port.Close();
  notices.RunAll();
  EXPECT_EQ(sim->Stop(), 0);
  const std::string out = sim->Output();
  // <- lines are frames received with their name, and -> lines are frames sent with the status
  // text.
  EXPECT_NE(out.find("<- 1B 01 00 01 0E 01 14  GetMode\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-> 1B 01 00 03 0E 01 00 07 11  GetMode: OK\n"), std::string::npos) << out;
  EXPECT_NE(out.find("<- 1B 02 00 01 0E 55 43  command 85\n"), std::string::npos) << out;
  EXPECT_NE(out.find("-> 1B 02 00 02 0E 55 02 42  command 85: Bad command code\n"), std::string::npos) << out;
}

TEST_F(SimTest, TraceShowsAFrameThatArrivesInPiecesWhole) {
  Start({"--trace"});
  port.Close();
  notices.RunAll();
  // The longest frame there is, written in pieces with pauses between them
  // so that the simulator reads it in several parts.
  Bytes page(1 + kFirmwarePageSize);
  page[0] = Cmd::WriteFirmwarePage;
  for (size_t i = 1; i < page.size(); ++i) page[i] = uint8_t(i * 31);
  const Bytes frame = test::MakeFrame(1, page);
  // A frame adds six bytes to its payload: 2057 + 6 = 2063.
  ASSERT_EQ(frame.size(), 2063u);
  // Pieces of 3, 997 and 1063 bytes.
  const Bytes reply = WriteToLine({Bytes(frame.begin(), frame.begin() + 3), Bytes(frame.begin() + 3, frame.begin() + 1000),
                                   Bytes(frame.begin() + 1000, frame.end())},
                                  8);
  // The simulator runs its application firmware, so the page command is refused as BadCommand in
  // an 8-byte reply.
  EXPECT_EQ(reply, test::MakeFrame(1, {Cmd::WriteFirmwarePage, St::BadCommand}));
  EXPECT_EQ(sim->Stop(), 0);
  std::string line = "<-";
  // The expected line has every byte of the frame in one line, built the same way as the trace.
  for (uint8_t b : frame) line += Format(" %02X", b);
  line += "  WriteFirmwarePage\n";
  const std::string out = sim->Output();
  EXPECT_NE(out.find(line), std::string::npos) << out.substr(0, 400);
}

TEST(SimCommandLine, HelpListsEveryOption) {
  std::string help;
  ASSERT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--help"}, &help), 0);
  // Each option must appear in the help text indented by two spaces and followed by a space.
  for (const char* option : {"--link", "--password", "--state", "--firmware", "--erase-ms", "--trace", "--pace",
                             "--drop-reply", "--drop-every", "--delay", "--corrupt-checksum", "--wrong-code",
                             "--noise", "--status", "--disconnect-after", "--unsolicited", "--region",
                             "--device-count", "--region-count", "--agent", "--flash", "--timing",
                             "--public-password", "--factory-shadow", "--no-echo", "--help"})
    EXPECT_NE(help.find(std::string("  ") + option + " "), std::string::npos) << option;
  std::string out;
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--bogus"}, &out), 2);
  EXPECT_NE(out.find("--bogus"), std::string::npos);
  // Four hex digits are too short for a password, just as eight are for the public one below.
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--password", "5A3C"}, &out), 2);
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--status", "NoSuchCommand=3"}, &out), 2);
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--flash", "nor"}, &out), 2);
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--timing", "slow"}, &out), 2);
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--public-password", "00112233"}, &out), 2);
  EXPECT_NE(help.find("(default A55A0FF0C33C9669)"), std::string::npos) << "the public password is printed";
  // A device or region outside the catalogue, an unknown key, an empty value, or a missing part is
  // each refused with 2.
  for (const char* region : {"2.0:size=1", "0.3:size=1", "0.0:colour=1", "0.0:size=", "0.0", "0:size=1"})
    EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--region", region}, &out), 2) << region;
  // Missing or negative counts and non-numbers are refused the same way.
  for (const char* count : {"2:0", "0", "0:", ":1", "0:-1", "x:1"})
    EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH, "--region-count", count}, &out), 2) << count;
}

TEST(SimCommandLine, AnnouncesItsLinkWhileItRunsAndCleansUpOnEitherSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TSimProcess sim;
    // The link points at the device path the simulator printed, a /dev/pts terminal.
    EXPECT_EQ(fs::read_symlink(sim.Link()).string(), sim.Device());
    EXPECT_EQ(sim.Device().rfind("/dev/pts/", 0), 0u) << sim.Device();
    ::setenv("XDG_RUNTIME_DIR", sim.RuntimeDir().c_str(), 1);
    const auto ports = ListAnnouncedPorts();
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].path, sim.Link());
    // The listing gives the simulator's own pid and its link.
    EXPECT_EQ(ports[0].pid, sim.Pid());
    EXPECT_FALSE(ports[0].description.empty());

    // Either signal ends the simulator normally with code 0.
    EXPECT_EQ(sim.Stop(signal), 0);
    // On exit, both the link and the announcement are removed.
    EXPECT_FALSE(fs::is_symlink(sim.Link()));
    EXPECT_TRUE(ListAnnouncedPorts().empty());
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// CPU time of a process in clock ticks, from /proc.
long CpuTicks(pid_t pid) {
  const std::string stat = test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may contain spaces, so parsing starts after the last ')'; +2
  // skips ") ", and the first field read is field 3.
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    // Fields 14 and 15 are user and system time.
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
    // The resolver returns the link for any number, so number 1 works here.
    ASSERT_TRUE(port.Open(1));
    ASSERT_TRUE(port.GetMode());
    port.Close();
  }
  // Measured after the line was opened and closed, once the simulator is left waiting with nobody
  // on the line.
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
  // The default link path is taken by a symlink to /dev/null.
  fs::create_symlink("/dev/null", link);
  // The simulator exits with 1 and names the occupied path.
  EXPECT_EQ(test::RunProgram({ULVANE_SIM_PATH}, &out, {"XDG_RUNTIME_DIR=" + runtime.Path()}), 1);
  EXPECT_NE(out.find(link), std::string::npos) << out;
}

}  // namespace
}  // namespace ulvane

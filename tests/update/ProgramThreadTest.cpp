/*
 * Tests TProgramThread's firmware update pass against a bootloader scripted over a
 * pseudo-terminal, plus ReadUpdateFile's size rule and its error texts. TScriptedInterface reads
 * frames on its own thread, records each one, and replies with whatever its handler returns. The
 * fixture opens port 4 on the peer, and Run starts a pass that collects memo lines and page
 * progress, then waits for it to end. Each test then compares the memo lines, the result, the
 * progress and the recorded frames.
 */
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "ProgramThread.h"
#include "PtyPeer.h"
#include "UpdateFile.h"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// A bootloader played by the test: answers each frame through the handler,
// or stays silent when the handler gives nothing.
class TScriptedInterface {
 public:
  using THandler = std::function<std::optional<Bytes>(const test::TPeerFrame&)>;
  TScriptedInterface(test::TPtyPeer& peer, THandler handler) : peer_(peer), handler_(std::move(handler)) {
    // Waits at most 100 ms per frame, so a Stop is noticed within about that long. A frame is
    // recorded before the handler runs, so Received also lists frames that got no answer.
    thread_ = std::thread([this] {
      while (!stop_) {
        auto f = peer_.NextFrame(100ms);
        if (!f) continue;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back(*f);
        }
        // The handler runs on this thread, so test variables it captures, such as inBootloader or
        // pages, are changed here until Stop joins the thread.
        if (auto reply = handler_(*f)) peer_.Reply(f->sequence, *reply);
      }
    });
  }
  ~TScriptedInterface() { Stop(); }
  // Joins the reader thread; tests call this before inspecting Received so that no frame can
  // arrive afterwards.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<test::TPeerFrame> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  test::TPtyPeer& peer_;
  THandler handler_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<test::TPeerFrame> received_;
  std::thread thread_;
};

// Echoes the command with OK, followed by an encoded BootloaderInfo. Its area 0-0x3FFFF and page
// size 512 reappear in the memo lines.
Bytes BootloaderReply() {
  Bytes r{Cmd::EnterBootloader, St::OK};
  r.resize(2 + BootloaderInfo::kSize);
  BootloaderInfo{0x00000000, 0x0003FFFF, 512}.Encode(r.data() + 2);
  return r;
}

Bytes UpdateImage(int pages) {
  Bytes image(pages * kFirmwarePageSize);
  // The i / 2056 term makes the same offset differ from page to page, so a page sent out of place
  // fails the comparison.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 31 + i / 2056);
  return image;
}

class ProgramThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only port 4 resolves to the peer. Any other number gets an empty path, so the closed-port
    // test's attempts on port 0 cannot open.
    port.SetPortResolver([this](int n) { return n == 4 ? peer.Path() : std::string(); });
    ASSERT_TRUE(port.Open(4));
  }

  // Runs a whole pass and returns its memo lines.
  std::vector<std::string> Run(const Bytes& image) {
    TProgramThread thread(port, image.data(), static_cast<int32_t>(image.size()));
    thread.Pauses = {10ms, 1ms, 10ms};
    std::vector<std::string> lines;
    std::thread::id logThread;
    // The callbacks receive memo lines, a running count of pages done, and a signal marked
    // "(written)" in the lines once writing is done. The third records its thread, which is
    // checked to differ from the test's.
    thread.Start([&](const std::string& line) { lines.push_back(line); },
                 [&](int pages) { progress.push_back(pages); }, [&] { logThread = std::this_thread::get_id(); },
                 [&] { lines.push_back("(written)"); });
    thread.WaitFor();
    result = thread.Result();
    EXPECT_NE(logThread, std::this_thread::get_id());
    area = {thread.AppAreaStart, thread.AppAreaEnd};
    return lines;
  }

  test::TPtyPeer peer;
  TDevicePort port;
  std::vector<int> progress;
  std::pair<uint32_t, uint32_t> area;
  TUpdateResult result;
};

// The first EnterBootloader gets NotReady, so the pass closes the port, tries again and gets the
// bootloader reply. It then writes three pages, resets, reopens, and reads back identity 2.7,
// checked as 207. That makes nine frames: two EnterBootloader, three pages at indexes 2-4,
// ResetInterface at 5, then GetMode, GetName and GetVersion.
TEST_F(ProgramThreadTest, FromApplicationModeEveryPageInOrderThenReset) {
  bool inBootloader = false;
  TScriptedInterface iface(peer, [&](const test::TPeerFrame& f) -> std::optional<Bytes> {
    switch (f.payload[0]) {
      case Cmd::EnterBootloader:
        if (!inBootloader) {
          inBootloader = true;
          return Bytes{Cmd::EnterBootloader, St::NotReady};
        }
        return BootloaderReply();
      case Cmd::WriteFirmwarePage:
      case Cmd::ResetInterface: return Bytes{f.payload[0], St::OK};
      // Back from the reset in the new application.
      case Cmd::GetMode: return Bytes{f.payload[0], St::OK, kModeApplication};
      case Cmd::GetName: return Bytes{f.payload[0], St::OK, 'N', 0};
      case Cmd::GetVersion: return Bytes{f.payload[0], St::OK, 2, 7};
      default: return Bytes{f.payload[0], St::BadCommand};
    }
  });
  const Bytes image = UpdateImage(3);
  auto lines = Run(image);
  iface.Stop();

  const std::vector<std::string> expected = {
      "Entering bootloader 1", "Closing port", "Entering bootloader 2", "Opening port",
      "Application area [00000000-0003FFFF]", "Flash page size 512", "Programming page 0",
      "Programming page 1", "Programming page 2", "(written)", "Resetting device", "Closing port", "Opening port"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(result.end, TUpdateEnd::Running);
  EXPECT_EQ(result.pagesWritten, 3);
  EXPECT_EQ(result.identity.versionMajor * 100 + result.identity.versionMinor, 207);
  EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(area, std::make_pair(0u, 0x3FFFFu));
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.PortNumber(), 4);

  auto frames = iface.Received();
  ASSERT_EQ(frames.size(), 9u);
  for (int i = 0; i < 3; ++i) {
    const auto& p = frames[2 + i].payload;
    // 2057 bytes: one command byte followed by a 2056-byte page of the image.
    ASSERT_EQ(p.size(), 2057u);
    EXPECT_EQ(p[0], 0x22);
    EXPECT_TRUE(std::equal(p.begin() + 1, p.end(), image.begin() + i * kFirmwarePageSize)) << "page " << i;
  }
  EXPECT_EQ(frames[5].payload, Bytes{Cmd::ResetInterface});
}

// The second page gets BadCrc. The pass logs the status as "Failed (6)", progress shows only the
// first page, and no ResetInterface is ever sent.
TEST_F(ProgramThreadTest, RefusedPageStopsWithoutReset) {
  int pages = 0;
  TScriptedInterface iface(peer, [&](const test::TPeerFrame& f) -> std::optional<Bytes> {
    if (f.payload[0] == Cmd::EnterBootloader) return BootloaderReply();
    if (f.payload[0] == Cmd::WriteFirmwarePage) return Bytes{f.payload[0], ++pages == 2 ? St::BadCrc : St::OK};
    return Bytes{f.payload[0], St::OK};
  });
  auto lines = Run(UpdateImage(4));
  iface.Stop();
  const std::vector<std::string> expected = {"Entering bootloader 1", "Application area [00000000-0003FFFF]",
                                             "Flash page size 512", "Programming page 0", "Programming page 1",
                                             "Failed (6)"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(result.end, TUpdateEnd::PageFailed);
  EXPECT_EQ(progress, (std::vector<int>{1}));
  for (const auto& f : iface.Received()) EXPECT_NE(f.payload[0], Cmd::ResetInterface);
}

// Five EnterBootloader attempts, each timing out after 50 ms, then "Failed (255)": the status left
// when nobody answers.
TEST_F(ProgramThreadTest, SilentInterfaceFailsAfterFiveAttempts) {
  port.SetReplyTimeout(50ms);
  TScriptedInterface iface(peer, [](const test::TPeerFrame&) { return std::optional<Bytes>(); });
  auto lines = Run(UpdateImage(1));
  iface.Stop();
  const std::vector<std::string> expected = {"Entering bootloader 1", "Entering bootloader 2",
                                             "Entering bootloader 3", "Entering bootloader 4",
                                             "Entering bootloader 5", "Failed (255)"};
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(iface.Received().size(), 5u);
}

// With the port closed, each of the five attempts logs "Opening port", and port 0 cannot be
// resolved. No frame is sent, so the final line keeps the 255 from the GetMode just before, giving
// 5 × 2 + 1 = 11 lines.
TEST_F(ProgramThreadTest, ClosedPortTriesToOpenPortZeroAndKeepsTheLastStatus) {
  port.SetReplyTimeout(50ms);
  EXPECT_FALSE(port.GetMode());  // nobody answers: 255
  port.Close();
  auto lines = Run(UpdateImage(1));
  ASSERT_EQ(lines.size(), 11u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(lines[2 * k], "Entering bootloader " + std::to_string(k + 1));
    EXPECT_EQ(lines[2 * k + 1], "Opening port");
  }
  // No command could be sent: the status is the one left from before.
  EXPECT_EQ(lines[10], "Failed (255)");
  EXPECT_FALSE(port.IsOpen());
}

class UpdateFileTest : public ::testing::Test {
 protected:
  // Named after the process id, so separate test processes get separate folders.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("fwu-" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Write(size_t size) {
    auto p = dir / (std::to_string(size) + ".fwu");
    std::ofstream(p, std::ios::binary) << std::string(size, '\x5A');
    return p.string();
  }
};

TEST_F(UpdateFileTest, SizeRuleOnWhatIsRead) {
  // Valid sizes are nonzero multiples of 2056 up to 261112, which is 127 pages; 263168 (128 pages)
  // fails. ReadUpdateFile returns at most kUpdateFileBufferSize bytes, and the rule is applied to
  // what was read.
  const std::pair<size_t, bool> cases[] = {{0, false},      {2055, false},   {2056, true},   {2057, false},
                                           {4111, false},   {4112, true},    {261112, true}, {261113, false},
                                           {263168, false}, {300000, false}};
  for (auto [size, valid] : cases) {
    auto r = ReadUpdateFile(Write(size));
    EXPECT_TRUE(r.error.empty()) << size;
    EXPECT_EQ(r.data.size(), std::min(size, kUpdateFileBufferSize)) << size;
    EXPECT_EQ(UpdateFileSizeValid(r.data.size()), valid) << size;
  }
}

#ifdef _WIN32
// The system's own wording of an error code, as Windows gives it.
std::string SystemText(unsigned long err) {
  char text[256] = {};
  const unsigned long n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0,
                                           text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s;
}
#endif

// The error is the system's own text: ENOENT or EISDIR wording on POSIX, and on Windows the
// file-not-found or access-denied message. Opening a folder returns no data.
TEST_F(UpdateFileTest, MissingFileOrFolderGivesTheSystemsReason) {
#ifdef _WIN32
  const std::string missing = SystemText(ERROR_FILE_NOT_FOUND), folder = SystemText(ERROR_ACCESS_DENIED);
#else
  const std::string missing = "No such file or directory", folder = "Is a directory";
#endif
  EXPECT_EQ(ReadUpdateFile((dir / "none.fwu").string()).error, missing);
  auto r = ReadUpdateFile(dir.string());
  EXPECT_EQ(r.error, folder);
  EXPECT_TRUE(r.data.empty());
}

}  // namespace
}  // namespace ulvane

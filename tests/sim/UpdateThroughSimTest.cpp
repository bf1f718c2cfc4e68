// The application's firmware update pass against the simulated interface:
// the bootloader it meets is the simulator's, the file is one ulvane-fwu
// wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "DevicePort.h"
#include "InterfaceChecks.h"
#include "ProgramThread.h"
#include "SimProcess.h"
#include "UpdateFile.h"

namespace ulvane {
namespace {

using namespace std::chrono_literals;

class UpdateThroughSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port.SetPortResolver([this](int n) { return n == 2 ? sim.Link() : std::string(); });
    port.SetReplyTimeout(3s);
    ASSERT_TRUE(port.Open(2));
  }

  std::vector<std::string> Update(const std::vector<std::string>& fwuOptions) {
    const std::string file = dir.Path() + "/update.fwu";
    std::vector<std::string> argv{ULVANE_FWU_PATH};
    argv.insert(argv.end(), fwuOptions.begin(), fwuOptions.end());
    argv.push_back(file);
    EXPECT_EQ(test::RunProgram(argv), 0);
    const TUpdateFileRead read = ReadUpdateFile(file);
    EXPECT_TRUE(UpdateFileSizeValid(read.data.size()));
    TProgramThread thread(port, read.data.data(), int32_t(read.data.size()));
    // The interface restarts on a fresh line after EnterBootloader and after
    // ResetInterface: the pauses around those are the application's own.
    thread.Pauses.beforePage = 1ms;
    std::vector<std::string> lines;
    thread.Start([&](const std::string& line) { lines.push_back(line); }, [](int) {}, [] {},
                 [&] { lines.push_back("(written)"); });
    thread.WaitFor();
    result = thread.Result();
    return lines;
  }

  test::TTempDir dir;
  test::TSimProcess sim{{"--firmware", "1.4"}};
  TDevicePort port;
  TUpdateResult result;
};

TEST_F(UpdateThroughSimTest, RunsTheWholePassAndTheNewVersionAnswers) {
  ASSERT_TRUE(port.GetVersion());
  ASSERT_EQ(port.VersionMajor() * 100 + port.VersionMinor(), 104);
  const auto lines = Update({"--version", "2.3", "--pages", "3"});
  const std::vector<std::string> expected{
      "Entering bootloader 1", "Closing port", "Entering bootloader 2", "Opening port",
      "Application area [08004000-0803FFFF]", "Flash page size 2048", "Programming page 0", "Programming page 1",
      "Programming page 2", "(written)", "Resetting device", "Closing port", "Opening port"};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(result.end, TUpdateEnd::Running);
  EXPECT_EQ(result.identity.versionMajor * 100 + result.identity.versionMinor, 203);
  ASSERT_TRUE(port.IsOpen());
  EXPECT_TRUE(test::RunsApplication(port, 2, 3));
}

TEST_F(UpdateThroughSimTest, StopsAtTheFirstPageTheBootloaderRefuses) {
  const auto lines = Update({"--version", "2.3", "--pages", "4", "--break", "crc", "--at", "1"});
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "Programming page 0");
  EXPECT_EQ(lines[lines.size() - 2], "Programming page 1");
  EXPECT_EQ(lines.back(), "Failed (6)");
  // Left in the bootloader, as the application will find it.
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeBootloader);
}

// The interface hangs up in the middle of the pages, as when its cable is
// pulled: the pass ends with a failure instead of waiting for ever, never
// resets the device, and the port works again once it is reopened, on the
// bootloader.
TEST(UpdateThroughSimHangUp, APassCutShortEndsFailedAndTheReopenedPortAnswers) {
  test::TTempDir dir;
  // Commands 1 and 2 enter the bootloader, 3 and 4 write pages 0 and 1.
  test::TSimProcess sim({"--disconnect-after", "4"});
  ASSERT_TRUE(sim.Running());
  TDevicePort port;
  port.SetPortResolver([&](int n) { return n == 2 ? sim.Link() : std::string(); });
  port.SetReplyTimeout(1s);
  ASSERT_TRUE(port.Open(2));

  const std::string file = dir.Path() + "/update.fwu";
  ASSERT_EQ(test::RunProgram({ULVANE_FWU_PATH, "--version", "2.0", "--pages", "6", file}), 0);
  const TUpdateFileRead read = ReadUpdateFile(file);
  TProgramThread thread(port, read.data.data(), int32_t(read.data.size()));
  thread.Pauses.beforePage = 1ms;
  std::vector<std::string> lines;
  thread.Start([&](const std::string& line) { lines.push_back(line); }, [](int) {}, [] {});
  thread.WaitFor();

  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Failed (", 0), 0u) << lines.back();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Resetting device"), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Programming page 1"), lines.end());
  EXPECT_EQ(thread.Result().end, TUpdateEnd::PageFailed);

  // The simulator comes back on the same link and answers.
  bool answered = false;
  for (int attempt = 0; attempt < 30 && !answered; ++attempt) {
    port.Close();
    answered = port.Open(2) && port.GetMode();
    if (!answered) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(answered);
  // Half an image starts nothing: the interface is in its bootloader.
  EXPECT_EQ(port.Mode(), kModeBootloader);
}

}  // namespace
}  // namespace ulvane

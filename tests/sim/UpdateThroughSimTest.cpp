// The application's firmware update pass against the simulated interface:
// the bootloader it meets is the simulator's, the file is one ulvane-fwu
// wrote.
#include <gtest/gtest.h>

#include "DevicePort.h"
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
    thread.Pauses = {20ms, 1ms, 20ms};
    std::vector<std::string> lines;
    thread.Start([&](const std::string& line) { lines.push_back(line); }, [](int) {}, [] {});
    thread.WaitFor();
    return lines;
  }

  test::TTempDir dir;
  test::TSimProcess sim{{"--firmware", "1.4"}};
  TDevicePort port;
};

TEST_F(UpdateThroughSimTest, RunsTheWholePassAndTheNewVersionAnswers) {
  ASSERT_TRUE(port.GetVersion());
  ASSERT_EQ(port.VersionMajor() * 100 + port.VersionMinor(), 104);
  const auto lines = Update({"--version", "2.3", "--pages", "3"});
  const std::vector<std::string> expected{
      "Entering bootloader 1", "Closing port", "Entering bootloader 2", "Opening port",
      "Application area [08004000-0803FFFF]", "Flash page size 2048", "Programming page 0", "Programming page 1",
      "Programming page 2", "Done", "Resetting device", "Closing port", "Opening port"};
  EXPECT_EQ(lines, expected);
  ASSERT_TRUE(port.IsOpen());
  ASSERT_TRUE(port.GetMode());
  EXPECT_EQ(port.Mode(), kModeApplication);
  ASSERT_TRUE(port.GetVersion());
  EXPECT_EQ(port.VersionMajor(), 2);
  EXPECT_EQ(port.VersionMinor(), 3);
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

}  // namespace
}  // namespace ulvane

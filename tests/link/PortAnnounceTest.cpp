/*
 * Checks the port announcement round trip. AnnouncePort registers a device path and a description
 * under XDG_RUNTIME_DIR, and ListAnnouncedPorts reports that entry with the announcer's pid.
 * WithdrawPort removes the entry again. An entry whose process has exited, or whose device path
 * does not exist, is left out of the listing.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PortAnnounce.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;

class PortAnnounceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid in the folder name keeps concurrent runs of this test binary from sharing one
    // folder.
    dir = fs::temp_directory_path() / ("announce-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    device = dir / "ttyFAKE";
    // An empty regular file is enough for the device path to exist when the listing checks it.
    std::ofstream(device) << "";
  }
  void TearDown() override {
    ::unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir);
  }
  fs::path dir, device;
};

TEST_F(PortAnnounceTest, ListedWhileAnnouncedAndGoneAfterwards) {
  std::string file = AnnouncePort(device, "Ulvane simulated interface");
  ASSERT_FALSE(file.empty());
  auto ports = ListAnnouncedPorts();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].path, device.string());
  EXPECT_EQ(ports[0].description, "Ulvane simulated interface");
  EXPECT_EQ(ports[0].pid, ::getpid());

  WithdrawPort(file);
  EXPECT_TRUE(ListAnnouncedPorts().empty());
}

TEST_F(PortAnnounceTest, DeadAnnouncerOrMissingDeviceIsNotListed) {
  // The child announces and leaves through _exit without withdrawing, so the entry is kept out
  // only because its pid is dead. The test also expects the child's <pid>.port file to be gone
  // once the listing has run.
  pid_t child = ::fork();
  if (child == 0) {
    AnnouncePort(device, "dies");
    ::_exit(0);
  }
  ::waitpid(child, nullptr, 0);
  EXPECT_TRUE(ListAnnouncedPorts().empty());
  EXPECT_FALSE(fs::exists(dir / "ulvane" / (std::to_string(child) + ".port")));

  // A live announcer whose device path does not exist is skipped as well, and its file is still
  // withdrawn afterwards.
  std::string file = AnnouncePort((dir / "no-such-tty").string(), "missing");
  EXPECT_TRUE(ListAnnouncedPorts().empty());
  WithdrawPort(file);
}

}  // namespace
}  // namespace ulvane

#include <gtest/gtest.h>

#include <string>

#include "PortName.h"

namespace ulvane {
namespace {

TEST(PortName, SetupApiPortNameGivesTheComNumber) {
  const struct {
    std::string name;
    int number;
  } cases[] = {
      {"COM1", 1},
      {"COM7", 7},
      {"COM256", 256},
      {"COM007", 7},
      {"COM0", 0},    // not a port
      {"COMX", 0},    // not a number
      {"COM", 0},
      {"COM7a", 0},
      {"COM-7", 0},
      {"COM 7", 0},
      {"com7", 0},    // as the system writes it, upper case
      {"LPT1", 0},
      {"", 0},
      {"COM" + std::string(64, '0') + "5", 0},  // the 5 is past the 64 characters read
      {"COM" + std::string(63, '0') + "5", 5},
      {"COM99999999999", 0},                   // beyond an int
  };
  for (const auto& c : cases) EXPECT_EQ(ComNumberOf(c.name), c.number) << c.name;
}

TEST(PortName, AUserMayNameThePortAsWindowsDoes) {
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"COM7", 7}, {"com7", 7}, {"\\\\.\\COM12", 12}, {"\\\\.\\com3", 3},
      {"\\\\.\\COM0", 0}, {"\\\\?\\COM3", 0}, {"/dev/ttyS0", 0}, {"COM3x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ComNumberOfDevice(c.name), c.number) << c.name;
  EXPECT_EQ(ComDevicePath(7), "\\\\.\\COM7");
  EXPECT_EQ(ComDevicePath(0), "");
}

}  // namespace
}  // namespace ulvane

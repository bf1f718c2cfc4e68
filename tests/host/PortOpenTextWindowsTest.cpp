/*
 * Checks PortOpenFailureText on Windows. A missing port, given as file-not-found or
 * path-not-found, gets one fixed text. A port that is denied or shared gets another. An empty path
 * still asks the user to choose a port. Any other error code must be rendered in the system's own
 * words.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "PortOpenText.h"

namespace ulvane {
namespace {

TEST(PortOpenText, NamesTheWindowsReason) {
  const struct {
    int err;
    std::string text;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, "Can't open COM7: no such port (COM7 is not present: check the Device Manager)"},
      {ERROR_PATH_NOT_FOUND, "Can't open COM7: no such port (COM7 is not present: check the Device Manager)"},
      {ERROR_ACCESS_DENIED,
       "Can't open COM7: the port is used by another program; close the program that uses it and try again"},
      {ERROR_SHARING_VIOLATION,
       "Can't open COM7: the port is used by another program; close the program that uses it and try again"},
  };
  // The same device path is passed with each error code, so only the code decides which of the two
  // fixed texts is returned.
  for (const auto& c : cases) EXPECT_EQ(PortOpenFailureText(7, "\\\\.\\COM7", c.err), c.text) << c.err;
  EXPECT_EQ(PortOpenFailureText(3, "", ERROR_FILE_NOT_FOUND),
            "No device is assigned to COM3; choose the port with Options > Port...");
}

TEST(PortOpenText, AnyOtherCodeInTheSystemsWords) {
  const std::string text = PortOpenFailureText(7, "\\\\.\\COM7", ERROR_GEN_FAILURE);
  // The reason must follow the exact prefix. That prefix, "Can't open COM7: ", is 17 characters
  // long, so substr(17) leaves the system's reason alone.
  ASSERT_EQ(text.rfind("Can't open COM7: ", 0), 0u) << text;
  const std::string reason = text.substr(17);
  EXPECT_FALSE(reason.empty());
  // An "Error " prefix would mean no system message was found for the code.
  EXPECT_EQ(reason.find("Error "), std::string::npos) << "no system text: " << reason;
  // The system's message must reach the user on one line, with no line breaks and no trailing
  // period.
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
  EXPECT_NE(reason.back(), '.') << reason;
}

}  // namespace
}  // namespace ulvane

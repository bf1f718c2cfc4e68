/*
 * Checks three texts ulvane shows a person: the time column that starts each log line, the full
 * stop the error box adds to a message, and the message for a serial port that will not open,
 * which for a permission error names the group owning the device node.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "LogText.h"
#include "PortOpenText.h"

namespace ulvane {
namespace {

TEST(LogText, TimeColumnHasTwoDigitsAndASpaceEachSide) {
  // Each part is padded to two digits, so 9, 5 and 3 give " 09:05:03 "; the space on each side
  // keeps the column ten characters wide, and midnight stays "00:00:00".
  EXPECT_EQ(LogTimeText(9, 5, 3), " 09:05:03 ");
  EXPECT_EQ(LogTimeText(23, 59, 59), " 23:59:59 ");
  EXPECT_EQ(LogTimeText(0, 0, 0), " 00:00:00 ");
}

TEST(LogText, ErrorBoxAddsOneFullStopAfterLettersAndDigits) {
  // Going by the cases, a closing '?' or '~' gets a full stop as a letter or digit does, while a
  // closing '.', ')' or '-' gets none, so the message never ends in two stops.
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},           {"Disk full", "Disk full."}, {"code 7", "code 7."},
      {"Done.", "Done."}, {"What?", "What?."},         {"(none)", "(none)"},
      {"a-", "a-"},       {"tilde~", "tilde~."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ErrorBoxText(in), out) << '"' << in << '"';
}

TEST(PortOpenText, SaysWhyAndHowToFixIt) {
  // With no path known for COM3 the text names the port number and the menu to assign it, instead
  // of an errno message about a path.
  EXPECT_EQ(PortOpenFailureText(3, "", ENOENT),
            "No device is assigned to COM3; choose the port with Options > Port...");
  const std::string missing = PortOpenFailureText(2, "/dev/ttyUSB9", ENOENT);
  EXPECT_EQ(missing, "Can't open /dev/ttyUSB9 (COM2): No such file or directory");

  // A permission error names the group that owns the device node.
  char path[] = "/tmp/ulvane-port-XXXXXX";
  // mkstemp fills in the XXXXXX and creates the file, so there is a real node whose owning group
  // the system can report.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st{};
  ASSERT_EQ(::stat(path, &st), 0);
  // The expected name is looked up from the node's own st_gid, the same source the message is
  // expected to use, so the test holds whatever group the temporary folder gives new files.
  const struct group* g = ::getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  // Built before the unlink below, while the path still exists to be examined; the message is then
  // searched for its parts rather than compared whole.
  const std::string denied = PortOpenFailureText(5, path, EACCES);
  ::unlink(path);
  EXPECT_NE(denied.find("(COM5): Permission denied"), std::string::npos) << denied;
  EXPECT_NE(denied.find("group \"" + std::string(g->gr_name) + "\""), std::string::npos) << denied;
  // Besides the owner's group the text is expected to mention dialout, whatever group the
  // temporary file happens to have.
  EXPECT_NE(denied.find("dialout"), std::string::npos) << denied;
}

}  // namespace
}  // namespace ulvane

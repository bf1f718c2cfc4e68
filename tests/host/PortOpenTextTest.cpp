/*
 * Checks PortOpenFailureText on POSIX. It must say no device is assigned when the path is empty.
 * It must quote the system's text for a missing node. For a permission error it must name the
 * group that owns the node and mention dialout.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "PortOpenText.h"

namespace ulvane {
namespace {

TEST(PortOpenText, SaysWhyAndHowToFixIt) {
  // An empty device path means port 3 has nothing assigned, so the text points to the Options >
  // Port dialog instead of an errno message.
  EXPECT_EQ(PortOpenFailureText(3, "", ENOENT),
            "No device is assigned to COM3; choose the port with Options > Port...");
  const std::string missing = PortOpenFailureText(2, "/dev/ttyUSB9", ENOENT);
  EXPECT_EQ(missing, "Can't open /dev/ttyUSB9 (COM2): No such file or directory");

  // A permission error names the group that owns the device node.
  char path[] = "/tmp/ulvane-port-XXXXXX";
  // mkstemp makes a real node, so stat and getgrgid give the group the message must name; the file
  // is unlinked once the text has been built.
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st{};
  ASSERT_EQ(::stat(path, &st), 0);
  const struct group* g = ::getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  const std::string denied = PortOpenFailureText(5, path, EACCES);
  ::unlink(path);
  EXPECT_NE(denied.find("(COM5): Permission denied"), std::string::npos) << denied;
  EXPECT_NE(denied.find("group \"" + std::string(g->gr_name) + "\""), std::string::npos) << denied;
  EXPECT_NE(denied.find("dialout"), std::string::npos) << denied;
}

}  // namespace
}  // namespace ulvane

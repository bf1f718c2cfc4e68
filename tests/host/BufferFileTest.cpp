/*
 * Checks that OpenBufferFile refuses a directory and a missing file with the system's own wording
 * as the reason, and leaves the QFile closed.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <utility>

#include "BufferFile.h"

namespace ulvane::test {
namespace {

TEST(BufferFile, ADirectoryOrAMissingFileIsRefusedWithTheSystemsReason) {
  QTemporaryDir dir;
  // The directory exists but nothing inside it is ever created, so the second path is missing.
  const std::pair<QString, QString> cases[] = {
      {dir.path(), "Is a directory"},
      {dir.filePath("missing.bin"), "No such file or directory"},
  };
  for (const auto& [path, reason] : cases) {
    QFile file;
    QString why;
    EXPECT_FALSE(OpenBufferFile(file, path, why)) << path.toStdString();
    EXPECT_EQ(why, reason);
    EXPECT_FALSE(file.isOpen());
  }
}

}  // namespace
}  // namespace ulvane::test

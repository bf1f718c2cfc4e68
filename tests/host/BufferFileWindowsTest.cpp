/*
 * Checks OpenBufferFile on Windows. A directory and two spellings of the NUL device are refused
 * with a fixed reason and leave the QFile closed. A missing file needs only some reason. A file
 * whose name is not plain ASCII opens, and ReadIntoBuffer then returns its whole contents.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include "BufferFile.h"

namespace ulvane::test {
namespace {

TEST(BufferFile, OnlyAFileOnDiskIsOpened) {
  QTemporaryDir dir;
  const struct {
    QString path;
    QString reason;
  } cases[] = {
      {dir.path(), "Is a directory"},
      // A device would hold the window in its first read.
      {"NUL", "Not a regular file"},
      {"\\\\.\\NUL", "Not a regular file"},
  };
  for (const auto& c : cases) {
    QFile file;
    QString why;
    EXPECT_FALSE(OpenBufferFile(file, c.path, why)) << c.path.toStdString();
    EXPECT_EQ(why, c.reason);
    EXPECT_FALSE(file.isOpen());
  }
  // The wording for a missing file comes from the system, so only a non-empty reason is required.
  QFile file;
  QString why;
  EXPECT_FALSE(OpenBufferFile(file, dir.filePath("missing.bin"), why));
  EXPECT_FALSE(why.isEmpty());
}

TEST(BufferFile, AFileWithAWideNameIsReadWhole) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QString::fromUtf8("Bild \xc3\xbc \xe2\x82\xac.bin"));
  // The 3000 bytes are written and the QFile is closed at the end of the inner block, before the
  // same path is opened again for reading.
  const QByteArray bytes(3000, '\x5a');
  {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  QFile file;
  QString why;
  ASSERT_TRUE(OpenBufferFile(file, path, why)) << why.toStdString();
  TDataBuffer buffer;
  // The buffer holds 4096 bytes, more than the 3000 on disk, so the read's count is the file's
  // length and not the buffer's size.
  ASSERT_TRUE(buffer.Allocate(4096));
  EXPECT_EQ(ReadIntoBuffer(file, buffer, why), 3000);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(buffer.Data()), 3000), bytes);
}

}  // namespace
}  // namespace ulvane::test

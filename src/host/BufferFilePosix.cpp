/*
 * Opens an image with O_NONBLOCK so that a FIFO or terminal cannot block, and refuses directories.
 * The descriptor is then handed to QFile, which closes it.
 */
#include "BufferFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ulvane {

bool OpenBufferFile(QFile& file, const QString& path, QString& reason) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
  if (err == 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
  if (fd >= 0) ::close(fd);
  // A failed QFile::open leaves err at 0, and this is reported as EIO.
  reason = QString::fromLocal8Bit(std::strerror(err ? err : EIO));
  return false;
}

}  // namespace ulvane

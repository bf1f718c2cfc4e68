#include "BufferFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

namespace ulvane {

bool OpenBufferFile(QFile& file, const QString& path, QString& reason) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int err = fd < 0 ? errno : 0;
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) err = EISDIR;
  if (err == 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
  if (fd >= 0) ::close(fd);
  reason = QString::fromLocal8Bit(std::strerror(err ? err : EIO));
  return false;
}

qint64 ReadIntoBuffer(QIODevice& file, TDataBuffer& buffer, QString& reason) {
  // Staged, so that a file failing half-way leaves no half-loaded image.
  std::vector<char> staged;
  constexpr qint64 kPiece = 1 << 20;
  const qint64 size = qint64(buffer.Size());
  qint64 n = 0;
  while (n < size) {
    staged.resize(size_t(std::min(size, n + kPiece)));
    const qint64 got = file.read(staged.data() + n, qint64(staged.size()) - n);
    if (got < 0) {
      reason = file.errorString();
      return -1;
    }
    if (got == 0) break;
    n += got;
  }
  if (n > 0) std::memcpy(buffer.Data(), staged.data(), size_t(n));
  return n;
}

}  // namespace ulvane

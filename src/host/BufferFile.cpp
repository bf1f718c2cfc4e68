/*
 * Fills a data buffer from a raw image in 1 MiB pieces through a staging vector. The buffer is
 * copied into only after every read has succeeded.
 */
#include "BufferFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace ulvane {

qint64 ReadIntoBuffer(QIODevice& file, TDataBuffer& buffer, QString& reason) {
  // Staged, so that a file failing half-way leaves no half-loaded image.
  std::vector<char> staged;
  constexpr qint64 kPiece = 1 << 20;
  const qint64 size = qint64(buffer.Size());
  qint64 n = 0;
  while (n < size) {
    staged.resize(size_t(std::min(size, n + kPiece)));
    // Each pass grows staged by at most kPiece and reads into the new tail.
    const qint64 got = file.read(staged.data() + n, qint64(staged.size()) - n);
    if (got < 0) {
      reason = file.errorString();
      return -1;
    }
    // End of file stops early. A zero-sized buffer reads nothing and returns 0.
    if (got == 0) break;
    n += got;
  }
  if (n > 0) std::memcpy(buffer.Data(), staged.data(), size_t(n));
  return n;
}

}  // namespace ulvane

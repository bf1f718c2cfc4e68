/*
 * Fills the buffer from the device, looping because one read may return fewer bytes than asked.
 */
#include "BufferFile.h"

namespace ulvane {

qint64 ReadIntoBuffer(QIODevice& file, TDataBuffer& buffer) {
  auto* data = reinterpret_cast<char*>(buffer.Data());
  const qint64 size = qint64(buffer.Size());
  qint64 n = 0;
  while (n < size) {
    const qint64 got = file.read(data + n, size - n);
    if (got <= 0) break;
    n += got;
  }
  return n;
}

}  // namespace ulvane

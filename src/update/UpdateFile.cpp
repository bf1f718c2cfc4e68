/*
 * Reads an update file with plain blocking reads that retry after interruptions, and returns
 * either the bytes read or, on any failure, the system's reason and no data.
 */
#include "UpdateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ulvane {

TUpdateFileRead ReadUpdateFile(const std::string& path) {
  TUpdateFileRead r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = std::strerror(errno);
    return r;
  }
  // A file longer than the buffer comes back as exactly 0x40000 bytes, and that is no whole count
  // of 2056-byte records (127 records make 261112), so it fails UpdateFileSizeValid.
  r.data.resize(kUpdateFileBufferSize);
  size_t n = 0;
  while (n < r.data.size()) {
    ssize_t got = ::read(fd, r.data.data() + n, r.data.size() - n);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      r.error = std::strerror(errno);
      break;
    }
    n += static_cast<size_t>(got);
  }
  ::close(fd);
  r.data.resize(r.error.empty() ? n : 0);
  return r;
}

}  // namespace ulvane

#include "UpdateFile.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace ulvane {

TUpdateFileRead ReadUpdateFile(const std::string& path) {
  TUpdateFileRead r;
  // Opened without blocking: a named pipe with no writer would hold open()
  // forever. No terminal becomes ours by being chosen.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    r.error = std::strerror(errno);
    return r;
  }
  r.data.resize(kUpdateFileBufferSize);
  size_t n = 0;
  // A pipe fed by a program gets a short while to deliver and to end; a
  // terminal or a writer that stays silent is given up on then, instead of
  // holding the window.
  const auto deadline = std::chrono::steady_clock::now() + kUpdateSourceWait;
  while (n < r.data.size()) {
    const ssize_t got = ::read(fd, r.data.data() + n, r.data.size() - n);
    if (got > 0) {
      n += static_cast<size_t>(got);
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      r.error = std::strerror(errno);
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) {
      r.error = std::strerror(EAGAIN);
      break;
    }
  }
  ::close(fd);
  r.data.resize(r.error.empty() ? n : 0);
  return r;
}

}  // namespace ulvane

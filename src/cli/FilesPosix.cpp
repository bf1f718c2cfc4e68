#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

#include "ExitCodes.h"
#include "Files.h"
#include "Interrupt.h"
#include "Protocol.h"

namespace ulvane::cli {

namespace fs = std::filesystem;

void RemoveFileNow(const char* path) noexcept { ::unlink(path); }

int ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& data, std::string& reason) {
  data.clear();
  // Blocking, like cat: a pipe's writer may take its time. A signal ends
  // the wait, as no handler asks for restarted calls.
  int fd;
  while ((fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR)
    if (Interrupted()) return kExitInterrupted;
  if (fd < 0) {
    reason = std::strerror(errno);
    return kExitFile;
  }
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    reason = std::strerror(errno);
    return kExitFile;
  }
  if (S_ISDIR(st.st_mode)) {
    reason = std::strerror(EISDIR);
    return kExitFile;
  }
  TWholeRead whole(limit, data, reason);
  if (S_ISREG(st.st_mode)) {
    if (int code = whole.Expect(uint64_t(st.st_size))) return code;
  }
  std::vector<uint8_t> piece(size_t(1) << 16);
  while (true) {
    const ssize_t got = ::read(fd, piece.data(), piece.size());
    if (got < 0) {
      if (errno == EINTR) {
        if (Interrupted()) return kExitInterrupted;
        continue;
      }
      reason = std::strerror(errno);
      return kExitFile;
    }
    if (got == 0) break;
    if (int code = whole.Add(piece.data(), size_t(got))) return code;
  }
  return kExitOk;
}

// Read while the program starts, before any thread: umask can only be read
// by setting it, which would change it for every thread for that moment.
const mode_t kUmask = [] {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}();

namespace {

// Where a result written to path lands: a symbolic link gives its target
// the data and stays. Empty with the reason when there is nowhere fit.
std::string OutputTarget(std::string path, int& error) {
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT) return path;  // a new file; its folder shows itself when the file is made
      error = errno;
      return {};
    }
    if (S_ISLNK(st.st_mode)) {
      if (hops == 40) {
        error = ELOOP;
        return {};
      }
      std::error_code ec;
      const fs::path to = fs::read_symlink(path, ec);
      if (ec) {
        error = ec.value();
        return {};
      }
      path = (to.is_absolute() ? to : fs::path(path).parent_path() / to).string();
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      error = EISDIR;
      return {};
    }
    // Renaming over a device node, a FIFO or a socket would replace it with
    // a plain file: nobody asking for one of those wants that.
    if (!S_ISREG(st.st_mode)) {
      error = -1;
      return {};
    }
    return path;
  }
}

}  // namespace


TOutputFile::TOutputFile(std::string path) : path_(std::move(path)) {
  target_ = OutputTarget(path_, error_);
  if (target_.empty()) return;
  const fs::path p(target_);
  const fs::path folder = p.has_parent_path() ? p.parent_path() : fs::path(".");
  std::string templ = (folder / ("." + p.filename().string() + ".XXXXXX")).string();
  fd_ = ::mkostemp(templ.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  // mkostemp makes the file for its owner only; a result file is for
  // everyone the umask allows, like any other file.
  ::fchmod(fd_, 0644 & ~kUmask);
  temporary_ = templ;
  slot_ = RegisterTemporary(temporary_);
}

TOutputFile::~TOutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  ForgetTemporary(slot_);
}

bool TOutputFile::Ready(std::string& reason) const {
  if (fd_ >= 0) return true;
  reason = error_ < 0 ? "it exists and is not a regular file" : std::strerror(error_);
  return false;
}

bool TOutputFile::Commit(const uint8_t* data, size_t size, std::string& reason) {
  if (!Ready(reason)) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      reason = std::strerror(errno);
      return false;
    }
    done += size_t(n);
  }
  // On disk before it takes the name: a power cut must not leave a short
  // file where a whole one is expected.
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    fd_ = -1;
    reason = std::strerror(errno);
    return false;
  }
  fd_ = -1;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  temporary_.clear();
  ForgetTemporary(std::exchange(slot_, -1));
  return true;
}

bool AppendRecord(const std::string& path, const std::string& text, std::string& reason) {
  int fd;
  while ((fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) < 0 && errno == EINTR) {
  }
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  struct TCloser {
    int fd;
    ~TCloser() { ::close(fd); }
  } closer{fd};
  if (text.empty()) return true;
  // One write: O_APPEND puts it at the end whole, whoever else appends. A
  // remainder written later could land after another writer's line.
  ssize_t n;
  while ((n = ::write(fd, text.data(), text.size())) < 0 && errno == EINTR) {
  }
  if (n < 0) {
    reason = std::strerror(errno);
    return false;
  }
  if (size_t(n) != text.size()) {
    reason = Format("only %zd of %zu bytes went in", n, text.size());
    return false;
  }
  // A device such as /dev/null cannot be synced, and has nothing to lose.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::fsync(fd) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace ulvane::cli

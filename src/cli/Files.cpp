/*
 * Holds the file helpers both platforms share: the limit and memory checks behind ReadWholeFile, a
 * fixed table of live temporary paths a signal handler can walk, and naming, hashing, time and
 * host helpers. RemoveTemporaryFiles unlinks only slots in state 2, so a half-copied path is never
 * used.
 */
#include "Files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QString>
#include <QSysInfo>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <new>

#include "ExitCodes.h"
#include "Protocol.h"

namespace ulvane::cli {

namespace fs = std::filesystem;

namespace {

// The paths of live temporary files, where a signal handler can read them:
// fixed slots, each claimed, filled and only then marked live.
struct TTemporarySlot {
  // 0 to 1 goes by compare-exchange, so two threads never claim one slot; 2 is stored only after
  // the path is copied.
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live
  char path[4096];  // UTF-8
};
constexpr int kTemporarySlots = 64;
TTemporarySlot temporarySlots[kTemporarySlots];
// A signal handler may only rely on lock-free atomics.
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

int TWholeRead::Fail(std::string reason) {
  // Emptied so that a failed read never hands back part of a file.
  data_ = {};
  reason_ = std::move(reason);
  return kExitFile;
}

int TWholeRead::TooLarge() {
  return Fail(Format("it holds more than the %llu bytes any region could take", (unsigned long long)limit_));
}

int TWholeRead::Expect(uint64_t size) {
  if (size > limit_) return TooLarge();
  try {
    data_.reserve(size_t(size));
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory to hold it");
  }
  return kExitOk;
}

int TWholeRead::Add(const uint8_t* piece, size_t size) {
  // With a limit of 100 and 96 bytes held, a piece of 8 is refused and nothing is added.
  if (data_.size() + size > limit_) return TooLarge();
  try {
    data_.insert(data_.end(), piece, piece + size);
  } catch (const std::bad_alloc&) {
    return Fail("not enough memory to hold it");
  }
  return kExitOk;
}

int RegisterTemporary(const std::string& path) {
  // The path and its closing zero must fit: a 4096-byte path gets -1.
  if (path.size() >= sizeof temporarySlots[0].path) return -1;
  for (int i = 0; i < kTemporarySlots; ++i) {
    int free = 0;
    if (!temporarySlots[i].state.compare_exchange_strong(free, 1)) continue;
    std::memcpy(temporarySlots[i].path, path.c_str(), path.size() + 1);
    temporarySlots[i].state.store(2);
    return i;
  }
  return -1;
}

void ForgetTemporary(int slot) {
  // -1, from a full table or after Commit, is ignored.
  if (slot >= 0) temporarySlots[slot].state.store(0);
}

void RemoveTemporaryFiles() noexcept {
  for (auto& slot : temporarySlots)
    if (slot.state.load() == 2) {
      RemoveFileNow(slot.path);
    }
}

std::string PortFileName(const std::string& path, const std::string& port) {
  const fs::path p(path);
  fs::path name = p.stem();
  std::string tag;
  // Anything but letters, digits, '-' and '_' becomes '_': /dev/ttyUSB0 gives _dev_ttyUSB0.
  for (const char c : port) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    tag += keep ? c : '_';
  }
  name += "." + tag + p.extension().string();
  return (p.parent_path() / name).string();
}

std::string Slug(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const char c = ch >= 'A' && ch <= 'Z' ? char(ch - 'A' + 'a') : ch;
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.';
    if (keep) out += c;
    else if (!out.empty() && out.back() != '-') out += '-';
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "port" : out;
}

bool FolderHoldsFiles(const std::string& path) {
  std::error_code ec;
  // A path that is not a folder counts when it exists at all; errors count as empty.
  if (!fs::is_directory(path, ec)) return fs::exists(path, ec);
  return fs::directory_iterator(path, ec) != fs::directory_iterator();
}

std::string Sha256Hex(const uint8_t* data, size_t size) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
  return hash.result().toHex().toStdString();
}

std::string UtcNow() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

std::string HostName() { return QSysInfo::machineHostName().toStdString(); }

}  // namespace ulvane::cli

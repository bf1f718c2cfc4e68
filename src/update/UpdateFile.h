// Interface firmware update files: a plain run of 2056-byte page records that
// only the interface's bootloader understands.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulvane {

constexpr size_t kUpdateFileBufferSize = 0x40000;
// The longest a source that is not a plain file (a pipe, a terminal) may
// keep the reader waiting for its bytes and its end, all waits together.
constexpr std::chrono::milliseconds kUpdateSourceWait{1000};

// Whole records, at least one; more than fit in the buffer never pass, so no
// part of an over-long file is ever programmed.
constexpr bool UpdateFileSizeValid(size_t n) {
  return n >= 2056 && n % 2056 == 0 && n <= kUpdateFileBufferSize;
}

struct TUpdateFileRead {
  std::vector<uint8_t> data;  // up to kUpdateFileBufferSize bytes
  std::string error;          // the system's reason when the file could not be read
};

// Reads at most kUpdateFileBufferSize bytes of the file, never blocking for
// longer than kUpdateSourceWait in all.
TUpdateFileRead ReadUpdateFile(const std::string& path);

}  // namespace ulvane

// Interface update files of any content and length, read from a real file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Firmware.h"
#include "Protocol.h"
#include "UpdateFile.h"

using namespace ulvane;

static void Check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char t[] = "/tmp/ulvane-fuzz-fwu-XXXXXX";
    const int fd = mkstemp(t);
    Check(fd >= 0);
    close(fd);
    return std::string(t);
  }();
  // Small inputs stand for files of their size; one byte more than the
  // buffer stands for any longer file.
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr);
  Check(std::fwrite(data, 1, size, f) == size);
  std::fclose(f);

  const TUpdateFileRead r = ReadUpdateFile(path);
  Check(r.error.empty());
  const size_t expect = size < kUpdateFileBufferSize ? size : kUpdateFileBufferSize;
  Check(r.data.size() == expect);
  Check(expect == 0 || std::memcmp(r.data.data(), data, expect) == 0);
  // A file longer than the buffer must not pass on its first part alone.
  if (size > kUpdateFileBufferSize) Check(!UpdateFileSizeValid(r.data.size()));

  // The bootloader's checks of each record: it programs a record only when
  // address, length and CRC hold.
  sim::TFirmwareFlash flash({1, 0});
  for (size_t at = 0; at + kFirmwarePageSize <= r.data.size(); at += kFirmwarePageSize) {
    const uint8_t* rec = r.data.data() + at;
    const uint32_t address = GetLE32(rec);
    const uint16_t length = GetLE16(rec + 4);
    const bool sound = address >= sim::kAppAreaStart && address <= sim::kAppAreaEnd &&
                       (address - sim::kAppAreaStart) % sim::kFlashPageSize == 0 && length >= 1 &&
                       length <= sim::kFlashPageSize &&
                       sim::Crc16(rec + sim::kPageHeader, length) == GetLE16(rec + 6);
    if (flash.WritePage(rec) == St::OK) Check(sound);
  }
  return 0;
}

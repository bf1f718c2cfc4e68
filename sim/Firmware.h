// The interface's firmware update pages. A page record is what one
// WriteFirmwarePage carries, 2056 bytes:
//
//   0  address, 32-bit little-endian: page-aligned, inside the application area
//   4  length, 16-bit little-endian: bytes of data used, 1 to 2048
//   6  CRC-16/CCITT (0x1021, start 0xFFFF) of those data bytes, little-endian
//   8  2048 data bytes; bytes past the length are 0xFF
//
// The application image starts at the area's start with its header:
//
//   0  "ULVF"
//   4  major, minor: the version the image carries
//   6  two zero bytes
//   8  image length in bytes, header included, 32-bit little-endian
//  12  CRC-32 (as zlib's) of the image bytes after the header, little-endian
//
// At power-up and at every restart the interface starts its application
// only when the header is there and the CRC of the length it names holds;
// otherwise it stays in its bootloader. A record for the area's first page
// begins a new image, so the bootloader erases the whole area before it
// programs that page: a pass cut short leaves erased pages where the image
// goes on, and the image does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ulvane::sim {

constexpr uint32_t kAppAreaStart = 0x08004000;
constexpr uint32_t kAppAreaEnd = 0x0803FFFF;
constexpr uint16_t kFlashPageSize = 2048;
constexpr size_t kPageHeader = 8;
constexpr char kFirmwareMagic[4] = {'U', 'L', 'V', 'F'};
constexpr size_t kImageHeader = 16;

uint16_t Crc16(const uint8_t* data, size_t length);
uint32_t Crc32(const uint8_t* data, size_t length);

struct TFirmwareVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
  bool operator==(const TFirmwareVersion&) const = default;
};

// One page record; data is at most kFlashPageSize bytes.
std::vector<uint8_t> MakePageRecord(uint32_t address, const std::vector<uint8_t>& data);

// How a generated update file is deliberately broken. Image: every record
// is sound, but a byte of the image differs from what its CRC says.
enum class TFwuFault { None, Crc, Address, Length, NoHeader, Image };

// An application image with its header, filler that looks like code after
// it, for pages pages; the last of several pages is a partial one.
std::vector<uint8_t> MakeImage(TFirmwareVersion version, int pages);

// A whole update file: the image of MakeImage, one record a page. The
// fault, if any, is put into page faultPage.
std::vector<uint8_t> MakeUpdateFile(TFirmwareVersion version, int pages, TFwuFault fault = TFwuFault::None,
                                    int faultPage = 0);

// The application area as the bootloader sees it.
class TFirmwareFlash {
 public:
  explicit TFirmwareFlash(TFirmwareVersion installed);

  // Checks and programs one record; returns a status code.
  uint8_t WritePage(const uint8_t* record);
  // The version of the application in flash, if it is a valid one.
  std::optional<TFirmwareVersion> Application() const;

 private:
  std::vector<uint8_t> flash_;
};

}  // namespace ulvane::sim

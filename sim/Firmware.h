// The interface's firmware update pages. A page record is what one
// WriteFirmwarePage carries, 2056 bytes:
//
//   0  address, 32-bit little-endian: page-aligned, inside the application area
//   4  length, 16-bit little-endian: bytes of data used, 1 to 2048
//   6  CRC-16/CCITT (0x1021, start 0xFFFF) of those data bytes, little-endian
//   8  2048 data bytes; bytes past the length are 0xFF
//
// The first page of the application area starts with a header that names
// the firmware: "ULVF", major, minor. The bootloader starts an application
// only when that header is there.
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

uint16_t Crc16(const uint8_t* data, size_t length);

struct TFirmwareVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
  bool operator==(const TFirmwareVersion&) const = default;
};

// One page record; data is at most kFlashPageSize bytes.
std::vector<uint8_t> MakePageRecord(uint32_t address, const std::vector<uint8_t>& data);

// How a generated update file is deliberately broken.
enum class TFwuFault { None, Crc, Address, Length, NoHeader };

// A whole update file: the version header, then filler that looks like code,
// spread over pages pages. The fault, if any, is put into page faultPage.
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

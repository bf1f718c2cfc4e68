/*
 * Builds and checks the interface's firmware update format: the two CRCs, page records, generated
 * application images and update files, and the application area the bootloader programs.
 * MakeUpdateFile cuts a MakeImage image into page-sized slices, wraps each in a MakePageRecord
 * record and may break one record on purpose. TFirmwareFlash::WritePage checks a record and
 * programs its page, and Application accepts the area only when the image header and its CRC-32
 * hold. A record for the first page wipes the whole area, so an image holds only when that record
 * comes before the others.
 */
#include "Firmware.h"

#include <algorithm>
#include <cstring>

#include "Protocol.h"

namespace ulvane::sim {

// MSB-first: each byte is XORed into the high byte, then shifted out bit by bit, XORing the
// polynomial whenever the top bit was set; there is no final XOR, so an empty input gives 0xFFFF.
uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

// Reflected form: bits leave at the low end and the result is inverted at the end, so an empty
// input gives 0.
uint32_t Crc32(const uint8_t* data, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

std::vector<uint8_t> MakePageRecord(uint32_t address, const std::vector<uint8_t>& data) {
  // The 0xFF filler makes the unused data bytes read as erased flash.
  std::vector<uint8_t> record(kFirmwarePageSize, 0xFF);
  // Data longer than a page is cut to kFlashPageSize, and the length field records the cut length.
  const size_t n = data.size() < kFlashPageSize ? data.size() : kFlashPageSize;
  PutLE32(&record[0], address);
  PutLE16(&record[4], static_cast<uint16_t>(n));
  PutLE16(&record[6], Crc16(data.data(), n));
  std::memcpy(&record[kPageHeader], data.data(), n);
  return record;
}

std::vector<uint8_t> MakeImage(TFirmwareVersion version, int pages) {
  // The last page is a partial one, as the end of a real image is.
  const size_t length = pages > 1 ? size_t(pages - 1) * kFlashPageSize + kFlashPageSize / 2 + 12 : kFlashPageSize;
  std::vector<uint8_t> image(length);
  // The filler is a linear congruential sequence seeded from the version, so the same version
  // always yields the same bytes and another version yields different ones.
  uint32_t seed = 0x2545F491u ^ (uint32_t(version.major) << 8) ^ version.minor;
  for (auto& b : image) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  // The header overwrites the first 16 filler bytes; the CRC is taken last, over bytes 16 to
  // length.
  std::memcpy(image.data(), kFirmwareMagic, 4);
  image[4] = version.major;
  image[5] = version.minor;
  image[6] = image[7] = 0;
  PutLE32(&image[8], uint32_t(length));
  PutLE32(&image[12], Crc32(&image[kImageHeader], length - kImageHeader));
  return image;
}

std::vector<uint8_t> MakeUpdateFile(TFirmwareVersion version, int pages, TFwuFault fault, int faultPage) {
  std::vector<uint8_t> image = MakeImage(version, pages);
  // The magic lives only in page 0, so this breaks the file only when faultPage is 0.
  if (fault == TFwuFault::NoHeader && faultPage == 0) image[0] = 'X';
  // The byte is changed before the records are built, so each record's CRC-16 covers the changed
  // byte and stays right; only the image CRC-32 disagrees.
  if (fault == TFwuFault::Image) image[size_t(faultPage) * kFlashPageSize + kImageHeader] ^= 0x01;
  std::vector<uint8_t> file;
  for (int p = 0; p < pages; ++p) {
    const size_t from = size_t(p) * kFlashPageSize;
    // The last slice takes only what is left, 1036 bytes for 8 pages.
    const size_t to = std::min(image.size(), from + kFlashPageSize);
    const std::vector<uint8_t> data(image.begin() + long(from), image.begin() + long(to));
    std::vector<uint8_t> record = MakePageRecord(kAppAreaStart + uint32_t(p) * kFlashPageSize, data);
    if (p == faultPage) {
      switch (fault) {
        // The data byte changes after the CRC was computed, so WritePage answers BadCrc.
        case TFwuFault::Crc: record[kPageHeader + 1] ^= 0x40; break;
        // Two bytes past the page start fails the alignment check.
        case TFwuFault::Address: PutLE32(&record[0], kAppAreaStart + uint32_t(p) * kFlashPageSize + 2); break;
        // 2049 is over the page size, so WritePage answers BadParameter.
        case TFwuFault::Length: PutLE16(&record[4], kFlashPageSize + 1); break;
        case TFwuFault::NoHeader:
        case TFwuFault::Image:
        case TFwuFault::None: break;
      }
    }
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

// The area is 0x0803FFFF - 0x08004000 + 1 = 245760 bytes, 120 pages, erased, with an 8-page image
// of the installed version at its start, so Application reports that version.
TFirmwareFlash::TFirmwareFlash(TFirmwareVersion installed)
    : flash_(kAppAreaEnd - kAppAreaStart + 1, 0xFF) {
  const std::vector<uint8_t> image = MakeImage(installed, 8);
  std::memcpy(flash_.data(), image.data(), image.size());
}

uint8_t TFirmwareFlash::WritePage(const uint8_t* record) {
  const uint32_t address = GetLE32(record);
  const uint16_t length = GetLE16(record + 4);
  // A page-aligned address at or below kAppAreaEnd always leaves room for a whole page, since the
  // area is a whole number of pages.
  if (address < kAppAreaStart || address > kAppAreaEnd || (address - kAppAreaStart) % kFlashPageSize != 0)
    return St::BadParameter;
  if (length == 0 || length > kFlashPageSize) return St::BadParameter;
  const uint8_t* data = record + kPageHeader;
  // The CRC covers only the used bytes, not the 0xFF padding.
  if (Crc16(data, length) != GetLE16(record + 6)) return St::BadCrc;
  // The first page begins a new image; any other page is erased before it
  // is programmed, so it may be written again.
  if (address == kAppAreaStart) std::fill(flash_.begin(), flash_.end(), 0xFF);
  uint8_t* page = &flash_[address - kAppAreaStart];
  // The page is erased before the copy, so bytes past length read 0xFF.
  std::memset(page, 0xFF, kFlashPageSize);
  std::memcpy(page, data, length);
  return St::OK;
}

std::optional<TFirmwareVersion> TFirmwareFlash::Application() const {
  // Erased flash fails here already.
  if (std::memcmp(flash_.data(), kFirmwareMagic, 4) != 0) return std::nullopt;
  const uint32_t length = GetLE32(&flash_[8]);
  // The bounds keep length - kImageHeader from wrapping and the CRC inside the area.
  if (length < kImageHeader || length > flash_.size()) return std::nullopt;
  if (Crc32(&flash_[kImageHeader], length - kImageHeader) != GetLE32(&flash_[12])) return std::nullopt;
  return TFirmwareVersion{flash_[4], flash_[5]};
}

}  // namespace ulvane::sim

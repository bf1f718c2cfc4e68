#include "Stm32Crc.h"

#include <array>

namespace ulvane {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

// One table step folds the top byte; four steps equal the 32 bit steps of
// the hardware, so a region checksums at memory speed.
constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ kPolynomial : (c << 1);
    t[i] = c;
  }
  return t;
}

constexpr auto kTable = MakeTable();

}  // namespace

uint32_t Crc32Update(uint32_t crc, uint32_t word) {
  crc ^= word;
  for (int i = 0; i < 4; ++i) crc = (crc << 8) ^ kTable[crc >> 24];
  return crc;
}

uint32_t Crc32Block(uint32_t crc, const void* data, int32_t count) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (int32_t i = 0; i < count; ++i, p += 4) {
    const uint32_t word = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    crc = Crc32Update(crc, word);
  }
  return crc;
}

}  // namespace ulvane

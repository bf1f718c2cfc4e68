// CRC-32 over 32-bit little-endian words, as the STM32 CRC unit computes it:
// polynomial 0x04C11DB7, MSB first, no reflection. Initial value and final
// XOR belong to the caller.
#pragma once

#include <cstdint>

namespace ulvane {

uint32_t Crc32Update(uint32_t crc, uint32_t word);
// count is a word count; zero or less leaves crc as it is.
uint32_t Crc32Block(uint32_t crc, const void* data, int32_t count);

}  // namespace ulvane

// How long the interface and the target take for their part of a command
// under --timing real. The default timing answers as fast as the host asks.
//
// CAN at 1 Mbit/s between interface and target, 8 data bytes a frame. A
// standard (11-bit identifier) data frame with 8 data bytes is 111 bits,
// its 3-bit intermission included; bit stuffing adds up to 24 more, about
// 14 on data that looks like code. So 125 bits, 125 us, a frame.
//
// Flash and EEPROM, typical figures from the flash program and erase tables
// in the data sheets of 32-bit automotive controllers with 90 nm flash, and
// of 64-byte-page SPI EEPROMs:
//   flash double word (64 bits) program         10 us
//   flash block erase, pre-program included    250 ms + 2.75 ms per KiB of
//                                              the block (16 KiB 0.29 s,
//                                              64 KiB 0.43 s, 128 KiB 0.6 s),
//                                              regions erased in blocks of
//                                              at most 128 KiB
//   EEPROM page write cycle                      5 ms for each 64-byte page
//                                              a block touches
#pragma once

#include <cstddef>
#include <cstdint>

namespace ulvane::sim {

enum class TTiming { Fast, Real };

constexpr uint32_t kCanBitsPerFrame = 125;
constexpr uint32_t kCanBitRate = 1000000;
constexpr uint32_t kCanFrameData = 8;
constexpr uint32_t kFlashDoubleWordUs = 10;
constexpr uint32_t kFlashEraseBlock = 128 * 1024;
constexpr uint32_t kFlashEraseBlockMs = 250;
constexpr double kFlashEraseMsPerKiB = 2.75;
constexpr uint32_t kEepromPage = 64;
constexpr uint32_t kEepromPageWriteUs = 5000;

// Time on the CAN bus for a command of toTarget bytes and its answer of
// fromTarget bytes, each at least one frame.
uint32_t CanMicroseconds(size_t toTarget, size_t fromTarget);
// Programming length bytes of flash, in whole double words.
uint32_t FlashProgramMicroseconds(uint32_t length);
// Erasing a flash region of size bytes, block by block.
uint32_t FlashEraseMilliseconds(uint32_t size);
// Writing [offset, offset + length) of the EEPROM, page by page.
uint32_t EepromWriteMicroseconds(uint32_t offset, uint32_t length);

}  // namespace ulvane::sim

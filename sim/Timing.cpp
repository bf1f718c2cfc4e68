/*
 * Turns byte counts into simulated durations from the header's constants, rounding each count up
 * to whole CAN frames, double words, erase blocks or EEPROM pages.
 */
#include "Timing.h"

#include <algorithm>
#include <cmath>

namespace ulvane::sim {

namespace {

uint64_t Frames(size_t bytes) { return std::max<uint64_t>(1, (bytes + kCanFrameData - 1) / kCanFrameData); }

}  // namespace

uint32_t CanMicroseconds(size_t toTarget, size_t fromTarget) {
  const uint64_t bits = (Frames(toTarget) + Frames(fromTarget)) * kCanBitsPerFrame;
  return uint32_t(bits * 1000000 / kCanBitRate);
}

uint32_t FlashProgramMicroseconds(uint32_t length) { return (length + 7) / 8 * kFlashDoubleWordUs; }

uint32_t FlashEraseMilliseconds(uint32_t size) {
  double ms = 0;
  // A size of 0 still costs one 250 ms block.
  do {
    const uint32_t block = std::min(size, kFlashEraseBlock);
    ms += kFlashEraseBlockMs + kFlashEraseMsPerKiB * block / 1024.0;
    size -= block;
  } while (size > 0);
  return uint32_t(std::lround(ms));
}

uint32_t EepromWriteMicroseconds(uint32_t offset, uint32_t length) {
  if (length == 0) return 0;
  // This counts the pages from the first byte's page to the last byte's: offset 60 with length 8
  // spans pages 0 and 1, giving 10000 us.
  const uint64_t pages = (uint64_t(offset) + length - 1) / kEepromPage - offset / kEepromPage + 1;
  return uint32_t(pages * kEepromPageWriteUs);
}

}  // namespace ulvane::sim

#include "DataBuffer.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace ulvane {

bool TDataBuffer::Allocate(uint32_t size) {
  // Release first: the old contents are lost anyway, and a large old block
  // must not stand in the way of the new one.
  std::vector<uint8_t>().swap(data_);
  exists_ = true;
  try {
    data_.assign(size, 0);
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(data_);
    return false;
  } catch (const std::length_error&) {
    std::vector<uint8_t>().swap(data_);
    return false;
  }
  return true;
}

void TDataBuffer::Fill() {
  std::fill_n(data_.begin(), Size() / 4 * 4, uint8_t(0xFF));
}

void TDataBuffer::SwapBytes() {
  const uint32_t words = Size() / 4;
  for (uint32_t i = 0; i < words; ++i) std::reverse(data_.begin() + i * 4, data_.begin() + i * 4 + 4);
}

bool TDataBuffer::SetDigit(uint32_t offset, bool high, uint8_t value) {
  if (offset >= Size()) return false;
  uint8_t& b = data_[offset];
  b = high ? uint8_t((b & 0x0F) | (value << 4)) : uint8_t((b & 0xF0) | (value & 0x0F));
  return true;
}

}  // namespace ulvane

// The PC-side image of the selected memory region.
#pragma once

#include <cstdint>
#include <vector>

namespace ulvane {

class TDataBuffer {
 public:
  // Replaces the contents by size zero bytes. When the storage cannot be
  // had the buffer is left empty (size 0) and false is returned.
  bool Allocate(uint32_t size);

  uint8_t* Data() { return data_.data(); }
  const uint8_t* Data() const { return data_.data(); }
  uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }
  // True once a buffer was allocated (even of size 0); the size label reads
  // "n/a" before that.
  bool Exists() const { return exists_; }

  // Word-wise operations: the tail of Size() mod 4 bytes is left alone.
  void Fill();
  void SwapBytes();

  // Sets the high or low hex digit of the byte at offset; false (and no
  // change) when the offset is outside the buffer.
  bool SetDigit(uint32_t offset, bool high, uint8_t value);

 private:
  std::vector<uint8_t> data_;
  bool exists_ = false;
};

}  // namespace ulvane

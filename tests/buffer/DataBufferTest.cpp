/*
 * Checks TDataBuffer's allocation, its word-wise fill and byte swap, and its one-nibble edit.
 * Holding builds a buffer from given bytes, and Contents reads it back for comparison.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DataBuffer.h"

namespace ulvane {
namespace {

std::vector<uint8_t> Contents(const TDataBuffer& b) { return {b.Data(), b.Data() + b.Size()}; }

// Allocate sets the size, and the bytes are then copied over the zeroed contents.
TDataBuffer Holding(const std::vector<uint8_t>& bytes) {
  TDataBuffer b;
  b.Allocate(uint32_t(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), b.Data());
  return b;
}

// The second Allocate at the same size still replaces the contents: the 0x55 written at index 3 is
// gone and all 16 bytes read zero.
TEST(DataBuffer, AllocateZeroesAndReplacesEvenAtTheSameSize) {
  TDataBuffer b;
  EXPECT_FALSE(b.Exists());
  EXPECT_EQ(b.Size(), 0u);
  ASSERT_TRUE(b.Allocate(16));
  b.Data()[3] = 0x55;
  ASSERT_TRUE(b.Allocate(16));
  EXPECT_TRUE(b.Exists());
  EXPECT_EQ(Contents(b), std::vector<uint8_t>(16, 0));
}

struct TWordCase {
  const char* name;
  std::vector<uint8_t> before;
  std::vector<uint8_t> filled;
  std::vector<uint8_t> swapped;
};

// Fill and SwapBytes touch only whole 4-byte words, and the 1 to 3 bytes after them stay as they
// were. So five bytes fill to FF FF FF FF 05 and swap to 04 03 02 01 05; swapping twice restores
// the bytes.
TEST(DataBuffer, FillAndSwapWorkOnWholeWordsOnly) {
  const TWordCase cases[] = {
      {"empty", {}, {}, {}},
      {"three bytes", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
      {"five bytes", {1, 2, 3, 4, 5}, {0xFF, 0xFF, 0xFF, 0xFF, 5}, {4, 3, 2, 1, 5}},
      {"six bytes", {1, 2, 3, 4, 5, 6}, {0xFF, 0xFF, 0xFF, 0xFF, 5, 6}, {4, 3, 2, 1, 5, 6}},
      {"two words", {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<uint8_t>(8, 0xFF), {4, 3, 2, 1, 8, 7, 6, 5}},
  };
  for (const TWordCase& c : cases) {
    TDataBuffer fill = Holding(c.before);
    fill.Fill();
    EXPECT_EQ(Contents(fill), c.filled) << c.name;
    TDataBuffer swap = Holding(c.before);
    swap.SwapBytes();
    EXPECT_EQ(Contents(swap), c.swapped) << c.name;
    swap.SwapBytes();
    EXPECT_EQ(Contents(swap), c.before) << c.name << ": swapping twice restores";
  }
}

// The high digit 0xA at index 0 turns 0x12 into 0xA2, and the low digit 0x5 at index 1 turns 0x34
// into 0x35. Index 2 lies past the two bytes, so SetDigit returns false and changes nothing.
TEST(DataBuffer, SetDigitChangesOneNibbleInsideTheBufferOnly) {
  TDataBuffer b = Holding({0x12, 0x34});
  EXPECT_TRUE(b.SetDigit(0, true, 0xA));
  EXPECT_TRUE(b.SetDigit(1, false, 0x5));
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{0xA2, 0x35}));
  EXPECT_FALSE(b.SetDigit(2, true, 0xF));
  EXPECT_EQ(Contents(b), (std::vector<uint8_t>{0xA2, 0x35}));
}

}  // namespace
}  // namespace ulvane

/*
 * Checks the word-wise CRC in two ways: against fixed check values, and step by step against
 * BitwiseUpdate. Crc32Block reads whole 4-byte words, low byte first, and ignores any trailing
 * bytes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stm32Crc.h"

namespace ulvane {
namespace {

// Narrows each int to a byte, so the tables can be written as plain integer lists.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> v;
  for (int b : list) v.push_back(uint8_t(b));
  return v;
}

// The reference: 32 shift steps per word, straight from the definition.
uint32_t BitwiseUpdate(uint32_t crc, uint32_t word) {
  // The whole word is XORed in at once, then shifted out top bit first with the polynomial, with
  // no reflection and no final XOR. For example, word 0xFFFFFFFF on a start of 0xFFFFFFFF gives 0,
  // and all 32 shifts keep it 0, as the "one filled word" case expects.
  crc ^= word;
  for (int i = 0; i < 32; ++i) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
  return crc;
}

struct TCheck {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t crc;
};

TEST(Stm32Crc, CheckValuesOverBufferBytes) {
  const std::string abcde = "abcde";
  // The count passed is size / 4, so three bytes give no word and leave the start value, and
  // "abcde" counts only "abcd". Two filled words: the first leaves 0, and the second XORs back to
  // 0xFFFFFFFF, the same state that one zero word makes from the start value.
  const TCheck checks[] = {
      {"no words", {}, 0xFFFFFFFF},
      {"three bytes only", Bytes({1, 2, 3}), 0xFFFFFFFF},
      {"word 0x12345678", Bytes({0x78, 0x56, 0x34, 0x12}), 0xDF8A8A2B},
      {"abcd", Bytes({'a', 'b', 'c', 'd'}), 0xA62F1C36},
      {"abcde, fifth byte not counted", std::vector<uint8_t>(abcde.begin(), abcde.end()), 0xA62F1C36},
      {"four zero bytes", Bytes({0, 0, 0, 0}), 0xC704DD7B},
      {"one filled word", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0x00000000},
      {"two filled words", std::vector<uint8_t>(8, 0xFF), 0xC704DD7B},
  };
  for (const TCheck& c : checks)
    EXPECT_EQ(Crc32Block(0xFFFFFFFF, c.bytes.data(), int32_t(c.bytes.size() / 4)), c.crc) << c.name;
}

TEST(Stm32Crc, TableFormMatchesTheBitwiseDefinition) {
  uint32_t word = 0x9E3779B9, crc = 0xFFFFFFFF, reference = 0xFFFFFFFF;
  for (int i = 0; i < 10000; ++i) {
    // A linear congruential step gives a fixed, repeatable run of 10000 words.
    word = word * 1664525u + 1013904223u;
    crc = Crc32Update(crc, word);
    reference = BitwiseUpdate(reference, word);
    ASSERT_EQ(crc, reference) << "word " << i;
  }
}

TEST(Stm32Crc, BlockCarriesAcrossChunksAndIgnoresNonPositiveCounts) {
  std::vector<uint8_t> data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
  const uint32_t whole = Crc32Block(0xFFFFFFFF, data.data(), 16);
  // 6 words cover bytes 0 to 23, and the second call carries on from byte 24 for 10 words, so the
  // two chunks hold the same 16 words as the whole.
  const uint32_t chunked = Crc32Block(Crc32Block(0xFFFFFFFF, data.data(), 6), data.data() + 24, 10);
  EXPECT_EQ(whole, chunked);
  // A count of zero or below returns the given crc unchanged.
  EXPECT_EQ(Crc32Block(0x12345678, data.data(), 0), 0x12345678u);
  EXPECT_EQ(Crc32Block(0x12345678, data.data(), -5), 0x12345678u);
}

}  // namespace
}  // namespace ulvane

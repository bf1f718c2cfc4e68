/*
 * Pins the row format of DumpLine: a space, an offset of at least six hex digits, then "| ".
 * Sixteen bytes follow, shown as bytes, words or dwords, with an extra space between the two
 * halves, then "| " and a text column. The column helpers and the caret steps are checked against
 * that same layout, so a change to the row format must move them together.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "DumpLayout.h"

namespace ulvane {
namespace {

// A full bytes row is 77 characters, so 84 leaves room for padding. The last argument of DumpLine
// is the width the row is padded to with spaces.
constexpr int kCharsPerLine = 84;

std::string Padded(std::string s) {
  s.resize(kCharsPerLine, ' ');
  return s;
}

TEST(DumpLayout, BytesRowOfTheSecondSixteenBytes) {
  std::vector<uint8_t> data(32);
  // Row 0x10 gets the bytes 0 to 15. The text column shows each one as a dot, since all are below
  // 0x20.
  std::iota(data.begin() + 16, data.end(), uint8_t(0));
  EXPECT_EQ(DumpLine(data.data(), 32, 0x10, TViewMode::Bytes, false, kCharsPerLine),
            Padded(" 000010 | 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F | ................"));
}

struct TWordCase {
  TViewMode mode;
  bool swap;
  std::string expected;
};

// Without swap, words and dwords are read low byte first, so 12 34 shows as 3412. With swap they
// show the stored order. Bytes mode ignores swap, and the text column is the same in every mode.
TEST(DumpLayout, WordsAndDWordsFollowSwapBytes) {
  std::vector<uint8_t> data(16, 0x41);
  data[0] = 0x12;
  data[1] = 0x34;
  data[2] = 0x56;
  data[3] = 0x78;
  const TWordCase cases[] = {
      {TViewMode::Words, false, " 000000 | 3412 7856 4141 4141  4141 4141 4141 4141 | .4VxAAAAAAAAAAAA"},
      {TViewMode::Words, true, " 000000 | 1234 5678 4141 4141  4141 4141 4141 4141 | .4VxAAAAAAAAAAAA"},
      {TViewMode::DWords, false, " 000000 | 78563412 41414141  41414141 41414141 | .4VxAAAAAAAAAAAA"},
      {TViewMode::DWords, true, " 000000 | 12345678 41414141  41414141 41414141 | .4VxAAAAAAAAAAAA"},
      {TViewMode::Bytes, true, " 000000 | 12 34 56 78 41 41 41 41  41 41 41 41 41 41 41 41 | .4VxAAAAAAAAAAAA"},
  };
  for (const TWordCase& c : cases) {
    const std::string line = DumpLine(data.data(), 16, 0, c.mode, c.swap, kCharsPerLine);
    EXPECT_EQ(line, Padded(c.expected)) << int(c.mode) << " swap " << c.swap;
    // The text column starts right after the "| " that closes the numbers, at a column that
    // depends on the view mode.
    EXPECT_EQ(line.substr(size_t(DumpTextColumn(c.mode)) - 2, 2), "| ");
  }
}

TEST(DumpLayout, TextColumnShowsControlBytesAsDotsAndKeepsTheRest) {
  std::vector<uint8_t> data = {0x1F, 0x20, 0x7F, 0x80, 0xC0, 0xFF, 'z', 0x00, 1, 2, 3, 4, 5, 6, 7, 8};
  const std::string line = DumpLine(data.data(), 16, 0, TViewMode::Bytes, false, kCharsPerLine);
  // 0x1F and 0x00 become dots, 0x20 stays a space, and 0x7F, 0x80, 0xC0 and 0xFF are kept as the
  // bytes they are.
  EXPECT_EQ(line.substr(61, 8), ". \x7F\x80\xC0\xFF" "z.");
  // DumpCharacter gives the character shown on screen for a byte. For the bytes above 0x7F checked
  // here it gives Cyrillic letters, and for 0xAD a visible hyphen.
  EXPECT_EQ(DumpCharacter(0xC0), u'\u0410');  // Cyrillic A
  EXPECT_EQ(DumpCharacter(0xFF), u'\u044F');
  EXPECT_EQ(DumpCharacter(0xA8), u'\u0401');
  EXPECT_EQ(DumpCharacter('A'), u'A');
  EXPECT_EQ(DumpCharacter(0xAD), u'-');  // not the soft hyphen, which has no width
}

TEST(DumpLayout, PartialRowShowsBlankCellsAndReadsNothingPastTheEnd) {
  // The bytes past the size are poison that must never show.
  std::vector<uint8_t> data = {0xAB, 0xCD, 0xEF, 0x11, 0x22, 0xEE, 0xEE, 0xEE};
  // Five bytes make five text characters (0x11 shown as a dot) followed by 11 spaces for the
  // absent bytes.
  const std::string text = "| \xAB\xCD\xEF.\x22" + std::string(11, ' ');
  // Width 0 adds no padding. The 11 missing byte cells take 3 characters each: 9 before the half
  // gap, 1 for the gap and 24 after it.
  EXPECT_EQ(DumpLine(data.data(), 5, 0, TViewMode::Bytes, false, 0),
            " 000000 | AB CD EF 11 22 " + std::string(9 + 1 + 24, ' ') + text);
  // A word is shown only if all its bytes lie inside the size. Byte 4 alone makes no third word,
  // so 6 word cells stay blank (10, gap, 20), while the text still shows 0x22.
  EXPECT_EQ(DumpLine(data.data(), 5, 0, TViewMode::Words, false, 0),
            " 000000 | CDAB 11EF " + std::string(10 + 1 + 20, ' ') + text);
  // One dword is shown and three are blank: 9, gap, 18.
  EXPECT_EQ(DumpLine(data.data(), 5, 0, TViewMode::DWords, false, 0),
            " 000000 | 11EFCDAB " + std::string(9 + 1 + 18, ' ') + text);
}

TEST(DumpLayout, LongOffsetsWidenTheRowAndPaddingNeverCuts) {
  std::vector<uint8_t> data(16, 0x30);
  // A width of 10 is below the row's 77 characters and leaves the row uncut.
  const std::string line = DumpLine(data.data(), 16, 0, TViewMode::Bytes, false, 10);
  EXPECT_EQ(line.size(), 77u);
  const std::vector<uint8_t> big(0x1000010, 0x30);
  // Offsets from 0x1000000 need seven digits and push the rest of the row one column right.
  EXPECT_EQ(DumpLine(big.data(), 0x1000010, 0x1000000, TViewMode::Bytes, false, 0).substr(0, 11), " 1000000 | ");
  EXPECT_EQ(DumpLine(data.data(), 16, 0, TViewMode::Bytes, false, 100).size(), 100u);
  // Rows hold 16 bytes each, rounded up, so 17 bytes need 2 rows.
  EXPECT_EQ(DumpRowCount(0), 0u);
  EXPECT_EQ(DumpRowCount(16), 1u);
  EXPECT_EQ(DumpRowCount(17), 2u);
}

TEST(DumpLayout, DigitColumnsMatchTheBytesLayout) {
  const std::string line = DumpLine(std::vector<uint8_t>(16, 0xAB).data(), 16, 0, TViewMode::Bytes, false, 0);
  for (int c = 0; c < int(line.size()); ++c) {
    const bool digit = c >= kFirstDigitColumn && c <= kLastDigitColumn && (line[c] == 'A' || line[c] == 'B');
    EXPECT_EQ(IsDigitColumn(c), digit) << "column " << c;
    if (digit) {
      EXPECT_EQ(IsHighDigit(c), line[c] == 'A') << "column " << c;
      const int byte = DigitByte(c);
      // The high digit of byte k sits at 10 + 3k for the first eight bytes, and one column further
      // right after the gap; byte 8's is at 35. The low digit is the next column.
      const int high = byte < 8 ? 10 + 3 * byte : 11 + 3 * byte;
      EXPECT_TRUE(c == high || c == high + 1) << "column " << c << " byte " << byte;
    }
  }
}

// The caret's columns, moved right by the row's shift, land on the digit
// they edit, whatever the width of the row's offset.
TEST(DumpLayout, ShiftedDigitColumnsLandOnTheirDigitInRowsOfEveryOffsetWidth) {
  // At least six digits, growing with the hex digits the offset needs: eight for 0x10000000.
  EXPECT_EQ(OffsetDigits(0), 6);
  EXPECT_EQ(OffsetDigits(0xFFFFF0), 6);
  EXPECT_EQ(OffsetDigits(0x1000000), 7);
  EXPECT_EQ(OffsetDigits(0xFFFFFF0), 7);
  EXPECT_EQ(OffsetDigits(0x10000000), 8);
  EXPECT_EQ(OffsetDigits(0xFFFFFFF0), 8);
  // Byte k holds k in its high digit and 15 - k in its low one.
  std::vector<uint8_t> data(0x1000010);
  for (const uint32_t offset : {0x0u, 0xFFFFF0u, 0x1000000u}) {
    // Byte k holds k << 4 | (15 - k); byte 3, for example, is 0x3C. So each digit column shows a
    // value unique to its byte and its digit.
    for (int k = 0; k < 16; ++k) data[offset + k] = uint8_t(k << 4 | (15 - k));
    const std::string line = DumpLine(data.data(), uint32_t(data.size()), offset, TViewMode::Bytes, false, 0);
    // Digit columns are laid out for a six-digit offset, and ColumnShift gives how far a wider
    // offset moves them. The bar that opens the numbers lands at 8 plus that shift.
    const int shift = ColumnShift(offset);
    EXPECT_EQ(line.substr(size_t(8 + shift), 2), "| ") << std::hex << offset;
    for (int c = kFirstDigitColumn; c <= kLastDigitColumn; ++c) {
      if (!IsDigitColumn(c)) continue;
      const int k = DigitByte(c);
      EXPECT_EQ(line[size_t(c + shift)], "0123456789ABCDEF"[IsHighDigit(c) ? k : 15 - k])
          << std::hex << offset << std::dec << " column " << c;
    }
  }
}

TEST(DumpLayout, CaretStepsStayOnDigitsAndOnScreen) {
  const int rows = 20;
  // From the first digit, CaretLeft stays put and does not wrap to the row above. From 13, byte
  // 1's high digit, it goes to 11, byte 0's low digit; from 35 it jumps the gap to 32.
  EXPECT_EQ(CaretLeft({10, 3}), (TCaret{10, 3}));
  EXPECT_EQ(CaretLeft({13, 3}), (TCaret{11, 3}));
  EXPECT_EQ(CaretLeft({35, 0}), (TCaret{32, 0}));
  EXPECT_EQ(CaretRight({11, 0}, rows), (TCaret{13, 0}));
  EXPECT_EQ(CaretRight({32, 0}, rows), (TCaret{35, 0}));
  // From byte 15's low digit at 57, the caret wraps to the first digit of the next row, except on
  // the last row, where it stays.
  EXPECT_EQ(CaretRight({57, 4}, rows), (TCaret{10, 5}));
  EXPECT_EQ(CaretRight({57, rows - 1}, rows), (TCaret{57, rows - 1}));
  EXPECT_EQ(CaretUp({20, 0}), (TCaret{20, 0}));
  EXPECT_EQ(CaretUp({20, 2}), (TCaret{20, 1}));
  EXPECT_EQ(CaretDown({20, rows - 1}, rows), (TCaret{20, rows - 1}));
  EXPECT_EQ(CaretDown({20, 2}, rows), (TCaret{20, 3}));
  // Walking right from the first digit visits all 32 digits of a row.
  TCaret c{10, 0};
  int steps = 0;
  while (c.row == 0) {
    ASSERT_TRUE(IsDigitColumn(c.column));
    c = CaretRight(c, rows);
    ++steps;
  }
  // Two digits for each of 16 bytes make 32 steps before the caret wraps to row 1.
  EXPECT_EQ(steps, 32);
}

}  // namespace
}  // namespace ulvane

// Text of the hex dump rows and the geometry of the edit caret, without
// widgets.
#pragma once

#include <cstdint>
#include <string>

namespace ulvane {

enum class TViewMode { Bytes = 0, Words = 1, DWords = 2 };

constexpr int kBytesPerRow = 16;

// One row: the 16 bytes at offset of data[0..size), padded with spaces to
// charsPerLine. The text column holds the raw byte values (0x20 and above;
// lower ones as '.'); cells of bytes past size are blank, and no byte past
// size is read.
std::string DumpLine(const uint8_t* data, uint32_t size, uint32_t offset, TViewMode mode, bool swap,
                     int charsPerLine);

// Column where the text part of a row starts, for a 6-digit offset.
int DumpTextColumn(TViewMode mode);

// Digits of the offset that starts the row at offset: at least 6, more from
// 16 MiB on.
int OffsetDigits(uint64_t offset);
// How many columns the row at offset stands right of the 6-digit layout
// that the columns below and the caret count in.
inline int ColumnShift(uint64_t offset) { return OffsetDigits(offset) - 6; }

// Number of rows needed to show size bytes, a last partial row included.
uint32_t DumpRowCount(uint32_t size);

// The unicode character the dump font shows for a byte of the text column
// (the Cyrillic code page), always one that takes one cell.
char16_t DumpCharacter(uint8_t b);

// The edit caret stands on hex digit columns of the Bytes layout, counted
// as for a 6-digit offset; on screen a row stands ColumnShift further right.
constexpr int kFirstDigitColumn = 10;
constexpr int kLastDigitColumn = 57;

bool IsDigitColumn(int column);
// Byte within the row and digit of a digit column.
int DigitByte(int column);
bool IsHighDigit(int column);

struct TCaret {
  int column = kFirstDigitColumn;
  int row = 0;
  bool operator==(const TCaret&) const = default;
};

// Cursor steps; none of them leaves the rows on screen or wraps backwards.
TCaret CaretLeft(TCaret c);
TCaret CaretRight(TCaret c, int visibleRows);
TCaret CaretUp(TCaret c);
TCaret CaretDown(TCaret c, int visibleRows);

}  // namespace ulvane

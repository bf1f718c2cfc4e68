/*
 * Builds the text of one hex dump row and maps the Bytes layout's columns to bytes and digits. A
 * row starts with a 10-character head (a space, six offset digits, " | "). The cells follow, with
 * one more space after the middle cell, then "| " and the text column. Byte k's digits stand at
 * columns 10+3k and 11+3k, one further right from byte 8 on.
 */
#include "DumpLayout.h"

#include <cstdio>

namespace ulvane {

namespace {

const char kHex[] = "0123456789ABCDEF";

void PutHex(std::string& out, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (i * 4)) & 0xF];
}

// Windows-1251, 0x80..0xBF; 0xC0..0xFF is the contiguous Cyrillic alphabet.
// 0x98 has no character in that code page.
constexpr char16_t kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0098, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

}  // namespace

std::string DumpLine(const uint8_t* data, uint32_t size, uint32_t offset, TViewMode mode, bool swap,
                     int charsPerLine) {
  std::string line;
  line.reserve(charsPerLine > 80 ? charsPerLine : 80);
  char head[16];
  // %.06X writes at least six digits, and more for offsets from 0x1000000 on, which push the rest
  // of the row right.
  std::snprintf(head, sizeof head, " %.06X | ", offset);
  line += head;

  const int width = mode == TViewMode::Bytes ? 1 : mode == TViewMode::Words ? 2 : 4;
  const int cells = kBytesPerRow / width;
  const uint64_t end = uint64_t(offset) + kBytesPerRow;
  // Bytes of this row inside the data: offset 0x20 of size 0x28 gives 8, and an offset at or past
  // size gives 0.
  const uint32_t avail = size <= offset ? 0 : (end <= size ? kBytesPerRow : uint32_t(size - offset));
  for (int i = 0; i < cells; ++i) {
    const uint32_t first = uint32_t(i * width);
    // A cell shows only when all its bytes are there: with 7 bytes left in Words mode the fourth
    // word is blank.
    if (first + width <= avail) {
      // Little-endian unless swapped, where the first byte is the most
      // significant one.
      uint32_t v = 0;
      for (int k = 0; k < width; ++k) {
        const uint8_t b = data[offset + first + k];
        if (swap) v = (v << 8) | b;
        else v |= uint32_t(b) << (8 * k);
      }
      PutHex(line, v, width * 2);
    } else {
      line.append(size_t(width * 2), ' ');
    }
    line += ' ';
    if (i == cells / 2 - 1) line += ' ';
  }
  line += "| ";
  for (uint32_t k = 0; k < kBytesPerRow; ++k) {
    if (k >= avail) line += ' ';
    else {
      const uint8_t b = data[offset + k];
      line += b < 0x20 ? '.' : char(b);
    }
  }
  if (int(line.size()) < charsPerLine) line.append(size_t(charsPerLine) - line.size(), ' ');
  return line;
}

int DumpTextColumn(TViewMode mode) {
  switch (mode) {
    case TViewMode::Bytes: return 61;
    case TViewMode::Words: return 53;
    case TViewMode::DWords: return 49;
  }
  return 61;
}

int OffsetDigits(uint64_t offset) {
  int digits = 6;
  while (digits < 16 && (offset >> (4 * digits)) != 0) ++digits;
  return digits;
}

uint32_t DumpRowCount(uint32_t size) { return size / kBytesPerRow + (size % kBytesPerRow ? 1 : 0); }

char16_t DumpCharacter(uint8_t b) {
  if (b < 0x80) return char16_t(b);
  // The soft hyphen is drawn with no width, which would pull the rest of
  // the row one cell left; its glyph is the hyphen's.
  if (b == 0xAD) return u'-';
  // 0xC0..0xFF map in order onto U+0410..U+044F, so 0xC0 gives U+0410.
  if (b >= 0xC0) return char16_t(0x0410 + (b - 0xC0));
  return kCp1251High[b - 0x80];
}

bool IsDigitColumn(int c) {
  if (c < kFirstDigitColumn || c > kLastDigitColumn) return false;
  // Left of the middle gap a column with (c - 10) % 3 == 2 is a space. Right of it the gap at 34
  // shifts that remainder to 0, so 35 is byte 8's high digit.
  if (c <= 33) return (c - 10) % 3 != 2;
  return (c - 10) % 3 != 0;
}

int DigitByte(int c) { return (c - 10) / 3; }

bool IsHighDigit(int c) { return c <= 33 ? (c - 10) % 3 == 0 : (c - 10) % 3 == 1; }

TCaret CaretLeft(TCaret c) {
  if (c.column <= kFirstDigitColumn) return c;
  do --c.column;
  while (!IsDigitColumn(c.column));
  return c;
}

TCaret CaretRight(TCaret c, int visibleRows) {
  if (c.column >= kLastDigitColumn) {
    // From the last digit the caret goes to the next row's first digit, if that row is on screen.
    if (c.row < visibleRows - 1) return {kFirstDigitColumn, c.row + 1};
    return c;
  }
  do ++c.column;
  while (!IsDigitColumn(c.column));
  return c;
}

TCaret CaretUp(TCaret c) {
  if (c.row > 0) --c.row;
  return c;
}

TCaret CaretDown(TCaret c, int visibleRows) {
  if (c.row < visibleRows - 1) ++c.row;
  return c;
}

}  // namespace ulvane

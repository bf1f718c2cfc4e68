/*
 * Reads Intel HEX and S-record text into an image and writes an image back as such text. Parse
 * checks each record's characters, length, checksum and type, and keeps its data as pieces in
 * bytes_, each with its address and source line. Place then copies the pieces into a 0xFF-filled
 * region at a base, refusing any piece outside the region and any byte given two different values.
 * LoadBase and SuggestBase choose the base, PlaceImage and LoadImageText stage the placed bytes
 * and take their CRC, and the Text functions word the results. WriteImageText cuts a buffer into
 * records, optionally leaving out long runs of 0xFF.
 */
#include "ImageFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "Protocol.h"
#include "Stm32Crc.h"

namespace ulvane {

namespace {

// 2^32 as a 64-bit value, so an end address of exactly 4 GiB can be compared without wrapping.
constexpr uint64_t kAddressSpace = uint64_t(1) << 32;

// The value of a hex digit, -1 for any other character.
constexpr std::array<int8_t, 256> kDigit = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[size_t(c)] = -1;
  for (int c = 0; c < 10; ++c) t[size_t('0' + c)] = int8_t(c);
  for (int c = 0; c < 6; ++c) {
    t[size_t('A' + c)] = int8_t(10 + c);
    t[size_t('a' + c)] = int8_t(10 + c);
  }
  return t;
}();

constexpr char kHex[] = "0123456789ABCDEF";

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// A character as a reason quotes it; one that does not print as its code.
std::string Quoted(char c) {
  const auto u = uint8_t(c);
  return u >= 0x20 && u < 0x7F ? Format("'%c'", c) : Format("byte 0x%02X", u);
}

bool EndsWithIgnoringCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = s[s.size() - tail.size() + i];
    // Only s is folded to lower case, so tail must be lower case, as the extensions passed below
    // are.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

// The text of one record and its bytes, checked for hex digits. Up to 255
// counted bytes and the fields around them.
struct TLine {
  // The longest Intel record is 255 data bytes plus length, offset, type and checksum, 260 bytes;
  // the longest S-record is a count byte and 255 more, 256.
  uint8_t bytes[264];
  size_t count = 0;
};

// Decodes the hex digits of digits (from column firstColumn of its line)
// into line. The length is checked first against limit, so that a line too
// long for any record is named as such rather than overrun.
bool DecodeHex(std::string_view digits, size_t firstColumn, size_t limit, TLine& line, std::string& reason) {
  for (size_t i = 0; i < digits.size(); ++i)
    if (kDigit[uint8_t(digits[i])] < 0) {
      // Columns count from 1: in an Intel record ':' is column 1, so digit i stands in column 2 +
      // i.
      reason = Quoted(digits[i]) + Format(" in column %zu is not a hex digit", firstColumn + i);
      return false;
    }
  if (digits.size() % 2 != 0) {
    reason = "odd number of hex digits";
    return false;
  }
  line.count = digits.size() / 2;
  // Only the first limit bytes are stored while count keeps the full number, so a 300-byte line is
  // then refused by its record's length check.
  for (size_t i = 0; i < std::min(line.count, limit); ++i)
    line.bytes[i] = uint8_t(kDigit[uint8_t(digits[2 * i])] << 4 | kDigit[uint8_t(digits[2 * i + 1])]);
  return true;
}

// Walks text line by line; blank lines and trailing white space (a
// carriage return from another system among it) do not count.
class TLines {
 public:
  explicit TLines(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    while (at_ < text_.size()) {
      const char* start = text_.data() + at_;
      const void* nl = std::memchr(start, '\n', text_.size() - at_);
      // A last line without a newline runs to the end of the text.
      const size_t length = nl ? size_t(static_cast<const char*>(nl) - start) : text_.size() - at_;
      at_ += length + 1;
      // Blank lines are counted too, so Number matches the line numbers of the file.
      ++number_;
      line = std::string_view(start, length);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
      if (!line.empty()) return true;
    }
    return false;
  }
  size_t Number() const { return number_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  size_t number_ = 0;
};

}  // namespace

TImageFormat ImageFormatOfName(std::string_view fileName) {
  for (const char* ext : {".hex", ".ihx"})
    if (EndsWithIgnoringCase(fileName, ext)) return TImageFormat::IntelHex;
  for (const char* ext : {".s19", ".s28", ".s37", ".srec", ".mot"})
    if (EndsWithIgnoringCase(fileName, ext)) return TImageFormat::SRecord;
  return TImageFormat::Binary;
}

std::optional<TImageFormat> ImageFormatNamed(std::string_view name) {
  if (name == "bin") return TImageFormat::Binary;
  if (name == "hex") return TImageFormat::IntelHex;
  if (name == "srec") return TImageFormat::SRecord;
  return std::nullopt;
}

std::string ImageBaseKey(std::string_view regionName) {
  std::string key;
  // Percent-encodes '%', '/' and '\\': QSettings reads '/' and '\\' in a key as group separators,
  // and encoding '%' itself keeps a name containing "%2F" from giving the same key as one with
  // '/'.
  for (const char c : NameText(regionName)) {
    switch (c) {
      case '%': key += "%25"; break;
      case '/': key += "%2F"; break;
      case '\\': key += "%5C"; break;
      default: key += c;
    }
  }
  return key;
}

std::string ImageBaseSetting(std::string_view regionName) {
  return std::string(kImageBaseGroup) + '/' + ImageBaseKey(regionName);
}

uint32_t SuggestBase(uint32_t lowestAddress, uint32_t regionSize) {
  // Aligns the lowest address down to the region size when that size is a power of two, else to 64
  // KiB. For example, 0x08004100 in a 16 KiB region gives 0x08004000, and in a 48 KiB region
  // 0x08000000. A size of 0 counts as no power of two.
  const bool powerOfTwo = regionSize != 0 && (regionSize & (regionSize - 1)) == 0;
  return lowestAddress & ~((powerOfTwo ? regionSize : 0x10000u) - 1);
}

bool TImageRecords::Parse(TImageFormat format, std::string_view text, TImageFault& fault) {
  pieces_.clear();
  bytes_.clear();
  lowest_ = 0;
  highestEnd_ = 0;
  const bool intel = format == TImageFormat::IntelHex;
  // Intel HEX: the upper address bits of the records that follow, and
  // whether they are a segment (whose offsets wrap at 64 KiB) or linear.
  uint32_t upper = 0;
  bool segment = false;
  uint64_t dataRecords = 0;
  bool ended = false;
  bool counted = false;
  TLine line;
  std::string_view textLine;
  TLines lines(text);

  // Names the current line and drops everything parsed, so a failed Parse leaves no pieces.
  auto fail = [&](std::string reason) {
    fault = {lines.Number(), std::move(reason)};
    pieces_.clear();
    bytes_.clear();
    return false;
  };
  auto addPiece = [&](uint64_t address, const uint8_t* data, uint32_t length) {
    if (length == 0) return;
    // Each piece keeps its address, length, where its bytes start in bytes_, and its source line
    // for Place's messages.
    pieces_.push_back({uint32_t(address), length, bytes_.size(), lines.Number()});
    bytes_.insert(bytes_.end(), data, data + length);
    // lowest_ starts at 0, so the first piece sets it rather than taking the minimum.
    lowest_ = pieces_.size() == 1 ? uint32_t(address) : std::min(lowest_, uint32_t(address));
    // Kept in 64 bits: a piece ending at the top of the address space ends at 2^32.
    highestEnd_ = std::max(highestEnd_, address + length);
  };

  while (lines.Next(textLine)) {
    if (ended) return fail("a record after the end record");
    std::string reason;
    if (intel) {
      if (textLine[0] != ':') return fail("no ':' at the start of the record");
      if (!DecodeHex(textLine.substr(1), 2, sizeof line.bytes, line, reason)) return fail(reason);
      if (line.count < 5) return fail("too short for a record");
      const uint32_t length = line.bytes[0];
      if (line.count != length + 5)
        return fail(Format("length %u, but %zu data bytes follow", length, line.count - 5));
      uint8_t sum = 0;
      for (size_t i = 0; i + 1 < line.count; ++i) sum = uint8_t(sum + line.bytes[i]);
      // The checksum makes all bytes add up to 0: for 02 00 00 04 08 00 the sum is 0x0E and the
      // checksum 0xF2.
      const uint8_t expected = uint8_t(-sum);
      if (line.bytes[line.count - 1] != expected)
        return fail(Format("checksum %02X, should be %02X", line.bytes[line.count - 1], expected));
      const uint32_t offset = uint32_t(line.bytes[1]) << 8 | line.bytes[2];
      const uint8_t* data = line.bytes + 4;
      switch (line.bytes[3]) {
        case 0x00:
          ++dataRecords;
          // With upper 0x10000 from a segment record, offset 0xFFF0 and 32 bytes, 16 bytes go to
          // 0x1FFF0 and 16 to 0x10000.
          if (segment && offset + length > 0x10000) {
            // A segment's offsets wrap: the tail goes to the segment's start.
            const uint32_t head = 0x10000 - offset;
            addPiece(uint64_t(upper) + offset, data, head);
            addPiece(upper, data + head, length - head);
          } else {
            const uint64_t address = uint64_t(upper) + offset;
            // Under a linear upper 0xFFFF0000, offset 0xFFF0 with 32 bytes would end past 2^32.
            if (address + length > kAddressSpace) return fail("the record runs past the 32-bit address space");
            addPiece(address, data, length);
          }
          break;
        case 0x01:
          if (length != 0) return fail("an end record carries no data");
          ended = true;
          break;
        case 0x02:
        case 0x04:
          if (length != 2) return fail("an extended address record carries 2 bytes");
          segment = line.bytes[3] == 0x02;
          // Type 02 holds a segment, shifted by 4, and type 04 the upper 16 bits: 1000 under type
          // 02 gives 0x10000, and 0800 under type 04 gives 0x08000000. The value holds for every
          // record until the next extended address record.
          upper = (uint32_t(data[0]) << 8 | data[1]) << (segment ? 4 : 16);
          break;
        case 0x03:
        case 0x05:
          // A start address: where a program would start, nothing to load.
          if (length != 4) return fail("a start address record carries 4 bytes");
          break;
        default:
          return fail(Format("unknown record type %02X", line.bytes[3]));
      }
    } else {
      if (textLine[0] != 'S') return fail("no 'S' at the start of the record");
      if (textLine.size() < 2) return fail("too short for a record");
      const char type = textLine[1];
      if (type < '0' || type > '9' || type == '4') return fail("unknown record type S" + std::string(1, type));
      // Address bytes of S0 to S9; S4 is refused above, so its entry is never used.
      static constexpr uint8_t kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
      const uint32_t addressBytes = kAddressBytes[type - '0'];
      if (!DecodeHex(textLine.substr(2), 3, sizeof line.bytes, line, reason)) return fail(reason);
      if (line.count < 1 + addressBytes + 1) return fail("too short for a record");
      const uint32_t count = line.bytes[0];
      // The count covers the address, data and checksum, all bytes after itself.
      if (line.count != count + 1) return fail(Format("byte count %u, but %zu bytes follow", count, line.count - 1));
      uint8_t sum = 0;
      for (size_t i = 0; i + 1 < line.count; ++i) sum = uint8_t(sum + line.bytes[i]);
      // The checksum is the ones' complement of the sum of count, address and data.
      const uint8_t expected = uint8_t(~sum);
      if (line.bytes[line.count - 1] != expected)
        return fail(Format("checksum %02X, should be %02X", line.bytes[line.count - 1], expected));
      uint32_t address = 0;
      for (uint32_t i = 0; i < addressBytes; ++i) address = address << 8 | line.bytes[1 + i];
      const uint8_t* data = line.bytes + 1 + addressBytes;
      // Of the counted bytes, the address and the checksum carry no data: S1 with count 0x13 holds
      // 16 data bytes.
      const uint32_t length = count - addressBytes - 1;
      switch (type) {
        case '0':  // the header: a name, nothing to load
          break;
        case '1':
        case '2':
        case '3':
          ++dataRecords;
          if (uint64_t(address) + length > kAddressSpace) return fail("the record runs past the 32-bit address space");
          addPiece(address, data, length);
          break;
        case '5':
        case '6':
          // In S5 and S6 the address field holds the record count, not an address.
          if (length != 0) return fail("a count record carries no data");
          // A count that disagrees means records were lost or added.
          if (address != dataRecords)
            return fail(Format("record count %u, but %llu data records precede it", address,
                               static_cast<unsigned long long>(dataRecords)));
          counted = true;
          break;
        default:  // '7', '8', '9'
          if (length != 0) return fail("an end record carries no data");
          ended = true;
          break;
      }
    }
  }
  // A file cut short would otherwise load as if the rest were erased, and
  // one without data would fill the whole region with 0xFF. S-records may
  // end with a count record instead of an end record: it guards them too.
  auto failAtEnd = [&](const char* reason) {
    fault = {lines.Number() + 1, reason};
    pieces_.clear();
    bytes_.clear();
    return false;
  };
  if (pieces_.empty()) return failAtEnd("the file holds no data");
  if (intel && !ended) return failAtEnd("the file ends without an end record");
  if (!intel && !ended && !counted) return failAtEnd("the file ends without an end or count record");
  return true;
}

bool TImageRecords::Fits(uint32_t base, uint32_t size) const {
  // Compared in 64 bits: base 0x08000000 with size 0x10000 accepts pieces ending up to 0x08010000.
  // With no pieces any base fits.
  return pieces_.empty() || (lowest_ >= base && highestEnd_ <= uint64_t(base) + size);
}

bool TImageRecords::Place(uint32_t base, uint8_t* out, uint32_t size, uint64_t& covered,
                          TImageFault& fault) const {
  if (size) std::memset(out, 0xFF, size);
  covered = 0;
  const uint64_t end = uint64_t(base) + size;
  // One bit a byte: which bytes a record gave already.
  std::vector<uint64_t> given((size_t(size) + 63) / 64, 0);
  auto isGiven = [&](uint32_t off) { return (given[off / 64] >> (off % 64)) & 1; };
  // Calls f(word, mask) for the words covering [from, from + n).
  auto eachWord = [&](uint32_t from, uint32_t n, auto f) {
    // Splits the range at word edges: from 60 with n 10 it passes bits 60-63 of word 0, then bits
    // 0-5 of word 1.
    for (uint64_t at = from, to = uint64_t(from) + n; at < to;) {
      const uint32_t bit = uint32_t(at % 64);
      const uint64_t take = std::min<uint64_t>(64 - bit, to - at);
      // take == 64 is handled apart because shifting a 64-bit 1 by 64 is undefined.
      const uint64_t mask = (take == 64 ? ~uint64_t(0) : ((uint64_t(1) << take) - 1)) << bit;
      if (!f(given[size_t(at / 64)], mask)) return;
      at += take;
    }
  };

  for (size_t p = 0; p < pieces_.size(); ++p) {
    const TPiece& piece = pieces_[p];
    // Addresses are added in 64 bits so a piece at the top of the space does not wrap.
    if (piece.address < base || piece.address + uint64_t(piece.length) > end) {
      const uint32_t last = uint32_t(piece.address + uint64_t(piece.length) - 1);
      fault = {piece.line, size == 0 ? Format("0x%08X-0x%08X lies outside the region, which is empty",
                                              piece.address, last)
                                     : Format("0x%08X-0x%08X lies outside the region 0x%08X-0x%08X",
                                              piece.address, last, base, uint32_t(end - 1))};
      return false;
    }
    const uint32_t off = piece.address - base;
    const uint8_t* data = bytes_.data() + piece.at;
    // Most files give every byte once: then the record is copied whole.
    bool clear = true;
    // Stops at the first word that has any of the piece's bytes given already.
    eachWord(off, piece.length, [&](uint64_t& word, uint64_t mask) { return clear = (word & mask) == 0; });
    if (clear) {
      std::memcpy(out + off, data, piece.length);
      eachWord(off, piece.length, [](uint64_t& word, uint64_t mask) { return bool(word |= mask); });
      covered += piece.length;
      continue;
    }
    // Overlapping records are accepted where they give the same value; only a different value
    // fails.
    for (uint32_t i = 0; i < piece.length; ++i) {
      const uint32_t at = off + i;
      if (isGiven(at)) {
        if (out[at] == data[i]) continue;
        size_t earlier = 0;
        // The first earlier piece covering this address supplies the line to name.
        for (size_t q = 0; q < p; ++q)
          if (piece.address + i >= pieces_[q].address && piece.address + i - pieces_[q].address < pieces_[q].length) {
            earlier = pieces_[q].line;
            break;
          }
        fault = {piece.line, Format("0x%08X gets %02X here but %02X on line %zu", piece.address + i, data[i],
                                    out[at], earlier)};
        return false;
      }
      out[at] = data[i];
      given[at / 64] |= uint64_t(1) << (at % 64);
      ++covered;
    }
  }
  return true;
}

uint32_t LoadBase(const TImageRecords& records, uint32_t regionSize, std::optional<uint32_t> given,
                  std::optional<uint32_t> remembered) {
  // An explicit base wins; a remembered one is used only while the records still fit it; otherwise
  // the base is suggested from the lowest address.
  if (given) return *given;
  if (remembered && records.Fits(*remembered, regionSize)) return *remembered;
  return SuggestBase(records.LowestAddress(), regionSize);
}

bool PlaceImage(const TImageRecords& records, uint32_t base, uint32_t size, std::vector<uint8_t>& staged,
                TImageLoad& result, TImageFault& fault) {
  try {
    staged.assign(size, 0xFF);
  } catch (const std::bad_alloc&) {
    staged = {};
    fault = {0, "Not enough memory"};
    return false;
  }
  uint64_t covered = 0;
  if (!records.Place(base, staged.data(), size, covered, fault)) return false;
  // Crc32Block gets size / 4 as its count and 0xFFFFFFFF as its start, so a 10-byte region passes
  // 2.
  result = {base, covered, Crc32Block(0xFFFFFFFF, staged.data(), int32_t(size / 4))};
  return true;
}

std::string ImageLoadedText(const TImageLoad& load) {
  return Format("Loaded %llu bytes at base 0x%08X, CRC32 = %08X", static_cast<unsigned long long>(load.covered),
                load.base, load.crc);
}

std::string ImageFaultText(std::string_view path, const TImageFault& fault) {
  const std::string head = "Cannot load file \"" + std::string(path) + "\". ";
  return fault.line ? head + Format("Line %zu: ", fault.line) + fault.reason : head + fault.reason;
}

std::string ImageFaultLogText(const TImageFault& fault) {
  return Format("Load failed at line %zu: ", fault.line) + fault.reason;
}

std::string ImageBaseText(uint32_t base) { return Format("%08X", base); }

std::optional<uint32_t> ImageBaseOfText(std::string_view text) {
  // An optional 0x or 0X is dropped; "0x" alone keeps it and fails on the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t base = 0;
  for (const char c : text) {
    const int digit = kDigit[uint8_t(c)];
    if (digit < 0) return std::nullopt;
    base = base << 4 | uint32_t(digit);
  }
  return base;
}

bool LoadImageText(TImageFormat format, std::string_view text, std::optional<uint32_t> base,
                   std::vector<uint8_t>& buffer, TImageLoad& result, TImageFault& fault) {
  TImageRecords records;
  if (!records.Parse(format, text, fault)) return false;
  // The buffer's current size is the region size, and the buffer is replaced only when placing
  // succeeds; on failure it keeps its contents.
  const uint32_t size = uint32_t(buffer.size());
  std::vector<uint8_t> staged;
  if (!PlaceImage(records, base ? *base : SuggestBase(records.LowestAddress(), size), size, staged, result, fault))
    return false;
  buffer.swap(staged);
  return true;
}

namespace {

class TRecordWriter {
 public:
  explicit TRecordWriter(std::string& text) : text_(text) {}
  void Byte(uint8_t b) {
    text_ += kHex[b >> 4];
    text_ += kHex[b & 15];
    sum_ = uint8_t(sum_ + b);
  }
  void Bytes(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) Byte(data[i]);
  }
  void Address(uint32_t address, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) Byte(uint8_t(address >> (8 * i)));
  }
  // Intel HEX: ':', then the fields; the checksum makes them add up to 0.
  void Intel(uint8_t type, uint16_t offset, const uint8_t* data, size_t n) {
    text_ += ':';
    sum_ = 0;
    Byte(uint8_t(n));
    Address(offset, 2);
    Byte(type);
    Bytes(data, n);
    Byte(uint8_t(-sum_));
    text_ += '\n';
  }
  // S-record: 'S' and the type, then the count of the bytes after it; the
  // checksum is the complement of their sum.
  void Motorola(char type, int addressBytes, uint32_t address, const uint8_t* data, size_t n) {
    text_ += 'S';
    text_ += type;
    sum_ = 0;
    Byte(uint8_t(addressBytes + n + 1));
    Address(address, addressBytes);
    Bytes(data, n);
    Byte(uint8_t(~sum_));
    text_ += '\n';
  }

 private:
  std::string& text_;
  uint8_t sum_ = 0;
};

struct TSpan {
  uint32_t from, to;
};

// The offsets to write: everything, or everything but the runs of 0xFF
// that would fill at least one record.
std::vector<TSpan> Spans(const uint8_t* data, uint32_t size, bool skipFF) {
  // Without skipping, one span of the whole region, or none for an empty one.
  if (!skipFF) return size ? std::vector<TSpan>{{0, size}} : std::vector<TSpan>{};
  std::vector<TSpan> spans;
  uint32_t start = 0, i = 0;
  while (i < size) {
    if (data[i] != 0xFF) {
      ++i;
      continue;
    }
    uint32_t run = i;
    while (run < size && data[run] == 0xFF) ++run;
    // Only runs long enough to fill a whole record are left out; shorter ones stay inside the span
    // around them.
    if (run - i >= kImageRecordBytes) {
      if (i > start) spans.push_back({start, i});
      start = run;
    }
    i = run;
  }
  if (size > start) spans.push_back({start, size});
  // A file without a data record is refused as cut short: an erased
  // region is written as its first record all the same.
  if (spans.empty() && size) spans.push_back({0, std::min(kImageRecordBytes, size)});
  return spans;
}

}  // namespace

bool WriteImageText(TImageFormat format, const uint8_t* data, uint32_t size, uint32_t base,
                    const TImageWriteOptions& options, std::string& text, std::string& reason) {
  // Refused before anything is written, so text is left as it was.
  if (uint64_t(base) + size > kAddressSpace) {
    reason = Format("%u bytes from 0x%08X run past the 32-bit address space", size, base);
    return false;
  }
  const std::vector<TSpan> spans = Spans(data, size, options.skipFF);
  text.clear();
  // About two and a half characters a byte.
  text.reserve(size_t(size) / 32 * 80 + 128);
  TRecordWriter w(text);

  if (format == TImageFormat::IntelHex) {
    uint32_t upper = 0;
    bool upperWritten = false;
    for (const TSpan& span : spans) {
      for (uint32_t at = span.from; at < span.to;) {
        const uint32_t address = base + at;
        // A record never crosses 64 KiB: its offset is 16 bits.
        const uint32_t n = std::min({kImageRecordBytes, span.to - at, 0x10000 - (address & 0xFFFF)});
        // A type 04 record goes before the first data record and again whenever the upper 16 bits
        // change.
        if (!upperWritten || address >> 16 != upper) {
          upper = address >> 16;
          const uint8_t ula[2] = {uint8_t(upper >> 8), uint8_t(upper)};
          w.Intel(0x04, 0, ula, 2);
          upperWritten = true;
        }
        w.Intel(0x00, uint16_t(address), data + at, n);
        at += n;
      }
    }
    w.Intel(0x01, 0, nullptr, 0);
    return true;
  }

  const uint64_t highest = spans.empty() ? base : uint64_t(base) + spans.back().to - 1;
  // The highest address written sets the address width: up to 0xFFFF gives S1 and S9, up to
  // 0xFFFFFF S2 and S8, and above that S3 and S7.
  const int addressBytes = highest <= 0xFFFF ? 2 : highest <= 0xFFFFFF ? 3 : 4;
  const char dataType = char('1' + addressBytes - 2);
  const char endType = char('9' - (addressBytes - 2));
  // At most 252 header bytes, so the count of 2 address bytes, the header and the checksum stays
  // within 255.
  const size_t headerLength = std::min<size_t>(options.header.size(), 252);
  w.Motorola('0', 2, 0, reinterpret_cast<const uint8_t*>(options.header.data()), headerLength);
  for (const TSpan& span : spans)
    for (uint32_t at = span.from; at < span.to;) {
      const uint32_t n = std::min(kImageRecordBytes, span.to - at);
      // S-records have no 64 KiB limit, so records are cut only at the record size and the span
      // end.
      w.Motorola(dataType, addressBytes, base + at, data + at, n);
      at += n;
    }
  w.Motorola(endType, addressBytes, 0, nullptr, 0);
  return true;
}

}  // namespace ulvane

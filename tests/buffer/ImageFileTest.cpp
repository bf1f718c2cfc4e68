// Intel HEX and S-record images: what loads, where, and what is refused
// with which line and reason; what the writer makes of a buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "Stm32Crc.h"

namespace ulvane {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kHex = TImageFormat::IntelHex;
constexpr auto kSrec = TImageFormat::SRecord;

// The region every case loads into unless it says otherwise: 0x20 bytes,
// and a buffer holding something else before, so that an untouched buffer
// shows.
constexpr uint8_t kBefore = 0x5A;

// Builds the expected buffer after a load: n bytes of 0xFF, the value a load leaves wherever no
// record wrote, with the given runs copied in at their offsets.
Bytes Filled(size_t n, std::initializer_list<std::pair<size_t, Bytes>> at) {
  Bytes b(n, 0xFF);
  for (const auto& [offset, bytes] : at) std::copy(bytes.begin(), bytes.end(), b.begin() + ptrdiff_t(offset));
  return b;
}

// The fixed seed makes the same bytes on every run, so a failing case can be repeated.
Bytes Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = uint8_t(gen());
  return b;
}

TEST(ImageFormat, FollowsTheExtensionOrTheName) {
  const std::pair<const char*, TImageFormat> names[] = {
      {"a.hex", kHex},         {"dir.s19/A.IHX", kHex}, {"x.s19", kSrec}, {"x.S28", kSrec},
      {"x.s37", kSrec},        {"x.srec", kSrec},       {"x.Mot", kSrec}, {"x.bin", TImageFormat::Binary},
      {"hex", TImageFormat::Binary}, {"x.s19.bin", TImageFormat::Binary}, {"x.hexa", TImageFormat::Binary},
  };
  // Only the last extension counts, whatever its case. The directory in "dir.s19/A.IHX" and the
  // inner ".s19" of "x.s19.bin" are ignored. A name with no dot, or an extension not listed, gives
  // Binary.
  for (const auto& [name, format] : names) EXPECT_EQ(ImageFormatOfName(name), format) << name;
  // ImageFormatNamed takes only the exact lower-case names bin, hex and srec. Anything else, even
  // "s19" or "HEX", gives no format.
  EXPECT_EQ(ImageFormatNamed("bin"), TImageFormat::Binary);
  EXPECT_EQ(ImageFormatNamed("hex"), kHex);
  EXPECT_EQ(ImageFormatNamed("srec"), kSrec);
  EXPECT_EQ(ImageFormatNamed("s19"), std::nullopt);
  EXPECT_EQ(ImageFormatNamed("HEX"), std::nullopt);
}

TEST(ImageFormat, TheBaseSuggestedRoundsToTheRegionSizeOrTo64KiB) {
  struct TCase {
    uint32_t lowest, regionSize, base;
  };
  const TCase cases[] = {
      {0x08000010, 0x20, 0x08000000},     {0x08012345, 0x100000, 0x08000000},
      {0x08012345, 1000, 0x08010000},     {0x0801FFFF, 0, 0x08010000},
      {0x80000010, 0x80000000, 0x80000000}, {0x00001234, 0x10, 0x00001230},
      {0x00001234, 1, 0x00001234},        {0xFFFFFFFF, 0x30000, 0xFFFF0000},
  };
  // The cases expect the lowest address to be rounded down to a multiple of the region size when
  // that size is a power of two, and to 64 KiB otherwise, size 0 included. So 0x08012345 gives
  // 0x08000000 in 0x100000 bytes and 0x08010000 in 1000 bytes; a size of 1 leaves the address as
  // it is.
  for (const TCase& c : cases)
    EXPECT_EQ(SuggestBase(c.lowest, c.regionSize), c.base) << std::hex << c.lowest << " in " << c.regionSize;
}

TEST(ImageBase, ARegionNameIsOneSettingsKeyAndEscapedNamesStayDistinct) {
  const struct {
    const char* name;
    const char* key;
  } cases[] = {
      {"Program flash", "Program flash"},
      {"Flash A/B", "Flash A%2FB"},
      {"C:\\eeprom", "C:%5Ceeprom"},
      {"100%", "100%25"},
      // A name that looks escaped already stays apart from the one it looks like.
      {"A%2FB", "A%252FB"},
      {"%/\\%", "%25%2F%5C%25"},
      // One byte a character from the interface, kept as its UTF-8 text.
      {"Z\xE4hler", "Z\xC3\xA4hler"},
      {"", ""},
  };
  // '/', '\\' and '%' itself become %2F, %5C and %25, so "A%2FB" gives "A%252FB" and cannot meet
  // the key of "A/B". The byte 0xE4 becomes its two UTF-8 bytes, and an empty name stays empty.
  for (const auto& c : cases) EXPECT_EQ(ImageBaseKey(c.name), c.key) << c.name;
}

// One loadable file, the region it loads into, and what the load must report.
struct TGoodCase {
  const char* name;
  TImageFormat format;
  std::string text;
  std::optional<uint32_t> base;  // none: the suggested one
  size_t regionSize;
  uint32_t baseUsed;
  // Bytes covered by records, each address counted once. The first case writes 01 02 03 04 at 0x10
  // and then 03 04 again at 0x12, which still covers 4.
  uint64_t covered;
  Bytes buffer;
};

TEST(ImageLoad, RecordsLandAtTheirOffsetAndTheRestIsErased) {
  // In the second case, the last two of the four bytes wrap to the segment's start at region
  // offset 0. In the third, with a linear address, all four run on unbroken from 0xFFFE across
  // 0x10000.
  const TGoodCase cases[] = {
      {"linear address, a byte given twice alike, CRLF, blank line, lower case", kHex,
       ":020000040800F2\r\n:0400100001020304E2\r\n\r\n:020012000304e5\r\n:00000001FF\r\n", std::nullopt, 0x20,
       0x08000000, 4, Filled(0x20, {{0x10, {1, 2, 3, 4}}})},
      // A segment's offsets wrap at 64 KiB; start addresses load nothing.
      {"segment address wraps", kHex,
       ":020000021000EC\n:04FFFE00A1A2A3A475\n:0400000500000000F7\n:0400000300000000F9\n:00000001FF\n", 0x10000,
       0x10000, 0x10000, 4, Filled(0x10000, {{0, {0xA3, 0xA4}}, {0xFFFE, {0xA1, 0xA2}}})},
      {"linear address runs on past 64 KiB", kHex, ":04FFFE00A1A2A3A475\n:00000001FF", 0xFF00, 0x200, 0xFF00, 4,
       Filled(0x200, {{0xFE, {0xA1, 0xA2, 0xA3, 0xA4}}})},
  };
  for (const TGoodCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The region starts as kBefore, so any byte the load fails to set, to a record byte or to
    // 0xFF, shows in the comparison.
    Bytes buffer(c.regionSize, kBefore);
    TImageLoad load;
    TImageFault fault;
    ASSERT_TRUE(LoadImageText(c.format, c.text, c.base, buffer, load, fault)) << fault.line << ": " << fault.reason;
    EXPECT_EQ(load.base, c.baseUsed);
    EXPECT_EQ(load.covered, c.covered);
    EXPECT_EQ(buffer, c.buffer);
  }
}

TEST(ImageLoad, SRecordsOfEveryAddressWidthMixed) {
  // S1 at 0x1000, S2 at 0x1800, S3 at 0x1C02, a header and a count.
  const std::string text =
      "S0060000686472BB\nS107100001020304DE\nS2060018000506D6\nS30700001C020708CB\nS5030003F9\nS9030000FC\n";
  Bytes buffer(0x1000, kBefore);
  TImageLoad load;
  TImageFault fault;
  ASSERT_TRUE(LoadImageText(kSrec, text, std::nullopt, buffer, load, fault)) << fault.line << ": " << fault.reason;
  // With no base given, the suggested one is the lowest address, 0x1000, already a multiple of the
  // 0x1000 region.
  EXPECT_EQ(load.base, 0x1000u);
  // 4 + 2 + 2 data bytes; the header, count and end records load nothing.
  EXPECT_EQ(load.covered, 8u);
  EXPECT_EQ(buffer, Filled(0x1000, {{0, {1, 2, 3, 4}}, {0x800, {5, 6}}, {0xC02, {7, 8}}}));

  // Many tools write no end record; the file loads all the same.
  buffer.assign(0x1000, kBefore);
  // A count record that matches the one data record ends the file, as an end record would.
  ASSERT_TRUE(LoadImageText(kSrec, "S107100001020304DE\nS5030001FB\n", 0x1000, buffer, load, fault)) << fault.reason;
  EXPECT_EQ(buffer, Filled(0x1000, {{0, {1, 2, 3, 4}}}));
}

struct TBadCase {
  const char* name;
  TImageFormat format;
  std::string text;
  size_t line;
  std::string reason;
  // Defaults are base 0 and a region of 0x20 bytes; most cases give their own base.
  uint32_t base = 0;
  size_t regionSize = 0x20;
};

// Each file holds one fault, after good records where that matters; the
// load names its line and reason and leaves the buffer as it was.
TEST(ImageLoad, TheFirstFaultIsNamedByLineAndReasonAndNothingChanges) {
  const std::string ela = ":020000040800F2\n";  // linear address 0x08000000
  const std::string end = ":00000001FF\n";
  const std::string data = ":0400100001020304E2\n";  // 01 02 03 04 at 0x10
  const uint32_t b = 0x08000000;
  const std::string s0 = "S0060000686472BB\n";
  const std::string s1 = "S107100001020304DE\n";  // 01 02 03 04 at 0x1000
  const std::string s9 = "S9030000FC\n";
  const uint32_t sb = 0x1000;
  const TBadCase cases[] = {
      {"no colon", kHex, "020000040800F2\n" + end, 1, "no ':' at the start of the record", b},
      {"not a hex digit", kHex, ela + ":0400100001020G04E2\n" + end, 2, "'G' in column 15 is not a hex digit", b},
      {"a control character", kHex, ela + ":04001000010203\x01" "4E2\n" + end, 2,
       "byte 0x01 in column 16 is not a hex digit", b},
      {"odd number of digits", kHex, ela + ":0400100001020304E\n" + end, 2, "odd number of hex digits", b},
      {"length too large", kHex, ela + ":0500100001020304E1\n" + end, 2, "length 5, but 4 data bytes follow", b},
      {"length too small", kHex, ela + ":0300100001020304E3\n" + end, 2, "length 3, but 4 data bytes follow", b},
      {"too short", kHex, ela + ":000000\n" + end, 2, "too short for a record", b},
      {"checksum", kHex, ela + ":0400100001020304E3\n" + end, 2, "checksum E3, should be E2", b},
      {"unknown type", kHex, ela + ":00000006FA\n" + end, 2, "unknown record type 06", b},
      {"end record with data", kHex, ela + ":0100000101FD\n", 2, "an end record carries no data", b},
      {"address record of one byte", kHex, ":0100000408F3\n" + end, 1, "an extended address record carries 2 bytes", b},
      {"start record of two bytes", kHex, ela + ":020000050000F9\n" + end, 2,
       "a start address record carries 4 bytes", b},
      {"past the region", kHex, ela + data + ":03FFFE00010203FA\n" + end, 3,
       "0x0800FFFE-0x08010000 lies outside the region 0x08000000-0x0800001F", b},
      {"below the base", kHex, ela + data + end, 2, "0x08000010-0x08000013 lies outside the region 0x08000011-0x08000030",
       b + 0x11},
      {"an empty region", kHex, ela + data + end, 2, "0x08000010-0x08000013 lies outside the region, which is empty", b,
       0},
      {"another byte for an address", kHex, ela + data + ":020012000309E0\n" + end, 3,
       "0x08000013 gets 09 here but 04 on line 2", b},
      {"past 4 GiB", kHex, ":02000004FFFFFC\n:03FFFE00010203FA\n" + end, 2,
       "the record runs past the 32-bit address space", b},
      {"a record after the end", kHex, ela + end + data, 3, "a record after the end record", b},
      {"no end record", kHex, ela + "\n" + data, 4, "the file ends without an end record", b},
      // Cut short or empty: loaded, the region would be programmed with 0xFF.
      {"an empty file", kHex, "", 1, "the file holds no data", b},
      {"an end record alone", kHex, end, 2, "the file holds no data", b},
      {"data records of no bytes", kHex, ":00001000F0\n" + end, 3, "the file holds no data", b},
      {"addresses, no data", kHex, ela + ":0400000500000000F7\n" + end, 4, "the file holds no data", b},
      {"a binary file", kHex, std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10), 1, "no ':' at the start of the record", b},
      {"fault before a range fault comes first", kHex, ela + ":0400100001020304E3\n" + ":03FFFE00010203FA\n", 2,
       "checksum E3, should be E2", b},

      {"no S", kSrec, "X107100001020304DE\n" + s9, 1, "no 'S' at the start of the record", sb},
      {"S4", kSrec, s0 + "S4030000FC\n" + s9, 2, "unknown record type S4", sb},
      {"S and a letter", kSrec, s0 + "SX030000FC\n" + s9, 2, "unknown record type SX", sb},
      {"S alone", kSrec, s0 + "S\n" + s9, 2, "too short for a record", sb},
      {"not a hex digit", kSrec, s0 + "S1071000010Z0304DE\n" + s9, 2, "'Z' in column 12 is not a hex digit", sb},
      {"odd number of digits", kSrec, s0 + "S107100001020304D\n" + s9, 2, "odd number of hex digits", sb},
      {"count too large", kSrec, s0 + "S108100001020304DE\n" + s9, 2, "byte count 8, but 7 bytes follow", sb},
      {"too short for its address", kSrec, s0 + "S1021000\n" + s9, 2, "too short for a record", sb},
      {"checksum", kSrec, s0 + "S107100001020304DF\n" + s9, 2, "checksum DF, should be DE", sb},
      {"count record disagrees", kSrec, s0 + s1 + "S5030002FA\n" + s9, 3,
       "record count 2, but 1 data records precede it", sb},
      {"count record with data", kSrec, s0 + s1 + "S504000100FA\n" + s9, 3, "a count record carries no data", sb},
      {"end record with data", kSrec, s0 + s1 + "S904000001FA\n", 3, "an end record carries no data", sb},
      {"past 4 GiB", kSrec, s0 + "S308FFFFFFFE010203F6\n" + s9, 2, "the record runs past the 32-bit address space", sb},
      {"below the region", kSrec, s0 + s1 + "S1040FFF00ED\n" + s9, 3,
       "0x00000FFF-0x00000FFF lies outside the region 0x00001000-0x0000101F", sb},
      {"another byte for an address", kSrec, s0 + s1 + "S104100209E0\n" + s9, 3,
       "0x00001002 gets 09 here but 03 on line 2", sb},
      {"a record after the end", kSrec, s0 + s9 + s1, 3, "a record after the end record", sb},
      {"an empty file", kSrec, "", 1, "the file holds no data", sb},
      {"a header and an end", kSrec, s0 + s9, 3, "the file holds no data", sb},
      {"a header and a count of none", kSrec, s0 + "S5030000FC\n", 3, "the file holds no data", sb},
      {"cut short after data", kSrec, s0 + s1, 3, "the file ends without an end or count record", sb},
      {"cut short in a data record", kSrec, s0 + s1 + "S10710040102\n", 3, "byte count 7, but 4 bytes follow", sb},
      {"cut short after whole records", kSrec, s0 + s1 + "S107100405060708CA\n\n", 5,
       "the file ends without an end or count record", sb},
  };
  for (const TBadCase& c : cases) {
    SCOPED_TRACE(std::string(c.format == kHex ? "Intel HEX: " : "S-record: ") + c.name);
    Bytes buffer(c.regionSize, kBefore);
    // Filled with values a load would not produce, so a failed load that still wrote its result
    // shows.
    TImageLoad load{0x1234, 99};
    TImageFault fault;
    EXPECT_FALSE(LoadImageText(c.format, c.text, c.base, buffer, load, fault));
    EXPECT_EQ(fault.line, c.line);
    EXPECT_EQ(fault.reason, c.reason);
    // A refused file changes none of the region, even when good records came before the fault.
    EXPECT_EQ(buffer, Bytes(c.regionSize, kBefore));
    EXPECT_EQ(load.base, 0x1234u);
    EXPECT_EQ(load.covered, 99u);
  }
}

TEST(ImageRecords, TellTheirLowestAddressAndWhetherABaseFits) {
  TImageRecords records;
  TImageFault fault;
  // 4 bytes at 0x08000010 and 2 again at 0x08000012, so the data spans 0x08000010 to 0x08000013.
  ASSERT_TRUE(records.Parse(kHex, ":020000040800F2\n:0400100001020304E2\n:020012000304E5\n:00000001FF\n", fault));
  EXPECT_TRUE(records.HasData());
  EXPECT_EQ(records.LowestAddress(), 0x08000010u);
  // Fits holds when every record lies within base to base + size - 1. 0x14 bytes from 0x08000000
  // reach 0x08000013, 0x13 bytes stop one short, and a base of 0x08000011 leaves 0x08000010 below
  // it.
  EXPECT_TRUE(records.Fits(0x08000000, 0x14));
  EXPECT_TRUE(records.Fits(0x08000010, 4));
  EXPECT_FALSE(records.Fits(0x08000000, 0x13));
  EXPECT_FALSE(records.Fits(0x08000011, 0x100));

  // A failed parse leaves nothing behind.
  EXPECT_FALSE(records.Parse(kHex, ":020000040800F2\n:0400100001020304E2\n", fault));
  // The second text lacks its end record, and the failed Parse has also dropped the records of the
  // first.
  EXPECT_FALSE(records.HasData());
  // With no records left, even an empty region fits.
  EXPECT_TRUE(records.Fits(0, 0));
}

TEST(ImageWrite, RecordsOf32BytesNeverCrossing64KiBInIntelHex) {
  Bytes data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  std::string text, reason;
  ASSERT_TRUE(WriteImageText(kHex, data.data(), uint32_t(data.size()), 0x0800FFF0, {}, text, reason));
  // From 0x0800FFF0, only 16 bytes fit below 0x08010000, so the first data record holds 16. A new
  // extended address record then opens the next 64 KiB, and the other 24 bytes follow in one
  // record.
  EXPECT_EQ(text,
            ":020000040800F2\n"
            ":10FFF000000102030405060708090A0B0C0D0E0F89\n"
            ":020000040801F1\n"
            ":18000000101112131415161718191A1B1C1D1E1F202122232425262754\n"
            ":00000001FF\n");

  ASSERT_TRUE(WriteImageText(kSrec, data.data(), uint32_t(data.size()), 0x0800FFF0, {false, "flash"}, text, reason));
  // S-records carry the full address, so the 40 bytes split only at 32: one record of 32 crossing
  // 0x08010000, then one of 8. The file ends with S7, as the addresses need 32 bits.
  EXPECT_EQ(text,
            "S0080000666C617368E9\n"
            "S3250800FFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FF3\n"
            "S30D080100102021222324252627BD\n"
            "S70500000000FA\n");
}

TEST(ImageWrite, TheSRecordTypeFollowsTheHighestAddress) {
  struct TCase {
    uint32_t base, size;
    const char* data;
    const char* end;
  };
  // The type follows the last address, base + size - 1. 0xFFF0 + 0x10 ends at 0xFFFF and stays S1,
  // while one byte more ends at 0x10000 and needs S2. Past 0xFFFFFF the type is S3. Each type has
  // its end record: S9, S8 or S7.
  const TCase cases[] = {
      {0, 0x10000, "S1", "S9030000FC\n"},
      {0xFFF0, 0x10, "S1", "S9030000FC\n"},
      {0xFFF0, 0x11, "S2", "S804000000FB\n"},
      {0xFF0000, 0x10000, "S2", "S804000000FB\n"},
      {0xFF0000, 0x10001, "S3", "S70500000000FA\n"},
      {0xFFFFFFF0, 0x10, "S3", "S70500000000FA\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.base << " + " << c.size);
    const Bytes data(c.size, 0x11);
    std::string text, reason;
    ASSERT_TRUE(WriteImageText(kSrec, data.data(), c.size, c.base, {}, text, reason));
    // Data records start on the second line, after the header record.
    const size_t second = text.find('\n') + 1;
    EXPECT_EQ(text.substr(second, 2), c.data);
    // Searching back from size - 2 skips the final newline and finds where the last line starts.
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), c.end);
    // Every data record of one type, every one but the last full.
    size_t records = 0;
    for (size_t at = second; text.compare(at, 2, c.data) == 0; at = text.find('\n', at) + 1) ++records;
    // Records hold 32 bytes, the last one fewer, so 0x10001 bytes make 2049 records.
    EXPECT_EQ(records, (c.size + 31) / 32);
  }
}

TEST(ImageWrite, SkippingLeavesOutOnlyRunsOfFFThatFillARecord) {
  // 10 bytes, 32 FF (left out), 5 bytes, 31 FF (kept), 3 bytes, 40 FF at the
  // end (left out).
  Bytes data;
  auto add = [&](size_t n, uint8_t v) { data.insert(data.end(), n, v); };
  add(10, 0x01);
  add(32, 0xFF);
  add(5, 0x02);
  add(31, 0xFF);
  add(3, 0x03);
  add(40, 0xFF);
  for (TImageFormat format : {kHex, kSrec}) {
    SCOPED_TRACE(format == kHex ? "Intel HEX" : "S-record");
    for (bool skip : {false, true}) {
      std::string text, reason;
      // The option pair is the skip flag and an empty header. The text is parsed and placed back
      // into a zeroed buffer, which can match data only if Place sets every uncovered byte to
      // 0xFF.
      ASSERT_TRUE(WriteImageText(format, data.data(), uint32_t(data.size()), 0x20000, {skip, {}}, text, reason));
      TImageRecords records;
      TImageFault fault;
      ASSERT_TRUE(records.Parse(format, text, fault)) << fault.reason;
      Bytes back(data.size());
      uint64_t covered = 0;
      ASSERT_TRUE(records.Place(0x20000, back.data(), uint32_t(back.size()), covered, fault));
      EXPECT_EQ(back, data);
      // With skipping, the runs of 32 and 40 FF are left out, so only 10 + 5 + 31 + 3 = 49 of the
      // 121 bytes are covered.
      EXPECT_EQ(covered, skip ? 10u + 5 + 31 + 3 : data.size());
    }
  }
  const Bytes erased(100, 0xFF);
  std::string text, reason;
  // With every byte erased and skipping on, one full record is still written, since a file without
  // data would be refused on loading.
  ASSERT_TRUE(WriteImageText(kHex, erased.data(), 100, 0, {true, {}}, text, reason));
  // All erased: the first record alone, as a file without one is refused.
  EXPECT_EQ(text, ":020000040000FA\n:20000000" + std::string(64, 'F') + "00\n:00000001FF\n");
  ASSERT_TRUE(WriteImageText(kSrec, erased.data(), 100, 0, {true, {}}, text, reason));
  // The addresses stay below 0x10000, so the records are S1 with an S9 end.
  EXPECT_EQ(text, "S0030000FC\nS1230000" + std::string(64, 'F') + "FC\nS9030000FC\n");
}

TEST(ImageWrite, AnImagePast4GiBIsRefused) {
  const Bytes data(0x20, 0);
  for (TImageFormat format : {kHex, kSrec}) {
    std::string text = "old", reason;
    // 0x20 bytes from 0xFFFFFFF0 would run past 0xFFFFFFFF. The 0x10 bytes below end exactly at
    // 0xFFFFFFFF and are accepted.
    EXPECT_FALSE(WriteImageText(format, data.data(), 0x20, 0xFFFFFFF0, {}, text, reason));
    EXPECT_EQ(reason, "32 bytes from 0xFFFFFFF0 run past the 32-bit address space");
    EXPECT_TRUE(WriteImageText(format, data.data(), 0x10, 0xFFFFFFF0, {}, text, reason));
  }
}

TEST(ImageWrite, WhatIsWrittenLoadsBackTheSame) {
  struct TCase {
    uint32_t base, size;
  };
  // The cases include an unaligned base crossing 64 KiB with a size that is not a multiple of 4,
  // and a range whose end passes 0xFFFFFF, so that S-record file uses S3 throughout.
  const TCase cases[] = {{0, 1}, {0x08000000, 100000}, {0x0800FFE1, 70013}, {0xFF8000, 0x9000}};
  unsigned seed = 1;
  for (const TCase& c : cases)
    for (TImageFormat format : {kHex, kSrec}) {
      SCOPED_TRACE(testing::Message() << std::hex << c.base << " + " << c.size << (format == kHex ? " hex" : " srec"));
      const Bytes data = Random(c.size, seed++);
      std::string text, reason;
      ASSERT_TRUE(WriteImageText(format, data.data(), c.size, c.base, {}, text, reason));
      Bytes buffer(c.size, kBefore);
      TImageLoad load;
      TImageFault fault;
      ASSERT_TRUE(LoadImageText(format, text, c.base, buffer, load, fault)) << fault.line << ": " << fault.reason;
      EXPECT_EQ(buffer, data);
      EXPECT_EQ(load.covered, c.size);
      // load.crc equals Crc32Block over the whole words of the data, without the 1 to 3 trailing
      // bytes. A size of 1 thus leaves 0xFFFFFFFF.
      EXPECT_EQ(load.crc, Crc32Block(0xFFFFFFFF, data.data(), int32_t(c.size / 4)));
    }
  // An empty region makes a file without data, which nothing loads.
  for (TImageFormat format : {kHex, kSrec}) {
    std::string text, reason;
    // A null pointer with size 0 still writes a file, but it holds no data records, so Parse
    // refuses it.
    ASSERT_TRUE(WriteImageText(format, nullptr, 0, 0x1234, {}, text, reason));
    TImageRecords records;
    TImageFault fault;
    EXPECT_FALSE(records.Parse(format, text, fault));
    EXPECT_EQ(fault.reason, "the file holds no data");
  }
}

}  // namespace
}  // namespace ulvane

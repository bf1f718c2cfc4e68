/*
 * Checks the twelve-byte shadow record: eight password bytes followed by two 16-bit control words
 * stored high byte first. Read and Write convert between those bytes and the record, Format and
 * Parse between the record and ten text fields, and TShadowStates::Of turns the two words into six
 * labels. Parse is exercised one field at a time, the other nine held at zero, so every case also
 * shows that no field leaks into its neighbours.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ShadowRecord.h"

namespace ulvane {
namespace {

using TFields = TShadowRecord::TFields;

TFields FieldsOf(const TShadowRecord& r) { return r.Format(); }

TEST(ShadowRecordTest, ReadsAndWritesTheTwelveBytesBigEndian) {
  // Bytes 8 and 9, 0xAB then 0xCD, must read as the word 0xABCD, high byte first; bytes 10 and 11
  // give 0x1234 the same way.
  const uint8_t bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0xAB, 0xCD, 0x12, 0x34};
  const TShadowRecord r = TShadowRecord::Read(bytes);
  EXPECT_EQ(r.password, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(r.censorshipControl, 0xABCD);
  EXPECT_EQ(r.serialBootControl, 0x1234);
  uint8_t out[12] = {};
  // Writing the record back must reproduce all twelve input bytes exactly, order included.
  r.Write(out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(bytes, bytes + 12));
  // Fields are upper-case hex padded to their width: two digits for a password byte, four for a
  // control word.
  EXPECT_EQ(FieldsOf(r), (TFields{"01", "02", "03", "04", "05", "06", "07", "08", "ABCD", "1234"}));
}

TEST(ShadowRecordTest, FormatThenParseGivesTheSameRecord) {
  // Both ends of a byte and of a word, 0x00, 0xFF, 0x0000 and 0xFFFF, so a format that dropped
  // leading zeros or a parse that read a sign would break the round trip.
  const uint8_t bytes[12] = {0xFF, 0x00, 0xA5, 0x5A, 0x0F, 0xF0, 0x80, 0x7F, 0x00, 0x00, 0xFF, 0xFF};
  const TShadowRecord r = TShadowRecord::Read(bytes);
  EXPECT_EQ(TShadowRecord::Parse(r.Format()), r);
}

TEST(ShadowRecordTest, ParsesEachFieldOnItsOwnWithDefaultsAndWidths) {
  struct TCase {
    int field;
    const char* text;
    uint32_t expected;  // the byte or word stored for that field
  };
  // From the table: hex that is too long keeps its low bits ("1FF" gives 0xFF, "12345" gives
  // 0x2345, "FFFFFFFF" gives 0xFF), leading zeros cost nothing and lower case is accepted; text
  // with a space, a sign, a "0x" prefix or any non-hex character gives that field's own default
  // instead. A value past 32 bits refuses too: "100000000" in field 4 gives 0x0F, not the 0x00 its
  // low byte would be.
  const TCase cases[] = {
      {0, "1FF", 0xFF},         {8, "12345", 0x2345},    {9, "aa55", 0xAA55},   {0, "", 0x5A},
      {7, "", 0x28},            {3, "zz", 0xE1},         {8, "", 0x55AA},       {9, "0x12", 0x55AA},
      {1, " 12", 0x3C},         {2, "-1", 0x96},         {4, "FFFFFFFF", 0xFF}, {4, "100000000", 0x0F},
      {8, "000000001234", 0x1234}, {5, "7b", 0x7B},
      // Whatever else reaches a field: letters beyond F, other scripts, a NUL.
      {6, "\xC3\x84", 0xC4},      {9, "\xEF\xBC\x91", 0x55AA}, {2, "Z9", 0x96},   {3, "4 ", 0xE1},
  };
  for (const TCase& c : cases) {
    TFields fields{"00", "00", "00", "00", "00", "00", "00", "00", "0000", "0000"};
    fields[size_t(c.field)] = c.text;
    const TShadowRecord r = TShadowRecord::Parse(fields);
    // Indices 0 to 7 select a password byte, 8 the censorship word and 9 the serial boot word,
    // matching the order of the fields.
    const uint32_t got = c.field < 8 ? r.password[size_t(c.field)]
                                     : (c.field == 8 ? r.censorshipControl : r.serialBootControl);
    EXPECT_EQ(got, c.expected) << "field " << c.field << " text '" << c.text << "'";
    // The other fields keep their own values.
    for (int i = 0; i < 8; ++i) {
      if (i != c.field) {
        EXPECT_EQ(r.password[size_t(i)], 0) << i;
      }
    }
    if (c.field != 8) {
      EXPECT_EQ(r.censorshipControl, 0);
    }
    if (c.field != 9) {
      EXPECT_EQ(r.serialBootControl, 0);
    }
  }
}

TEST(ShadowRecordTest, StoresAControlWordBigEndianAfterCutting) {
  // "12345" has five digits for a four-digit word: it is cut to 0x2345 before being stored, so
  // out[8] and out[9] hold 0x23 and 0x45, high byte first, while "aa55" is stored as 0xAA then
  // 0x55.
  TFields fields{"00", "00", "00", "00", "00", "00", "00", "00", "12345", "aa55"};
  uint8_t out[12] = {};
  TShadowRecord::Parse(fields).Write(out);
  EXPECT_EQ(out[8], 0x23);
  EXPECT_EQ(out[9], 0x45);
  EXPECT_EQ(out[10], 0xAA);
  EXPECT_EQ(out[11], 0x55);
}

TEST(ShadowRecordTest, StatesOfTheControlWords) {
  struct TCase {
    uint16_t censorship, serialBoot;
    std::array<std::string, 6> labels;
  };
  // Each row gives the two words and the six labels expected, in the order of
  // TShadowStates::labels. The last row is the first with one bit of the censorship word changed,
  // and it gets the same censorship labels as 0x0000; likewise a serial boot word of 0xAA55, the
  // bytes swapped, counts as 0x0000 does. So only exact values count.
  const TCase cases[] = {
      {0x55AA, 0x55AA, {"ENABLED", "ENABLED", "PUBLIC", "ENABLED", "DISABLED", "FLASH"}},
      {0x0000, 0x0000, {"ENABLED", "DISABLED", "FLASH", "DISABLED", "ENABLED", "PUBLIC"}},
      {0x55AA, 0xAA55, {"ENABLED", "ENABLED", "PUBLIC", "DISABLED", "ENABLED", "PUBLIC"}},
      {0x55AB, 0x55AA, {"ENABLED", "DISABLED", "FLASH", "ENABLED", "DISABLED", "FLASH"}},
  };
  for (const TCase& c : cases) {
    // A default record with only the two control words set from the row.
    TShadowRecord r;
    r.censorshipControl = c.censorship;
    r.serialBootControl = c.serialBoot;
    const TShadowStates s = TShadowStates::Of(r);
    for (size_t i = 0; i < 6; ++i)
      EXPECT_EQ(s.labels[i], c.labels[i]) << std::hex << c.censorship << "/" << c.serialBoot << " label " << i;
  }
}

TEST(ShadowRecordTest, FitsOnlyWhenTheWholeRecordIsInside) {
  // 0x1E4 is the smallest size that holds the whole twelve-byte record, so 0x1E3, a byte short,
  // does not fit.
  EXPECT_FALSE(ShadowRecordFits(0));
  EXPECT_FALSE(ShadowRecordFits(0x1E3));
  EXPECT_TRUE(ShadowRecordFits(0x1E4));
  EXPECT_TRUE(ShadowRecordFits(0x4000));
}

}  // namespace
}  // namespace ulvane

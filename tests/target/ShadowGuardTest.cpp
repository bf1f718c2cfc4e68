// When a run of device operations must be confirmed because of what it
// leaves in the shadow record, and which password line follows a Write.
#include <gtest/gtest.h>

#include <vector>

#include "DeviceOperation.h"
#include "ShadowGuard.h"
#include "ShadowRecord.h"

namespace ulvane {
namespace {

// kFlash has the same numbers as kShadow but lacks capShadow, so the guard treats it as a region
// without the record.
const RegionRecord kShadow{"Shadow block", capRead | capWrite | capErase | capShadow, 1024, 512, 256};
const RegionRecord kFlash{"Program flash", capRead | capWrite | capErase, 1024, 512, 256};
// Ends inside the record: it cannot hold one.
const RegionRecord kShortShadow{"Shadow block", capRead | capWrite | capErase | capShadow, 0x1E0, 0x1E0, 0x1E0};

// A password different from kBuiltInPassword. It serves either as the record's new password or as
// the one the target was connected with.
constexpr TPassword kOther = {1, 2, 3, 4, 5, 6, 7, 8};

// Fills size bytes with 0xFF and writes an open-censorship record with the given password and
// serial boot word at kOffset. The record is written only if ShadowRecordFits(size); otherwise the
// buffer stays all 0xFF. The password-line cases show the record ending at byte 0x1E4, so a
// 0x1E3-byte buffer gets no record.
std::vector<uint8_t> BufferWith(const TPassword& password, uint16_t serialBoot, uint32_t size = 1024) {
  std::vector<uint8_t> buffer(size, 0xFF);
  TShadowRecord record;
  record.password = password;
  record.censorshipControl = TShadowRecord::kOpen;
  record.serialBootControl = serialBoot;
  if (ShadowRecordFits(size)) record.Write(buffer.data() + TShadowRecord::kOffset);
  return buffer;
}

// The last step that touches the record decides the warning. Write then Erase warns of an erased
// record even when the buffer's record is open, while Erase then Write of a 55AA record gives no
// warning. BlankCheck, Verify, Read and Unlock never warn. Nothing is said for a region without
// capShadow, a region too short to hold the record, or a buffer too short to hold one.
TEST(ShadowGuardTest, WarnsOnlyWhenTheRecordLeftBehindClosesSerialBoot) {
  const std::string closed = "The shadow record in the buffer has the serial boot control word 1234, not 55AA.";
  const std::string erased =
      "This erases the shadow region without writing a record into it again: its serial boot control word reads "
      "FFFF.";
  const std::string consequence =
      "After the target's next power-up its flash is disabled in serial boot and only the target's public "
      "password connects. To get the flash back, connect with the public password and program the shadow region "
      "with a record whose serial boot control word is 55AA.";
  const std::vector<uint8_t> program{Act::Erase, Act::BlankCheck, Act::Write, Act::Verify};
  struct TCase {
    const char* what;
    std::vector<uint8_t> steps;
    RegionRecord region;
    uint16_t serialBoot;  // of the buffer's record
    uint32_t bufferSize;
    std::string first;  // the warning's first paragraph; empty: no warning
  };
  const TCase cases[] = {
      {"write of an open record", {Act::Write}, kShadow, 0x55AA, 1024, ""},
      {"write of a closed record", {Act::Write}, kShadow, 0x1234, 1024, closed},
      {"erase, whatever the buffer holds", {Act::Erase}, kShadow, 0x55AA, 1024, erased},
      {"program that writes an open record again", program, kShadow, 0x55AA, 1024, ""},
      {"program that writes a closed record", program, kShadow, 0x1234, 1024, closed},
      {"program that erases and writes nothing", {Act::Erase, Act::BlankCheck, Act::Read}, kShadow, 0x55AA, 1024,
       erased},
      {"program that writes without erasing", {Act::Write, Act::Verify}, kShadow, 0x1234, 1024, closed},
      {"an erase after the write decides", {Act::Write, Act::Erase}, kShadow, 0x55AA, 1024, erased},
      {"operations that change nothing", {Act::BlankCheck, Act::Verify, Act::Read, Act::Unlock}, kShadow, 0x1234,
       1024, ""},
      {"a region without the record", {Act::Erase, Act::Write}, kFlash, 0x1234, 1024, ""},
      {"a region too short for the record", {Act::Erase}, kShortShadow, 0x1234, 0x1E0, ""},
      {"a buffer too short for the record", {Act::Erase}, kShadow, 0x1234, 0x1E3, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case writes the built-in password; only the serial boot word and the buffer size vary.
    const auto buffer = BufferWith(kBuiltInPassword, c.serialBoot, c.bufferSize);
    // The steps are passed as given, not sorted, which is why {Write, Erase} ends on the erase.
    const std::string warning = ShadowLockWarning(c.steps, c.region, buffer.data(), c.bufferSize);
    if (c.first.empty()) {
      EXPECT_EQ(warning, "");
      continue;
    }
    // What the record will hold, then what follows and the way back.
    EXPECT_EQ(warning, c.first + "\n\n" + consequence);
  }
}

// A line is given only when every one of these holds: the region has capShadow, serial boot stays
// open (55AA), the written password differs from the one connected with, and doneBytes reached the
// record's end. 0x1E4 counts as reaching it; 0x1E3 does not. The password is printed as spaced hex
// bytes.
TEST(ShadowGuardTest, NamesTheNewPasswordOnceTheWriteHasPassedTheRecord) {
  const std::string line =
      "The shadow record now holds another password: after the target's next power-up, connect with 01 02 03 04 "
      "05 06 07 08";
  struct TCase {
    const char* what;
    RegionRecord region;
    TPassword written;
    uint16_t serialBoot;
    uint32_t doneBytes;
    TPassword connected;
    std::string expected;
  };
  const TCase cases[] = {
      {"another password, written whole", kShadow, kOther, 0x55AA, 1024, kBuiltInPassword, line},
      {"written up to the record's end", kShadow, kOther, 0x55AA, 0x1E4, kBuiltInPassword, line},
      {"stopped one byte short of its end", kShadow, kOther, 0x55AA, 0x1E3, kBuiltInPassword, ""},
      {"stopped before the block with the record", kShadow, kOther, 0x55AA, 0x100, kBuiltInPassword, ""},
      {"the password connected with", kShadow, kOther, 0x55AA, 1024, kOther, ""},
      // Only the public password connects then; the warning said so.
      {"serial boot closed", kShadow, kOther, 0x1234, 1024, kBuiltInPassword, ""},
      {"a region without the record", kFlash, kOther, 0x55AA, 1024, kBuiltInPassword, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Uses the default 1024-byte buffer, so the record always fits and only doneBytes decides how
    // much of it was written.
    const auto buffer = BufferWith(c.written, c.serialBoot);
    EXPECT_EQ(ShadowPasswordLine(c.region, buffer.data(), uint32_t(buffer.size()), c.doneBytes, c.connected),
              c.expected);
  }
}

}  // namespace
}  // namespace ulvane

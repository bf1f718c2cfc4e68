/*
 * Judges, from the action codes of a run and the buffer's shadow record, whether the record left
 * in the region will close serial boot, and after a Write whether it carries a password other than
 * the connected one. Both functions first require the region's shadow capability and that
 * ShadowRecordFits accepts both the region's size and the buffer's size, then read the record at
 * TShadowRecord::kOffset.
 */
#include "ShadowGuard.h"

#include <cstdio>

#include "DeviceOperation.h"
#include "ShadowRecord.h"

namespace ulvane {

namespace {

bool HoldsRecord(const RegionRecord& region, uint32_t bufferSize) {
  return (region.flags & capShadow) && ShadowRecordFits(region.size) && ShadowRecordFits(bufferSize);
}

std::string Hex4(uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", word);
  return text;
}

// What happens and how to get back, the same for every way there.
const char* const kConsequence =
    "After the target's next power-up its flash is disabled in serial boot and only the target's public "
    "password connects. To get the flash back, connect with the public password and program the shadow region "
    "with a record whose serial boot control word is 55AA.";

}  // namespace

std::string ShadowLockWarning(const std::vector<uint8_t>& steps, const RegionRecord& region, const uint8_t* buffer,
                               uint32_t bufferSize) {
  if (!HoldsRecord(region, bufferSize)) return {};
  uint8_t last = Act::Idle;
  // Only the last Write or Erase counts: for steps {Write, Erase} the Erase wins, and the warning
  // is about an erased record.
  for (uint8_t step : steps)
    if (step == Act::Write || step == Act::Erase) last = step;
  std::string what;
  if (last == Act::Erase) {
    what = "This erases the shadow region without writing a record into it again: its serial boot control word "
           "reads FFFF.";
  } else if (last == Act::Write) {
    const uint16_t word = TShadowRecord::Read(buffer + TShadowRecord::kOffset).serialBootControl;
    if (word == TShadowRecord::kOpen) return {};
    what = "The shadow record in the buffer has the serial boot control word " + Hex4(word) + ", not 55AA.";
  } else {
    return {};
  }
  return what + "\n\n" + kConsequence;
}

std::string ShadowPasswordLine(const RegionRecord& region, const uint8_t* buffer, uint32_t bufferSize,
                               uint32_t doneBytes, const TPassword& connected) {
  // doneBytes must reach kOffset plus kSize, the end of the record; if it does not, the record was
  // not fully written and nothing is reported.
  if (!HoldsRecord(region, bufferSize) || doneBytes < TShadowRecord::kOffset + TShadowRecord::kSize) return {};
  const TShadowRecord record = TShadowRecord::Read(buffer + TShadowRecord::kOffset);
  if (record.serialBootControl != TShadowRecord::kOpen || record.password == connected) return {};
  std::string line = "The shadow record now holds another password: after the target's next power-up, connect with";
  char byte[4];
  for (uint8_t b : record.password) {
    std::snprintf(byte, sizeof byte, " %02X", b);
    line += byte;
  }
  return line;
}

}  // namespace ulvane

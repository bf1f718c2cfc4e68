/*
 * Converts the twelve-byte shadow record between three forms: the bytes in the buffer, a struct,
 * and the editor's field texts. Read and Write copy the eight password bytes and the two
 * big-endian control words at the record's start. Format and Parse turn the struct into hex texts
 * and back, with ParseHex32 deciding whether a field parses. Of turns the two control words into
 * the six state labels, comparing each word only with kOpen.
 */
#include "ShadowRecord.h"

#include <cstdio>

#include "Protocol.h"

namespace ulvane {

TShadowRecord TShadowRecord::Read(const uint8_t* r) {
  TShadowRecord s;
  for (size_t i = 0; i < s.password.size(); ++i) s.password[i] = r[i];
  // r[8] is promoted to int before the shift, so no bits are lost before the cast; for example,
  // the bytes 55 AA give 0x55AA, which is kOpen.
  s.censorshipControl = uint16_t(r[8] << 8 | r[9]);
  s.serialBootControl = uint16_t(r[10] << 8 | r[11]);
  return s;
}

void TShadowRecord::Write(uint8_t* r) const {
  for (size_t i = 0; i < password.size(); ++i) r[i] = password[i];
  r[8] = uint8_t(censorshipControl >> 8);
  r[9] = uint8_t(censorshipControl);
  r[10] = uint8_t(serialBootControl >> 8);
  r[11] = uint8_t(serialBootControl);
}

TShadowRecord::TFields TShadowRecord::Format() const {
  TFields f;
  char text[8];
  for (size_t i = 0; i < password.size(); ++i) {
    std::snprintf(text, sizeof text, "%02X", password[i]);
    f[i] = text;
  }
  std::snprintf(text, sizeof text, "%04X", censorshipControl);
  f[8] = text;
  std::snprintf(text, sizeof text, "%04X", serialBootControl);
  f[9] = text;
  return f;
}

TShadowRecord TShadowRecord::Parse(const TFields& f) {
  TShadowRecord s;
  uint32_t v = 0;
  for (size_t i = 0; i < s.password.size(); ++i)
    s.password[i] = ParseHex32(f[i], v) ? uint8_t(v) : kBuiltInPassword[i];
  // A censorship field of "12345" parses to 0x12345, and the cast keeps 0x2345.
  s.censorshipControl = ParseHex32(f[8], v) ? uint16_t(v) : kOpen;
  s.serialBootControl = ParseHex32(f[9], v) ? uint16_t(v) : kOpen;
  return s;
}

bool ParseHex32(std::string_view text, uint32_t& value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char ch : text) {
    int d;
    if (ch >= '0' && ch <= '9') d = ch - '0';
    else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
    else return false;
    v = v << 4 | unsigned(d);
    // The check runs after every digit, so v never passes 33 bits. Leading zeros leave v at 0, so
    // "000000001" still parses as 1.
    if (v > 0xFFFFFFFFu) return false;
  }
  value = uint32_t(v);
  return true;
}

TShadowStates TShadowStates::Of(const TShadowRecord& r) {
  const bool c = r.censorshipControl == TShadowRecord::kOpen;
  const bool s = r.serialBootControl == TShadowRecord::kOpen;
  TShadowStates t;
  // The first label never changes. The next two follow censorship control and the last three
  // follow serial boot control. For serial boot, kOpen swaps the sense of the Nexus and password
  // labels compared with internal boot. Any value other than kOpen, 0x0000 included, counts as
  // closed.
  t.labels = {"ENABLED",
              c ? "ENABLED" : "DISABLED",
              c ? "PUBLIC" : "FLASH",
              s ? "ENABLED" : "DISABLED",
              s ? "DISABLED" : "ENABLED",
              s ? "FLASH" : "PUBLIC"};
  return t;
}

}  // namespace ulvane

/*
 * Checks the protocol helpers that need no link: status texts, a printf-style Format that ignores
 * the caller's numeric locale, byte swaps, the payload builders, and how each record's fields are
 * laid out and byte-ordered when decoded and encoded.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "Protocol.h"
#include "PtyPeer.h"

namespace ulvane {
namespace {

using test::Bytes;

TEST(StatusCodeText, EveryNamedCodeAndTheRest) {
  // The named codes sit among neighbours that have no name, such as 7, 16, 18, 39, 42, 200 and
  // 248, which must fall back to "Unknown error N".
  const std::pair<int, const char*> table[] = {
      {0, "OK"}, {1, "Error"}, {2, "Bad command code"}, {3, "Bad parameter value"}, {4, "Not ready"},
      {5, "Bad packet size"}, {6, "Bad CRC"}, {7, "Unknown error 7"}, {8, "Unknown error 8"},
      {9, "EEPROM not found"}, {10, "Device not found"}, {11, "Device not open"}, {12, "Device locked"},
      {13, "Device read error"}, {14, "Compare error"}, {15, "Device not blank"}, {16, "Unknown error 16"},
      {17, "Device write error"}, {18, "Unknown error 18"}, {39, "Unknown error 39"},
      {40, "Target answer corrupt"}, {41, "Target answer timeout"}, {42, "Unknown error 42"},
      {200, "Unknown error 200"}, {248, "Unknown error 248"}, {249, "Erase timed out"}, {250, "Stopped"},
      {251, "Interface disconnected"}, {252, "Port is not open"},
      {253, "Bad reply length"}, {254, "Port write error"}, {255, "No answer"}};
  // The cast matches the byte-sized code the function takes, and streaming the code labels
  // whichever entry fails.
  for (auto [code, text] : table) EXPECT_EQ(StatusCodeText(static_cast<uint8_t>(code)), text) << code;
}

TEST(Format, NumbersKeepTheirPointUnderALocaleWithADecimalCommaAndLeaveItAsItWas) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows programs keep the C runtime's \"C\" locale; Format does not change it there";
#endif
  // The name is copied into a string because the pointer setlocale returns may be overwritten by
  // the next setlocale call.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  // The German locale uses a decimal comma, so any leak of it into Format would turn up as 47,5
  // instead of 47.5.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "no de_DE.UTF-8 locale: scripts/setup generates it";
  // 47.55 is held in binary just below 47.55, so %.1f gives 47.5, and %.08X zero-pads 0xABCD to
  // 0000ABCD.
  const std::string text = Format("speed %.1f kB/s, %d bytes, %.08X, %s", 47.55, 1234567, 0xABCDu, "x");
  // The result is far wider than a short field: width 300 minus the 4 characters of 0.25 leaves
  // 296 spaces of padding before the bar.
  const std::string longText = Format("%300.2f|", 0.25);
  char after[16];
  // snprintf runs after both Format calls and must still use the comma, which shows that Format
  // put the caller's locale back.
  std::snprintf(after, sizeof after, "%.1f", 0.5);
  // The locale is restored before the checks, so the rest of the test binary runs under the saved
  // locale whatever the outcome.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "speed 47.5 kB/s, 1234567 bytes, 0000ABCD, x");
  EXPECT_EQ(longText, std::string(296, ' ') + "0.25|");
  EXPECT_STREQ(after, "0,5") << "the caller's locale is back";
}

TEST(Swap, ReversesBytes) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap32(Swap32(0xA1B2C3D4u)), 0xA1B2C3D4u);
}

TEST(Payloads, BuiltByTheirSenders) {
  // The 17 expected bytes are compared exactly as given.
  auto connect = ConnectTargetPayload(kBuiltInPassword);
  EXPECT_EQ(Bytes(connect.begin(), connect.end()),
            (Bytes{0xA2, 0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0xC4, 0x28, 0x40, 0, 0, 0, 0, 1, 0, 0}));

  // The start payload is 72 bytes: the code 0xB3, the device 0, the region 2, an operation byte,
  // then zeros.
  auto start = StartOperationPayload(0, 2, Op::Erase);
  Bytes expected{0xB3, 0x00, 0x02, 0x08};
  expected.resize(72, 0);
  EXPECT_EQ(Bytes(start.begin(), start.end()), expected);

  uint8_t record[kFirmwarePageSize];
  for (size_t i = 0; i < sizeof record; ++i) record[i] = static_cast<uint8_t>(i * 7);
  // 2057 bytes means one code byte, 0x22, followed by the page record copied unchanged, so a
  // record is 2056 bytes.
  auto page = FirmwarePagePayload(record);
  ASSERT_EQ(page.size(), 2057u);
  EXPECT_EQ(page[0], 0x22);
  EXPECT_EQ(Bytes(page.begin() + 1, page.end()), Bytes(record, record + sizeof record));
}

TEST(Records, ByteOrderOfEachField) {
  uint8_t agent[AgentInfo::kSize] = {'A', 'g', 0};
  // Major sits in bytes 68 to 71 and minor in bytes 72 to 75, both big-endian, so only their last
  // bytes are set.
  agent[71] = 3;                                              // major 3, big-endian
  agent[75] = 14;                                             // minor 14
  agent[76] = 0x02;                                           // device count 2, little-endian
  auto a = AgentInfo::Decode(agent);
  EXPECT_EQ(a.name, "Ag");
  EXPECT_EQ(a.versionMajor, 3u);
  EXPECT_EQ(a.versionMinor, 14u);
  EXPECT_EQ(a.deviceCount, 2u);
  std::fill(agent + 76, agent + 80, 0);
  agent[79] = 0x02;
  // With 0x02 in byte 79 instead of byte 76, the little-endian count becomes 0x02000000, which is
  // 33554432.
  EXPECT_EQ(AgentInfo::Decode(agent).deviceCount, 33554432u);

  uint8_t region[RegionRecord::kSize] = {};
  std::fill(region, region + 64, 'R');                        // a name without its NUL
  // After the 64-byte name come three big-endian words: bytes 00 10 00 00 give a size of 0x100000,
  // 00 00 04 00 a read chunk of 1024, and 00 00 01 00 a write chunk of 256.
  const uint8_t fields[] = {0, 0, 0x01, 0x03, 0, 0x10, 0, 0, 0, 0, 0x04, 0, 0, 0, 0x01, 0};
  std::copy(std::begin(fields), std::end(fields), region + 64);
  auto r = RegionRecord::Decode(region);
  EXPECT_EQ(r.name, std::string(64, 'R'));
  EXPECT_EQ(r.flags, capRead | capWrite | capShadow);
  EXPECT_EQ(r.size, 0x100000u);
  EXPECT_EQ(r.readChunk, 1024u);
  EXPECT_EQ(r.writeChunk, 256u);

  // The name stops at the first NUL, so the 'x' after it is not part of the name.
  uint8_t device[DeviceRecord::kSize] = {'D', 0, 'x'};
  device[71] = 5;
  auto d = DeviceRecord::Decode(device);
  EXPECT_EQ(d.name, "D");
  EXPECT_EQ(d.regionCount, 5u);

  // The bootloader fields are little-endian: 00 40 00 00 is 0x4000, FF FF 03 00 is 0x3FFFF, and 00
  // 02 is a page size of 0x200, which is 512.
  const uint8_t boot[BootloaderInfo::kSize] = {0x00, 0x40, 0x00, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x00, 0x02};
  auto b = BootloaderInfo::Decode(boot);
  EXPECT_EQ(b.areaStart, 0x4000u);
  EXPECT_EQ(b.areaEnd, 0x3FFFFu);
  EXPECT_EQ(b.pageSize, 512u);

  uint8_t stats[InterfaceStats::kSize] = {};
  stats[0] = 1;
  // Each counter is a little-endian 32-bit word, so byte 35 is the top byte of values[8], which
  // occupies bytes 32 to 35.
  stats[35] = 0x80;
  auto s = InterfaceStats::Decode(stats);
  EXPECT_EQ(s.values[0], 1u);
  EXPECT_EQ(s.values[8], 0x80000000u);
}

TEST(Records, EncodeIsTheInverseOfDecode) {
  RegionRecord r{"Program flash", capRead | capWrite | capErase, 0x200000, 1024, 256};
  uint8_t buf[RegionRecord::kSize];
  r.Encode(buf);
  auto back = RegionRecord::Decode(buf);
  EXPECT_EQ(back.name, r.name);
  EXPECT_EQ(back.flags, r.flags);
  EXPECT_EQ(back.size, r.size);
  EXPECT_EQ(back.readChunk, r.readChunk);
  EXPECT_EQ(back.writeChunk, r.writeChunk);

  // A 100-character name is cut to 67 characters so that a NUL still fits in the 68-byte field,
  // while the fields after the name are kept.
  AgentInfo a{std::string(100, 'x'), 1, 2, 3};  // too long: cut, still NUL-ended
  uint8_t abuf[AgentInfo::kSize];
  a.Encode(abuf);
  EXPECT_EQ(AgentInfo::Decode(abuf).name, std::string(67, 'x'));
  EXPECT_EQ(AgentInfo::Decode(abuf).deviceCount, 3u);
}

}  // namespace
}  // namespace ulvane

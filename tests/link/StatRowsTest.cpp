/*
 * Checks StatRows: the interface's nine counters in order come first, then a divider row, then
 * five rows built from the host link's own counters.
 */
#include <gtest/gtest.h>

#include "StatRows.h"

namespace ulvane {
namespace {

TEST(StatRowsTest, FifteenRowsInOrderFromBothEnds) {
  InterfaceStats remote;
  for (int i = 0; i < InterfaceStats::kCount; ++i) remote.values[size_t(i)] = uint32_t(100 + i);
  // The largest 32-bit value shows that no row narrows the interface's counters.
  remote.values[8] = 4294967295u;
  TLinkCounters local;
  local.TxFrames = 11;
  local.RxFrames = 12;
  local.TxErrors = 13;
  local.RxFramingErrors = 14;
  local.RxChecksumErrors = 15;
  local.CommandMismatches = 16;
  // Not shown.
  local.RxSequenceErrors = 900;
  local.RxOversize = 901;
  local.RxBytes = 902;
  local.TxBytes = 903;
  local.RxMaxLength = 904;

  // COM RX ERR is 29, the sum of the 14 framing errors and the 15 checksum errors. The 900
  // sequence errors and the other large local counters appear in no row.
  const std::vector<TStatRow> expected{
      {"RX", 100},           {"RX_OVR", 101},         {"TX", 102},           {"TX_OVR", 103},
      {"USB_OVR", 104},      {"HOST RX OVER", 105},   {"HOST RX SYNC", 106}, {"HOST RX CSUM", 107},
      {"HOST RX PKT", 4294967295u}, {"-------------------------", 0}, {"COM TX PKT", 11}, {"COM RX PKT", 12},
      {"COM TX ERR", 13},    {"COM RX ERR", 29},      {"CMD MISMATCH", 16}};
  EXPECT_EQ(StatRows(remote, local), expected);
}

TEST(StatRowsTest, DecodesTheInterfaceCountersLittleEndian) {
  uint8_t data[InterfaceStats::kSize] = {};
  // Bytes 01 02 read little-endian give 0x0201, and bytes 32 to 35 give the ninth counter, so the
  // first and last interface rows check both ends of the record.
  data[0] = 0x01;
  data[1] = 0x02;
  data[32] = 0xFF;
  data[33] = 0xFF;
  data[34] = 0xFF;
  data[35] = 0xFF;
  TLinkCounters local;
  const auto rows = StatRows(InterfaceStats::Decode(data), local);
  EXPECT_EQ(rows[0].value, 0x0201u);
  EXPECT_EQ(rows[8].value, 4294967295u);
}

}  // namespace
}  // namespace ulvane

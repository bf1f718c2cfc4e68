/*
 * Builds the statistics table as label and value rows: the interface's own counters under their
 * labels, then a separator row of 25 dashes with value 0, then the local link counters in a fixed
 * order.
 */
#include "StatRows.h"

namespace ulvane {

std::vector<TStatRow> StatRows(const InterfaceStats& remote, const TLinkCounters& local) {
  std::vector<TStatRow> rows;
  for (int i = 0; i < InterfaceStats::kCount; ++i) rows.push_back({InterfaceStats::Labels[i], remote.values[i]});
  rows.push_back({std::string(25, '-'), 0});
  // Each counter is read on its own with a relaxed load, so the rows need not agree as one
  // snapshot while the link runs.
  const auto get = [](const std::atomic<uint32_t>& c) { return c.load(std::memory_order_relaxed); };
  rows.push_back({"COM TX PKT", get(local.TxFrames)});
  rows.push_back({"COM RX PKT", get(local.RxFrames)});
  rows.push_back({"COM TX ERR", get(local.TxErrors)});
  // Wraps like the counters themselves.
  rows.push_back({"COM RX ERR", uint32_t(get(local.RxFramingErrors) + get(local.RxChecksumErrors))});
  rows.push_back({"CMD MISMATCH", get(local.CommandMismatches)});
  return rows;
}

}  // namespace ulvane

// The rows of the link statistics: the interface's counters, a separator and
// the PC side's counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Frame.h"
#include "Protocol.h"

namespace ulvane {

struct TStatRow {
  std::string label;
  uint32_t value = 0;
  bool operator==(const TStatRow&) const = default;
};

std::vector<TStatRow> StatRows(const InterfaceStats& remote, const TLinkCounters& local);

}  // namespace ulvane

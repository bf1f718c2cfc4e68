#include "Catalogue.h"

#include <algorithm>

namespace ulvane {

namespace {

std::optional<uint8_t> ParseIndex(std::string_view text) {
  // Decimal digits only: no sign, no spaces, no hexadecimal.
  if (text.empty() || text.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v >= TCatalogue::kMaxEntries) return std::nullopt;
  return uint8_t(v);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

}  // namespace

std::optional<TRegionRef> ParseRegionIndex(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto device = ParseIndex(text.substr(0, dot));
  const auto region = ParseIndex(text.substr(dot + 1));
  if (!device || !region) return std::nullopt;
  return TRegionRef{*device, *region};
}

void TCatalogue::LoadDevices(TDevicePort& port, uint32_t deviceCount) {
  devices_.clear();
  const uint32_t count = std::min(deviceCount, kMaxEntries);
  for (uint32_t i = 0; i < count; ++i) {
    if (!port.SendShort(Cmd::GetDevice, uint8_t(i)) || !port.ReplyHasData(DeviceRecord::kSize)) break;
    devices_.push_back({DeviceRecord::Decode(port.Reply() + 2), {}});
  }
}

void TCatalogue::LoadRegions(TDevicePort& port, size_t device) {
  if (device >= devices_.size()) return;
  TDevice& d = devices_[device];
  d.regions.clear();
  const uint32_t count = std::min(d.record.regionCount, kMaxEntries);
  for (uint32_t i = 0; i < count; ++i) {
    if (!port.SendShort(Cmd::GetRegion, uint8_t(device), uint8_t(i)) || !port.ReplyHasData(RegionRecord::kSize))
      break;
    d.regions.push_back(RegionRecord::Decode(port.Reply() + 2));
  }
}

void TCatalogue::LoadAll(TDevicePort& port, uint32_t deviceCount) {
  LoadDevices(port, deviceCount);
  for (size_t d = 0; d < devices_.size(); ++d) LoadRegions(port, d);
}

std::optional<TRegionRef> TCatalogue::Find(std::string_view text) const {
  if (const auto ref = ParseRegionIndex(text)) {
    if (Holds(*ref)) return ref;
    // A device or region may be named like an index; the name wins only
    // when no such index exists.
  }
  for (size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
    const std::string_view device = text.substr(0, slash), region = text.substr(slash + 1);
    for (size_t d = 0; d < devices_.size(); ++d) {
      if (!SameName(NameText(devices_[d].record.name), device)) continue;
      const auto& regions = devices_[d].regions;
      for (size_t r = 0; r < regions.size(); ++r)
        if (SameName(NameText(regions[r].name), region)) return TRegionRef{uint8_t(d), uint8_t(r)};
    }
  }
  return std::nullopt;
}

}  // namespace ulvane

/*
 * Parses region references and fills the catalogue by walking GetDevice and then GetRegion over a
 * device port, with one short command per index and each record decoded from 2 bytes into the
 * reply. A walk stops at the first index whose send fails or whose reply lacks a full record, and
 * returns that as a shortfall. The first shortfall since LoadDevices or Clear is also kept. Find
 * resolves text either as "D.R" indices or as case-insensitive device and region names, using only
 * what was loaded.
 */
#include "Catalogue.h"

#include <algorithm>
#include <string>

namespace ulvane {

namespace {

std::optional<uint8_t> ParseIndex(std::string_view text) {
  // Decimal digits only: no sign, no spaces, no hexadecimal.
  if (text.empty() || text.size() > 3) return std::nullopt;
  // With at most three digits v stays below 1000 and cannot overflow; "255" passes, while "256"
  // fails the kMaxEntries check below.
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v >= TCatalogue::kMaxEntries) return std::nullopt;
  return uint8_t(v);
}

// Only ASCII letters are folded; bytes of UTF-8 multibyte sequences must match exactly.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Lower(x) == Lower(y);
         });
}

}  // namespace

std::optional<TRegionRef> ParseRegionIndex(std::string_view text) {
  // Splits at the first dot, so "1.2.3" leaves "2.3" for the region, which ParseIndex refuses.
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto device = ParseIndex(text.substr(0, dot));
  const auto region = ParseIndex(text.substr(dot + 1));
  if (!device || !region) return std::nullopt;
  return TRegionRef{*device, *region};
}

std::optional<TCatalogue::TShortfall> TCatalogue::Note(TShortfall shortfall) {
  // Later shortfalls are returned to the caller but do not replace the stored first one.
  if (!shortfall_) shortfall_ = shortfall;
  return shortfall;
}

std::optional<TCatalogue::TShortfall> TCatalogue::LoadDevices(TDevicePort& port, uint32_t deviceCount) {
  devices_.clear();
  shortfall_.reset();
  // A claim above 256 is cut to 256; if all 256 answer, no shortfall is reported although fewer
  // than claimed were read.
  const uint32_t count = std::min(deviceCount, kMaxEntries);
  for (uint32_t i = 0; i < count; ++i) {
    const bool sent = port.SendShort(Cmd::GetDevice, uint8_t(i));
    if (!sent || !port.ReplyHasData(DeviceRecord::kSize))
      return Note({false, 0, i, deviceCount, sent ? St::BadReplyLength : port.Status()});
    // The device's regions start empty until LoadRegions fills them.
    devices_.push_back({DeviceRecord::Decode(port.Reply() + 2), {}});
  }
  return std::nullopt;
}

std::optional<TCatalogue::TShortfall> TCatalogue::LoadRegions(TDevicePort& port, size_t device) {
  // An index past the loaded devices changes nothing and reports no shortfall.
  if (device >= devices_.size()) return std::nullopt;
  TDevice& d = devices_[device];
  d.regions.clear();
  const uint32_t count = std::min(d.record.regionCount, kMaxEntries);
  for (uint32_t i = 0; i < count; ++i) {
    const bool sent = port.SendShort(Cmd::GetRegion, uint8_t(device), uint8_t(i));
    if (!sent || !port.ReplyHasData(RegionRecord::kSize))
      return Note({true, device, i, d.record.regionCount, sent ? St::BadReplyLength : port.Status()});
    d.regions.push_back(RegionRecord::Decode(port.Reply() + 2));
  }
  return std::nullopt;
}

std::optional<TCatalogue::TShortfall> TCatalogue::LoadAll(TDevicePort& port, uint32_t deviceCount) {
  auto first = LoadDevices(port, deviceCount);
  // A silent interface would keep each device's walk waiting in vain.
  for (size_t d = 0; d < devices_.size() && !(first && first->InterfaceSilent()); ++d) {
    auto shortfall = LoadRegions(port, d);
    // A device shortfall stays first; otherwise the first region shortfall is returned.
    if (!first) first = shortfall;
  }
  return first;
}

std::string TCatalogue::ShortfallText(const TShortfall& s) const {
  std::string what = s.regions ? " regions" : " devices";
  // The device's name is added only while its index still names a loaded device.
  if (s.regions && s.device < devices_.size()) what += " of " + devices_[s.device].record.name;
  return "Catalogue incomplete: " + std::to_string(s.received) + " of " + std::to_string(s.claimed) + what + " (" +
         StatusCodeText(s.status) + ")";
}

std::optional<TRegionRef> TCatalogue::Find(std::string_view text) const {
  if (const auto ref = ParseRegionIndex(text)) {
    if (Holds(*ref)) return ref;
    // A device or region may be named like an index; the name wins only
    // when no such index exists.
  }
  // Each slash is tried in turn as the split, so "A/B/C" is tried first as device "A" with region
  // "B/C", then as "A/B" with "C"; the first match wins.
  for (size_t slash = text.find('/'); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
    const std::string_view device = text.substr(0, slash), region = text.substr(slash + 1);
    // Devices and regions are scanned in index order, so duplicate names resolve to the lowest
    // indices.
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

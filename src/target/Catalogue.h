// The device and region catalogue the agent serves: devices through
// GetDevice, the regions of each through GetRegion, every walk ending at the
// first index the interface refuses. Indices travel as one byte, so at most
// 256 of each can be addressed whatever the agent claims.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DevicePort.h"
#include "Protocol.h"

namespace ulvane {

struct TRegionRef {
  uint8_t device = 0;
  uint8_t region = 0;
  bool operator==(const TRegionRef&) const = default;
};

// "D.R" with decimal indices below 256; nothing for any other text.
std::optional<TRegionRef> ParseRegionIndex(std::string_view text);

class TCatalogue {
 public:
  static constexpr uint32_t kMaxEntries = 256;

  struct TDevice {
    DeviceRecord record;
    std::vector<RegionRecord> regions;
  };

  // GetDevice for 0 up to deviceCount - 1; the regions are not asked for.
  void LoadDevices(TDevicePort& port, uint32_t deviceCount);
  // GetRegion for every region of one loaded device, replacing what it held.
  void LoadRegions(TDevicePort& port, size_t device);
  // The devices, then the regions of each.
  void LoadAll(TDevicePort& port, uint32_t deviceCount);
  void Clear() { devices_.clear(); }

  const std::vector<TDevice>& Devices() const { return devices_; }
  bool Holds(TRegionRef ref) const {
    return ref.device < devices_.size() && ref.region < devices_[ref.device].regions.size();
  }
  const RegionRecord& Region(TRegionRef ref) const { return devices_[ref.device].regions[ref.region]; }
  const DeviceRecord& Device(TRegionRef ref) const { return devices_[ref.device].record; }

  // A region named "DEVICE/REGION" in UTF-8, matched against the names'
  // NameText without regard to ASCII case (either name may hold a slash
  // itself), or given as "D.R".
  std::optional<TRegionRef> Find(std::string_view text) const;

 private:
  std::vector<TDevice> devices_;
};

}  // namespace ulvane

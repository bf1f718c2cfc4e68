// The device and region catalogue the agent serves: devices through
// GetDevice, the regions of each through GetRegion, every walk ending at the
// first index the interface refuses or leaves unanswered, and telling so:
// a catalogue cut short must not pass for the whole one. Indices travel as
// one byte, so at most 256 of each can be addressed whatever the agent
// claims.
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

  // Where a walk stopped before the count the agent or a device record
  // claimed: the entries that came and why the next one did not.
  struct TShortfall {
    bool regions = false;  // a device's regions; else the devices
    size_t device = 0;     // whose regions
    uint32_t received = 0;
    uint32_t claimed = 0;  // by the agent or the device record
    uint8_t status = St::OK;  // the port's, or BadReplyLength for a short record
    // No reply at all, rather than a refusal by the device: asking on
    // would only wait for more silence.
    bool InterfaceSilent() const {
      return status == St::NoAnswer || status == St::PortNotOpen || status == St::PortWriteError ||
             status == St::LinkLost || status == St::Stopped;
    }
  };

  // GetDevice for 0 up to deviceCount - 1; the regions are not asked for.
  // Every Load tells whether its walk came short; Shortfall() keeps the
  // first since the last LoadDevices.
  std::optional<TShortfall> LoadDevices(TDevicePort& port, uint32_t deviceCount);
  // GetRegion for every region of one loaded device, replacing what it held.
  std::optional<TShortfall> LoadRegions(TDevicePort& port, size_t device);
  // The devices, then the regions of each; the first walk that came short
  // is returned. Once the interface has gone silent nothing more is asked.
  std::optional<TShortfall> LoadAll(TDevicePort& port, uint32_t deviceCount);
  void Clear() {
    devices_.clear();
    shortfall_.reset();
  }
  const std::optional<TShortfall>& Shortfall() const { return shortfall_; }
  // "Catalogue incomplete: 1 of 2 devices (No answer)", or "... 1 of 3
  // regions of NAME (...)" with the device's name.
  std::string ShortfallText(const TShortfall& shortfall) const;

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
  std::optional<TShortfall> Note(TShortfall shortfall);

  std::vector<TDevice> devices_;
  std::optional<TShortfall> shortfall_;
};

}  // namespace ulvane

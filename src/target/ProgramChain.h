// The steps of a Program sequence: Erase, Blank check, Write, Verify and
// Read, each only if chosen, always in that order. A failed or cancelled
// step ends the sequence; the steps after it never run.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "DeviceOperation.h"

namespace ulvane {

// What the Program dialog offers for a region: which boxes can be changed
// and which are ticked when it opens.
struct TProgramPreset {
  bool eraseEnabled = false, erase = false;
  bool blankCheckEnabled = false, blankCheck = false;
  bool write = false, verify = false;
  bool readEnabled = false, read = false;
  // The ticked steps as action codes, in the chain's order.
  std::vector<uint8_t> Steps() const;
};

class TProgramChain {
 public:
  static constexpr std::array<uint8_t, 5> kOrder = {Act::Erase, Act::BlankCheck, Act::Write, Act::Verify,
                                                    Act::Read};

  // The dialog's preset with the port open or closed and the capability
  // bits of the selected region.
  static TProgramPreset Preset(bool portOpen, uint32_t regionFlags);

  // Takes the chosen steps in the chain's order, each once; codes that are
  // no step of a sequence are left out.
  void Start(const std::vector<uint8_t>& steps);
  void Clear() { pending_.clear(); }

  bool Running() const { return !pending_.empty(); }
  // The step to run now; Act::Idle when none is pending.
  uint8_t Current() const { return pending_.empty() ? Act::Idle : pending_.front(); }
  const std::deque<uint8_t>& Pending() const { return pending_; }

  enum class TNext { Continue, Succeeded, Failed };
  // The current step ended. ok: it ran to its end with status 0 and was
  // not cancelled. Continue leaves the next step current.
  TNext StepEnded(bool ok);

 private:
  std::deque<uint8_t> pending_;
};

}  // namespace ulvane

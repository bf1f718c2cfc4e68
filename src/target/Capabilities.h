// What a region's capability bits allow: the one table behind the window's
// enabled commands, the Program dialog's boxes and the command line's
// refusals, so that both front ends decide alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ulvane {

// The bit an action needs of its region: Read, Verify and Blank check read
// it, Write writes it, and Program is offered where Write is. 0 for codes
// that are no memory command.
uint32_t NeededCapability(uint8_t action);
// False for codes that are no memory command.
bool RegionAllows(uint32_t flags, uint8_t action);

// The first of actions the region does not allow, with the bit it lacks.
struct TMissingCapability {
  uint8_t action;
  uint32_t bit;
};
std::optional<TMissingCapability> FirstDisallowed(uint32_t flags, const std::vector<uint8_t>& actions);

// read, write, erase, unlock, shadow: the bits' names as the command line
// shows them, in that order.
const char* CapabilityName(uint32_t bit);
std::vector<std::string> CapabilityNames(uint32_t flags);

// The device commands that can be given with the port open or not and the
// selected region's bits.
struct TCommandStates {
  bool read = false, write = false, verify = false, erase = false, blankCheck = false, unlock = false;
  bool program = false, shadowEditor = false;
};
TCommandStates EnabledCommands(bool portOpen, uint32_t flags);

}  // namespace ulvane

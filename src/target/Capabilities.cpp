/*
 * Maps each action code to the one capability bit it needs of a region. Every answer comes from
 * that one mapping: whether a region allows an action, which action in a list it first refuses,
 * and which device commands are enabled. A small table names the bits for display.
 */
#include "Capabilities.h"

#include "DeviceOperation.h"

namespace ulvane {

namespace {

struct TNamedBit {
  uint32_t bit;
  const char* name;
};
// The table's order is the order CapabilityNames returns; a bit missing here is named "?" by
// CapabilityName and left out by CapabilityNames.
constexpr TNamedBit kNames[] = {
    {capRead, "read"}, {capWrite, "write"}, {capErase, "erase"}, {capUnlock, "unlock"}, {capShadow, "shadow"}};

}  // namespace

uint32_t NeededCapability(uint8_t action) {
  switch (action) {
    case Act::Read:
    case Act::Verify:
    case Act::BlankCheck: return capRead;
    case Act::Write:
    case Act::Program: return capWrite;
    case Act::Erase: return capErase;
    case Act::Unlock: return capUnlock;
    default: return 0;
  }
}

bool RegionAllows(uint32_t flags, uint8_t action) {
  const uint32_t need = NeededCapability(action);
  // An action that needs no bit gives 0 and is refused whatever flags holds, even with every bit
  // set.
  return need != 0 && (flags & need) != 0;
}

std::optional<TMissingCapability> FirstDisallowed(uint32_t flags, const std::vector<uint8_t>& actions) {
  for (uint8_t action : actions)
    if (!RegionAllows(flags, action)) return TMissingCapability{action, NeededCapability(action)};
  return std::nullopt;
}

const char* CapabilityName(uint32_t bit) {
  for (const TNamedBit& n : kNames)
    if (n.bit == bit) return n.name;
  return "?";
}

std::vector<std::string> CapabilityNames(uint32_t flags) {
  std::vector<std::string> names;
  for (const TNamedBit& n : kNames)
    if (flags & n.bit) names.push_back(n.name);
  return names;
}

TCommandStates EnabledCommands(bool portOpen, uint32_t flags) {
  // With the port closed every command is disabled, whatever the region's flags say.
  if (!portOpen) return {};
  TCommandStates s;
  s.read = RegionAllows(flags, Act::Read);
  s.write = RegionAllows(flags, Act::Write);
  s.verify = RegionAllows(flags, Act::Verify);
  s.erase = RegionAllows(flags, Act::Erase);
  s.blankCheck = RegionAllows(flags, Act::BlankCheck);
  s.unlock = RegionAllows(flags, Act::Unlock);
  // Program needs capWrite, so it is enabled exactly when Write is.
  s.program = RegionAllows(flags, Act::Program);
  // No action code maps to capShadow, so the shadow editor tests its bit directly.
  s.shadowEditor = (flags & capShadow) != 0;
  return s;
}

}  // namespace ulvane

// Command-line parsing shared by the simulator and the update-file tool.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "Firmware.h"
#include "Engine.h"
#include "Memory.h"
#include "Protocol.h"

namespace ulvane::sim {

// Non-negative decimal or 0x-prefixed hexadecimal number that fits in 32 bits.
std::optional<uint32_t> ParseNumber(const std::string& text);
// Eight bytes as 16 hexadecimal digits; spaces, colons and dashes between
// bytes are allowed.
std::optional<TPassword> ParsePassword(const std::string& text);
// "MAJOR.MINOR", each 0 to 255.
std::optional<TFirmwareVersion> ParseVersion(const std::string& text);
// A command given by its name (any case) or its code.
std::optional<uint8_t> ParseCommand(const std::string& text);
// "D.R:FIELD=VALUE[,FIELD=VALUE]...", FIELD being size, read or write (the
// chunks) or flags (the capability bits): changes region R of device D. False, and no change, on anything else.
bool ApplyRegionOption(const std::string& text, std::vector<TDeviceSpec>& catalogue);
// "D.R:OFFSET": a byte of region R of device D, within the region as the
// catalogue holds it (so after any --region before it).
std::optional<TRegionByte> ParseRegionByte(const std::string& text, const std::vector<TDeviceSpec>& catalogue);
// The agent image in path, which must hold exactly kAgentSize bytes. False,
// with the reason in error, otherwise.
bool ReadAgentFile(const std::string& path, std::vector<uint8_t>& image, std::string& error);
// "D:N": device D of the catalogue claims N regions whatever it holds
// (claims[D] := N). False, and no change, on anything else.
bool ApplyRegionCountOption(const std::string& text, const std::vector<TDeviceSpec>& catalogue,
                            std::map<uint32_t, uint32_t>& claims);

}  // namespace ulvane::sim

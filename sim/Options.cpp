/*
 * Turns command-line text into the typed values behind the simulator's options: numbers,
 * passwords, firmware versions, command codes, region edits and the agent image. ParseNumber sets
 * the number rules that the version, command and region parsers build on: no sign or leading
 * space, at most 32 bits. The region options edit, or check against, a device catalogue that the
 * caller passes in, so each one sees the changes made by the options before it. On malformed input
 * every function returns nullopt or false and leaves its outputs as they were; ReadAgentFile also
 * writes the reason to error.
 */
#include "Options.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ulvane::sim {

std::optional<uint32_t> ParseNumber(const std::string& text) {
  // Checking the first character rejects input that strtoull would otherwise accept: leading
  // spaces, a plus sign, and a minus sign that it would wrap into a huge value. An empty string
  // also fails here.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // end must reach the terminator, so "12k" fails. errno catches values beyond unsigned long long,
  // and the explicit bound catches values beyond 32 bits, such as 0x100000000.
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<TPassword> ParsePassword(const std::string& text) {
  std::string digits;
  for (char c : text) {
    // Separators are dropped wherever they appear, so "01-23-45-67-89-AB-CD-EF" and
    // "0123456789abcdef" give the same eight bytes.
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() != 16) return std::nullopt;
  TPassword p{};
  // Each digit has already been checked as hex, so stoul cannot throw here. Pair i becomes byte i:
  // "AB" at digits 2 and 3 gives p[1] = 0xAB.
  for (size_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return p;
}

std::optional<TFirmwareVersion> ParseVersion(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto major = ParseNumber(text.substr(0, dot));
  // Only the first dot splits the text, so "1.2.3" fails because "2.3" is not a number.
  const auto minor = ParseNumber(text.substr(dot + 1));
  if (!major || !minor || *major > 255 || *minor > 255) return std::nullopt;
  return TFirmwareVersion{uint8_t(*major), uint8_t(*minor)};
}

std::optional<uint8_t> ParseCommand(const std::string& text) {
  if (auto n = ParseNumber(text)) {
    if (*n > 255) return std::nullopt;
    return uint8_t(*n);
  }
  // When the text is not a number, the first code whose CommandName matches case-insensitively
  // wins. Codes that have no name (null) are skipped.
  for (int code = 0; code < 256; ++code) {
    const char* name = CommandName(uint8_t(code));
    if (name && ::strcasecmp(name, text.c_str()) == 0) return uint8_t(code);
  }
  return std::nullopt;
}

namespace {

// Characters up to U+00FF as one byte each; false for any other.
bool Latin1OfUtf8(const std::string& utf8, std::string& latin1) {
  latin1.clear();
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      latin1 += char(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() && (uint8_t(utf8[i + 1]) & 0xC0) == 0x80) {
      // Lead bytes C2 and C3 cover U+0080 to U+00FF, and their low two bits become the top two
      // bits of the result: C3 A9 gives 0xC0 | 0x29 = 0xE9. Any other byte of 0x80 or above, or a
      // lead byte without its continuation byte, returns false.
      latin1 += char((c & 0x03) << 6 | (uint8_t(utf8[++i]) & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ApplyRegionOption(const std::string& text, std::vector<TDeviceSpec>& catalogue) {
  const size_t dot = text.find('.');
  const size_t colon = text.find(':');
  // The first dot must come before the colon, as in "0.2:size=0x4000,read=256".
  if (dot == std::string::npos || colon == std::string::npos || colon < dot) return false;
  const auto device = ParseNumber(text.substr(0, dot));
  const auto region = ParseNumber(text.substr(dot + 1, colon - dot - 1));
  if (!device || *device >= catalogue.size() || !region || *region >= catalogue[*device].regions.size())
    return false;
  // Edits go to a copy that is written back only at the end, so any bad item leaves the catalogue
  // as it was.
  TRegionSpec spec = catalogue[*device].regions[*region];
  size_t at = colon + 1;
  while (true) {
    const size_t end = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, end - at);
    const size_t eq = item.find('=');
    // An item without '=' fails the whole option; this includes the empty item that follows a
    // trailing comma.
    if (eq == std::string::npos) return false;
    const std::string field = item.substr(0, eq);
    if (field == "name") {
      // Typed in UTF-8; a real interface holds one byte a character.
      if (!Latin1OfUtf8(item.substr(eq + 1), spec.name) || spec.name.empty() || spec.name.size() > 63) return false;
      if (end == text.size()) break;
      at = end + 1;
      continue;
    }
    const auto value = ParseNumber(item.substr(eq + 1));
    if (!value) return false;
    if (field == "size") spec.size = *value;
    else if (field == "read") spec.readChunk = *value;
    else if (field == "write") spec.writeChunk = *value;
    else if (field == "flags") spec.flags = *value;
    else return false;
    if (end == text.size()) break;
    at = end + 1;
  }
  catalogue[*device].regions[*region] = spec;
  return true;
}

std::optional<TRegionByte> ParseRegionByte(const std::string& text, const std::vector<TDeviceSpec>& catalogue) {
  const size_t dot = text.find('.');
  const size_t colon = text.find(':');
  if (dot == std::string::npos || colon == std::string::npos || colon < dot) return std::nullopt;
  const auto device = ParseNumber(text.substr(0, dot));
  const auto region = ParseNumber(text.substr(dot + 1, colon - dot - 1));
  const auto offset = ParseNumber(text.substr(colon + 1));
  // The offset is checked against the region size as the catalogue holds it now: with a size of
  // 0x1000, offset 0xFFF passes and 0x1000 fails.
  if (!device || *device >= catalogue.size() || !region || *region >= catalogue[*device].regions.size() ||
      !offset || *offset >= catalogue[*device].regions[*region].size)
    return std::nullopt;
  return TRegionByte{*device, *region, *offset};
}

bool ReadAgentFile(const std::string& path, std::vector<uint8_t>& image, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read the agent image " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.size() != kAgentSize) {
    error = "the agent image " + path + " holds " + std::to_string(bytes.size()) + " bytes, not " +
            std::to_string(kAgentSize);
    return false;
  }
  image = std::move(bytes);
  return true;
}

bool ApplyRegionCountOption(const std::string& text, const std::vector<TDeviceSpec>& catalogue,
                            std::map<uint32_t, uint32_t>& claims) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const auto device = ParseNumber(text.substr(0, colon));
  const auto count = ParseNumber(text.substr(colon + 1));
  // The count itself is not bounded, and a second option for the same device replaces the first.
  if (!device || *device >= catalogue.size() || !count) return false;
  claims[*device] = *count;
  return true;
}

}  // namespace ulvane::sim

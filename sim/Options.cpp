#include "Options.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace ulvane::sim {

std::optional<uint32_t> ParseNumber(const std::string& text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

std::optional<TPassword> ParsePassword(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    digits += c;
  }
  if (digits.size() != 16) return std::nullopt;
  TPassword p{};
  for (size_t i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return p;
}

std::optional<TFirmwareVersion> ParseVersion(const std::string& text) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const auto major = ParseNumber(text.substr(0, dot));
  const auto minor = ParseNumber(text.substr(dot + 1));
  if (!major || !minor || *major > 255 || *minor > 255) return std::nullopt;
  return TFirmwareVersion{uint8_t(*major), uint8_t(*minor)};
}

std::optional<uint8_t> ParseCommand(const std::string& text) {
  if (auto n = ParseNumber(text)) {
    if (*n > 255) return std::nullopt;
    return uint8_t(*n);
  }
  for (int code = 0; code < 256; ++code) {
    const char* name = CommandName(uint8_t(code));
    if (name && ::strcasecmp(name, text.c_str()) == 0) return uint8_t(code);
  }
  return std::nullopt;
}

}  // namespace ulvane::sim

#include "Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ulvane::cli {

namespace {

// The length of the well-formed UTF-8 sequence at s[at], 0 when there is
// none: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t Utf8Length(std::string_view s, size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  size_t n;
  unsigned char low = 0x80, high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[at + i]);
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return 0;
  }
  return n;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        } else if (c < 0x80) {
          out += char(c);
        } else if (const size_t n = Utf8Length(text, at)) {
          out.append(text, at, n);
          at += n;
          continue;
        } else {
          // A byte that is no part of UTF-8 (a file name from a system of
          // another encoding) stands for the character of its code, as the
          // interface's names do: the line stays valid UTF-8 and keeps it.
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\u%04x", c);
          out += hex;
        }
    }
    ++at;
  }
  return out + "\"";
}

TJson& TJson::AddRaw(std::string_view key, const std::string& json) {
  if (!body_.empty()) body_ += ',';
  body_ += JsonString(key);
  body_ += ':';
  body_ += json;
  return *this;
}

TJson& TJson::Add(std::string_view key, std::string_view text) { return AddRaw(key, JsonString(text)); }

TJson& TJson::Add(std::string_view key, bool value) { return AddRaw(key, value ? "true" : "false"); }

TJson& TJson::Add(std::string_view key, int64_t value) { return AddRaw(key, std::to_string(value)); }

TJson& TJson::Add(std::string_view key, double value, int decimals) {
  if (!std::isfinite(value)) return AddRaw(key, "null");
  char text[64];
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return AddRaw(key, std::string(text, r.ptr));
}

TJson& TJson::Add(std::string_view key, const std::vector<TJson>& objects) {
  std::string list = "[";
  for (size_t i = 0; i < objects.size(); ++i) list += (i ? "," : "") + objects[i].Text();
  return AddRaw(key, list + "]");
}

TJson& TJson::Add(std::string_view key, const std::vector<std::string>& texts) {
  std::string list = "[";
  for (size_t i = 0; i < texts.size(); ++i) list += (i ? "," : "") + JsonString(texts[i]);
  return AddRaw(key, list + "]");
}

}  // namespace ulvane::cli

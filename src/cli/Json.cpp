#include "Json.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace ulvane::cli {

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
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
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (const char ch : latin1) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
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

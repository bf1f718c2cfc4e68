// One JSON object per line: a small writer that keeps its keys in the order
// they were added and writes numbers the same way under every locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ulvane::cli {

// A JSON string literal, quotes included, of text that should be UTF-8;
// a byte that is not part of valid UTF-8 is escaped as \u00XX.
std::string JsonString(std::string_view text);

class TJson {
 public:
  TJson& Add(std::string_view key, std::string_view text);
  TJson& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
  TJson& Add(std::string_view key, const std::string& text) { return Add(key, std::string_view(text)); }
  TJson& Add(std::string_view key, bool value);
  TJson& Add(std::string_view key, int value) { return Add(key, int64_t(value)); }
  TJson& Add(std::string_view key, uint32_t value) { return Add(key, int64_t(value)); }
  TJson& Add(std::string_view key, int64_t value);
  // Written with the given decimals, a point whatever the locale.
  TJson& Add(std::string_view key, double value, int decimals);
  TJson& Add(std::string_view key, const TJson& object) { return AddRaw(key, object.Text()); }
  TJson& Add(std::string_view key, const std::vector<TJson>& objects);
  TJson& Add(std::string_view key, const std::vector<std::string>& texts);
  TJson& AddRaw(std::string_view key, const std::string& json);

  std::string Text() const { return "{" + body_ + "}"; }

 private:
  std::string body_;
};

}  // namespace ulvane::cli

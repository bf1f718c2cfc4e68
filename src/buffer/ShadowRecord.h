// The target's shadow record: the serial boot password and the two control
// words that decide censorship and serial boot, as they sit in the buffer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace ulvane {

struct TShadowRecord {
  static constexpr uint32_t kOffset = 0x1D8;
  static constexpr uint32_t kSize = 12;
  // The control word value that leaves a mode open.
  static constexpr uint16_t kOpen = 0x55AA;
  // eP0 to eP7, eCensorshipControl, eSerialBootControl.
  static constexpr int kFieldCount = 10;
  using TFields = std::array<std::string, kFieldCount>;

  std::array<uint8_t, 8> password{};
  uint16_t censorshipControl = 0;
  uint16_t serialBootControl = 0;

  // Both take the start of the record (buffer offset kOffset). The control
  // words are big-endian.
  static TShadowRecord Read(const uint8_t* record);
  void Write(uint8_t* record) const;

  // Field texts as the editor shows them: two or four upper-case digits.
  TFields Format() const;
  // Each field on its own; one that does not parse takes its default (the
  // built-in password byte, or kOpen), then is cut to its width.
  static TShadowRecord Parse(const TFields& fields);

  bool operator==(const TShadowRecord&) const = default;
};

// Whether the record lies wholly inside a buffer of this size.
constexpr bool ShadowRecordFits(uint32_t bufferSize) {
  return bufferSize >= TShadowRecord::kOffset + TShadowRecord::kSize;
}

// Plain hexadecimal, either case, no prefix, sign or spaces, at most 32 bits.
bool ParseHex32(std::string_view text, uint32_t& value);

// What the control words mean for the two boot modes, in the order of the
// editor's result labels.
struct TShadowStates {
  static constexpr int kCount = 6;
  // Internal boot: flash, Nexus, serial password; then the same for serial boot.
  std::array<const char*, kCount> labels{};
  static TShadowStates Of(const TShadowRecord& record);
};

}  // namespace ulvane

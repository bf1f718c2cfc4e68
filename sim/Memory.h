// The target's memories as the agent serves them. Flash is erased to 0xFF and
// programmed by the flash rule below; EEPROM takes any byte. With a state
// folder each region lives in a file of its own, written through on every
// change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvane::sim {

enum class TMemoryKind { Flash, Eeprom };

// How flash that can be erased takes a write. Ecc: whole 8-byte double
// words, each programmed once between erases whatever the bits, since its
// error-correction bits cannot be written twice; a double word written as
// all 0xFF stays erased. Bits: any bytes, as long as no cleared bit is set
// again.
enum class TFlashRule { Ecc, Bits };
constexpr uint32_t kEccWordSize = 8;

struct TRegionSpec {
  std::string name;
  uint32_t flags = 0;
  uint32_t size = 0;
  uint32_t readChunk = 0;
  uint32_t writeChunk = 0;
  TMemoryKind kind = TMemoryKind::Flash;
  bool lockedAtStart = false;
  std::string fileName;  // in the state folder
};

struct TDeviceSpec {
  std::string name;
  std::vector<TRegionSpec> regions;
};

// The catalogue the agent serves.
std::vector<TDeviceSpec> DefaultCatalogue();

constexpr uint32_t kShadowRecordOffset = 0x1D8;
constexpr uint32_t kShadowRecordSize = 12;  // password, censorship control, serial boot control
constexpr uint16_t kShadowControlDefault = 0x55AA;

class TRegionMemory {
 public:
  // stateDir empty: memory only. Otherwise the file is loaded when it has the
  // region's size and created from the initial contents when not.
  TRegionMemory(const TRegionSpec& spec, const std::string& stateDir);

  const TRegionSpec& Spec() const { return spec_; }
  // Whether the contents came from the state folder.
  bool FromState() const { return fromState_; }
  // Bytes [offset, offset + length), which must be in range.
  std::vector<uint8_t> Read(uint32_t offset, uint32_t length) const;
  bool InRange(uint32_t offset, uint32_t length) const;

  void Erase();
  // As the factory leaves it: erased, then bytes programmed at offset,
  // which must be in range.
  void Factory(uint32_t offset, const uint8_t* bytes, uint32_t length);
  // Status code; a block the flash rule refuses leaves the memory as it was.
  uint8_t Write(uint32_t offset, const uint8_t* data, uint32_t length, TFlashRule rule);
  // Offset of the first byte that differs, or -1.
  int64_t FirstDifference(uint32_t offset, const uint8_t* data, uint32_t length) const;
  int64_t FirstNonBlank(uint32_t offset, uint32_t length) const;
  // The byte at offset, in range, becomes 00 whatever the flash rule says.
  void Clear(uint32_t offset);

  bool locked = false;

 private:
  void Store(uint32_t offset, uint32_t length);
  void Back();
  TRegionSpec spec_;
  // Empty while the region is erased and untouched, so that a region of
  // gigabytes costs nothing until it is written.
  std::vector<uint8_t> data_;
  std::string path_;
  bool fromState_ = false;
};

}  // namespace ulvane::sim

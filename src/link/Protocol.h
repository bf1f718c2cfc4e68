// Command codes, status codes and the records the interface sends back.
// Target values travel big-endian; what the interface says about itself
// (its counters, its bootloader data, the agent's device count) is
// little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ulvane {

namespace Cmd {
constexpr uint8_t GetMode = 0x01;
constexpr uint8_t GetName = 0x02;
constexpr uint8_t GetVersion = 0x03;
constexpr uint8_t ResetInterface = 0x04;
constexpr uint8_t WriteFirmwarePage = 0x22;
constexpr uint8_t GetInterfaceStats = 0x8B;
constexpr uint8_t ClearInterfaceStats = 0x8C;
constexpr uint8_t EnterBootloader = 0x8F;
constexpr uint8_t SetTargetPower = 0xA0;
constexpr uint8_t ConnectTarget = 0xA2;
constexpr uint8_t AgentDataPlain = 0xA3;
constexpr uint8_t AgentData = 0xA4;
constexpr uint8_t ConnectAgent = 0xB0;
constexpr uint8_t GetDevice = 0xB1;
constexpr uint8_t GetRegion = 0xB2;
constexpr uint8_t StartOperation = 0xB3;
constexpr uint8_t ReadMemory = 0xB5;
constexpr uint8_t WriteMemory = 0xB6;
constexpr uint8_t VerifyMemory = 0xB7;
constexpr uint8_t BlankCheckMemory = 0xB9;
constexpr uint8_t PollErase = 0xBA;
}  // namespace Cmd

// Name of a command code for traces; nullptr for codes we do not know.
const char* CommandName(uint8_t code);

namespace St {
constexpr uint8_t OK = 0;
constexpr uint8_t Error = 1;
constexpr uint8_t BadCommand = 2;
constexpr uint8_t BadParameter = 3;
constexpr uint8_t NotReady = 4;
constexpr uint8_t BadPacketSize = 5;
constexpr uint8_t BadCrc = 6;
constexpr uint8_t EepromNotFound = 9;
constexpr uint8_t DeviceNotFound = 10;
constexpr uint8_t DeviceNotOpen = 11;
constexpr uint8_t DeviceLocked = 12;
constexpr uint8_t DeviceReadError = 13;
constexpr uint8_t CompareError = 14;
constexpr uint8_t NotBlank = 15;
constexpr uint8_t DeviceWriteError = 17;
constexpr uint8_t TargetAnswerCorrupt = 40;
constexpr uint8_t TargetAnswerTimeout = 41;
// Statuses of our own side, never sent by an interface.
constexpr uint8_t EraseTimeout = 249;   // PollErase stayed busy past the region's deadline
constexpr uint8_t Stopped = 250;        // the user stopped the wait for the reply
constexpr uint8_t LinkLost = 251;       // the line went while the reply was awaited
constexpr uint8_t PortNotOpen = 252;
constexpr uint8_t BadReplyLength = 253;
constexpr uint8_t PortWriteError = 254;
constexpr uint8_t NoAnswer = 255;
// The interface answered: the status is its own, not one of ours.
constexpr bool FromInterface(uint8_t status) { return status < EraseTimeout; }
}  // namespace St

std::string StatusCodeText(uint8_t code);

// Operation codes of StartOperation.
namespace Op {
constexpr uint8_t Read = 5;
constexpr uint8_t Write = 6;
constexpr uint8_t Verify = 7;
constexpr uint8_t Erase = 8;
constexpr uint8_t BlankCheck = 9;
constexpr uint8_t Unlock = 11;
}  // namespace Op

// Interface modes reported by GetMode.
constexpr uint8_t kModeBootloader = 1;
constexpr uint8_t kModeApplication = 7;

constexpr uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint32_t Swap32(uint32_t v) {
  return (static_cast<uint32_t>(Swap16(static_cast<uint16_t>(v))) << 16) |
         Swap16(static_cast<uint16_t>(v >> 16));
}

// Byte-order helpers for record fields; they work on bytes, so they do not
// depend on the host's own order.
inline uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t GetBE16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetLE32(const uint8_t* p) {
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
inline uint16_t GetLE16(const uint8_t* p) { return static_cast<uint16_t>((p[1] << 8) | p[0]); }
inline void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}
inline void PutBE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8), p[1] = uint8_t(v); }
inline void PutLE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}
inline void PutLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }

// printf into a std::string, of any length; numbers in the C locale ("."
// before the decimals) whatever the user's.
// mingw-w64's C++ library prints with its own C99 printf, not the system's:
// check the format against that one.
#ifdef __MINGW32__
std::string Format(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif

// Text of a fixed-size field, up to its first NUL and never past the field.
std::string FieldText(const uint8_t* p, size_t size);

// Capability bits of a region.
constexpr uint32_t capRead = 0x01;
constexpr uint32_t capWrite = 0x02;
constexpr uint32_t capErase = 0x04;
constexpr uint32_t capUnlock = 0x08;
constexpr uint32_t capShadow = 0x100;

// A name the interface sends (the agent's, a device's, a region's, its own)
// as UTF-8 text. The interface knows one byte a character and no encoding:
// each byte is read as the character of that code (Latin-1), so that every
// name has a text, two different names never get the same one, and a typed
// name can be matched against it.
std::string NameText(std::string_view bytes);

// Records carried in reply data, decoded to host order. Encode is the
// interface's side of the same layout.
struct AgentInfo {
  static constexpr size_t kSize = 80;
  std::string name;
  uint32_t versionMajor = 0;
  uint32_t versionMinor = 0;
  uint32_t deviceCount = 0;  // little-endian on the wire
  static AgentInfo Decode(const uint8_t* data);
  void Encode(uint8_t* data) const;
};

struct DeviceRecord {
  static constexpr size_t kSize = 72;
  std::string name;
  uint32_t reserved = 0;  // not used by the application
  uint32_t regionCount = 0;
  static DeviceRecord Decode(const uint8_t* data);
  void Encode(uint8_t* data) const;
};

struct RegionRecord {
  static constexpr size_t kSize = 80;
  std::string name;
  uint32_t flags = 0;
  uint32_t size = 0;
  uint32_t readChunk = 0;
  uint32_t writeChunk = 0;
  static RegionRecord Decode(const uint8_t* data);
  void Encode(uint8_t* data) const;
};

struct InterfaceStats {
  static constexpr size_t kSize = 36;
  static constexpr int kCount = 9;
  static const char* const Labels[kCount];
  std::array<uint32_t, kCount> values{};
  static InterfaceStats Decode(const uint8_t* data);
  void Encode(uint8_t* data) const;
};

struct BootloaderInfo {
  static constexpr size_t kSize = 10;
  uint32_t areaStart = 0;
  uint32_t areaEnd = 0;
  uint16_t pageSize = 0;
  static BootloaderInfo Decode(const uint8_t* data);
  void Encode(uint8_t* data) const;
};

constexpr uint32_t kAgentLoadAddress = 0x40000000;
constexpr uint32_t kAgentSize = 0x10000;
constexpr size_t kFirmwarePageSize = 2056;

using TPassword = std::array<uint8_t, 8>;
// The boot password the targets ship with.
constexpr TPassword kBuiltInPassword = {0x5A, 0x3C, 0x96, 0xE1, 0x0F, 0x7B, 0xC4, 0x28};

std::array<uint8_t, 17> ConnectTargetPayload(const TPassword& password);
std::array<uint8_t, 72> StartOperationPayload(uint8_t device, uint8_t region, uint8_t operation);
// record: one 2056-byte page record, forwarded unchanged.
std::array<uint8_t, 1 + kFirmwarePageSize> FirmwarePagePayload(const uint8_t* record);

}  // namespace ulvane

/*
 * Turns command and status codes into names for traces and messages, and prints text with numbers
 * that do not depend on the locale. It also lays out the fixed-size records and command payloads
 * exchanged with the interface. Each record's Decode and Encode use the same byte offsets, so a
 * change to one must be matched in the other.
 */
#include "Protocol.h"

#include <locale.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ulvane {

std::string NameText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      text += ch;
    } else {
      // For 0xE9, 0xE9 >> 6 is 3, which gives the lead byte 0xC3, and 0xE9 & 0x3F is 0x29, which
      // gives 0xA9.
      text += char(0xC0 | (c >> 6));
      text += char(0x80 | (c & 0x3F));
    }
  }
  return text;
}

const char* CommandName(uint8_t code) {
  switch (code) {
    case Cmd::GetMode: return "GetMode";
    case Cmd::GetName: return "GetName";
    case Cmd::GetVersion: return "GetVersion";
    case Cmd::ResetInterface: return "ResetInterface";
    case Cmd::WriteFirmwarePage: return "WriteFirmwarePage";
    case Cmd::GetInterfaceStats: return "GetInterfaceStats";
    case Cmd::ClearInterfaceStats: return "ClearInterfaceStats";
    case Cmd::EnterBootloader: return "EnterBootloader";
    case Cmd::SetTargetPower: return "SetTargetPower";
    case Cmd::ConnectTarget: return "ConnectTarget";
    case Cmd::AgentDataPlain: return "AgentData(plain)";
    case Cmd::AgentData: return "AgentData";
    case Cmd::ConnectAgent: return "ConnectAgent";
    case Cmd::GetDevice: return "GetDevice";
    case Cmd::GetRegion: return "GetRegion";
    case Cmd::StartOperation: return "StartOperation";
    case Cmd::ReadMemory: return "ReadMemory";
    case Cmd::WriteMemory: return "WriteMemory";
    case Cmd::VerifyMemory: return "VerifyMemory";
    case Cmd::BlankCheckMemory: return "BlankCheckMemory";
    case Cmd::PollErase: return "PollErase";
    default: return nullptr;
  }
}

std::string StatusCodeText(uint8_t code) {
  switch (code) {
    case 0: return "OK";
    case 1: return "Error";
    case 2: return "Bad command code";
    case 3: return "Bad parameter value";
    case 4: return "Not ready";
    case 5: return "Bad packet size";
    case 6: return "Bad CRC";
    case 9: return "EEPROM not found";
    case 10: return "Device not found";
    case 11: return "Device not open";
    case 12: return "Device locked";
    case 13: return "Device read error";
    case 14: return "Compare error";
    case 15: return "Device not blank";
    case 17: return "Device write error";
    case 40: return "Target answer corrupt";
    case 41: return "Target answer timeout";
    case 249: return "Erase timed out";
    case 250: return "Stopped";
    case 251: return "Interface disconnected";
    case 252: return "Port is not open";
    case 253: return "Bad reply length";
    case 254: return "Port write error";
    case 255: return "No answer";
    // A code not listed gets its number, so 7 gives "Unknown error 7".
    default: return "Unknown error " + std::to_string(code);
  }
}

namespace {

// The C library's numbers follow the locale of the process, which Qt takes
// from the user at start: "%.1f" would give "47,6" under a German one.
// Format keeps to the C locale on the calling thread only while it prints.
// On Windows Qt leaves the C runtime in its "C" locale: nothing to keep.
#ifdef _WIN32
struct TCNumbers {};
#else
class TCNumbers {
 public:
  // Switches only the calling thread to the C locale and keeps the previous one for the
  // destructor. If the C locale could not be created, nothing is switched.
  TCNumbers() : saved_(c_ ? ::uselocale(c_) : locale_t(0)) {}
  ~TCNumbers() {
    if (c_) ::uselocale(saved_);
  }
  TCNumbers(const TCNumbers&) = delete;
  TCNumbers& operator=(const TCNumbers&) = delete;

 private:
  // Created once for the process and shared by every instance.
  static inline const locale_t c_ = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
  const locale_t saved_;
};
#endif

}  // namespace

std::string Format(const char* format, ...) {
  [[maybe_unused]] const TCNumbers numbers;
  va_list args;
  va_start(args, format);
  char small[256];
  // vsnprintf returns the full length needed without the NUL, even when it truncates. So one call
  // both tries the stack buffer and sizes the retry.
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  // A negative result means printing failed, and the caller gets an empty string.
  if (n < 0) return {};
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  std::string text(size_t(n) + 1, '\0');
  // The first pass used up args, so the list is started again. For 300 characters the string holds
  // 301, then resize drops the NUL.
  va_start(args, format);
  std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  text.resize(size_t(n));
  return text;
}

std::string FieldText(const uint8_t* p, size_t size) {
  const void* nul = std::memchr(p, 0, size);
  // With no NUL in the field, the whole field is the text.
  size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : size;
  return std::string(reinterpret_cast<const char*>(p), n);
}

static void PutText(uint8_t* p, size_t size, const std::string& s) {
  std::memset(p, 0, size);
  // A text as long as the field or longer keeps size - 1 bytes, so the field always ends in a NUL;
  // a 70-byte name in a 68-byte field keeps 67. size must be at least 1.
  std::memcpy(p, s.data(), s.size() < size ? s.size() : size - 1);
}

// 80 bytes: a 68-byte name, major and minor big-endian at 68 and 72, and the device count
// little-endian at 76.
AgentInfo AgentInfo::Decode(const uint8_t* d) {
  AgentInfo a;
  a.name = FieldText(d, 68);
  a.versionMajor = GetBE32(d + 68);
  a.versionMinor = GetBE32(d + 72);
  a.deviceCount = GetLE32(d + 76);
  return a;
}

void AgentInfo::Encode(uint8_t* d) const {
  PutText(d, 68, name);
  PutBE32(d + 68, versionMajor);
  PutBE32(d + 72, versionMinor);
  PutLE32(d + 76, deviceCount);
}

// 72 bytes: a 64-byte name, then big-endian words at 64 and 68.
DeviceRecord DeviceRecord::Decode(const uint8_t* d) {
  DeviceRecord r;
  r.name = FieldText(d, 64);
  r.reserved = GetBE32(d + 64);
  r.regionCount = GetBE32(d + 68);
  return r;
}

void DeviceRecord::Encode(uint8_t* d) const {
  PutText(d, 64, name);
  PutBE32(d + 64, reserved);
  PutBE32(d + 68, regionCount);
}

// 80 bytes: a 64-byte name, then four big-endian words at 64, 68, 72 and 76.
RegionRecord RegionRecord::Decode(const uint8_t* d) {
  RegionRecord r;
  r.name = FieldText(d, 64);
  r.flags = GetBE32(d + 64);
  r.size = GetBE32(d + 68);
  r.readChunk = GetBE32(d + 72);
  r.writeChunk = GetBE32(d + 76);
  return r;
}

void RegionRecord::Encode(uint8_t* d) const {
  PutText(d, 64, name);
  PutBE32(d + 64, flags);
  PutBE32(d + 68, size);
  PutBE32(d + 72, readChunk);
  PutBE32(d + 76, writeChunk);
}

// In the order of values, so Labels[i] names values[i].
const char* const InterfaceStats::Labels[kCount] = {
    "RX", "RX_OVR", "TX", "TX_OVR", "USB_OVR", "HOST RX OVER", "HOST RX SYNC", "HOST RX CSUM", "HOST RX PKT"};

InterfaceStats InterfaceStats::Decode(const uint8_t* d) {
  InterfaceStats s;
  // Nine little-endian words, 36 bytes.
  for (int i = 0; i < kCount; ++i) s.values[i] = GetLE32(d + 4 * i);
  return s;
}

void InterfaceStats::Encode(uint8_t* d) const {
  for (int i = 0; i < kCount; ++i) PutLE32(d + 4 * i, values[i]);
}

BootloaderInfo BootloaderInfo::Decode(const uint8_t* d) {
  // Little-endian start at 0, end at 4 and a 16-bit page size at 8, 10 bytes in all.
  return {GetLE32(d), GetLE32(d + 4), GetLE16(d + 8)};
}

void BootloaderInfo::Encode(uint8_t* d) const {
  PutLE32(d, areaStart);
  PutLE32(d + 4, areaEnd);
  PutLE16(d + 8, pageSize);
}

// The code, 8 password bytes, then the agent load address and size big-endian at 9 and 13, 17
// bytes in all.
std::array<uint8_t, 17> ConnectTargetPayload(const TPassword& password) {
  std::array<uint8_t, 17> p{};
  p[0] = Cmd::ConnectTarget;
  std::memcpy(&p[1], password.data(), 8);
  PutBE32(&p[9], kAgentLoadAddress);
  PutBE32(&p[13], kAgentSize);
  return p;
}

// The bytes after the first four stay zero from value initialization.
std::array<uint8_t, 72> StartOperationPayload(uint8_t device, uint8_t region, uint8_t operation) {
  std::array<uint8_t, 72> p{};
  p[0] = Cmd::StartOperation;
  p[1] = device;
  p[2] = region;
  p[3] = operation;
  return p;
}

std::array<uint8_t, 1 + kFirmwarePageSize> FirmwarePagePayload(const uint8_t* record) {
  // Not initialized, since the code byte and memcpy together write all 2057 bytes; record must
  // hold 2056 bytes.
  std::array<uint8_t, 1 + kFirmwarePageSize> p;
  p[0] = Cmd::WriteFirmwarePage;
  std::memcpy(&p[1], record, kFirmwarePageSize);
  return p;
}

}  // namespace ulvane

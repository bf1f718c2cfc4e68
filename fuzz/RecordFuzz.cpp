// The records of the catalogue and the agent as they come from the
// interface: names without their NUL, any counts and sizes.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Protocol.h"

using namespace ulvane;

static void Check(bool ok) {
  if (!ok) std::abort();
}

// A name never reaches past its field nor holds a NUL, and is what the
// field starts with.
static void CheckName(const std::string& name, const uint8_t* field, size_t fieldSize) {
  Check(name.size() <= fieldSize);
  Check(name.find('\0') == std::string::npos);
  Check(std::memcmp(name.data(), field, name.size()) == 0);
  Check(name.size() == fieldSize || field[name.size()] == 0);
}

template <typename R>
static std::vector<uint8_t> Exact(const uint8_t* data, size_t size) {
  // Exactly the record's size, so that ASan sees any read past it.
  std::vector<uint8_t> v(R::kSize, 0);
  std::memcpy(v.data(), data, size < R::kSize ? size : R::kSize);
  return v;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    auto v = Exact<AgentInfo>(data, size);
    const AgentInfo a = AgentInfo::Decode(v.data());
    CheckName(a.name, v.data(), 68);
    std::vector<uint8_t> again(AgentInfo::kSize);
    a.Encode(again.data());
    const AgentInfo b = AgentInfo::Decode(again.data());
    Check(b.versionMajor == a.versionMajor && b.versionMinor == a.versionMinor &&
          b.deviceCount == a.deviceCount);
    Check(a.name.compare(0, b.name.size(), b.name) == 0);
  }
  {
    auto v = Exact<DeviceRecord>(data, size);
    const DeviceRecord d = DeviceRecord::Decode(v.data());
    CheckName(d.name, v.data(), 64);
    std::vector<uint8_t> again(DeviceRecord::kSize);
    d.Encode(again.data());
    const DeviceRecord e = DeviceRecord::Decode(again.data());
    Check(e.regionCount == d.regionCount && e.reserved == d.reserved);
  }
  {
    auto v = Exact<RegionRecord>(data, size);
    const RegionRecord r = RegionRecord::Decode(v.data());
    CheckName(r.name, v.data(), 64);
    std::vector<uint8_t> again(RegionRecord::kSize);
    r.Encode(again.data());
    const RegionRecord s = RegionRecord::Decode(again.data());
    Check(s.flags == r.flags && s.size == r.size && s.readChunk == r.readChunk &&
          s.writeChunk == r.writeChunk);
  }
  {
    auto v = Exact<InterfaceStats>(data, size);
    const InterfaceStats s = InterfaceStats::Decode(v.data());
    std::vector<uint8_t> again(InterfaceStats::kSize);
    s.Encode(again.data());
    Check(again == v);
  }
  {
    auto v = Exact<BootloaderInfo>(data, size);
    const BootloaderInfo b = BootloaderInfo::Decode(v.data());
    std::vector<uint8_t> again(BootloaderInfo::kSize);
    b.Encode(again.data());
    Check(again == v);
  }
  return 0;
}

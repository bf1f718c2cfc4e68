// The catalogue walk and region lookup against an interface played by the
// test over a real pseudo-terminal: it serves the records it is given and
// refuses every index past them, or serves every index asked for.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Catalogue.h"
#include "PtyPeer.h"

namespace ulvane {
namespace {

using namespace std::chrono_literals;
using test::Bytes;

// A device as the fake interface serves it: its name and the names of its regions, in index order.
struct TFakeDevice {
  std::string name;
  std::vector<std::string> regions;
};

// Answers GetDevice and GetRegion from a list, or, when endless, with a
// record for every index. Counts what was asked.
class TCataloguePeer {
 public:
  // thread_ is declared last, so it is constructed after peer_, the lists, the mutex and stop_,
  // and Serve never sees an unbuilt member.
  TCataloguePeer(std::vector<TFakeDevice> devices, bool endless = false)
      : devices_(std::move(devices)), endless_(endless), thread_([this] { Serve(); }) {}
  ~TCataloguePeer() {
    // Serve notices the flag within one 50 ms frame wait, and then the join returns.
    stop_ = true;
    thread_.join();
  }
  const std::string& Path() const { return peer_.Path(); }
  // Returns a copy under the lock, since the serving thread keeps appending.
  std::vector<Bytes> Asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  void Serve() {
    while (!stop_) {
      // The short wait lets the loop recheck stop_; no frame means another turn.
      auto f = peer_.NextFrame(50ms);
      if (!f) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_.push_back(f->payload);
      }
      const Bytes& p = f->payload;
      // The reply echoes the command byte; the status is OK unless it is replaced below.
      Bytes reply{p[0], St::OK};
      // p[1] is the one-byte device index; in endless mode every index from 0 to 255 is served.
      if (p[0] == Cmd::GetDevice && (endless_ || p[1] < devices_.size())) {
        // In endless mode the record claims 1000 regions, more than a one-byte region index can
        // reach.
        DeviceRecord rec{endless_ ? "Device " + std::to_string(p[1]) : devices_[p[1]].name, 0,
                         endless_ ? 1000u : uint32_t(devices_[p[1]].regions.size())};
        reply.resize(2 + DeviceRecord::kSize);
        rec.Encode(reply.data() + 2);
      } else if (p[0] == Cmd::GetRegion && (endless_ || (p[1] < devices_.size() && p[2] < devices_[p[1]].regions.size()))) {
        // The size grows with the region index: region 1 is 8192 bytes, which the walk test
        // checks. Every region has a read chunk of 256.
        RegionRecord rec{endless_ ? "Region" : devices_[p[1]].regions[p[2]], capRead, 4096u * (p[2] + 1), 256, 128};
        reply.resize(2 + RegionRecord::kSize);
        rec.Encode(reply.data() + 2);
      } else {
        // Anything unserved, including an unknown command, gets DeviceNotFound, and that refusal
        // ends the catalogue walk.
        reply[1] = St::DeviceNotFound;
      }
      peer_.Reply(f->sequence, reply);
    }
  }

  test::TPtyPeer peer_;
  std::vector<TFakeDevice> devices_;
  bool endless_;
  std::mutex mutex_;
  std::vector<Bytes> asked_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class CatalogueTest : public ::testing::Test {
 protected:
  void Open(TCataloguePeer& peer) {
    // Every port number resolves to the fake's device path; the peer must outlive the port's use
    // of it.
    port.SetPortResolver([&peer](int) { return peer.Path(); });
    // A 2 s reply timeout is long enough for the serving thread's 50 ms frame waits.
    port.SetReplyTimeout(2s);
    ASSERT_TRUE(port.Open(1));
  }
  void TearDown() override { port.Close(); }

  TDevicePort port;
  TCatalogue catalogue;
};

// The agent's count of 7 is not trusted: the fake serves 2 devices, so the third GetDevice is
// refused and the walk stops there.
TEST_F(CatalogueTest, WalkEndsAtTheFirstRefusedIndexWhateverTheAgentClaims) {
  TCataloguePeer peer({{"MCU", {"Flash", "Shadow"}}, {"EEPROM", {"Cells"}}});
  Open(peer);
  // The port is closed before the checks, so the serving thread has recorded every request before
  // Asked is read.
  const auto shortfall = catalogue.LoadAll(port, 7);
  port.Close();

  // Told, with how far it came and why; the regions of what came are asked for.
  ASSERT_TRUE(shortfall);
  // The shortfall text gives the devices loaded, the count claimed and the status of the refusal.
  EXPECT_EQ(catalogue.ShortfallText(*shortfall), "Catalogue incomplete: 2 of 7 devices (Device not found)");
  // A refusal means the interface did answer, so this shortfall is not a silent interface.
  EXPECT_FALSE(shortfall->InterfaceSilent());
  ASSERT_EQ(catalogue.Devices().size(), 2u);
  EXPECT_EQ(catalogue.Devices()[0].record.name, "MCU");
  ASSERT_EQ(catalogue.Devices()[0].regions.size(), 2u);
  EXPECT_EQ(catalogue.Devices()[0].regions[1].name, "Shadow");
  EXPECT_EQ(catalogue.Devices()[0].regions[1].size, 8192u);
  ASSERT_EQ(catalogue.Devices()[1].regions.size(), 1u);
  EXPECT_EQ(catalogue.Devices()[1].regions[0].readChunk, 256u);

  // Devices first, the refused third one ends them; then the regions of each.
  const std::vector<Bytes> expected{{Cmd::GetDevice, 0}, {Cmd::GetDevice, 1}, {Cmd::GetDevice, 2},
                                    {Cmd::GetRegion, 0, 0}, {Cmd::GetRegion, 0, 1}, {Cmd::GetRegion, 1, 0}};
  EXPECT_EQ(peer.Asked(), expected);
}

// The endless fake never refuses, so only the one-byte index stops the walk: LoadDevices stops at
// 256 devices despite the limit of 100000, and each device's claimed 1000 regions stop at 256.
TEST_F(CatalogueTest, AtMost256DevicesAndRegionsWithOneByteIndices) {
  TCataloguePeer peer({}, true);
  Open(peer);
  catalogue.LoadDevices(port, 100000);
  // Only device 255 gets its regions loaded, so device 254 keeps none.
  catalogue.LoadRegions(port, 255);
  port.Close();

  ASSERT_EQ(catalogue.Devices().size(), 256u);
  EXPECT_EQ(catalogue.Devices()[255].record.name, "Device 255");
  EXPECT_EQ(catalogue.Devices()[255].regions.size(), 256u);
  EXPECT_TRUE(catalogue.Devices()[254].regions.empty());
  const auto asked = peer.Asked();
  // 256 GetDevice requests, then 256 GetRegion requests for device 255.
  ASSERT_EQ(asked.size(), 512u);
  EXPECT_EQ(asked[255], (Bytes{Cmd::GetDevice, 255}));
  EXPECT_EQ(asked.back(), (Bytes{Cmd::GetRegion, 255, 255}));
}

TEST_F(CatalogueTest, RegionsAreFoundByNamesOrIndices) {
  TCataloguePeer peer({{"MCU internal memory", {"Program flash", "Data/Flash", "7.0"}},
                       {"SPI/EEPROM", {"EEPROM"}},
                       {"Spi", {"Eeprom/Part"}},
                       {"Z\xE4hler", {"\xC4nderung"}}});  // one byte a character, as the interface has them
  Open(peer);
  catalogue.LoadAll(port, 4);
  port.Close();
  ASSERT_EQ(catalogue.Devices().size(), 4u);

  // Names with slashes are split wherever a device and region name both match: "SPI/EEPROM/eeprom"
  // finds device 1, and "spi/eeprom/part" finds device 2's region "Eeprom/Part". A region named
  // like an index, such as "7.0", is found by name. Bare indices are checked against the
  // catalogue. Matching ignores case for A-Z only, and trailing spaces or partial names never
  // match.
  const struct {
    const char* text;
    std::optional<TRegionRef> found;
  } cases[] = {
      {"MCU internal memory/Program flash", TRegionRef{0, 0}},
      {"mcu INTERNAL memory/program FLASH", TRegionRef{0, 0}},
      {"MCU internal memory/Data/Flash", TRegionRef{0, 1}},
      {"SPI/EEPROM/eeprom", TRegionRef{1, 0}},
      {"spi/eeprom/part", TRegionRef{2, 0}},
      {"0.2", TRegionRef{0, 2}},
      {"1.0", TRegionRef{1, 0}},
      {"MCU internal memory/7.0", TRegionRef{0, 2}},
      // An index past the catalogue is no region, nor is half a name.
      {"0.3", std::nullopt},
      {"4.0", std::nullopt},
      {"MCU internal memory", std::nullopt},
      {"MCU internal memory/", std::nullopt},
      {"/Program flash", std::nullopt},
      {"MCU internal memory/Program flash ", std::nullopt},
      {"MCU/Program flash", std::nullopt},
      {"", std::nullopt},
      // Typed in UTF-8, as a terminal sends it; only A-Z have a case.
      {"Z\u00e4hler/\u00c4nderung", TRegionRef{3, 0}},
      {"z\u00e4HLER/\u00c4NDERUNG", TRegionRef{3, 0}},
      {"Z\u00e4hler/\u00e4nderung", std::nullopt},
      {"Z\xE4hler/\xC4nderung", std::nullopt},
  };
  // The streamed text names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(catalogue.Find(c.text), c.found) << '"' << c.text << '"';
}

// Each part must be a decimal number below 256 with at most three digits, leading zeros allowed:
// "007.01" parses, "0001.2" does not. Signs, spaces, hex and a missing part are all rejected.
TEST(RegionIndexTest, DecimalIndicesBelow256Only) {
  const struct {
    const char* text;
    std::optional<TRegionRef> ref;
  } cases[] = {
      {"0.0", TRegionRef{0, 0}},   {"255.255", TRegionRef{255, 255}}, {"007.01", TRegionRef{7, 1}},
      {"256.0", std::nullopt},     {"0.256", std::nullopt},           {"1", std::nullopt},
      {"1.", std::nullopt},        {".1", std::nullopt},              {"1.2.3", std::nullopt},
      {"-1.0", std::nullopt},      {"+1.0", std::nullopt},            {" 1.2", std::nullopt},
      {"0x1.2", std::nullopt},     {"1.2 ", std::nullopt},            {"0001.2", std::nullopt},
      {"a.b", std::nullopt},       {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseRegionIndex(c.text), c.ref) << '"' << c.text << '"';
}

}  // namespace
}  // namespace ulvane

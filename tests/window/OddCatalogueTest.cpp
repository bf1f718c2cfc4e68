// An agent that describes its memories oddly: empty regions, block sizes of
// 0, above the 512-byte cap or not dividing the region, gigabytes, millions
// of devices. The window moves exactly the region's bytes or refuses with a
// line in the log; it never hangs and never touches a byte past the region.
#include <QComboBox>

#include "GuiSupport.h"
#include "SimProcess.h"
#include "SimTrace.h"

namespace ulvane::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

class OddCatalogueTest : public TGuiTest {
 protected:
  void TearDown() override {
    form.reset();
    TGuiTest::TearDown();
  }
  // Starts the simulator with its EEPROM (device 1, region 0) changed by
  // region and kept in the state folder unless the region is too big to be
  // kept in files, and connects the window to it.
  void Connect(const std::string& region, std::vector<std::string> more = {}, bool keep = true) {
    more.insert(more.end(), {"--trace", "--region", "1.0:" + region});
    sim = std::make_unique<TSimProcess>(more, keep ? state.Path() : std::string());
    SavePort(1, sim->Link());
    form = MakeForm(2000ms);
    ConnectTarget(*form);
    // After it, at most the line of a catalogue that came short.
    QStringList log = LogLines(*form);
    if (!log.isEmpty() && log.last().startsWith(QStringLiteral("Catalogue incomplete"))) log.removeLast();
    ASSERT_FALSE(log.isEmpty());
    ASSERT_EQ(log.last(), "Agent: Ulvane flash agent, v1.4");
  }
  void ChooseEeprom() {
    form->cbDevice->setCurrentIndex(1);
    emit form->cbDevice->activated(1);
  }
  // Writes size random bytes as the simulator's EEPROM, before it starts.
  Bytes SeedEeprom(size_t size) {
    const Bytes b = RandomBytes(size, 11);
    WriteBytes(EepromFile(), b);
    return b;
  }
  Bytes EepromNow() { return ReadBytes(EepromFile()); }
  std::string EepromFile() const { return state.Path() + "/spi-eeprom.bin"; }
  QStringList Run(QAction* command) {
    const int mark = int(LogLines(*form).size());
    if (command == form->cmDeviceWrite) answerer->AnswerNext(QStringLiteral("&Yes"));
    command->trigger();
    return LogLines(*form).mid(mark);
  }
  std::vector<TBlock> BlocksOf(const std::string& command) {
    return Blocks(ReceivedFrames(sim->Output(), command));
  }

  TLeaveProgressAlone progress;
  TTempDir state;
  std::unique_ptr<TSimProcess> sim;
  std::unique_ptr<TMainForm> form;
};

struct TBlockCase {
  const char* what;
  std::string region;
  uint32_t size, readChunk, writeChunk;  // what the blocks must come to
};

TEST_F(OddCatalogueTest, BlocksAboveTheCapOrNotDividingTheRegionMoveExactlyTheRegion) {
  const TBlockCase cases[] = {
      {"chunks above 512", "size=4096,read=4096,write=2048", 4096, 512, 512},
      {"chunks not dividing the size", "size=1000,read=300,write=7", 1000, 300, 7},
      {"one byte a block", "size=5,read=1,write=1", 5, 1, 1},
  };
  for (const TBlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes device = SeedEeprom(c.size);
    Connect(c.region);
    ChooseEeprom();
    ASSERT_EQ(form->Buffer().Size(), c.size);

    QStringList lines = Run(form->cmDeviceRead);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Successfully read %1 bytes").arg(c.size))) << lines.last().toStdString();
    EXPECT_EQ(Bytes(form->Buffer().Data(), form->Buffer().Data() + c.size), device);

    // Every byte changed and written back: the device holds the buffer and
    // nothing past the region was asked for.
    for (uint32_t i = 0; i < c.size; ++i) form->Buffer().Data()[i] ^= 0x5A;
    const Bytes edited(form->Buffer().Data(), form->Buffer().Data() + c.size);
    lines = Run(form->cmDeviceWrite);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Programming OK, %1 bytes written").arg(c.size)))
        << lines.last().toStdString();
    lines = Run(form->cmDeviceVerify);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("Verification OK, %1 bytes compared").arg(c.size)))
        << lines.last().toStdString();
    EXPECT_EQ(EepromNow(), edited);

    for (const auto& [command, chunk] : {std::pair{"ReadMemory", c.readChunk}, std::pair{"WriteMemory", c.writeChunk},
                                          std::pair{"VerifyMemory", c.readChunk}}) {
      SCOPED_TRACE(command);
      uint32_t next = 0;
      for (const TBlock& b : BlocksOf(command)) {
        EXPECT_EQ(b.offset, next);
        EXPECT_EQ(b.length, std::min(chunk, c.size - b.offset));
        next = b.offset + b.length;
      }
      EXPECT_EQ(next, c.size);
    }
    form.reset();
    sim.reset();
  }
}

struct TRefusalCase {
  const char* what;
  std::string region;
  bool huge;  // too big for the state folder; needs a capped address space, which the sanitizers cannot run under
  QStringList logAfterChoice;
  QString read, write;
};

TEST_F(OddCatalogueTest, RegionsThatCannotBeMovedAreRefusedWithAReason) {
  const TRefusalCase cases[] = {
      {"empty region", "size=0", false, {}, "Operation refused: the region is empty",
       "Operation refused: the region is empty"},
      {"read block of 0", "read=0", false, {}, "Operation refused: the region's block size is 0", ""},
      {"write block of 0", "write=0", false, {}, "", "Operation refused: the region's block size is 0"},
      {"three gigabytes", "size=0xC0000000", true, {"Not enough memory for a buffer of 3221225472 bytes"},
       "Operation refused: the buffer holds 0 bytes, the region 3221225472",
       "Operation refused: the buffer holds 0 bytes, the region 3221225472"},
  };
  for (const TRefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    if (c.huge) continue;
#endif
    SeedEeprom(32768);
    Connect(c.region, {}, !c.huge);
    // The simulator sizes its file to the region as it starts.
    const Bytes device = EepromNow();
    answerer->boxes.clear();
    const int mark = int(LogLines(*form).size());
    // This machine may well have 3 GiB to spare.
    if (c.huge) {
      ASSERT_TRUE(UnderCappedAddressSpace([&] { ChooseEeprom(); }));
    } else {
      ChooseEeprom();
    }
    EXPECT_EQ(LogLines(*form).mid(mark), c.logAfterChoice);
    EXPECT_EQ(answerer->boxes.size(), c.logAfterChoice.size());

    if (!c.read.isEmpty()) {
      EXPECT_EQ(Run(form->cmDeviceRead), QStringList{c.read});
    }
    if (!c.write.isEmpty()) {
      EXPECT_EQ(Run(form->cmDeviceWrite), QStringList{c.write});
    }
    EXPECT_TRUE(ReceivedFrames(sim->Output(), "StartOperation").empty()) << "nothing was started";
    EXPECT_EQ(EepromNow(), device);
    // The rest keeps working.
    if (c.read.isEmpty()) {
      EXPECT_TRUE(Run(form->cmDeviceRead).last().startsWith("Successfully read"));
      EXPECT_EQ(Bytes(form->Buffer().Data(), form->Buffer().Data() + 32768), device);
    }
    form.reset();
    sim.reset();
  }
}

TEST_F(OddCatalogueTest, ADeviceClaimingMoreRegionsListsTheOnesItServesAndSaysSo) {
  SeedEeprom(32768);
  Connect("size=32768", {"--region-count", "1:3"});
  EXPECT_TRUE(LogLines(*form).filter(QStringLiteral("Catalogue incomplete")).isEmpty())
      << "the first device's regions all came";
  ChooseEeprom();
  EXPECT_EQ(LastLogLine(*form), "Catalogue incomplete: 1 of 3 regions of SPI EEPROM (Bad parameter value)");
  ASSERT_EQ(form->cbRegion->count(), 1);
  EXPECT_TRUE(Run(form->cmDeviceRead).last().startsWith("Successfully read 32768 bytes"));
}

TEST_F(OddCatalogueTest, AnAgentClaimingMillionsOfDevicesListsTheOnesItServes) {
  SeedEeprom(32768);
  Connect("size=32768", {"--device-count", "5000000"});
  QStringList devices;
  for (int i = 0; i < form->cbDevice->count(); ++i) devices << form->cbDevice->itemText(i);
  EXPECT_EQ(devices, (QStringList{"MCU internal memory", "SPI EEPROM"}));
  EXPECT_EQ(ReceivedFrames(sim->Output(), "GetDevice").size(), 3u) << "the list ends at the first refusal";
  // Said once, and the window goes on with what came.
  EXPECT_EQ(LogLines(*form).filter(QStringLiteral("Catalogue incomplete")),
            QStringList{"Catalogue incomplete: 2 of 5000000 devices (Device not found)"});
  EXPECT_TRUE(form->cbDevice->isEnabled());
  ChooseEeprom();
  EXPECT_TRUE(Run(form->cmDeviceRead).last().startsWith("Successfully read 32768 bytes"));
}

}  // namespace
}  // namespace ulvane::test

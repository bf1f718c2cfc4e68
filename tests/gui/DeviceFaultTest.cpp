// A Read through the window while the simulator misbehaves on purpose: the
// failing step is logged with the offset reached, the buffer beyond it keeps
// what it held, and the next Read works.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstring>
#include <fstream>
#include <random>

#include "ActionD.h"
#include "ConnectD.h"
#include "GuiSupport.h"
#include "SimProcess.h"

namespace ulvane::test {
namespace {

using namespace std::chrono_literals;

struct TReadFault {
  const char* name;
  std::vector<std::string> options;
  const char* failure;  // pattern of the log line that ends the Read
  uint32_t offset;      // bytes read before the failing step
  bool once;            // the fault hits one command only
};

// The progress dialog runs by itself; the box answerer must not close it.
class TLeaveProgressAlone : public QObject {
 public:
  TLeaveProgressAlone() { qApp->installEventFilter(this); }
  ~TLeaveProgressAlone() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show)
      if (auto* d = qobject_cast<TActionDialog*>(o)) d->setProperty("drivenByTest", true);
    return false;
  }
};

class DeviceFaultTest : public TGuiTest {
 protected:
  TLeaveProgressAlone progress;
  void TearDown() override {
    form.reset();
    TGuiTest::TearDown();
  }
  std::unique_ptr<TMainForm> form;
};

TEST_F(DeviceFaultTest, AReadCutByALinkFaultKeepsTheRestOfTheBufferAndTheNextReadWorks) {
  // Identification, connect, catalogue and the start of the operation take
  // 76 commands; the EEPROM then reads 256 bytes a command from the 77th.
  const TReadFault cases[] = {
      {"reply dropped", {"--drop-reply", "80"}, "Read failed at offset 000300 \\(No answer\\)", 0x300, true},
      {"corrupted checksum", {"--corrupt-checksum", "80"}, "Read failed at offset 000300 \\(No answer\\)", 0x300, true},
      {"mismatched command code", {"--wrong-code", "80"}, "Read failed at offset 000300 \\(No answer\\)", 0x300, true},
      {"device read error", {"--status", "ReadMemory=13"}, "Read failed at offset 000000 \\(Device read error\\)", 0,
       false},
  };
  for (const TReadFault& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir state;
    std::vector<uint8_t> eeprom(32768);
    std::mt19937 random(7);
    for (auto& b : eeprom) b = uint8_t(random());
    std::ofstream(state.Path() + "/spi-eeprom.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(eeprom.data()), std::streamsize(eeprom.size()));
    TSimProcess sim(c.options, state.Path());
    ASSERT_TRUE(sim.Running());
    SavePort(1, sim.Link());
    answerer->boxes.clear();
    form = MakeForm(1000ms);
    answerer->OnDialog([](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("btnOk"))->click(); });
    form->cmDeviceConnect->trigger();
    ASSERT_EQ(LastLogLine(*form), "Agent: Ulvane flash agent, v1.4");
    form->cbDevice->setCurrentIndex(1);
    emit form->cbDevice->activated(1);
    ASSERT_EQ(form->Buffer().Size(), 32768u);
    std::memset(form->Buffer().Data(), 0xA5, 32768);

    const int mark = int(LogLines(*form).size());
    form->cmDeviceRead->trigger();
    const QStringList lines = LogLines(*form).mid(mark);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(c.failure)))
                    .match(lines.last())
                    .hasMatch())
        << lines.join(" | ").toStdString();
    const uint8_t* data = form->Buffer().Data();
    EXPECT_EQ(std::memcmp(data, eeprom.data(), c.offset), 0);
    EXPECT_EQ(std::vector<uint8_t>(data + c.offset, data + 32768), std::vector<uint8_t>(32768 - c.offset, 0xA5));
    EXPECT_TRUE(form->Port().IsOpen());

    if (c.once) {
      const int again = int(LogLines(*form).size());
      form->cmDeviceRead->trigger();
      EXPECT_TRUE(LastLogLine(*form).startsWith("Successfully read 32768 bytes, CRC32 = "))
          << LogLines(*form).mid(again).join(" | ").toStdString();
      EXPECT_EQ(std::memcmp(form->Buffer().Data(), eeprom.data(), eeprom.size()), 0);
    }
    form.reset();
  }
}

TEST_F(DeviceFaultTest, AHangUpDuringTheAgentTransferIsLoggedAndAReopenedPortConnects) {
  // The three identification commands, the power and the target's start,
  // then the agent: the line goes in the middle of its chunks.
  TSimProcess sim({"--disconnect-after", "20"});
  ASSERT_TRUE(sim.Running());
  SavePort(1, sim.Link());
  form = MakeForm(1000ms);
  answerer->OnDialog([](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("btnOk"))->click(); });
  const int mark = int(LogLines(*form).size());
  form->cmDeviceConnect->trigger();
  const QStringList lines = LogLines(*form).mid(mark);
  ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
  EXPECT_EQ(lines[0], "Initiating agent transfer");
  EXPECT_EQ(lines[1], "Sending agent to target...");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Send failed \\((Port is not open|No answer|Port write error)\\)$"))
                  .match(lines[2])
                  .hasMatch())
      << lines[2].toStdString();
  EXPECT_FALSE(form->cmDeviceRead->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Port().IsOpen(); }, 5000));

  // The simulator comes back on the same link; the same window opens it
  // again, as confirming the port in the port dialog does.
  bool connected = false;
  for (int attempt = 0; attempt < 20 && !connected; ++attempt) {
    QTest::qWait(200);
    answerer->boxes.clear();
    form->OpenInterface();
    if (!form->Port().IsOpen() || !answerer->boxes.empty()) continue;
    answerer->OnDialog([](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("btnOk"))->click(); });
    form->cmDeviceConnect->trigger();
    connected = LastLogLine(*form) == "Agent: Ulvane flash agent, v1.4";
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(form->cmDeviceRead->isEnabled());
}

}  // namespace
}  // namespace ulvane::test

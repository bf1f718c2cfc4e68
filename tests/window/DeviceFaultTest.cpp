// Device commands through the window while the simulator misbehaves on
// purpose: the failing step is logged with the offset reached, the buffer
// keeps what it held, and the next command works.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QTreeWidget>
#include <cstring>

#include "GuiSupport.h"
#include "SimProcess.h"
#include "SimTrace.h"
#include "StatD.h"
#include "Stm32Crc.h"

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

class DeviceFaultTest : public TGuiTest {
 protected:
  TLeaveProgressAlone progress;

  // Connects to the target and chooses the EEPROM; false when either fails.
  bool ConnectEeprom() {
    ConnectTarget(*form);
    if (LastLogLine(*form) != "Agent: Ulvane flash agent, v1.4") return false;
    form->cbDevice->setCurrentIndex(1);
    emit form->cbDevice->activated(1);
    return form->Buffer().Size() == 32768u;
  }
  // Saves the buffer through File > Save and returns what landed in the file.
  std::vector<uint8_t> SaveBuffer(const std::string& path) {
    answerer->OnDialog([path](QDialog* d) {
      auto* dialog = static_cast<QFileDialog*>(d);
      dialog->selectFile(QString::fromStdString(path));
      dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromStdString(path));
      d->accept();
    });
    form->cmFileSave->trigger();
    return ReadBytes(path);
  }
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
    const std::vector<uint8_t> eeprom = RandomBytes(32768, 7);
    WriteBytes(state.Path() + "/spi-eeprom.bin", eeprom);
    TSimProcess sim(c.options, state.Path());
    ASSERT_TRUE(sim.Running());
    SavePort(1, sim.Link());
    answerer->boxes.clear();
    form = MakeForm(1000ms);
    ASSERT_TRUE(ConnectEeprom());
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

struct TWriteFault {
  const char* name;
  std::vector<std::string> options;
  const char* failure;  // pattern of the log line that ends the Write
  uint32_t written;     // bytes the target holds anew: nothing past them changed
  bool hangUp;          // the port is gone after the fault
};

TEST_F(DeviceFaultTest, AWriteCutByALinkFaultStopsThereAndAReopenedPortWritesAndVerifies) {
  // Identification, connect, catalogue and the start of the operation take
  // 76 commands; the EEPROM then takes 64 bytes a command from the 77th, so
  // the 90th carries the block at 0x340.
  const TWriteFault cases[] = {
      {"hang-up after a block", {"--disconnect-after", "90"},
       "Write failed at offset 000380 \\((Interface disconnected|Port write error|Port is not open)\\)", 0x380, true},
      {"reply to a block dropped", {"--drop-reply", "90"}, "Write failed at offset 000340 \\(No answer\\)", 0x380,
       false},
      // The last of the 512 blocks was answered before the line went: the
      // Write is whole and says so.
      {"hang-up after the last block", {"--disconnect-after", "588"},
       "Programming OK, 32768 bytes written, speed [0-9]+\\.[0-9] kB/s", 32768, true},
  };
  for (const TWriteFault& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir state;
    const std::string eepromFile = state.Path() + "/spi-eeprom.bin";
    const std::vector<uint8_t> before = RandomBytes(32768, 7);
    WriteBytes(eepromFile, before);
    TSimProcess sim(c.options, state.Path());
    ASSERT_TRUE(sim.Running());
    SavePort(1, sim.Link());
    answerer->boxes.clear();
    form = MakeForm(1000ms);
    ASSERT_TRUE(ConnectEeprom());
    const std::vector<uint8_t> image = RandomBytes(32768, 11);
    std::copy(image.begin(), image.end(), form->Buffer().Data());

    const int mark = int(LogLines(*form).size());
    answerer->AnswerNext("&Yes");
    form->cmDeviceWrite->trigger();
    const QStringList lines = LogLines(*form).mid(mark);
    ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
    EXPECT_EQ(lines[0], "Starting operation");
    EXPECT_EQ(lines[1], "Writing device...");
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(c.failure)))
                    .match(lines[2])
                    .hasMatch())
        << lines[2].toStdString();
    EXPECT_EQ(std::vector<uint8_t>(form->Buffer().Data(), form->Buffer().Data() + 32768), image);
    // The target took the blocks up to the fault and not one byte more.
    const std::vector<uint8_t> target = ReadBytes(eepromFile);
    ASSERT_EQ(target.size(), 32768u);
    EXPECT_EQ(std::vector<uint8_t>(target.begin(), target.begin() + c.written),
              std::vector<uint8_t>(image.begin(), image.begin() + c.written));
    EXPECT_EQ(std::vector<uint8_t>(target.begin() + c.written, target.end()),
              std::vector<uint8_t>(before.begin() + c.written, before.end()));
    if (c.hangUp) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !form->Port().IsOpen(); }, 5000));
    } else {
      QTest::qWait(100);
      EXPECT_TRUE(form->Port().IsOpen());
    }
    // The window still answers, and saving shows the buffer as it was.
    EXPECT_EQ(SaveBuffer(state.Path() + "/buffer.bin"), image);

    if (c.hangUp) {
      ASSERT_TRUE(ReopenUntilIdentified(*form));
    }
    ASSERT_TRUE(ConnectEeprom());
    std::copy(image.begin(), image.end(), form->Buffer().Data());
    answerer->AnswerNext("&Yes");
    form->cmDeviceWrite->trigger();
    EXPECT_TRUE(LastLogLine(*form).startsWith("Programming OK, 32768 bytes written, speed "))
        << LastLogLine(*form).toStdString();
    form->cmDeviceVerify->trigger();
    EXPECT_TRUE(LastLogLine(*form).startsWith("Verification OK, 32768 bytes compared, speed "))
        << LastLogLine(*form).toStdString();
    EXPECT_EQ(ReadBytes(eepromFile), image);
    form.reset();
  }
}

TEST_F(DeviceFaultTest, AFrameNobodyAskedForIsCountedAndTheReadAroundItIsExact) {
  // The EEPROM's 128 blocks are read by commands 77 to 204.
  const struct {
    const char* name;
    const char* after;
  } cases[] = {
      {"at start, before the target is connected", "3"},
      {"behind a block's reply in the middle of the Read", "80"},
      {"behind the last block's reply, the window idle", "204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir state;
    const std::vector<uint8_t> eeprom = RandomBytes(32768, 5);
    WriteBytes(state.Path() + "/spi-eeprom.bin", eeprom);
    TSimProcess sim({"--unsolicited", c.after}, state.Path());
    ASSERT_TRUE(sim.Running());
    SavePort(1, sim.Link());
    answerer->boxes.clear();
    form = MakeForm(1000ms);
    ASSERT_TRUE(answerer->boxes.empty());
    ASSERT_TRUE(ConnectEeprom());
    std::memset(form->Buffer().Data(), 0xA5, 32768);

    const QString crc = QStringLiteral("%1").arg(Crc32Block(0xFFFFFFFF, eeprom.data(), 32768 / 4), 8, 16,
                                                 QLatin1Char('0')).toUpper();
    for (const char* pass : {"the Read", "the next Read"}) {
      SCOPED_TRACE(pass);
      form->cmDeviceRead->trigger();
      EXPECT_TRUE(LastLogLine(*form).startsWith("Successfully read 32768 bytes, CRC32 = " + crc + ", speed "))
          << LastLogLine(*form).toStdString();
      EXPECT_EQ(std::vector<uint8_t>(form->Buffer().Data(), form->Buffer().Data() + 32768), eeprom);
    }
    // The stray frame shows where a frame nobody waits for is counted, and
    // nowhere else on this side.
    std::vector<std::pair<QString, QString>> rows;
    answerer->OnDialog([&rows](QDialog* d) {
      auto* s = qobject_cast<TStatDialog*>(d);
      ASSERT_NE(s, nullptr);
      for (int i = 0; i < s->lvCounter->topLevelItemCount(); ++i)
        rows.emplace_back(s->lvCounter->topLevelItem(i)->text(0), s->lvCounter->topLevelItem(i)->text(1));
      s->reject();
    });
    const uint32_t sent = form->Port().Counters.TxFrames.load();
    form->cmHelpStatsClick();
    const auto value = [&rows](const char* label) {
      for (const auto& [l, v] : rows)
        if (l == QLatin1String(label)) return v;
      return QStringLiteral("none");
    };
    EXPECT_EQ(value("CMD MISMATCH"), "1");
    EXPECT_EQ(value("COM RX ERR"), "0");
    // Every command had its reply, and one frame more came.
    EXPECT_EQ(value("COM RX PKT"), QString::number(sent + 2));
    EXPECT_TRUE(form->Port().IsOpen());
    form.reset();
  }
}

TEST_F(DeviceFaultTest, AnInterfaceThatNeverEchoesTheSequenceServesAReadOfSixHundredBlocks) {
  // Every reply carries sequence 0, so command 256 and command 512 meet
  // theirs by chance; the connect takes 76 commands, the EEPROM cut to
  // 600 blocks of 32 bytes the rest.
  TTempDir state;
  const std::vector<uint8_t> eeprom = RandomBytes(19200, 3);
  WriteBytes(state.Path() + "/spi-eeprom.bin", eeprom);
  TSimProcess sim({"--no-echo", "--region", "1.0:size=19200,read=32"}, state.Path());
  ASSERT_TRUE(sim.Running());
  SavePort(1, sim.Link());
  form = MakeForm(1000ms);
  ASSERT_TRUE(answerer->boxes.empty());
  ConnectTarget(*form);
  ASSERT_EQ(LastLogLine(*form), "Agent: Ulvane flash agent, v1.4");
  form->cbDevice->setCurrentIndex(1);
  emit form->cbDevice->activated(1);
  ASSERT_EQ(form->Buffer().Size(), 19200u);

  form->cmDeviceRead->trigger();
  const QString crc = QStringLiteral("%1").arg(Crc32Block(0xFFFFFFFF, eeprom.data(), 19200 / 4), 8, 16,
                                               QLatin1Char('0')).toUpper();
  EXPECT_TRUE(LastLogLine(*form).startsWith("Successfully read 19200 bytes, CRC32 = " + crc + ", speed "))
      << LastLogLine(*form).toStdString();
  EXPECT_EQ(std::vector<uint8_t>(form->Buffer().Data(), form->Buffer().Data() + 19200), eeprom);
  EXPECT_GT(form->Port().Counters.TxFrames.load(), 512u + 150u);
  EXPECT_EQ(form->Port().Counters.CommandMismatches.load(), 0u);
}

// A line that goes while a reply is awaited cannot answer any more: the
// step ends at once with the link error, not after the 7 s reply wait.
TEST_F(DeviceFaultTest, ALineGoneWhileAReplyIsAwaitedEndsTheStepAtOnce) {
  // The 80th command carries the EEPROM's block at 0x300; its reply never
  // comes and the line goes.
  TSimProcess sim({"--drop-reply", "80", "--disconnect-after", "80"});
  ASSERT_TRUE(sim.Running());
  SavePort(1, sim.Link());
  form = MakeForm(TDevicePort::kReplyTimeout);
  ASSERT_TRUE(ConnectEeprom());
  const auto from = std::chrono::steady_clock::now();
  form->cmDeviceRead->trigger();
  const auto took = std::chrono::steady_clock::now() - from;
  EXPECT_EQ(LastLogLine(*form), "Read failed at offset 000300 (Interface disconnected)");
  EXPECT_LT(took, 2s);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form->Port().IsOpen(); }, 5000));
}

// An erase whose flash stays busy is given up at its deadline, 20 s and
// 5 s per 128 KiB after it began: the log says so, the progress dialog
// closes and the target's power goes off.
TEST_F(DeviceFaultTest, AnEraseThatNeverEndsTimesOutAndSwitchesThePowerOff) {
  TSimProcess sim({"--erase-ms", "100000000", "--region", "0.0:size=16384", "--trace"});
  ASSERT_TRUE(sim.Running());
  SavePort(1, sim.Link());
  form = MakeForm(1000ms);
  ConnectTarget(*form);
  ASSERT_EQ(LastLogLine(*form), "Agent: Ulvane flash agent, v1.4");
  ASSERT_EQ(form->Buffer().Size(), 16384u);
  ASSERT_TRUE(form->PowerOn());
  const int mark = int(LogLines(*form).size());
  answerer->AnswerNext("&Yes");
  const auto from = std::chrono::steady_clock::now();
  form->cmDeviceErase->trigger();
  const auto took = std::chrono::steady_clock::now() - from;
  EXPECT_EQ(LogLines(*form).mid(mark), (QStringList{"Starting operation", "Erasing device...", "Erase timed out"}));
  EXPECT_GE(took, 20s);
  EXPECT_LT(took, 40s);
  EXPECT_FALSE(form->PowerOn());
  const auto frames = ReceivedFrames(sim.Output());
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().payload, (std::vector<uint8_t>{Cmd::SetTargetPower, 0}));
}

TEST_F(DeviceFaultTest, AHangUpDuringTheAgentTransferIsLoggedAndAReopenedPortConnects) {
  // The three identification commands, the power and the target's start,
  // then the agent: the line goes in the middle of its chunks.
  TSimProcess sim({"--disconnect-after", "20"});
  ASSERT_TRUE(sim.Running());
  SavePort(1, sim.Link());
  form = MakeForm(1000ms);
  const int mark = int(LogLines(*form).size());
  ConnectTarget(*form);
  const QStringList lines = LogLines(*form).mid(mark);
  ASSERT_EQ(lines.size(), 3) << lines.join(" | ").toStdString();
  EXPECT_EQ(lines[0], "Initiating agent transfer");
  EXPECT_EQ(lines[1], "Sending agent to target...");
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^Send failed \\((Interface disconnected|Port is not open|Port write error)\\)$"))
                  .match(lines[2])
                  .hasMatch())
      << lines[2].toStdString();
  EXPECT_FALSE(form->cmDeviceRead->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Port().IsOpen(); }, 5000));

  // The simulator comes back on the same link; the same window opens it
  // again, as confirming the port in the port dialog does.
  ASSERT_TRUE(ReopenUntilIdentified(*form));
  ConnectTarget(*form);
  EXPECT_EQ(LastLogLine(*form), "Agent: Ulvane flash agent, v1.4");
  EXPECT_TRUE(form->cmDeviceRead->isEnabled());
}

}  // namespace
}  // namespace ulvane::test

// Connecting to the simulated target and running the device operations
// through the real main window, its dialogs and its message boxes.
#include <csignal>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "ActionD.h"
#include "ConnectD.h"
#include "GuiSupport.h"
#include "PowerShape.h"
#include "ProgramD.h"
#include "SimProcess.h"
#include "ShadowEditorD.h"
#include "ShadowRecord.h"
#include "SimTrace.h"
#include "Stm32Crc.h"

#include <clocale>
#include <cstdio>

namespace ulvane::test {
namespace {

using namespace std::chrono_literals;

const QColor kRed(255, 0, 0);
const QColor kWhite(255, 255, 255);
// A regular-expression fragment for a speed figure, with its dots escaped. It demands a decimal
// point, so the comma-locale test can use it to catch a decimal comma.
const QString kSpeed = QStringLiteral("speed \\d+\\.\\d kB/s");

// Follows every progress dialog from its first show: captions, what each
// step left on screen, the result; can cancel after a given step.
class TActionWatcher : public QObject {
 public:
  // Holds one record per progress dialog. The three lists grow by one entry on each Stepped
  // signal, so entry k is what the dialog showed at its (k+1)th step. steps keeps the last step
  // number, and result stays -1 until the dialog finishes.
  struct TSeen {
    QStringList titles;
    int steps = 0;
    QStringList addresses;
    QList<int> percents;
    QStringList speeds;
    int result = -1;
  };
  // Installed on the application object, the filter sees the Show event of every widget, modal
  // dialogs included. The destructor removes it again, so no event reaches a destroyed watcher.
  TActionWatcher() { qApp->installEventFilter(this); }
  ~TActionWatcher() override { qApp->removeEventFilter(this); }

  std::vector<TSeen> seen;
  // Compared with the number each Stepped signal carries. The matching step presses Cancel, or the
  // close box when cancelByCloseBox is set.
  int cancelAtStep = 0;
  int cancelInDialog = -1;        // index in seen of the one dialog to cancel; -1 any
  bool cancelByCloseBox = false;  // the title bar's close box instead of Cancel
  // Runs after a dialog closed, with its index in seen.
  std::function<void(size_t)> onFinished;

 protected:
  // Takes only the first Show of a TActionDialog. The property set below lets later Show events of
  // the same dialog pass, so a dialog shown twice still has one record. It returns false in every
  // case, so the dialog gets each event unchanged.
  bool eventFilter(QObject* o, QEvent* e) override {
    auto* d = qobject_cast<TActionDialog*>(o);
    if (!d || e->type() != QEvent::Show || d->property("drivenByTest").toBool()) return false;
    // The box answerer leaves it to us.
    d->setProperty("drivenByTest", true);
    // The lambdas below capture this index rather than a reference into seen. A later dialog's
    // emplace_back may reallocate the vector: an index stays valid where a reference would dangle.
    const size_t i = seen.size();
    seen.emplace_back();
    seen.back().titles << d->windowTitle();
    connect(d, &QWidget::windowTitleChanged, this, [this, i](const QString& t) { seen[i].titles << t; });
    connect(d, &TActionDialog::Stepped, this, [this, i, d](int n) {
      TSeen& s = seen[i];
      s.steps = n;
      s.addresses << d->mAddress->text();
      s.percents << d->pb->value();
      s.speeds << d->mSpeed->text();
      // Cancels only at the matching step and, when cancelInDialog is set, only in that dialog.
      // Example: with cancelInDialog 3 and cancelAtStep 2, the fourth recorded dialog is cancelled
      // at its second step, and every other dialog runs through.
      if (cancelAtStep != n || (cancelInDialog >= 0 && size_t(cancelInDialog) != i)) return;
      if (cancelByCloseBox) d->close();
      else d->btnCancel->click();
    });
    // The result is stored before onFinished runs, so the callback already sees it. Tests use the
    // callback to queue a click or a choice into the pause that follows a dialog.
    connect(d, &QDialog::finished, this, [this, i](int r) {
      seen[i].result = r;
      if (onFinished) onFinished(i);
    });
    return false;
  }
};

// A record at its place in a shadow block image; the censorship word open.
// Written back with the password connected with and serial boot open, it
// changes nothing the shadow question would ask about.
void PutShadowRecord(uint8_t* image, const TPassword& password, uint16_t serialBoot) {
  TShadowRecord record;
  record.password = password;
  record.censorshipControl = TShadowRecord::kOpen;
  record.serialBootControl = serialBoot;
  // Overwrites the record's bytes from kOffset on, so image must reach past the record's end.
  // Every other byte of image is left as it was.
  record.Write(image + TShadowRecord::kOffset);
}

class DeviceTest : public TGuiTest {
 protected:
  // options is taken by value, so the appended --trace never reaches the caller's vector; the
  // trace carries the frames that Frames() parses. Port 1 is pointed at the simulator's link
  // before the window is made. The window must then open the port without raising any message box.
  void StartSim(std::vector<std::string> options = {}, const std::string& state = {}) {
    options.push_back("--trace");
    sim = std::make_unique<TSimProcess>(options, state);
    SavePort(1, sim->Link());
    const size_t boxes = answerer->boxes.size();
    form = MakeForm(1000ms);
    ASSERT_TRUE(form->Port().IsOpen());
    ASSERT_EQ(answerer->boxes.size(), boxes);
  }
  // The window goes first, while the simulator still runs, so it closes its port before the base
  // class tears down.
  void TearDown() override {
    form.reset();
    TGuiTest::TearDown();
  }

  // The next dialog, a T, is answered with OK once change has changed it.
  template <typename T>
  void AnswerOk(std::function<void(T*)> change = {}) {
    // Registers a handler for the next dialog the answerer meets. A dialog of another type fails
    // the test. The OK button is found by its object name.
    answerer->OnDialog([change](QDialog* d) {
      auto* dialog = qobject_cast<T*>(d);
      ASSERT_NE(dialog, nullptr);
      if (change) change(dialog);
      dialog->template findChild<QPushButton*>(QStringLiteral("btnOk"))->click();
    });
  }
  // Device > Connect...; fill may change the dialog before OK is pressed.
  void Connect(std::function<void(TConnectDialog*)> fill = {}) {
    // T of AnswerOk is deduced from fill's std::function type. So even an empty fill still checks
    // that the dialog is a TConnectDialog before OK is clicked.
    AnswerOk(std::move(fill));
    form->cmDeviceConnect->trigger();
  }
  // catalogue: the line of a catalogue that came short, after the agent's.
  void ConnectOk(const QString& catalogue = {}) {
    Connect();
    // Compares the log's last one or two lines. With a catalogue line, tail holds two lines and
    // mid(size - 2) takes the log's final two. Without one, only the agent line must end the log.
    QStringList tail{QStringLiteral("Agent: Ulvane flash agent, v1.4")};
    if (!catalogue.isEmpty()) tail << catalogue;
    ASSERT_EQ(LogLines(*form).mid(LogLines(*form).size() - tail.size()), tail);
  }
  void Choose(QComboBox* box, int index) {
    // QComboBox emits activated only for user interaction, not for setCurrentIndex. The signal is
    // raised by hand so the window reacts as it would to a user's choice.
    box->setCurrentIndex(index);
    emit box->activated(index);
  }
  // Lines logged after the first mark lines.
  QStringList LinesSince(int mark) { return LogLines(*form).mid(mark); }
  // A mark is the log's line count at that moment. LinesSince(mark) then returns exactly the lines
  // added after it.
  int Mark() { return int(LogLines(*form).size()); }
  // Both overloads parse the simulator's traced output received so far. The named one keeps only
  // the frames of that command.
  std::vector<TTracedFrame> Frames() { return ReceivedFrames(sim->Output()); }
  std::vector<TTracedFrame> Frames(const std::string& name) { return ReceivedFrames(sim->Output(), name); }
  void ExpectLines(const QStringList& lines, const QStringList& patterns) {
    // The counts must match first, and this assertion prints all lines joined by " | ". Then each
    // line must match its pattern in full, because the pattern is anchored at both ends. A literal
    // dot in a pattern therefore needs escaping.
    ASSERT_EQ(lines.size(), patterns.size()) << lines.join(" | ").toStdString();
    for (int i = 0; i < lines.size(); ++i) {
      const QRegularExpression re(QRegularExpression::anchoredPattern(patterns[i]));
      EXPECT_TRUE(re.match(lines[i]).hasMatch()) << lines[i].toStdString() << " !~ " << patterns[i].toStdString();
    }
  }
  // The Read line's CRC, or an empty string.
  static QString CrcOf(const QString& line) {
    // Captures the eight uppercase hex digits after "CRC32 = ". A line with lowercase digits or
    // fewer than eight gives an empty string.
    const auto m = QRegularExpression(QStringLiteral("CRC32 = ([0-9A-F]{8})")).match(line);
    return m.hasMatch() ? m.captured(1) : QString();
  }

  std::unique_ptr<TSimProcess> sim;
  std::unique_ptr<TMainForm> form;
  // A fixture member, so it records every progress dialog of the test from the connect on. Its
  // indexes count the connect's own dialog too.
  TActionWatcher watcher;
};

TEST_F(DeviceTest, ConnectSendsTheAgentAndFillsTheCatalogue) {
  StartSim();
  const int mark = Mark();
  // The whole connect runs inside one progress dialog, whose caption changes twice.
  Connect();
  ExpectLines(LinesSince(mark), {"Initiating agent transfer", "Sending agent to target\\.\\.\\.",
                                 "Connecting to agent", "Agent successfully sent, " + kSpeed,
                                 "Agent: Ulvane flash agent, v1\\.4"});
  ASSERT_EQ(watcher.seen.size(), 1u);
  EXPECT_EQ(watcher.seen[0].titles, (QStringList{"Initiating", "Sending agent", "Connecting"}));
  EXPECT_EQ(watcher.seen[0].result, TActionDialog::kFinished);
  EXPECT_EQ(watcher.seen[0].steps, 65);
  EXPECT_EQ(watcher.seen[0].percents.last(), 100);
  // No memory address applies during a connect, so every step shows "n/a".
  EXPECT_TRUE(std::all_of(watcher.seen[0].addresses.begin(), watcher.seen[0].addresses.end(),
                          [](const QString& a) { return a == "n/a"; }));

  const auto frames = Frames();
  std::vector<std::string> names;
  for (const auto& f : frames) names.push_back(f.name);
  // GetMode, GetName and GetVersion are sent when the window opens the port; only ConnectTarget
  // and later frames come from the connect. That is why tests that send nothing expect exactly
  // three frames.
  std::vector<std::string> expected{"GetMode", "GetName", "GetVersion", "ConnectTarget"};
  expected.insert(expected.end(), 64, "AgentData");
  // Every device first, then the regions of the first one.
  expected.insert(expected.end(), {"ConnectAgent", "GetDevice", "GetDevice", "GetRegion", "GetRegion", "GetRegion"});
  // The count is 4 opening frames, 64 agent chunks, ConnectAgent, two GetDevice and three
  // GetRegion, making 74 frames. Later tests rely on that number.
  ASSERT_EQ(names, expected);
  const auto connect = ConnectTargetPayload(kBuiltInPassword);
  // The connect dialog was left unchanged, so the payload must equal, byte for byte, the one built
  // from the built-in password.
  EXPECT_EQ(frames[3].payload, std::vector<uint8_t>(connect.begin(), connect.end()));

  // The first device and its first region are chosen.
  EXPECT_TRUE(form->cbDevice->isEnabled());
  EXPECT_EQ(form->cbDevice->count(), 2);
  EXPECT_EQ(form->cbDevice->itemText(0), "MCU internal memory");
  EXPECT_EQ(form->cbDevice->itemText(1), "SPI EEPROM");
  EXPECT_EQ(form->cbRegion->count(), 3);
  EXPECT_EQ(form->cbRegion->currentText(), "Program flash");
  // 2 × 1024 × 1024 = 2097152 bytes, which the size label shows in hex as 0x200000.
  EXPECT_EQ(form->Buffer().Size(), 2u * 1024 * 1024);
  EXPECT_EQ(form->mBufferSize->text(), "0x200000");
  EXPECT_TRUE(form->btnRead->isEnabled());
  EXPECT_TRUE(form->btnErase->isEnabled());
  EXPECT_TRUE(form->cmDeviceProgram->isEnabled());
  EXPECT_FALSE(form->cmDeviceUnlock->isEnabled());
  EXPECT_FALSE(form->cmShadowEditor->isEnabled());
  // The target stays powered.
  EXPECT_TRUE(form->PowerOn());
  EXPECT_TRUE(form->tmpPower->isActive());
  // A successful connect sends no SetTargetPower frame at all.
  EXPECT_TRUE(Frames("SetTargetPower").empty());

  // Another device rebuilds the region list; choosing a region again
  // gives a fresh zero buffer.
  Choose(form->cbDevice, 1);
  // The SPI EEPROM has a single region of 0x8000 = 32768 bytes. It has no Erase button, but Write
  // is enabled.
  ASSERT_EQ(form->cbRegion->count(), 1);
  EXPECT_EQ(form->cbRegion->itemText(0), "EEPROM");
  EXPECT_EQ(form->mBufferSize->text(), "0x8000");
  EXPECT_FALSE(form->btnErase->isEnabled());
  EXPECT_TRUE(form->btnWrite->isEnabled());
  std::fill_n(form->Buffer().Data(), 16, 0x55);
  // Choosing the same region again replaces the buffer: the 0x55 bytes are gone and the first byte
  // reads 0.
  Choose(form->cbRegion, 0);
  EXPECT_EQ(form->Buffer().Data()[0], 0);
  Choose(form->cbDevice, 0);
  Choose(form->cbRegion, 1);
  // The second region of the first device enables the shadow editor, and its buffer is 1024 bytes.
  EXPECT_TRUE(form->cmShadowEditor->isEnabled());
  EXPECT_EQ(form->Buffer().Size(), 1024u);
}

TEST_F(DeviceTest, AfterAReopenTheOldListsServeWithoutANewTransfer) {
  StartSim();
  ConnectOk();
  Choose(form->cbRegion, 1);
  // Reopening the port clears the region's flags and disables Read. The device and region lists
  // from the last connect stay.
  form->OpenInterface();
  ASSERT_TRUE(form->Port().IsOpen());
  EXPECT_EQ(form->RegionFlags(), 0u);
  EXPECT_FALSE(form->cmDeviceRead->isEnabled());
  EXPECT_EQ(form->cbRegion->count(), 3);
  const size_t sent = Frames().size();
  // Choosing from the kept lists sends no frame, yet the flags and the 65536-byte buffer come back
  // from what the window already holds.
  Choose(form->cbRegion, 2);
  EXPECT_EQ(Frames().size(), sent);
  EXPECT_TRUE(form->cmDeviceRead->isEnabled());
  EXPECT_TRUE(form->cmDeviceUnlock->isEnabled());
  EXPECT_EQ(form->Buffer().Size(), 65536u);
}

// One refused catalogue: the simulator options, the device and region names expected to remain in
// the lists, and the single line logged.
struct TCatalogueFailure {
  const char* what;
  std::vector<std::string> options;
  QStringList devices, regions;
  QString line;
};

TEST_F(DeviceTest, CatalogueEndsAtTheFirstRefusedRecordWithOneLine) {
  const TCatalogueFailure cases[] = {
      {"no device", {"--status", "GetDevice=10"}, {}, {}, "Catalogue incomplete: 0 of 2 devices (Device not found)"},
      {"no region",
       {"--status", "GetRegion=3"},
       {"MCU internal memory", "SPI EEPROM"},
       {},
       "Catalogue incomplete: 0 of 3 regions of MCU internal memory (Bad parameter value)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh simulator and window. The old window is destroyed before
    // StartSim replaces the simulator.
    form.reset();
    StartSim(c.options);
    ConnectOk(c.line);
    QStringList devices, regions;
    // Collects the names the combo boxes list now.
    for (int i = 0; i < form->cbDevice->count(); ++i) devices << form->cbDevice->itemText(i);
    for (int i = 0; i < form->cbRegion->count(); ++i) regions << form->cbRegion->itemText(i);
    EXPECT_EQ(devices, c.devices);
    EXPECT_EQ(regions, c.regions);
    EXPECT_EQ(form->cbDevice->isEnabled(), !c.devices.isEmpty());
    // Without a device the region list is not rebuilt at all.
    if (!c.devices.isEmpty()) {
      EXPECT_FALSE(form->cbRegion->isEnabled());
    }
    // With the catalogue incomplete, no region is usable: no flags, no Read, no buffer and no
    // message box.
    EXPECT_EQ(form->RegionFlags(), 0u);
    EXPECT_FALSE(form->cmDeviceRead->isEnabled());
    EXPECT_FALSE(form->Buffer().Exists());
    EXPECT_TRUE(answerer->boxes.empty());
  }
}

// connectAgain picks one of two ways to end with an empty list. Either a second connect gets no
// devices, or the test chooses device 1, which the case's --region-count option concerns.
struct TEmptyList {
  const char* what;
  std::vector<std::string> options;
  bool connectAgain;  // else choose the second device
};

TEST_F(DeviceTest, AnEmptyListLeavesNoRegionToOperateOn) {
  const TEmptyList cases[] = {
      {"a device that reports no regions", {"--region-count", "1:0"}, false},
      // The second connect's first GetDevice goes unanswered: commands 1 to
      // 74 identify, connect and fill the first catalogue, 75 to 140 connect
      // again.
      {"a later connect that reports no devices", {"--drop-reply", "141"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form.reset();
    StartSim(c.options);
    ConnectOk();
    Choose(form->cbRegion, 2);  // the data flash
    ASSERT_TRUE(form->cmDeviceRead->isEnabled());
    // Counted before the list empties, so the final check proves that none of the attempts below
    // started an operation.
    const size_t starts = Frames("StartOperation").size();
    if (c.connectAgain) {
      ConnectOk(QStringLiteral("Catalogue incomplete: 0 of 2 devices (No answer)"));
      EXPECT_EQ(form->cbDevice->count(), 0);
    } else {
      Choose(form->cbDevice, 1);
    }
    // Either way, the region list ends empty and disabled, the current region has size 0, and
    // every device action and tool button is off.
    EXPECT_EQ(form->cbRegion->count(), 0);
    EXPECT_FALSE(form->cbRegion->isEnabled());
    EXPECT_EQ(form->RegionFlags(), 0u);
    EXPECT_EQ(form->CurrentRegion().size, 0u);
    for (QAction* a : {form->cmDeviceProgram, form->cmDeviceRead, form->cmDeviceWrite, form->cmDeviceVerify,
                       form->cmDeviceErase, form->cmDeviceBlankCheck, form->cmDeviceUnlock, form->cmShadowEditor})
      EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    for (QToolButton* b : {form->btnProgram, form->btnRead, form->btnWrite, form->btnVerify, form->btnBlankCheck})
      EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // Whatever the user tries, no operation is started on an index of 0xFF.
    form->cmDeviceRead->trigger();
    form->btnBlankCheck->click();
    form->cmDeviceUnlock->trigger();
    EXPECT_EQ(Frames("StartOperation").size(), starts);
  }
}

// The table shows how the text is read. It is hexadecimal, case does not matter, and surrounding
// spaces are ignored. A longer number keeps its low byte: "1FF" gives 0xFF and "FFFFFF12" gives
// 0x12. A sign, a 0x prefix, an inner space, a non-hex character or a full-width digit give 0.
TEST(PasswordByteTest, FieldTextIsReadAsHexadecimalAndKeepsItsLowByte) {
  const std::pair<QString, uint8_t> cases[] = {
      {"1", 0x01}, {"FF", 0xFF}, {"", 0x00},  {"G7", 0x00},        {"1FF", 0xFF},     {"5a", 0x5A},
      {" 2A ", 0x2A}, {"0x12", 0x00}, {"-1", 0x00}, {"+1", 0x00}, {"FFFFFF12", 0x12}, {"100000012", 0x00},
      {"0000000000FF", 0xFF}, {"1 2", 0x00}, {QString::fromUtf8("\xEF\xBC\x91"), 0x00},  // a full-width 1
      {QString::fromUtf8("\xC3\x84"), 0x00}, {QStringLiteral("4\u0000"), 0x00},
  };
  // The text is printed with any failure, so the failing case can be found.
  for (const auto& [text, byte] : cases) EXPECT_EQ(PasswordByte(text), byte) << text.toStdString();
}

struct TPasswordCase {
  const char* what;
  // custom says whether the custom-password box is left checked when OK is clicked; sent holds the
  // eight bytes expected in the ConnectTarget frame.
  bool custom;
  QStringList typed;  // as keys, into each field
  std::string simPassword;
  TPassword sent;
};

TEST_F(DeviceTest, PasswordIsTheBuiltInOneOrTheTypedOne) {
  const TPasswordCase cases[] = {
      {"built-in, whatever the fields show", false, {"11", "22", "33", "44", "55", "66", "77", "88"},
       "5AACE842547C5F19", kBuiltInPassword},
      {"typed", true, {"1", "ff", "", "g7", "1ff", "7b", "c4", "28"}, "01FF0000FF7BC428",
       {0x01, 0xFF, 0x00, 0x00, 0xFF, 0x7B, 0xC4, 0x28}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form.reset();
    // The simulator gets the password the case must connect with. A wrong byte would therefore end
    // in a failed connect instead of the agent line checked below.
    StartSim({"--password", c.simPassword});
    QStringList shown, typed;
    bool enabledAtStart = true;
    Connect([&](TConnectDialog* d) {
      EXPECT_EQ(d->windowTitle(), "Connect to target");
      EXPECT_EQ(d->cbTarget->currentText(), "MPC5566 @ 16 MHz with SPI EEPROM");
      EXPECT_FALSE(d->cbCustomPassword->isChecked());
      // The eight byte fields in order. While disabled, they show the built-in password's bytes.
      const QList<QLineEdit*> fields{d->eP0, d->eP1, d->eP2, d->eP3, d->eP4, d->eP5, d->eP6, d->eP7};
      for (QLineEdit* e : fields) {
        shown << e->text();
        enabledAtStart = enabledAtStart && e->isEnabled();
      }
      // Fields only take keys while the box is checked.
      d->cbCustomPassword->setChecked(true);
      for (int i = 0; i < 8; ++i) {
        fields[i]->clear();
        // Typed key by key rather than set, so the fields' own key handling applies. The texts
        // read back are the typed keys in upper case, "g7" included.
        QTest::keyClicks(fields[i], c.typed[i]);
        typed << fields[i]->text();
      }
      // In the built-in case the box is unchecked again, so the typed bytes are ignored and the
      // built-in password is sent.
      d->cbCustomPassword->setChecked(c.custom);
    });
    EXPECT_EQ(shown, (QStringList{"5A", "3C", "96", "E1", "0F", "7B", "C4", "28"}));
    EXPECT_FALSE(enabledAtStart);
    QStringList upper;
    for (const QString& t : c.typed) upper << t.toUpper();
    EXPECT_EQ(typed, upper);
    EXPECT_EQ(LastLogLine(*form), "Agent: Ulvane flash agent, v1.4");
    const auto connects = Frames("ConnectTarget");
    ASSERT_EQ(connects.size(), 1u);
    // Payload bytes 1 to 8, after the first byte, hold the password.
    EXPECT_EQ(std::vector<uint8_t>(connects[0].payload.begin() + 1, connects[0].payload.begin() + 9),
              std::vector<uint8_t>(c.sent.begin(), c.sent.end()));
  }
}

// The bytes of every AgentData frame from the first'th on, in order.
std::vector<uint8_t> AgentBytes(const std::vector<TTracedFrame>& frames, size_t first) {
  // Skips each frame's first payload byte, so only the agent image's bytes are concatenated. For
  // one connect, 64 frames make up the whole kAgentSize image.
  std::vector<uint8_t> bytes;
  for (size_t i = first; i < frames.size(); ++i)
    bytes.insert(bytes.end(), frames[i].payload.begin() + 1, frames[i].payload.end());
  return bytes;
}

TEST_F(DeviceTest, TheAgentImageFileIsSentInsteadOfTheBuiltInOneAndReadAtEachConnect) {
  TTempDir dir;
  const std::string path = dir.Path() + "/agent.bin";
  // Seed 5 fixes the content; the file holds exactly kAgentSize bytes.
  const auto image = RandomBytes(kAgentSize, 5);
  WriteBytes(path, image);
  // The target starts only this image.
  StartSim({"--agent", path});
  // Set while the window runs: read when Connect is used.
  Settings()->setValue("AgentImage", QString::fromStdString(path));
  // The connect sends the file's bytes. The simulator was started with this very image, so the
  // agent starts and the catalogue arrives.
  ConnectOk();
  EXPECT_EQ(AgentBytes(Frames("AgentData"), 0), image);
  EXPECT_EQ(form->cbDevice->count(), 2);

  // Another image in the same place goes with the next connect, unchanged.
  const auto other = RandomBytes(kAgentSize, 6);
  WriteBytes(path, other);
  const int mark = Mark();
  Connect();
  // The simulator knows only the first image, so the new agent never answers and the connect times
  // out. The file was read again all the same: frames from index 64 on are this second transfer.
  EXPECT_EQ(LinesSince(mark).last(), "Send failed (Target answer timeout)");
  EXPECT_EQ(AgentBytes(Frames("AgentData"), 64), other);
}

TEST_F(DeviceTest, AnAgentImageFileMissingOrOfAnotherSizeStopsConnectWithOneLine) {
  TTempDir dir;
  StartSim();
  const std::string missing = dir.Path() + "/missing.bin";
  const std::string shorter = dir.Path() + "/short.bin";
  const std::string longer = dir.Path() + "/long.bin";
  WriteBytes(shorter, std::vector<uint8_t>(kAgentSize - 1, 0x5A));
  WriteBytes(longer, std::vector<uint8_t>(kAgentSize + 1, 0x5A));
  // Covers a missing file, one byte short, one byte long and a directory. Each must stop the
  // connect with exactly one line naming the path.
  const std::pair<std::string, std::string> cases[] = {
      {missing, "Cannot read the agent image " + missing + " (AgentImage setting): No such file or directory"},
      {shorter, "The agent image " + shorter + " (AgentImage setting) holds 65535 bytes, not 65536"},
      {longer, "The agent image " + longer + " (AgentImage setting) holds 65537 bytes, not 65536"},
      {dir.Path(), "Cannot read the agent image " + dir.Path() + " (AgentImage setting): not a file"},
  };
  for (const auto& [path, line] : cases) {
    SCOPED_TRACE(path);
    // Set anew before each try; the connect reads the setting every time.
    Settings()->setValue("AgentImage", QString::fromStdString(path));
    const int mark = Mark();
    Connect();
    EXPECT_EQ(LinesSince(mark), QStringList{QString::fromStdString(line)});
    // Nothing beyond the identification reached the interface.
    EXPECT_EQ(Frames().size(), 3u);
    EXPECT_TRUE(watcher.seen.empty());
    // The power was never switched on.
    EXPECT_FALSE(form->PowerOn());
  }
}

TEST_F(DeviceTest, ClosingTheConnectDialogSendsNothing) {
  StartSim();
  const int mark = Mark();
  // Cancel instead of OK closes the connect dialog before any transfer.
  answerer->OnDialog([](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click(); });
  form->cmDeviceConnect->trigger();
  EXPECT_TRUE(LinesSince(mark).isEmpty());
  // Only the three identification frames from opening the port.
  EXPECT_EQ(Frames().size(), 3u);
  EXPECT_TRUE(watcher.seen.empty());
}

struct TFailedConnect {
  const char* what;
  std::vector<std::string> options;
  QStringList lines;
  // The command that must sit just before the final SetTargetPower frame.
  std::string lastSent;  // the step that failed
};

TEST_F(DeviceTest, FailedConnectLogsWhyAndSwitchesThePowerOffOnce) {
  const TFailedConnect cases[] = {
      {"wrong password",
       {"--password", "0102030405060708"},
       {"Initiating agent transfer", "Send failed (Device locked)"},
       "ConnectTarget"},
      {"target does not start the agent",
       {"--status", "ConnectAgent=41"},
       {"Initiating agent transfer", "Sending agent to target...", "Connecting to agent",
        "Send failed (Target answer timeout)"},
       "ConnectAgent"},
      // Commands 1 to 4 identify and start the target: 14 is the tenth chunk.
      {"chunk unanswered",
       {"--drop-reply", "14"},
       {"Initiating agent transfer", "Sending agent to target...", "Send failed (No answer)"},
       "AgentData"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form.reset();
    StartSim(c.options);
    const int mark = Mark();
    Connect();
    EXPECT_EQ(LinesSince(mark), c.lines);

    // One SetTargetPower 0, after the failed step and nothing else.
    const auto frames = Frames();
    // There must be at least the failed step and the power-off.
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames.back().name, "SetTargetPower");
    // The power-off payload is the command code followed by 0.
    EXPECT_EQ(frames.back().payload, (std::vector<uint8_t>{Cmd::SetTargetPower, 0}));
    EXPECT_EQ(Frames("SetTargetPower").size(), 1u);
    EXPECT_EQ(frames[frames.size() - 2].name, c.lastSent);

    EXPECT_FALSE(form->PowerOn());
    // The indicator turns white and its blink timer stops.
    EXPECT_EQ(form->shPower->Brush(), kWhite);
    EXPECT_FALSE(form->tmpPower->isActive());
    // No catalogue was read, so the device list stays empty and Read stays off.
    EXPECT_EQ(form->cbDevice->count(), 0);
    EXPECT_FALSE(form->cmDeviceRead->isEnabled());
    EXPECT_TRUE(answerer->boxes.empty());
  }
}

TEST_F(DeviceTest, CancelDuringTheTransferStopsAtOnceAndSwitchesThePowerOff) {
  StartSim();
  const int mark = Mark();
  // Cancelled at the dialog's fifth step, while chunks are being sent.
  watcher.cancelAtStep = 5;
  Connect();
  EXPECT_EQ(LinesSince(mark), (QStringList{"Initiating agent transfer", "Sending agent to target...", "Canceled"}));
  ASSERT_EQ(watcher.seen.size(), 1u);
  EXPECT_EQ(watcher.seen[0].result, TActionDialog::kCanceled);
  std::vector<std::string> names;
  for (const auto& f : Frames()) names.push_back(f.name);
  // After the four chunks only the power-off follows: no further chunk and no ConnectAgent.
  EXPECT_EQ(names, (std::vector<std::string>{"GetMode", "GetName", "GetVersion", "ConnectTarget", "AgentData",
                                             "AgentData", "AgentData", "AgentData", "SetTargetPower"}));
  EXPECT_EQ(form->shPower->Brush(), kWhite);
  EXPECT_FALSE(form->tmpPower->isActive());
}

TEST_F(DeviceTest, ReadFillsTheBufferWithTheCrcAFileLoadOfTheSameBytesGives) {
  TTempDir state;
  // The EEPROM's content is preloaded through the state directory; seed 3 fixes it.
  const auto eeprom = RandomBytes(32768, 3);
  const std::string image = state.Path() + "/spi-eeprom.bin";
  WriteBytes(image, eeprom);
  StartSim({}, state.Path());
  ConnectOk();
  Choose(form->cbDevice, 1);
  const int mark = Mark();
  form->btnRead->click();
  const QStringList lines = LinesSince(mark);
  ExpectLines(lines, {"Starting operation", "Reading device\\.\\.\\.",
                      "Successfully read 32768 bytes, CRC32 = [0-9A-F]{8}, " + kSpeed});
  ASSERT_EQ(std::memcmp(form->Buffer().Data(), eeprom.data(), eeprom.size()), 0);
  const QString crc = CrcOf(lines.last());
  // Crc32Block runs over 32768 / 4 = 8192 words, starting from 0xFFFFFFFF. The log prints the
  // result as eight uppercase hex digits, and BufferCrc holds the same number.
  EXPECT_EQ(crc, QString::asprintf("%08X", Crc32Block(0xFFFFFFFF, eeprom.data(), 32768 / 4)));
  EXPECT_EQ(form->BufferCrc(), crc.toUInt(nullptr, 16));

  // The EEPROM reads 256 bytes a step; the dialog shows where.
  ASSERT_EQ(watcher.seen.size(), 2u);
  // seen[0] is the connect's dialog; seen[1] is the read.
  const auto& seen = watcher.seen[1];
  EXPECT_EQ(seen.titles, QStringList{"Reading"});
  EXPECT_EQ(seen.steps, 127);
  // Entry k shows offset k × 256, so entry 2 shows 0x200. Entry 63, the 64th step, shows 50
  // percent. The last ReadMemory block starts at 32512 = 127 × 256.
  EXPECT_EQ(seen.addresses[2], "00000200");
  EXPECT_EQ(seen.percents[63], 50);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+\\.\\d kB/s$")).match(seen.speeds.last()).hasMatch());
  EXPECT_EQ(Blocks(Frames("ReadMemory")).back(), (TBlock{32512, 256}));

  // Answers File > Open with the EEPROM image file, so the same bytes are loaded from disk.
  answerer->OnDialog([&](QDialog* d) {
    auto* files = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(files, nullptr);
    files->selectFile(QString::fromStdString(image));
    // A focused name field keeps its text: type the name too.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(image));
    // QFileDialog does not make accept public. The QDialog pointer reaches it, and since the
    // function is virtual, the file dialog's own accept still runs.
    static_cast<QDialog*>(files)->accept();
  });
  form->cmFileOpen->trigger();
  // Loading the same bytes from a file must log the same CRC as the read.
  EXPECT_EQ(LastLogLine(*form), "Loaded 32768 bytes, CRC32 = " + crc);
}

TEST_F(DeviceTest, WriteVerifyEraseAndBlankCheckOnFlash) {
  StartSim({"--erase-ms", "150"});
  ConnectOk();
  Choose(form->cbRegion, 1);  // the shadow block: 1024 bytes, 512 to read, 256 to write
  std::vector<uint8_t> image(1024, 0xFF);
  // Bytes before 0x1C3 stay 0xFF. From there on each byte is i × 7 cut to 8 bits, so byte 0x1C3 is
  // 451 × 7 = 3157, mod 256 = 0x55. The final blank check therefore fails exactly at 0x1C3.
  for (size_t i = 0x1C3; i < image.size(); ++i) image[i] = uint8_t(i * 7);
  std::copy(image.begin(), image.end(), form->Buffer().Data());

  // The image's record closes serial boot, and an erase leaves none: both
  // ask the shadow question after the command's own.
  struct TStep {
    const char* what;
    QAction* command;
    QStringList answers;  // to the questions asked, in order
    int boxes;            // the last one answered by its default button when answers are fewer
    QStringList lines;
  };
  const QString sp = kSpeed;
  // The steps run in order on the same flash, each relying on what the earlier ones left. The step
  // refused at the shadow question gets a single answer: its Yes goes to the command's question,
  // and the shadow question falls back to its default, No.
  const TStep steps[] = {
      // The factory record at 0x1D8 sits in the second 256-byte block.
      {"write over programmed flash", form->cmDeviceWrite, {"&Yes", "&Yes"}, 2,
       {"Starting operation", "Writing device\\.\\.\\.", "Write failed at offset 000100 \\(Device write error\\)"}},
      {"erase refused", form->cmDeviceErase, {"&No"}, 1, {}},
      {"erase refused at the shadow question", form->cmDeviceErase, {"&Yes"}, 2, {}},
      {"erase", form->cmDeviceErase, {"&Yes", "&Yes"}, 2,
       {"Starting operation", "Erasing device\\.\\.\\.", "Erase OK"}},
      {"blank", form->cmDeviceBlankCheck, {}, 0,
       {"Starting operation", "Blank-checking device\\.\\.\\.", "Blank check OK, 1024 bytes checked, " + sp}},
      {"write", form->cmDeviceWrite, {"&Yes", "&Yes"}, 2,
       {"Starting operation", "Writing device\\.\\.\\.", "Programming OK, 1024 bytes written, " + sp}},
      {"verify", form->cmDeviceVerify, {}, 0,
       {"Starting operation", "Verifying device\\.\\.\\.", "Verification OK, 1024 bytes compared, " + sp}},
      {"not blank any more", form->cmDeviceBlankCheck, {}, 0,
       {"Starting operation", "Blank-checking device\\.\\.\\.",
        "Blank check failed at offset 0001C3 \\(Device not blank\\)"}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    const int mark = Mark();
    const size_t boxes = answerer->boxes.size();
    const size_t sent = Frames().size();
    // Queued answers are used by the message boxes in the order they appear.
    for (const QString& a : s.answers) answerer->AnswerNext(a);
    s.command->trigger();
    ExpectLines(LinesSince(mark), s.lines);
    // A step that logs nothing must also send nothing.
    if (s.lines.isEmpty()) {
      EXPECT_EQ(Frames().size(), sent);
    }
    ASSERT_EQ(answerer->boxes.size(), boxes + size_t(s.boxes));
    if (s.boxes >= 1) {
      // boxes[boxes] is the first box this step raised: the command's own confirmation.
      const auto& asked = answerer->boxes[boxes];
      EXPECT_EQ(asked.caption, "Confirm");
      EXPECT_EQ(asked.text, s.command == form->cmDeviceErase ? "Erase device?" : "Write device?");
      EXPECT_EQ(asked.buttons, (QStringList{"&Yes", "&No"}));
      EXPECT_EQ(asked.defaultButton, "&Yes");
    }
    if (s.boxes == 2) {
      // The last box of a two-box step is the shadow question, which defaults to No.
      const auto& shadow = answerer->boxes.back();
      EXPECT_EQ(shadow.caption, "Warning");
      EXPECT_EQ(shadow.icon, QMessageBox::Warning);
      EXPECT_TRUE(shadow.text.startsWith(s.command == form->cmDeviceErase
                                             ? "This erases the shadow region without writing a record"
                                             : "The shadow record in the buffer has the serial boot control word "
                                               "2E35, not 55AA."))
          << shadow.text.toStdString();
      EXPECT_EQ(shadow.buttons, (QStringList{"&Yes", "&No"}));
      EXPECT_EQ(shadow.defaultButton, "&No");
    }
  }
  // Erase polled until ready, with no percent and no address.
  const auto& erase = watcher.seen[2];
  EXPECT_EQ(erase.titles, QStringList{"Erasing"});
  EXPECT_GE(erase.steps, 1);
  EXPECT_TRUE(std::all_of(erase.percents.begin(), erase.percents.end(), [](int p) { return p == 0; }));
  EXPECT_TRUE(std::all_of(erase.addresses.begin(), erase.addresses.end(), [](const QString& a) { return a == "n/a"; }));
  // One PollErase frame more than the dialog's steps.
  EXPECT_EQ(int(Frames("PollErase").size()), erase.steps + 1);
  // Write shows its offsets like the other operations.
  EXPECT_EQ(watcher.seen[4].addresses, (QStringList{"00000000", "00000100", "00000200"}));

  // Flipping one bit at 0x2A5 makes the buffer differ from the flash there, so Verify must name
  // that offset.
  form->Buffer().Data()[0x2A5] ^= 0x01;
  const int mark = Mark();
  form->btnVerify->click();
  EXPECT_EQ(LinesSince(mark).last(), "Verify failed at offset 0002A5 (Compare error)");
}

// The C library's numbers in a locale with a decimal comma, as the
// application gets them at start from a German user's environment.
class TCommaLocale {
 public:
  // The string setlocale returns may be overwritten by the next call, so the current name is
  // copied into saved_ before switching. If de_DE.UTF-8 is not installed, setlocale returns null
  // and set_ stays false.
  TCommaLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
    set_ = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  }
  ~TCommaLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
  // True when "%.1f" now prints a comma.
  bool InEffect() const {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 0.5);
    // Requires both that the switch succeeded and that printf-style formatting now yields "0,5".
    return set_ && std::string(text) == "0,5";
  }

 private:
  const std::string saved_;
  bool set_ = false;
};

TEST_F(DeviceTest, UnderALocaleWithADecimalCommaEveryFigureKeepsItsPoint) {
  TCommaLocale comma;
  ASSERT_TRUE(comma.InEffect()) << "no de_DE.UTF-8 locale: scripts/setup generates it";
  StartSim();
  const int mark = Mark();
  ConnectOk();
  Choose(form->cbDevice, 1);
  // Writes, verifies and reads 32768 random EEPROM bytes. Only Write asks a question, and it is
  // answered Yes.
  std::vector<uint8_t> image = RandomBytes(32768, 9);
  std::copy(image.begin(), image.end(), form->Buffer().Data());
  answerer->AnswerNext("&Yes");
  form->cmDeviceWrite->trigger();
  form->cmDeviceVerify->trigger();
  form->cmDeviceRead->trigger();
  const QStringList lines = LinesSince(mark);
  // Keeps the four result lines that report a speed: the connect's, the write's, the verify's and
  // the read's.
  const QStringList results = lines.filter(QStringLiteral(", speed "));
  ExpectLines(results, {"Agent successfully sent, " + kSpeed, "Programming OK, 32768 bytes written, " + kSpeed,
                        "Verification OK, 32768 bytes compared, " + kSpeed,
                        "Successfully read 32768 bytes, CRC32 = [0-9A-F]{8}, " + kSpeed});
  // Nowhere a decimal comma, in the log or in the progress dialog.
  const QRegularExpression decimalComma(QStringLiteral("\\d,\\d"));
  for (const QString& line : lines) EXPECT_FALSE(decimalComma.match(line).hasMatch()) << line.toStdString();
  // Counts the speeds in "N.N kB/s" form. Requiring at least one proves the dialogs' speeds were
  // really checked, not an empty list.
  int dotted = 0;
  for (const auto& seen : watcher.seen)
    for (const QString& speed : seen.speeds) {
      EXPECT_FALSE(decimalComma.match(speed).hasMatch()) << speed.toStdString();
      dotted += QRegularExpression(QStringLiteral("^\\d+\\.\\d kB/s$")).match(speed).hasMatch();
    }
  EXPECT_GT(dotted, 0);
}

TEST_F(DeviceTest, CancelledReadStopsAtOnceAndMovesAtMost512BytesAStep) {
  StartSim();
  ConnectOk();
  // The region's read chunk is 1024 bytes, yet each ReadMemory below asks for at most 512.
  ASSERT_EQ(form->CurrentRegion().readChunk, 1024u);
  const int mark = Mark();
  // Cancelled at the third step, so exactly three 512-byte blocks are read, at 0, 0x200 and 0x400.
  watcher.cancelAtStep = 3;
  form->cmDeviceRead->trigger();
  EXPECT_EQ(LinesSince(mark), (QStringList{"Starting operation", "Reading device...", "Canceled"}));
  EXPECT_EQ(Blocks(Frames("ReadMemory")), (std::vector<TBlock>{{0, 512}, {512, 512}, {1024, 512}}));
  EXPECT_EQ(watcher.seen[1].addresses, (QStringList{"00000000", "00000200", "00000400"}));
  EXPECT_EQ(watcher.seen[1].result, TActionDialog::kCanceled);
}

TEST_F(DeviceTest, ClosingTheProgressDialogCancelsLikeItsButton) {
  StartSim();
  ConnectOk();
  const int mark = Mark();
  watcher.cancelAtStep = 2;
  watcher.cancelByCloseBox = true;
  form->cmDeviceBlankCheck->trigger();
  EXPECT_EQ(LinesSince(mark), (QStringList{"Starting operation", "Blank-checking device...", "Canceled"}));
  // Two blank-check blocks, one for each step up to the cancel.
  EXPECT_EQ(Frames("BlankCheckMemory").size(), 2u);
  EXPECT_EQ(watcher.seen.back().result, TActionDialog::kCanceled);
}

TEST_F(DeviceTest, HangUpDuringAReadEndsItWithTheOffsetReached) {
  // 74 commands identify, connect and fill the catalogue; then
  // StartOperation and five reads.
  StartSim({"--disconnect-after", "80"});
  ConnectOk();
  // Confirms the 74 frames, so the disconnect comes after StartOperation and five reads.
  ASSERT_EQ(Frames().size(), 74u);
  const int mark = Mark();
  form->cmDeviceRead->trigger();
  // Five 512-byte reads reach 5 × 512 = 2560 = 0xA00. The pattern accepts any of three port errors
  // at that offset.
  ExpectLines(LinesSince(mark), {"Starting operation", "Reading device\\.\\.\\.",
                                 "Read failed at offset 000A00 \\((Interface disconnected|Port is not open|Port write error)\\)"});
  // The buffer's first 0xA00 bytes are all 0xFF.
  EXPECT_EQ(std::vector<uint8_t>(form->Buffer().Data(), form->Buffer().Data() + 0xA00),
            std::vector<uint8_t>(0xA00, 0xFF));
  // Once the port's end notice has closed it, a command fails at once.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Port().IsOpen(); }, 5000));
  const int again = Mark();
  form->cmDeviceRead->trigger();
  // With the port closed, the read fails before any progress dialog or message box.
  EXPECT_EQ(LinesSince(again), (QStringList{"Starting operation", "Error: Port is not open"}));
  EXPECT_TRUE(answerer->boxes.empty());
}

TEST_F(DeviceTest, UnlockOpensTheLockedRegion) {
  StartSim();
  ConnectOk();
  Choose(form->cbRegion, 2);
  ASSERT_TRUE(form->cmDeviceUnlock->isEnabled());
  int mark = Mark();
  // The locked region refuses the blank check before a progress dialog opens, so the watcher still
  // holds only the connect's dialog.
  form->cmDeviceBlankCheck->trigger();
  EXPECT_EQ(LinesSince(mark), (QStringList{"Starting operation", "Error: Device locked",
                                           "The region is locked: unlock it first with Device > Unlock"}));
  EXPECT_EQ(watcher.seen.size(), 1u);

  mark = Mark();
  const size_t sent = Frames().size();
  form->cmDeviceUnlock->trigger();
  EXPECT_EQ(LinesSince(mark), (QStringList{"Starting operation", "Unlocking device...", "Unlocking OK"}));
  // Unlock sends exactly one frame, and its dialog reports no step.
  EXPECT_EQ(Frames().size(), sent + 1);
  ASSERT_EQ(watcher.seen.size(), 2u);
  EXPECT_EQ(watcher.seen[1].titles, QStringList{"Unlocking"});
  EXPECT_EQ(watcher.seen[1].steps, 0);
  EXPECT_EQ(watcher.seen[1].result, TActionDialog::kFinished);

  mark = Mark();
  // Once unlocked, the whole 65536-byte region passes the blank check.
  form->cmDeviceBlankCheck->trigger();
  ExpectLines(LinesSince(mark), {"Starting operation", "Blank-checking device\\.\\.\\.",
                                 "Blank check OK, 65536 bytes checked, " + kSpeed});
}

struct TLockedCase {
  const char* what;
  std::vector<std::string> options;
  int region;
  // A pointer to the TMainForm member that holds the action; the test reaches it with
  // (*form).*command.
  QAction* TMainForm::*command;
  QStringList lines;
};

TEST_F(DeviceTest, DeviceLockedPointsToUnlockOnlyWhereUnlockCanHelp) {
  const QString hint = QStringLiteral("The region is locked: unlock it first with Device > Unlock");
  // The hint follows only when the region can be unlocked and the refused command is not Unlock
  // itself.
  const TLockedCase cases[] = {
      {"a region that can be unlocked", {}, 2, &TMainForm::cmDeviceRead,
       {"Starting operation", "Error: Device locked", hint}},
      {"a region without Unlock", {"--status", "StartOperation=12"}, 0, &TMainForm::cmDeviceRead,
       {"Starting operation", "Error: Device locked"}},
      {"Unlock itself refused", {"--status", "StartOperation=12"}, 2, &TMainForm::cmDeviceUnlock,
       {"Starting operation", "Error: Device locked"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form.reset();
    StartSim(c.options);
    ConnectOk();
    Choose(form->cbRegion, c.region);
    const int mark = Mark();
    ((*form).*c.command)->trigger();
    EXPECT_EQ(LinesSince(mark), c.lines);
    EXPECT_TRUE(answerer->boxes.empty());
  }
}

struct TPreset {
  int device, region;
  // The state the Program dialog's boxes must show for the chosen region. Write and Verify are
  // always on, and Read is never checked.
  bool eraseEnabled, eraseChecked, blankEnabled, blankChecked, readEnabled;
};

TEST_F(DeviceTest, ProgramDialogFollowsTheRegionAndItsCancelDoesNothing) {
  StartSim();
  ConnectOk();
  const TPreset presets[] = {
      {0, 1, true, true, true, true, true},     // shadow block: everything
      {1, 0, false, false, true, false, true},  // EEPROM: no erase
  };
  for (const auto& p : presets) {
    // The trace reads 1 or 10, from device × 10 + region.
    SCOPED_TRACE(p.device * 10 + p.region);
    Choose(form->cbDevice, p.device);
    Choose(form->cbRegion, p.region);
    const int mark = Mark();
    const size_t sent = Frames().size();
    // Counted to prove that the Program dialog really opened once.
    const int dialogs = answerer->dialogsSeen;
    answerer->OnDialog([&](QDialog* d) {
      auto* dialog = qobject_cast<TProgramDialog*>(d);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(dialog->windowTitle(), "Program");
      EXPECT_EQ(dialog->cbErase->isEnabled(), p.eraseEnabled);
      EXPECT_EQ(dialog->cbErase->isChecked(), p.eraseChecked);
      EXPECT_EQ(dialog->cbBlankCheck->isEnabled(), p.blankEnabled);
      EXPECT_EQ(dialog->cbBlankCheck->isChecked(), p.blankChecked);
      EXPECT_TRUE(dialog->cbWrite->isEnabled() && dialog->cbWrite->isChecked());
      EXPECT_TRUE(dialog->cbVerify->isEnabled() && dialog->cbVerify->isChecked());
      EXPECT_EQ(dialog->cbRead->isEnabled(), p.readEnabled);
      EXPECT_FALSE(dialog->cbRead->isChecked());
      dialog->findChild<QPushButton*>(QStringLiteral("btnCancel"))->click();
    });
    form->btnProgram->click();
    EXPECT_EQ(answerer->dialogsSeen, dialogs + 1);
    EXPECT_TRUE(LinesSince(mark).isEmpty());
    EXPECT_EQ(Frames().size(), sent);
    // Cancelling the dialog leaves no step queued.
    EXPECT_TRUE(form->PendingActions().empty());
  }
}

struct TProgramRun {
  const char* what;
  std::vector<std::string> options;
  bool withRead;      // Read checked as the last step
  int cancelDialog;   // index of the sequence's progress dialog to cancel, -1 none
  int cancelStep;     // the step of that dialog after which Cancel is pressed
  QStringList lines;  // patterns
  QString box;
  QMessageBox::Icon icon;
  std::vector<uint8_t> started;  // operation codes of the StartOperation commands sent
};

TEST_F(DeviceTest, ProgramRunsTheChosenStepsInOrderUntilOneFailsOrIsCancelled) {
  const QString sp = kSpeed;
  const QStringList all{"Starting operation", "Erasing device\\.\\.\\.", "Erase OK",
                        "Starting operation", "Blank-checking device\\.\\.\\.",
                        "Blank check OK, 1024 bytes checked, " + sp,
                        "Starting operation", "Writing device\\.\\.\\.",
                        "Programming OK, 1024 bytes written, " + sp,
                        "Starting operation", "Verifying device\\.\\.\\.",
                        "Verification OK, 1024 bytes compared, " + sp,
                        "Starting operation", "Reading device\\.\\.\\.",
                        "Successfully read 1024 bytes, CRC32 = [0-9A-F]{8}, " + sp};
  // The steps in the order a full sequence starts them.
  const std::vector<uint8_t> five{Act::Erase, Act::BlankCheck, Act::Write, Act::Verify, Act::Read};
  const TProgramRun runs[] = {
      {"all five", {"--erase-ms", "100"}, true, -1, 0, all, "Programming successfull", QMessageBox::Information,
       five},
      {"write fails",
       {"--erase-ms", "100", "--status", "WriteMemory=17"},
       true, -1, 0,
       all.mid(0, 8) + QStringList{"Write failed at offset 000000 \\(Device write error\\)"},
       "Programming failed",
       QMessageBox::Critical,
       {Act::Erase, Act::BlankCheck, Act::Write}},
      {"erase cancelled", {"--erase-ms", "3000"}, true, 0, 2,
       {"Starting operation", "Erasing device\\.\\.\\.", "Canceled"}, "Programming failed",
       QMessageBox::Critical, {Act::Erase}},
      // The last reply of a cancelled Write or Verify step was a success:
      // the sequence must end all the same.
      {"write cancelled in the middle", {"--erase-ms", "100"}, true, 2, 2,
       all.mid(0, 8) + QStringList{"Canceled"}, "Programming failed", QMessageBox::Critical,
       {Act::Erase, Act::BlankCheck, Act::Write}},
      {"last step cancelled", {"--erase-ms", "100"}, false, 3, 1,
       all.mid(0, 11) + QStringList{"Canceled"}, "Programming failed", QMessageBox::Critical,
       {Act::Erase, Act::BlankCheck, Act::Write, Act::Verify}},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.what);
    form.reset();
    // The watcher is shared by all runs, so its records and cancel settings are reset; each run
    // sees only its own dialogs.
    watcher.seen.clear();
    watcher.cancelAtStep = 0;
    watcher.cancelInDialog = -1;
    StartSim(r.options);
    ConnectOk();
    Choose(form->cbRegion, 1);
    std::vector<uint8_t> image(1024);
    // Fills the block with i × 13 + 1. The record written over it keeps serial boot open and the
    // built-in password, so no shadow question is asked.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13 + 1);
    PutShadowRecord(image.data(), kBuiltInPassword, TShadowRecord::kOpen);
    std::copy(image.begin(), image.end(), form->Buffer().Data());
    // Read is checked or not per run; the other boxes keep the region's preset.
    AnswerOk<TProgramDialog>([&r](TProgramDialog* dialog) { dialog->cbRead->setChecked(r.withRead); });
    if (r.cancelDialog >= 0) {
      watcher.cancelAtStep = r.cancelStep;
      // cancelDialog counts within the sequence, while seen already holds the connect's dialog. So
      // cancelDialog 2 points at index 3, the Write step.
      watcher.cancelInDialog = int(watcher.seen.size()) + r.cancelDialog;
    }
    const int mark = Mark();
    const size_t boxes = answerer->boxes.size();
    const size_t startsBefore = Frames("StartOperation").size();
    form->cmDeviceProgram->trigger();
    // The sequence ends with one message box. The wait allows up to 30 s because the steps run one
    // after another from a timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer->boxes.size() > boxes; }, 30000));
    // Longer than the pause between two steps: nothing runs after the end.
    QTest::qWait(300);
    ExpectLines(LinesSince(mark), r.lines);
    ASSERT_EQ(answerer->boxes.size(), boxes + 1);
    EXPECT_EQ(answerer->boxes.back().text, r.box);
    EXPECT_EQ(answerer->boxes.back().icon, r.icon);
    EXPECT_TRUE(form->PendingActions().empty());
    EXPECT_FALSE(form->tmrAction->isActive());
    std::vector<uint8_t> started;
    const auto starts = Frames("StartOperation");
    // Payload byte 3 of each StartOperation is the operation code compared with the Act values.
    for (size_t k = startsBefore; k < starts.size(); ++k) started.push_back(starts[k].payload[3]);
    EXPECT_EQ(started, r.started);
    // Cancelling an operation leaves the target powered.
    EXPECT_TRUE(Frames("SetTargetPower").empty());
    EXPECT_TRUE(form->PowerOn());
    // Only the full run reads the block back. The buffer must equal the image, and the logged CRC
    // must be that of its 1024 / 4 = 256 words.
    if (r.lines == all) {
      EXPECT_EQ(std::memcmp(form->Buffer().Data(), image.data(), image.size()), 0);
      EXPECT_EQ(CrcOf(LinesSince(mark).last()),
                QString::asprintf("%08X", Crc32Block(0xFFFFFFFF, image.data(), 1024 / 4)));
    }
  }
}

TEST_F(DeviceTest, ACommandInThePauseOfAProgramSequenceRunsItsNextStepOnlyOnce) {
  StartSim({"--erase-ms", "100"});
  ConnectOk();
  Choose(form->cbRegion, 2);  // the data flash: 128 steps to blank-check
  // Unlocked first, so the sequence's steps are not refused as locked.
  form->cmDeviceUnlock->trigger();
  ASSERT_EQ(LastLogLine(*form), "Unlocking OK");
  AnswerOk<TProgramDialog>([](TProgramDialog* dialog) {
    dialog->cbWrite->setChecked(false);
    dialog->cbVerify->setChecked(false);
  });
  // Once the erase has ended, the user clicks Read in the pause; the
  // sequence's own timer must not start the blank check a second time
  // while the click runs it.
  const size_t eraseDialog = watcher.seen.size();
  // The click is queued on a zero-delay timer. It therefore runs from the event loop after the
  // erase dialog has finished, in the pause before the blank check.
  watcher.onFinished = [&](size_t i) {
    if (i == eraseDialog) QTimer::singleShot(0, form->btnRead, &QToolButton::click);
  };
  const size_t sentBefore = Frames("StartOperation").size();
  const int mark = Mark();
  const size_t boxes = answerer->boxes.size();
  form->cmDeviceProgram->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return answerer->boxes.size() > boxes; }, 30000));
  ExpectLines(LinesSince(mark), {"Starting operation", "Erasing device\\.\\.\\.", "Erase OK", "Starting operation",
                                 "Blank-checking device\\.\\.\\.",
                                 "Blank check OK, 65536 bytes checked, " + kSpeed});
  EXPECT_EQ(answerer->boxes.back().text, "Programming successfull");
  std::vector<uint8_t> operations;
  const auto starts = Frames("StartOperation");
  for (size_t k = sentBefore; k < starts.size(); ++k) operations.push_back(starts[k].payload[3]);
  EXPECT_EQ(operations, (std::vector<uint8_t>{Act::Erase, Act::BlankCheck}));
  // Only two dialogs follow the connect's: the erase and a single blank check.
  EXPECT_EQ(watcher.seen.size(), eraseDialog + 2);
  // Nothing is left to run later.
  EXPECT_TRUE(form->PendingActions().empty());
  EXPECT_FALSE(form->tmrAction->isActive());
}

TEST_F(DeviceTest, ChoosingARegionInThePauseOfAProgramSequenceEndsIt) {
  StartSim({"--erase-ms", "100"});
  ConnectOk();
  Choose(form->cbRegion, 1);
  std::fill_n(form->Buffer().Data(), 1024, 0x42);
  PutShadowRecord(form->Buffer().Data(), kBuiltInPassword, TShadowRecord::kOpen);
  AnswerOk<TProgramDialog>();
  const size_t eraseDialog = watcher.seen.size();
  bool chosen = false;
  watcher.onFinished = [&](size_t i) {
    if (i != eraseDialog) return;
    // Queued like the click above, the region changes in the pause after the erase. chosen tells
    // the wait below that the change has run.
    QTimer::singleShot(0, form.get(), [&] {
      Choose(form->cbRegion, 0);
      chosen = true;
    });
  };
  const size_t sentBefore = Frames("StartOperation").size();
  const int mark = Mark();
  form->cmDeviceProgram->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return chosen; }, 10000));
  // The sequence ends with "Canceled" instead of its next step, with only the erase's
  // StartOperation and no message box.
  EXPECT_EQ(LinesSince(mark), (QStringList{"Starting operation", "Erasing device...", "Erase OK", "Canceled"}));
  EXPECT_TRUE(form->PendingActions().empty());
  EXPECT_FALSE(form->tmrAction->isActive());
  EXPECT_EQ(Frames("StartOperation").size(), sentBefore + 1);
  EXPECT_TRUE(answerer->boxes.empty());
}

TEST_F(DeviceTest, SkipErasedBlocksIsOffByDefaultAndOnLeavesThemOutOfTheProgram) {
  TTempDir memories;
  // The program flash gets 65536 bytes and the memories are kept in the directory, where the test
  // reads the flash file back.
  StartSim({"--region", "0.0:size=65536", "--erase-ms", "100"}, memories.Path());
  EXPECT_FALSE(form->cmOptionsSkipErased->isChecked());
  ConnectOk();
  auto image = RandomBytes(65536, 12);
  // The first 4096 bytes and the second half are 0xFF; random bytes fill 4096 to 32768.
  std::fill(image.begin(), image.begin() + 4096, 0xFF);
  std::fill(image.begin() + 32768, image.end(), 0xFF);
  std::copy(image.begin(), image.end(), form->Buffer().Data());
  // The dialog's preset for the program flash: erase, blank check, write, verify.
  auto program = [&](QStringList& lines, std::vector<TTracedOperation>& ops) {
    AnswerOk<TProgramDialog>();
    const int mark = Mark();
    const size_t boxes = answerer->boxes.size();
    const size_t before = ReceivedOperations(sim->Output()).size();
    form->cmDeviceProgram->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return answerer->boxes.size() > boxes; }, 30000));
    EXPECT_EQ(answerer->boxes.back().text, "Programming successfull");
    EXPECT_EQ(ReadBytes(memories.Path() + "/mcu-program-flash.bin"), image);
    lines = LinesSince(mark);
    ops = ReceivedOperations(sim->Output());
    ops.erase(ops.begin(), ops.begin() + std::ptrdiff_t(before));
  };
  // Yields consecutive blocks of chunk bytes from from up to to; sweep(512, 0, 65536) gives 128
  // blocks.
  auto sweep = [](uint32_t chunk, uint32_t from, uint32_t to) {
    std::vector<TBlock> blocks;
    for (uint32_t at = from; at < to; at += chunk) blocks.push_back({at, chunk});
    return blocks;
  };
  auto expectOperations = [](const std::vector<TTracedOperation>& ops,
                             const std::vector<std::pair<uint8_t, std::vector<TBlock>>>& expected) {
    ASSERT_EQ(ops.size(), expected.size());
    for (size_t k = 0; k < ops.size(); ++k) {
      EXPECT_EQ(ops[k].code, expected[k].first) << k;
      EXPECT_EQ(ops[k].blocks, expected[k].second) << k;
    }
  };

  // Off: every block goes, as it always did.
  QStringList lines;
  std::vector<TTracedOperation> ops;
  program(lines, ops);
  expectOperations(ops, {{Act::Erase, {}},
                         {Act::BlankCheck, sweep(512, 0, 65536)},
                         {Act::Write, sweep(256, 0, 65536)},
                         {Act::Verify, sweep(512, 0, 65536)}});
  // With the option off, no line mentions skipping.
  EXPECT_FALSE(lines.join('\n').contains(QStringLiteral("Skipped"))) << lines.join('\n').toStdString();

  // Toggles the option and stores it in the settings at once.
  form->cmOptionsSkipErased->trigger();
  EXPECT_TRUE(Settings()->value(QStringLiteral("SkipErasedBlocks")).toBool());
  program(lines, ops);
  // The skipped bytes are 4096 + 32768 = 36864. At 256 bytes per write block, that is 16 + 128 =
  // 144 blocks.
  EXPECT_TRUE(lines.contains(QStringLiteral("Skipped 36,864 erased bytes in 144 blocks"))) << lines.join('\n').toStdString();
  // Blank-checked a read chunk of 1024 at a time: the blocks carry no data.
  auto erased = sweep(1024, 0, 4096);
  for (const TBlock& b : sweep(1024, 32768, 65536)) erased.push_back(b);
  // Write and Verify cover only 4096 to 32768. The skipped ranges are then blank-checked in 4 + 32
  // = 36 blocks of 1024.
  expectOperations(ops, {{Act::Erase, {}},
                         {Act::BlankCheck, sweep(512, 0, 65536)},
                         {Act::Write, sweep(256, 4096, 32768)},
                         {Act::Verify, sweep(512, 4096, 32768)},
                         {Act::BlankCheck, erased}});

  // Kept for the next start.
  form.reset();
  // A new window reads the stored setting.
  form = MakeForm(1000ms);
  EXPECT_TRUE(form->cmOptionsSkipErased->isChecked());
}

// The shadow record. The simulated target reads it at power-up only: a
// record that closes serial boot, or an erased one, then lets only the
// public password in and disables the program flash.

const TPassword kPublic = {0x0B, 0xAD, 0xC0, 0xDE, 0x12, 0x34, 0x56, 0x78};
// The first paragraph of the shadow question when the buffer's record has serial boot word 0x1234,
// as the tests write it. kErasedRecord is the first paragraph for an erase that leaves no record.
const QString kClosedRecord =
    QStringLiteral("The shadow record in the buffer has the serial boot control word 1234, not 55AA.");
const QString kErasedRecord = QStringLiteral(
    "This erases the shadow region without writing a record into it again: its serial boot control word reads FFFF.");

class ShadowQuestionTest : public DeviceTest {
 protected:
  // A small program flash, so that an operation on all of it is quick.
  void StartShadowSim() {
    // The program flash is cut to 4096 bytes so that whole-region operations stay short.
    StartSim({"--erase-ms", "100", "--public-password", "0BE6F1B164ADBFA5", "--region", "0.0:size=4096"});
  }
  void ConnectWith(const TPassword& password) {
    Connect([password](TConnectDialog* d) {
      d->cbCustomPassword->setChecked(true);
      const QList<QLineEdit*> fields{d->eP0, d->eP1, d->eP2, d->eP3, d->eP4, d->eP5, d->eP6, d->eP7};
      // Each byte goes in as two uppercase hex digits.
      for (int i = 0; i < 8; ++i) fields[i]->setText(QString::asprintf("%02X", password[size_t(i)]));
    });
  }
  // The shadow block as the target holds it, in the buffer.
  std::vector<uint8_t> ReadShadowBlock() {
    // The shadow block is region 1; the read fills the buffer with the target's 1024 bytes.
    Choose(form->cbRegion, 1);
    form->btnRead->click();
    EXPECT_TRUE(LastLogLine(*form).startsWith("Successfully read 1024 bytes")) << LastLogLine(*form).toStdString();
    return {form->Buffer().Data(), form->Buffer().Data() + 1024};
  }
  // Buffer > Shadow editor...: edit changes the fields, then OK.
  void EditRecord(std::function<void(TShadowEditorDialog*)> edit) {
    answerer->OnDialog([edit](QDialog* d) {
      auto* editor = qobject_cast<TShadowEditorDialog*>(d);
      ASSERT_NE(editor, nullptr);
      edit(editor);
      editor->btnOk->click();
    });
    form->cmShadowEditor->trigger();
  }
  // Device > Program with the preset boxes, changed by choose.
  void Program(std::function<void(TProgramDialog*)> choose = {}) {
    // T is deduced as TProgramDialog from choose's type, even when choose is empty.
    AnswerOk(std::move(choose));
    form->cmDeviceProgram->trigger();
  }
  // Program that must run to its end.
  void ProgramToTheEnd() {
    const size_t boxes = answerer->boxes.size();
    Program();
    // Waits for a box starting with "Programming", so questions raised before the sequence do not
    // end the wait.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return answerer->boxes.size() > boxes && answerer->boxes.back().text.startsWith("Programming"); },
        30000));
    EXPECT_EQ(answerer->boxes.back().text, "Programming successfull");
  }
  // The cable pulled and plugged in again: the interface and its target
  // come back unpowered, and the window opens the port again.
  void Replug() {
    ASSERT_EQ(::kill(sim->Pid(), SIGHUP), 0);
    // The port must report closed before it is opened again; ReopenUntilIdentified then reopens it
    // until identification succeeds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Port().IsOpen(); }, 5000));
    ASSERT_TRUE(ReopenUntilIdentified(*form));
  }
  void ExpectConnectFails() {
    // A refused connect also switches the power off, and the next connect relies on that.
    EXPECT_EQ(LastLogLine(*form), "Send failed (Device locked)");
    EXPECT_FALSE(form->PowerOn());
  }
};

struct TRefusedGuard {
  const char* what;
  uint16_t serialBoot;  // of the buffer's record
  QAction* TMainForm::*command;
  std::function<void(TProgramDialog*)> choose;  // for Program
  QStringList answers;  // the command's own question, then the shadow question's when not its default
  QString first;        // the shadow question's first paragraph
};

TEST_F(ShadowQuestionTest, TheShadowQuestionDefaultsToNoAndNoSendsNothing) {
  StartShadowSim();
  ConnectOk();
  ReadShadowBlock();
  // Leaves only erase and blank check checked, so the block is erased and no record is written
  // back.
  auto eraseOnly = [](TProgramDialog* d) {
    d->cbWrite->setChecked(false);
    d->cbVerify->setChecked(false);
  };
  const TRefusedGuard cases[] = {
      {"write of a closed record", 0x1234, &TMainForm::cmDeviceWrite, {}, {"&Yes"}, kClosedRecord},
      {"erase", TShadowRecord::kOpen, &TMainForm::cmDeviceErase, {}, {"&Yes"}, kErasedRecord},
      {"program that writes a closed record", 0x1234, &TMainForm::cmDeviceProgram, {}, {}, kClosedRecord},
      {"program that erases and writes nothing", TShadowRecord::kOpen, &TMainForm::cmDeviceProgram, eraseOnly, {},
       kErasedRecord},
      {"program, the box closed", 0x1234, &TMainForm::cmDeviceProgram, {}, {"<close>"}, kClosedRecord},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The record is rewritten into the buffer before each case, so only the serial boot word
    // differs between cases.
    PutShadowRecord(form->Buffer().Data(), kBuiltInPassword, c.serialBoot);
    const int mark = Mark();
    const size_t sent = Frames().size();
    const size_t boxes = answerer->boxes.size();
    const size_t dialogs = watcher.seen.size();
    // A "<close>" answer shuts the question's box without a button and must count as No.
    for (const QString& a : c.answers) answerer->AnswerNext(a);
    if (c.command == &TMainForm::cmDeviceProgram) Program(c.choose);
    else ((*form).*c.command)->trigger();

    ASSERT_FALSE(answerer->boxes.empty());
    const auto& shadow = answerer->boxes.back();
    EXPECT_EQ(shadow.caption, "Warning");
    EXPECT_EQ(shadow.icon, QMessageBox::Warning);
    EXPECT_EQ(shadow.buttons, (QStringList{"&Yes", "&No"}));
    EXPECT_EQ(shadow.defaultButton, "&No");
    EXPECT_TRUE(shadow.text.startsWith(c.first + "\n\nAfter the target's next power-up its flash is disabled in "
                                                 "serial boot and only the target's public password connects"))
        << shadow.text.toStdString();
    EXPECT_TRUE(shadow.text.endsWith("Device > Connect... under \"Custom password:\".\n\nContinue?"))
        << shadow.text.toStdString();
    // One question of its own for Program, after the command's for the others.
    EXPECT_EQ(answerer->boxes.size(), boxes + (c.command == &TMainForm::cmDeviceProgram ? 1u : 2u));
    // A refused question logs nothing, sends nothing, opens no progress dialog and leaves no step
    // queued.
    EXPECT_TRUE(LinesSince(mark).isEmpty());
    EXPECT_EQ(Frames().size(), sent);
    EXPECT_EQ(watcher.seen.size(), dialogs);
    EXPECT_TRUE(form->PendingActions().empty());
    EXPECT_FALSE(form->tmrAction->isActive());
  }
}

struct TLocking {
  const char* what;
  bool erase;  // else Program of a record that closes serial boot
};

TEST_F(ShadowQuestionTest, AfterYesOnlyThePublicPasswordConnectsUntilAnOpenRecordIsWrittenAgain) {
  const TLocking cases[] = {{"program of a closed record", false}, {"erase", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    form.reset();
    StartShadowSim();
    ConnectOk();
    const std::vector<uint8_t> factory = ReadShadowBlock();
    if (c.erase) {
      // Two Yes answers: one for the erase confirmation, one for the shadow question.
      answerer->AnswerNext("&Yes");
      answerer->AnswerNext("&Yes");
      form->cmDeviceErase->trigger();
      EXPECT_EQ(LastLogLine(*form), "Erase OK");
      // section('\n', 0, 0) takes the text up to the first newline, the question's first
      // paragraph.
      EXPECT_EQ(answerer->boxes.back().text.section('\n', 0, 0), kErasedRecord);
    } else {
      // Puts 1234 into the record's serial boot field; the queued Yes then answers the shadow
      // question that Program raises.
      EditRecord([](TShadowEditorDialog* d) { d->eSerialBootControl->setText("1234"); });
      answerer->AnswerNext("&Yes");
      ProgramToTheEnd();
      ASSERT_GE(answerer->boxes.size(), 2u);
      EXPECT_EQ(answerer->boxes[answerer->boxes.size() - 2].text.section('\n', 0, 0), kClosedRecord);
    }
    // No password line: the record's password does not count any more.
    EXPECT_EQ(LogLines(*form).filter("another password").size(), 0);

    // Until it is powered off the target keeps the record it started with.
    ConnectWith(kPublic);
    ExpectConnectFails();
    // The failed connect switched it off; it comes up with the new record.
    ConnectWith(kBuiltInPassword);
    ExpectConnectFails();
    ConnectWith(kPublic);
    ASSERT_EQ(LastLogLine(*form), "Agent: Ulvane flash agent, v1.4");
    Choose(form->cbRegion, 0);
    form->cmDeviceBlankCheck->trigger();
    // Connected with the public password, the program flash refuses the blank check at its very
    // first offset.
    EXPECT_EQ(LastLogLine(*form), "Blank check failed at offset 000000 (Device locked)");

    // The way back the question names: the shadow region stays reachable
    // with the public password and takes an open record again. Its
    // password differs from the public one connected with: one line says so.
    Choose(form->cbRegion, 1);
    // The factory block read at the start goes back into the buffer, so programming it writes an
    // open record again.
    std::copy(factory.begin(), factory.end(), form->Buffer().Data());
    const int mark = Mark();
    const size_t boxes = answerer->boxes.size();
    ProgramToTheEnd();
    // Only the sequence's own box appears, since the factory record keeps serial boot open.
    EXPECT_EQ(answerer->boxes.size(), boxes + 1);
    const QStringList lines = LinesSince(mark);
    // indexOf returns -1 when no line matches, which the next assertion catches.
    const int written = int(lines.indexOf(QRegularExpression("^Programming OK, 1024 bytes written.*")));
    ASSERT_GE(written, 0) << lines.join(" | ").toStdString();
    ASSERT_LT(written + 1, lines.size());
    EXPECT_EQ(lines[written + 1],
              "The shadow record now holds another password: after the target's next power-up, connect with 5A 3C 96 "
              "E1 0F 7B C4 28");
    EXPECT_EQ(lines.filter("another password").size(), 1);

    // A power cycle makes the target read the restored record, so the built-in password connects
    // and the flash passes the blank check.
    Replug();
    ConnectOk();
    form->cmDeviceBlankCheck->trigger();
    EXPECT_TRUE(LastLogLine(*form).startsWith("Blank check OK, 4096 bytes checked"))
        << LastLogLine(*form).toStdString();
  }
}

TEST_F(ShadowQuestionTest, ARecordWithAnotherPasswordIsWrittenWithoutAQuestionAndThatPasswordConnectsAfterPowerUp) {
  StartShadowSim();
  ConnectOk();
  ReadShadowBlock();
  const TPassword next = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  // Only the password fields change and serial boot stays open, so Program asks no shadow
  // question.
  EditRecord([&next](TShadowEditorDialog* d) {
    for (int i = 0; i < 8; ++i) d->eP[i]->setText(QString::asprintf("%02X", next[size_t(i)]));
  });
  const int mark = Mark();
  const size_t boxes = answerer->boxes.size();
  ProgramToTheEnd();
  // The sequence's final box is the only one.
  EXPECT_EQ(answerer->boxes.size(), boxes + 1);
  ExpectLines(LinesSince(mark),
              {"Starting operation", "Erasing device\\.\\.\\.", "Erase OK", "Starting operation",
               "Blank-checking device\\.\\.\\.", "Blank check OK, 1024 bytes checked, " + kSpeed, "Starting operation",
               "Writing device\\.\\.\\.", "Programming OK, 1024 bytes written, " + kSpeed,
               "The shadow record now holds another password: after the target's next power-up, connect with 01 02 03 "
               "04 05 06 07 08",
               "Starting operation", "Verifying device\\.\\.\\.", "Verification OK, 1024 bytes compared, " + kSpeed});

  // Still powered, the target keeps the password it started with.
  ConnectOk();
  // After the replug the target powers up with the new record: the built-in password fails and the
  // new one connects.
  Replug();
  ConnectWith(kBuiltInPassword);
  ExpectConnectFails();
  ConnectWith(next);
  ASSERT_EQ(LastLogLine(*form), "Agent: Ulvane flash agent, v1.4");
  form->cmDeviceBlankCheck->trigger();
  EXPECT_TRUE(LastLogLine(*form).startsWith("Blank check OK, 4096 bytes checked"))
      << LastLogLine(*form).toStdString();
}

TEST_F(DeviceTest, PowerIndicatorBlinksWhilePoweredAndGoesWhiteWhenSwitchedOff) {
  StartSim();
  // Right after start the indicator is white and its timer already runs.
  EXPECT_EQ(form->shPower->Brush(), kWhite);
  EXPECT_TRUE(form->tmpPower->isActive());
  QSignalSpy ticks(form->tmpPower, &QTimer::timeout);
  // Not powered: every tick paints white.
  ASSERT_TRUE(ticks.wait(2000));
  EXPECT_EQ(form->shPower->Brush(), kWhite);

  // Turned on, the indicator is red at once, then alternates white, red, white over the next three
  // ticks.
  form->PowerIndicatorOn();
  EXPECT_EQ(form->shPower->Brush(), kRed);
  const QColor expected[] = {kWhite, kRed, kWhite};
  for (const QColor& c : expected) {
    ASSERT_TRUE(ticks.wait(2000));
    EXPECT_EQ(form->shPower->Brush(), c);
  }
  // Switching off paints white, stops the timer and sends the test's only SetTargetPower frame.
  form->TargetPowerOff();
  EXPECT_EQ(form->shPower->Brush(), kWhite);
  EXPECT_FALSE(form->tmpPower->isActive());
  EXPECT_EQ(Frames("SetTargetPower").size(), 1u);
}

}  // namespace
}  // namespace ulvane::test

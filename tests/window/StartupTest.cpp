/*
 * Checks the main form from creation to exit against fake interfaces, the simulator and a missing
 * path. The tests cover which port is opened, how many GetMode questions are asked, which boxes
 * appear and what the window shows while they are up, and which commands and toolbar buttons are
 * enabled. ExpectClosedState describes a form with no open port; ExpectDeviceOperationsDisabled is
 * the part of it that also holds while a port is open but no region is chosen. The last tests
 * start the real program as a child process, end it with a signal and read the settings it wrote.
 */
#include <QAction>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <csignal>
#include <string>

#include "GuiSupport.h"
#include "Protocol.h"
#include "SimProcess.h"

namespace ulvane::test {
namespace {

using Icon = QMessageBox::Icon;

class StartupTest : public TGuiTest {
 protected:
  // The state after a failed open: plain title, no port, connect and firmware update off, and
  // empty name and version panels.
  void ExpectClosedState(TMainForm& form) {
    EXPECT_EQ(form.windowTitle(), "Ulvane Programmer");
    EXPECT_FALSE(form.Port().IsOpen());
    EXPECT_FALSE(form.cmDeviceConnect->isEnabled());
    EXPECT_FALSE(form.cmFirmwareUpdate->isEnabled());
    ExpectDeviceOperationsDisabled(form);
    EXPECT_EQ(form.StatusText(1), "");
    EXPECT_EQ(form.StatusText(2), "");
  }
  // Every device action and its toolbar button must be off; the object name in the message tells
  // which one failed.
  void ExpectDeviceOperationsDisabled(TMainForm& form) {
    for (QAction* a : {form.cmDeviceProgram, form.cmDeviceRead, form.cmDeviceWrite, form.cmDeviceVerify,
                       form.cmDeviceErase, form.cmDeviceBlankCheck, form.cmDeviceUnlock, form.cmShadowEditor})
      EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    for (QToolButton* b : {form.btnProgram, form.btnRead, form.btnWrite, form.btnVerify, form.btnErase,
                           form.btnBlankCheck})
      EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  }
};

TEST_F(StartupTest, FirstRunTriesCom1) {
  // Nothing saved and no device on COM1: one box, closed state.
  {
    // With no saved port the form uses 1, and COM1 has no assigned device, so the open fails.
    auto form = MakeForm();
    EXPECT_EQ(form->PortNumber(), 1);
    ASSERT_EQ(answerer->boxes.size(), 1u);
    EXPECT_EQ(answerer->boxes[0].caption, "Error");
    EXPECT_EQ(answerer->boxes[0].text, "Can't open serial port COM1");
    EXPECT_EQ(answerer->boxes[0].icon, Icon::Critical);
    EXPECT_EQ(answerer->boxes[0].buttons, QStringList{"OK"});
    ExpectClosedState(*form);
    EXPECT_EQ(LastLogLine(*form), "No device is assigned to COM1; choose the port with Options > Port...");
  }
  // With a device known as COM1 but still no saved port, COM1 is opened.
  TFakeInterface device;
  auto s = Settings();
  s->clear();
  // Assigning a device path to Ports/1 is enough for COM1 to open, and the device is asked GetMode
  // once.
  s->setValue("Ports/1", QString::fromStdString(device.Path()));
  answerer->boxes.clear();
  auto form = MakeForm();
  EXPECT_TRUE(answerer->boxes.empty());
  EXPECT_EQ(form->windowTitle(), "Ulvane Programmer - [COM1]");
  EXPECT_EQ(device.GetModeCount(), 1);
}

TEST_F(StartupTest, MissingPortGivesOneErrorBoxAndTheClosedState) {
  QTemporaryDir dir;
  // A path inside a temporary folder that is never created, so opening it fails with No such file
  // or directory.
  const std::string gone = (dir.path() + "/ttyUSB7").toStdString();
  SavePort(4, gone);
  auto form = MakeForm();
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].text, "Can't open serial port COM4");
  ExpectClosedState(*form);
  EXPECT_EQ(LastLogLine(*form),
            QString::fromStdString("Can't open " + gone + " (COM4): No such file or directory"));
  // Exactly one log line, the failed open.
  EXPECT_EQ(LogLines(*form).size(), 1);
}

TEST_F(StartupTest, SilentPeerIsAskedTwiceThenNoDeviceFound) {
  TFakeInterface device({.silent = true});
  SavePort(3, device.Path());
  auto form = MakeForm(std::chrono::milliseconds(250));
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].caption, "Error");
  EXPECT_EQ(answerer->boxes[0].text, "No device found on port COM3");
  EXPECT_EQ(device.GetModeCount(), 2);
  // The port stays open: the user may still connect or update.
  EXPECT_TRUE(form->Port().IsOpen());
  EXPECT_EQ(form->windowTitle(), "Ulvane Programmer - [COM3]");
  EXPECT_TRUE(form->cmDeviceConnect->isEnabled());
  EXPECT_TRUE(form->cmFirmwareUpdate->isEnabled());
  ExpectDeviceOperationsDisabled(*form);
  EXPECT_EQ(form->StatusText(0), "");
  EXPECT_EQ(form->StatusText(1), "");
  EXPECT_EQ(form->StatusText(2), "");
}

TEST_F(StartupTest, TheWindowIsOnScreenBeforeASilentInterfaceIsAskedAndUnderItsBox) {
  TFakeInterface device({.silent = true});
  SavePort(3, device.Path());
  // Built directly rather than through MakeForm, so the test can check the state before it calls
  // Start itself.
  TMainForm form(std::chrono::milliseconds(250));
  // Created, not yet shown: nothing asked, the commands in the closed state.
  EXPECT_EQ(device.GetModeCount(), 0);
  EXPECT_FALSE(form.cmDeviceConnect->isEnabled());
  ExpectDeviceOperationsDisabled(form);

  struct TSeen {
    bool visible = false, exposed = false, over = false;
    QString panel;
    bool connect = true;
  } seen;
  // Runs while the box is up and takes a snapshot of the window: whether it is shown, exposed, and
  // the parent of the active modal box, plus the first panel's text and whether connect is
  // enabled.
  answerer->onBox = [&](const TModalAnswerer::TBox&) {
    seen.visible = form.isVisible();
    seen.exposed = form.windowHandle() && form.windowHandle()->isExposed();
    QWidget* box = QApplication::activeModalWidget();
    seen.over = box && box->parentWidget() == &form;
    seen.panel = form.StatusText(0);
    seen.connect = form.cmDeviceConnect->isEnabled();
  };
  // Start shows the window and then asks the silent device; the box follows the failed
  // identification.
  form.Start();
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].text, "No device found on port COM3");
  EXPECT_TRUE(seen.visible);
  EXPECT_TRUE(seen.exposed);
  EXPECT_TRUE(seen.over) << "the box stands over the window";
  EXPECT_EQ(seen.panel, "Quering device, please wait...");
  EXPECT_FALSE(seen.connect) << "the enabling rules follow the identification";
  // Asked as before: GetMode twice, nothing else.
  EXPECT_EQ(device.GetModeCount(), 2);
  EXPECT_EQ(form.StatusText(0), "");
  EXPECT_EQ(form.windowTitle(), "Ulvane Programmer - [COM3]");
  EXPECT_TRUE(form.cmDeviceConnect->isEnabled());
  ExpectDeviceOperationsDisabled(form);
}

// One startup outcome per mode: the boxes expected, each as caption and icon, and the text of the
// first; an empty list means no box.
struct TModeCase {
  uint8_t mode;
  std::vector<std::pair<QString, Icon>> boxes;  // caption and icon of each box
  QString text;
};

TEST_F(StartupTest, ModeDecidesTheBoxAndThePortStaysOpen) {
  // The application mode gives no box, the bootloader mode an Information box, and a third mode,
  // 0x42, an Error box; in all three the name ULV-X2 and version v3.14 are shown and the port
  // stays open.
  const TModeCase cases[] = {
      {kModeApplication, {}, ""},
      {kModeBootloader, {{"Information", Icon::Information}}, "Device is in bootloader mode"},
      {0x42, {{"Error", Icon::Critical}}, "Not an Ulvane device"},
  };
  for (const TModeCase& c : cases) {
    SCOPED_TRACE(int(c.mode));
    answerer->boxes.clear();
    TFakeInterface device({.mode = c.mode, .name = "ULV-X2", .major = 3, .minor = 14});
    SavePort(2, device.Path());
    QStringList panelsDuringBox;
    answerer->onBox = [&](const TModalAnswerer::TBox&) {
      // The window is still being created: find it among the top levels.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<TMainForm*>(w))
          panelsDuringBox << f->StatusText(0) << f->StatusText(1) << f->StatusText(2);
    };
    auto form = MakeForm();
    ASSERT_EQ(answerer->boxes.size(), c.boxes.size());
    if (!c.boxes.empty()) {
      // The box comes while the identification is still on show.
      EXPECT_EQ(panelsDuringBox, (QStringList{"Quering device, please wait...", "ULV-X2", "v3.14"}));
      EXPECT_EQ(answerer->boxes[0].caption, c.boxes[0].first);
      EXPECT_EQ(answerer->boxes[0].icon, c.boxes[0].second);
      EXPECT_EQ(answerer->boxes[0].text, c.text);
    }
    EXPECT_EQ(device.GetModeCount(), 1);
    EXPECT_EQ(form->windowTitle(), "Ulvane Programmer - [COM2]");
    EXPECT_EQ(form->StatusText(0), "");
    EXPECT_EQ(form->StatusText(1), "ULV-X2");
    EXPECT_EQ(form->StatusText(2), "v3.14");
    EXPECT_TRUE(form->Port().IsOpen());
    EXPECT_TRUE(form->cmDeviceConnect->isEnabled());
    EXPECT_TRUE(form->cmFirmwareUpdate->isEnabled());
    ExpectDeviceOperationsDisabled(*form);
  }
}

TEST_F(StartupTest, DeviceCommandsFollowTheRegionCapabilities) {
  struct TCase {
    uint32_t flags;
    bool read, write, erase, unlock, shadow;
  };
  // Read enables read, verify and blank check; write enables write and program; erase, unlock and
  // shadow each enable one command. For example, capRead | capErase turns on read, verify, blank
  // check and erase, and leaves write, program, unlock and the shadow editor off.
  const TCase cases[] = {
      {0, false, false, false, false, false},
      {capRead, true, false, false, false, false},
      {capWrite, false, true, false, false, false},
      {capRead | capErase, true, false, true, false, false},
      {capUnlock, false, false, false, true, false},
      {capShadow | capRead, true, false, false, false, true},
      {capRead | capWrite | capErase | capUnlock | capShadow, true, true, true, true, true},
  };
  TFakeInterface device;
  SavePort(2, device.Path());
  auto form = MakeForm();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.flags);
    form->SetRegionFlags(c.flags);
    EXPECT_EQ(form->cmDeviceRead->isEnabled(), c.read);
    EXPECT_EQ(form->cmDeviceVerify->isEnabled(), c.read);
    EXPECT_EQ(form->cmDeviceBlankCheck->isEnabled(), c.read);
    EXPECT_EQ(form->cmDeviceWrite->isEnabled(), c.write);
    EXPECT_EQ(form->cmDeviceProgram->isEnabled(), c.write);
    EXPECT_EQ(form->cmDeviceErase->isEnabled(), c.erase);
    EXPECT_EQ(form->cmDeviceUnlock->isEnabled(), c.unlock);
    EXPECT_EQ(form->cmShadowEditor->isEnabled(), c.shadow);
    EXPECT_EQ(form->btnRead->isEnabled(), c.read);
    EXPECT_EQ(form->btnVerify->isEnabled(), c.read);
    EXPECT_EQ(form->btnBlankCheck->isEnabled(), c.read);
    EXPECT_EQ(form->btnWrite->isEnabled(), c.write);
    EXPECT_EQ(form->btnProgram->isEnabled(), c.write);
    EXPECT_EQ(form->btnErase->isEnabled(), c.erase);
    // Open and Save stay enabled under every flag set here.
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_TRUE(form->btnSave->isEnabled());
  }
  // A reopen drops the capabilities until a region is chosen again.
  form->OpenInterface();
  EXPECT_EQ(form->RegionFlags(), 0u);
  ExpectDeviceOperationsDisabled(*form);
}

TEST_F(StartupTest, PortNumberAndPlacementAreSavedAtExit) {
  // A path that cannot open, so the form starts in the closed state yet still keeps port 6.
  SavePort(6, "/nonexistent/ttyACM0");
  {
    auto form = MakeForm();
    EXPECT_EQ(answerer->boxes.size(), 1u);
    form->move(140, 90);
    Settings()->setValue("SerialPort", 9);  // overwritten at exit
  }
  // Destroying the form wrote 6 over the 9, and the next form restores the moved position.
  EXPECT_EQ(Settings()->value("SerialPort").toInt(), 6);
  auto form = MakeForm();
  EXPECT_EQ(form->pos(), QPoint(140, 90));
}

// The real program, started as a desktop starts it.
void StartProgrammer(QProcess& app) {
  // The child's error output is passed through to the test's own, so its messages show in the test
  // log.
  app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  app.start(QStringLiteral(ULVANE_PROGRAMMER_PATH), {});
  // An ASSERT here only leaves this helper; callers wrap it in ASSERT_NO_FATAL_FAILURE so the test
  // stops too.
  ASSERT_TRUE(app.waitForStarted(5000));
}

// The run ended as File > Exit ends it, within waitMs: the port saved.
void ExpectCleanEndThatSavedPort(QProcess& app, int waitMs, int port, const char* why) {
  ASSERT_TRUE(app.waitForFinished(waitMs)) << why;
  EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(app.exitCode(), 0);
  auto settings = Settings();
  // The file was written by another process; sync rereads it before the value is compared.
  settings->sync();
  EXPECT_EQ(settings->value("SerialPort").toInt(), port);
}

TEST_F(StartupTest, SigtermOrAHangUpEndsTheRunAsExitDoesAndSavesThePort) {
  for (const char* how : {"SIGTERM", "SIGHUP"}) {
    SCOPED_TRACE(how);
    TSimProcess sim({"--trace"});
    ASSERT_TRUE(sim.Running());
    SavePort(4, sim.Link());
    QProcess app;
    ASSERT_NO_FATAL_FAILURE(StartProgrammer(app));
    // Identified: the window is up and its event loop runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.Output().find("GetVersion") != std::string::npos; }, 10000));
    // A further 300 ms passes after GetVersion appears in the trace, before the settings are
    // changed and the signal is sent.
    QTest::qWait(300);
    Settings()->setValue("SerialPort", 9);  // overwritten at exit
    ::kill(pid_t(app.processId()), std::string(how) == "SIGTERM" ? SIGTERM : SIGHUP);
    ExpectCleanEndThatSavedPort(app, 10000, 4, "the run did not end");
  }
}

TEST_F(StartupTest, ASigtermWhileASilentInterfaceIsAskedEndsTheRun) {
  // This device never answers, so the child is still waiting for its first reply when the signal
  // arrives.
  TFakeInterface silent{{.silent = true}};
  SavePort(5, silent.Path());
  QProcess app;
  ASSERT_NO_FATAL_FAILURE(StartProgrammer(app));
  // The window waits for the first reply, which never comes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return silent.GetModeCount() >= 1; }, 10000));
  ::kill(pid_t(app.processId()), SIGTERM);
  // Two reply waits of 7 s, then the quit asked for meanwhile.
  ExpectCleanEndThatSavedPort(app, 30000, 5, "the quit was lost");
}

TEST_F(StartupTest, AnUnreadableSavedPortFallsBackToCom1) {
  // A value that does not convert to an integer, which leaves the form on port 1.
  Settings()->setValue("SerialPort", "not a number");
  auto form = MakeForm();
  EXPECT_EQ(form->PortNumber(), 1);
}

}  // namespace
}  // namespace ulvane::test

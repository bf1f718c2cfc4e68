// The main window's start-up, its interface connection (identified by the
// engine's IdentifyInterface, told in the status bar and boxes) and the
// enabled state of the device commands, and the interface's link statistics.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMetaObject>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "Capabilities.h"
#include "DumpView.h"
#include "MainForm.h"
#include "MessageBoxes.h"
#include "PortOpenText.h"
#include "PortList.h"
#include "SelectPortD.h"
#include "StatD.h"
#include "StatRows.h"

namespace ulvane {

namespace {
const QString kSerialPort = QStringLiteral("SerialPort");
const QString kPlacement = QStringLiteral("WindowPlacement");
constexpr qint64 kExposeWaitMs = 2000;
}  // namespace

int TMainForm::ReadIntegerDef(const QString& name, int def) {
  const QVariant v = registry.value(name);
  bool ok = false;
  const int n = v.toInt(&ok);
  return v.isValid() && ok ? n : def;
}

void TMainForm::FormCreate() {
  buffer = TDataBuffer();
  charWidth = pbDump->CharWidth();
  charHeight = pbDump->CharHeight();
  visibleRows = pbDump->height() / charHeight;
  charsPerLine = pbDump->width() / charWidth;
  qApp->installEventFilter(this);
  cbSwapBytes->setFocus();

  if (!restoreGeometry(registry.value(kPlacement).toByteArray())) move(482, 37);

  portNumber = ReadIntegerDef(kSerialPort, 1);
  cmOptionsSkipErased->setChecked(registry.value(QStringLiteral("SkipErasedBlocks"), false).toBool());
  port.SetPortResolver(PortDevicePath);
  port.SetNoticePoster([this](std::function<void()> task) {
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
  });
  pendingActions.Clear();
  regionFlags = 0;
  // The window goes on screen before the port is opened (Start): its
  // commands must already be in the closed state then.
  UpdateCommands();
}

void TMainForm::Start() {
  show();
  raise();
  activateWindow();
  // Identifying blocks this thread for up to two reply waits. Wait until
  // the window is on screen, so that the wait and any box that follows
  // have it behind them; bounded, for a window manager that never shows it.
  QElapsedTimer waited;
  waited.start();
  QEventLoop loop;
  QTimer poll;
  connect(&poll, &QTimer::timeout, &loop, [&] {
    if ((windowHandle() && windowHandle()->isExposed()) || waited.elapsed() >= kExposeWaitMs) loop.quit();
  });
  poll.start(10);
  // Clicks and keys wait: no command may run before the port is open.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // Closed while it was coming up: there is nothing left to open the port for.
  if (!isVisible()) return;
  repaint();
  OpenInterface();
}

void TMainForm::FormDestroy() {
  registry.setValue(kSerialPort, portNumber);
  registry.setValue(kPlacement, saveGeometry());
  registry.sync();
  port.Close();
}

void TMainForm::OpenInterface() {
  CloseInterface();
  if (!port.Open(portNumber)) {
    LogMessage(QString::fromStdString(
        PortOpenFailureText(portNumber, port.Port().OpenPath(), port.Port().OpenError())));
    ShowError(QStringLiteral("Can't open serial port COM%1").arg(portNumber));
    cmDeviceConnect->setEnabled(false);
    return;
  }
  SetStatus(0, QStringLiteral("Quering device, please wait..."));
  StatusBar->repaint();

  const TInterfaceIdentity identity = IdentifyInterface(port);
  if (identity.answered) {
    SetStatus(1, QString::fromStdString(NameText(identity.name)));
    SetStatus(2, QStringLiteral("v%1.%2").arg(identity.versionMajor).arg(identity.versionMinor));
    if (identity.Bootloader()) ShowInfo(QStringLiteral("Device is in bootloader mode"));
    else if (!identity.Application()) ShowError(QStringLiteral("Not an Ulvane device"));
  } else {
    ShowError(QStringLiteral("No device found on port COM%1").arg(portNumber));
  }

  SetStatus(0, QString());
  setWindowTitle(QStringLiteral("%1 - [COM%2]").arg(QString::fromLatin1(kAppTitle)).arg(portNumber));
  cmDeviceConnect->setEnabled(port.IsOpen());
  cmFirmwareUpdate->setEnabled(port.IsOpen());
}

void TMainForm::CloseInterface() {
  port.Close();
  SetStatus(1, QString());
  SetStatus(2, QString());
  setWindowTitle(QString::fromLatin1(kAppTitle));
  regionFlags = 0;
  UpdateCommands();
}

void TMainForm::UpdateCommands() {
  const bool open = port.IsOpen();
  const TCommandStates enabled = EnabledCommands(open, regionFlags);
  cmFirmwareUpdate->setEnabled(open);
  cmDeviceRead->setEnabled(enabled.read);
  cmDeviceWrite->setEnabled(enabled.write);
  cmDeviceVerify->setEnabled(enabled.verify);
  cmDeviceErase->setEnabled(enabled.erase);
  cmDeviceBlankCheck->setEnabled(enabled.blankCheck);
  cmDeviceUnlock->setEnabled(enabled.unlock);
  cmDeviceProgram->setEnabled(enabled.program);
  cmShadowEditor->setEnabled(enabled.shadowEditor);

  btnRead->setEnabled(cmDeviceRead->isEnabled());
  btnWrite->setEnabled(cmDeviceWrite->isEnabled());
  btnVerify->setEnabled(cmDeviceVerify->isEnabled());
  btnErase->setEnabled(cmDeviceErase->isEnabled());
  btnBlankCheck->setEnabled(cmDeviceBlankCheck->isEnabled());
  btnProgram->setEnabled(cmDeviceProgram->isEnabled());
}

void TMainForm::cmOptionsPortClick() {
  TSelectPortDialog dialog(this);
  dialog.SelectPort(portNumber);
  if (dialog.exec() == QDialog::Accepted && dialog.SelectedPort() > 0) {
    portNumber = dialog.SelectedPort();
    OpenInterface();
  }
}


void TMainForm::cmHelpStatsClick() {
  TStatDialog dialog(this);
  if (port.SendShort(Cmd::GetInterfaceStats) && port.ReplyHasData(InterfaceStats::kSize))
    dialog.AddRows(StatRows(InterfaceStats::Decode(port.Reply() + 2), port.Counters));
  dialog.exec();
  port.ClearStatistics();
  port.SendShort(Cmd::ClearInterfaceStats);
}
}  // namespace ulvane

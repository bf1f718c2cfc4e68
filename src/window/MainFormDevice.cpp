// The main window's device commands: Device > Connect..., the device and
// region boxes, the memory operations with their Program sequence, and the
// target power indicator. The work itself is the engine's (TTargetDriver,
// TCatalogue, TProgramChain); here it is stepped through the progress dialog
// and shown in the window's boxes and log.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QTimer>
#include <QToolButton>

#include "ActionD.h"
#include "AgentImage.h"
#include "ConnectD.h"
#include "MainForm.h"
#include "MessageBoxes.h"
#include "PowerShape.h"
#include "ProgramD.h"
#include "ShadowGuard.h"

namespace ulvane {

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Names are single-byte characters, and so are the engine's log lines, which
// may carry one.
QString RecordName(const std::string& s) { return QString::fromStdString(NameText(s)); }

}  // namespace

void TMainForm::ConnectDeviceCommands() {
  connect(cmDeviceConnect, &QAction::triggered, this, &TMainForm::cmDeviceConnectClick);
  for (QAction* a : {cmDeviceProgram, cmDeviceRead, cmDeviceWrite, cmDeviceVerify, cmDeviceErase,
                     cmDeviceBlankCheck, cmDeviceUnlock})
    connect(a, &QAction::triggered, this, [this, a] { evDeviceAction(a); });
  connect(cbDevice, &QComboBox::activated, this, &TMainForm::cbDeviceSelect);
  connect(cbRegion, &QComboBox::activated, this, &TMainForm::cbRegionSelect);
  connect(tmrAction, &QTimer::timeout, this, &TMainForm::tmrActionTimer);
  connect(tmpPower, &QTimer::timeout, this, &TMainForm::tmpPowerTimer);

  driver.SetEvents({
      .log = [this](const std::string& line) { LogMessage(RecordName(line)); },
      .progress = nullptr,  // the progress dialog shows what each step returns
      .address =
          [this](uint32_t offset) {
            if (actionDialog) actionDialog->SetAddress(offset);
          },
      .caption =
          [this](uint8_t action) {
            if (actionDialog) actionDialog->setWindowTitle(QLatin1String(ActionTitle(action)));
          },
      .powerOn = [this] { PowerIndicatorOn(); },
      .powerOff = [this] { PowerIndicatorOff(); },
  });
}

// The catalogue.

// The devices are asked for after each connection, the regions of a device
// when it is chosen.
void TMainForm::LoadDevices() {
  TCatalogue& catalogue = driver.Catalogue();
  driver.LoadDevices();
  cbDevice->clear();
  for (const TCatalogue::TDevice& device : catalogue.Devices()) cbDevice->addItem(RecordName(device.record.name));
  cbDevice->setEnabled(cbDevice->count() > 0);
  if (cbDevice->isEnabled()) {
    cbDevice->setCurrentIndex(0);
    cbDeviceSelect();
    return;
  }
  // The regions of the former catalogue belong to no device of this one.
  cbRegion->clear();
  cbRegion->setEnabled(false);
  ClearRegion();
}

void TMainForm::LoadRegions() {
  TCatalogue& catalogue = driver.Catalogue();
  const size_t device = size_t(cbDevice->currentIndex());
  driver.LoadRegions(device);
  cbRegion->clear();
  if (device < catalogue.Devices().size())
    for (const RegionRecord& region : catalogue.Devices()[device].regions) cbRegion->addItem(RecordName(region.name));
  cbRegion->setEnabled(cbRegion->count() > 0);
  if (cbRegion->isEnabled()) {
    cbRegion->setCurrentIndex(0);
    cbRegionSelect();
  } else {
    ClearRegion();
  }
}

// Without a selected region there is no index to send: the region that was
// selected before must not stay the target of the commands.
void TMainForm::ClearRegion() {
  currentRegion = RegionRecord{};
  SetRegionFlags(0);
}

void TMainForm::cbDeviceSelect() {
  AbandonProgramming();
  const int i = cbDevice->currentIndex();
  if (i < 0 || size_t(i) >= driver.Catalogue().Devices().size()) return;
  LoadRegions();
  UpdateCommands();
}

void TMainForm::cbRegionSelect() {
  AbandonProgramming();
  const TRegionRef ref{uint8_t(cbDevice->currentIndex()), uint8_t(cbRegion->currentIndex())};
  if (cbDevice->currentIndex() < 0 || cbRegion->currentIndex() < 0 || !driver.Catalogue().Holds(ref)) return;
  currentRegion = driver.Catalogue().Region(ref);
  SetRegionFlags(currentRegion.flags);
  AllocateBuffer(currentRegion.size);
  RepaintDump();
}

// Connecting to the target.

void TMainForm::cmDeviceConnectClick() {
  if (deviceCommandRunning) return;
  AbandonProgramming();
  {
    TConnectDialog dialog(this);
    if (dialog.exec() != QDialog::Accepted) return;
    targetPassword = dialog.Password();
  }
  // Read on every connect, so that a new image counts without a restart.
  std::vector<uint8_t> agentFile;
  registry.sync();
  const QString agentPath = registry.value(QStringLiteral("AgentImage")).toString();
  if (!agentPath.isEmpty()) {
    std::string error;
    agentFile = ReadAgentImage(QFile::encodeName(agentPath).toStdString(), "AgentImage setting", error);
    if (agentFile.empty()) {
      LogMessage(Text(error));
      return;
    }
  }
  if (agentFile.empty()) driver.BeginConnect(targetPassword, kAgentImage, sizeof kAgentImage);
  else driver.BeginConnect(targetPassword, agentFile.data(), uint32_t(agentFile.size()));
  const int result = RunActionDialog(Act::Initiate);
  const auto outcome = driver.EndConnect(result == TActionDialog::kCanceled);
  RepaintDump();
  if (outcome == TTargetDriver::TOutcome::Done) {
    LoadDevices();
    UpdateCommands();
  }
}

// Device operations.

int TMainForm::RunActionDialog(uint8_t action) {
  TActionDialog dialog(
      [this](int& percent, std::optional<double>& speed) { return driver.Step(percent, speed); }, this);
  dialog.setWindowTitle(QLatin1String(ActionTitle(action)));
  actionDialog = &dialog;
  const int result = dialog.exec();
  actionDialog = nullptr;
  return result;
}

void TMainForm::EndProgramming(bool failed) {
  switch (pendingActions.StepEnded(!failed)) {
    case TProgramChain::TNext::Failed: ShowError(QLatin1String(kProgrammingFailed)); break;
    case TProgramChain::TNext::Succeeded: ShowInfo(QLatin1String(kProgrammingSucceeded)); break;
    case TProgramChain::TNext::Continue: tmrAction->start(); break;
  }
}

// The steps still pending were chosen for the region and buffer as they
// were: after another target, device or region (which clears the buffer)
// they would write the wrong data to the wrong place.
void TMainForm::AbandonProgramming() {
  if (!pendingActions.Running()) return;
  tmrAction->stop();
  pendingActions.Clear();
  LogMessage(QStringLiteral("Canceled"));
}

void TMainForm::evDeviceAction(QObject* sender) {
  // Timers keep running inside modal loops: a command must never start
  // while another one is still under way.
  if (deviceCommandRunning) return;
  deviceCommandRunning = true;
  struct TRelease {
    bool& flag;
    ~TRelease() { flag = false; }
  } release{deviceCommandRunning};
  // A command given during the pause of a Program sequence runs its next
  // step; the timer must not run it a second time.
  tmrAction->stop();

  int tag = 0;
  if (auto* a = qobject_cast<QAction*>(sender)) tag = a->data().toInt();
  else if (sender) tag = sender->property("Tag").toInt();
  uint8_t action = pendingActions.Running() ? pendingActions.Current() : uint8_t(tag);
  // No, the default, refuses like the questions before it.
  auto shadowGuardPasses = [this](const std::vector<uint8_t>& steps) {
    const std::string warning = ShadowLockWarning(steps, currentRegion, buffer.Data(), buffer.Size());
    return warning.empty() ||
           AskWarningDefaultNo(Text(warning) +
                               QStringLiteral("\n\nThe public password goes into Device > Connect... under "
                                              "\"Custom password:\".\n\nContinue?"));
  };

  if (action == Act::Program) {
    pendingActions.Clear();
    {
      TProgramDialog dialog(this);
      // Program is offered only when the commands were last set with the
      // port open; the boxes follow those commands, even if the port has
      // dropped since.
      const TProgramPreset preset = TProgramChain::Preset(cmDeviceProgram->isEnabled(), regionFlags);
      dialog.cbErase->setEnabled(preset.eraseEnabled);
      dialog.cbErase->setChecked(preset.erase);
      dialog.cbBlankCheck->setEnabled(preset.blankCheckEnabled);
      dialog.cbBlankCheck->setChecked(preset.blankCheck);
      dialog.cbWrite->setChecked(preset.write);
      dialog.cbVerify->setChecked(preset.verify);
      dialog.cbRead->setEnabled(preset.readEnabled);
      dialog.cbRead->setChecked(preset.read);
      if (dialog.exec() == QDialog::Accepted) {
        TProgramPreset chosen;
        chosen.erase = dialog.cbErase->isChecked();
        chosen.blankCheck = dialog.cbBlankCheck->isChecked();
        chosen.write = dialog.cbWrite->isChecked();
        chosen.verify = dialog.cbVerify->isChecked();
        chosen.read = dialog.cbRead->isChecked();
        pendingActions.Start(chosen.Steps());
      }
    }
    if (!pendingActions.Running()) return;
    // Asked once for the whole sequence, before its first step, so that No
    // leaves nothing half done.
    if (!shadowGuardPasses({pendingActions.Pending().begin(), pendingActions.Pending().end()})) {
      pendingActions.Clear();
      return;
    }
    action = pendingActions.Current();
  }

  const bool sequence = pendingActions.Running();
  if (!sequence) {
    if (action == Act::Erase && !AskYesNo(QStringLiteral("Erase device?"))) return;
    if (action == Act::Write && !AskYesNo(QStringLiteral("Write device?"))) return;
    if (!shadowGuardPasses({action})) return;
  }

  const TRegionRef ref{uint8_t(cbDevice->currentIndex()), uint8_t(cbRegion->currentIndex())};
  switch (driver.BeginOperation(action, ref, currentRegion, buffer.Data(), buffer.Size(), sequence)) {
    case TTargetDriver::TStart::Started: break;
    case TTargetDriver::TStart::Failed:
      if (action != Act::Unlock && UnlockWouldHelp(currentRegion, driver.Operation().Status()))
        LogMessage(QStringLiteral("The region is locked: unlock it first with Device > Unlock"));
      [[fallthrough]];
    case TTargetDriver::TStart::Refused:
      if (sequence) EndProgramming(true);
      return;
  }

  const int result = RunActionDialog(action);
  // A step cut short has not done its work, whatever its last reply said:
  // the steps after it must not run on that.
  const bool done = driver.EndOperation(result == TActionDialog::kCanceled) == TTargetDriver::TOutcome::Done;
  bufferCrc = driver.Operation().BufferCrc();
  RepaintDump();

  if (sequence) EndProgramming(!done);
}

void TMainForm::tmrActionTimer() {
  tmrAction->stop();
  evDeviceAction(btnRead);
}

// The target power indicator.

void TMainForm::PowerIndicatorOn() {
  powerOn = true;
  shPower->SetBrush(QColor(255, 0, 0));
  shPower->repaint();
  blinkPhase = false;
  tmpPower->start();
}

// Nothing to be done when the interface does not answer: the indicator goes
// white all the same.
void TMainForm::TargetPowerOff() { driver.PowerOff(); }

void TMainForm::PowerIndicatorOff() {
  powerOn = false;
  tmpPower->stop();
  shPower->SetBrush(QColor(255, 255, 255));
  shPower->repaint();
}

void TMainForm::tmpPowerTimer() {
  shPower->SetBrush(blinkPhase && powerOn ? QColor(255, 0, 0) : QColor(255, 255, 255));
  blinkPhase = !blinkPhase;
  shPower->repaint();
}

}  // namespace ulvane

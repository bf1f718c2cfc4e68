// Connecting to the target, the device and region catalogue, the memory
// operations with their Program sequence, and the target power indicator.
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

// Names are single-byte characters.
QString RecordName(const std::string& s) { return QString::fromLatin1(s.data(), qsizetype(s.size())); }

// Indices travel as one byte.
constexpr uint32_t kMaxCatalogueEntries = 256;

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

  operation.SetEvents({
      .powerOn = [this] { PowerIndicatorOn(); },
      .caption =
          [this](uint8_t action) {
            if (actionDialog) actionDialog->setWindowTitle(QLatin1String(ActionTitle(action)));
          },
      .log = [this](const std::string& line) { LogMessage(Text(line)); },
      .address =
          [this](uint32_t offset) {
            if (actionDialog) actionDialog->SetAddress(offset);
          },
  });
}

// The catalogue.

void TMainForm::LoadDevices() {
  cbDevice->clear();
  deviceRecords.clear();
  const uint32_t count = std::min(operation.Agent().deviceCount, kMaxCatalogueEntries);
  for (uint32_t i = 0; i < count; ++i) {
    if (!port.SendShort(Cmd::GetDevice, uint8_t(i)) || !port.ReplyHasData(DeviceRecord::kSize)) break;
    deviceRecords.push_back(DeviceRecord::Decode(port.Reply() + 2));
    cbDevice->addItem(RecordName(deviceRecords.back().name));
  }
  cbDevice->setEnabled(cbDevice->count() > 0);
  if (cbDevice->isEnabled()) {
    cbDevice->setCurrentIndex(0);
    cbDeviceSelect();
    return;
  }
  // The regions of the former catalogue belong to no device of this one.
  currentDevice = DeviceRecord{};
  cbRegion->clear();
  regionRecords.clear();
  cbRegion->setEnabled(false);
  ClearRegion();
}

void TMainForm::LoadRegions() {
  cbRegion->clear();
  regionRecords.clear();
  const uint8_t device = uint8_t(cbDevice->currentIndex());
  const uint32_t count = std::min(currentDevice.regionCount, kMaxCatalogueEntries);
  for (uint32_t i = 0; i < count; ++i) {
    if (!port.SendShort(Cmd::GetRegion, device, uint8_t(i)) || !port.ReplyHasData(RegionRecord::kSize)) break;
    regionRecords.push_back(RegionRecord::Decode(port.Reply() + 2));
    cbRegion->addItem(RecordName(regionRecords.back().name));
  }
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
  if (i < 0 || size_t(i) >= deviceRecords.size()) return;
  currentDevice = deviceRecords[size_t(i)];
  LoadRegions();
  UpdateCommands();
}

void TMainForm::cbRegionSelect() {
  AbandonProgramming();
  const int i = cbRegion->currentIndex();
  if (i < 0 || size_t(i) >= regionRecords.size()) return;
  currentRegion = regionRecords[size_t(i)];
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
    agentFile = ReadAgentImage(QFile::encodeName(agentPath).toStdString(), "AgentImage", error);
    if (agentFile.empty()) {
      LogMessage(Text(error));
      return;
    }
  }
  LogMessage(QStringLiteral("Initiating agent transfer"));
  if (agentFile.empty()) operation.BeginTransfer(targetPassword, kAgentImage, sizeof kAgentImage);
  else operation.BeginTransfer(targetPassword, agentFile.data(), uint32_t(agentFile.size()));
  const int result = RunActionDialog(Act::Initiate);
  operation.Finish();
  RepaintDump();

  if (result == TActionDialog::kCanceled) {
    TargetPowerOff();
    LogMessage(QStringLiteral("Canceled"));
  } else if (operation.Status() != St::OK) {
    LogMessage(QStringLiteral("Send failed (%1)").arg(Text(operation.StatusText())));
    TargetPowerOff();
  } else {
    LogMessage(QString::asprintf("Agent successfully sent, speed %.1f kB/s", operation.Speed()));
    const AgentInfo& agent = operation.Agent();
    LogMessage(QStringLiteral("Agent: %1, v%2.%3")
                   .arg(RecordName(agent.name))
                   .arg(agent.versionMajor)
                   .arg(agent.versionMinor));
    LoadDevices();
    UpdateCommands();
  }
}

// Device operations.

bool TMainForm::ActionStep(int& percent, std::optional<double>& speed) { return operation.Step(percent, speed); }

int TMainForm::RunActionDialog(uint8_t action) {
  TActionDialog dialog([this](int& percent, std::optional<double>& speed) { return ActionStep(percent, speed); },
                       this);
  dialog.setWindowTitle(QLatin1String(ActionTitle(action)));
  actionDialog = &dialog;
  const int result = dialog.exec();
  actionDialog = nullptr;
  return result;
}

void TMainForm::EndProgramming(bool failed) {
  if (failed) {
    ShowError(QStringLiteral("Programming failed"));
    pendingActions.clear();
    return;
  }
  pendingActions.pop_front();
  if (pendingActions.empty()) ShowInfo(QStringLiteral("Programming successfull"));
  else tmrAction->start();
}

// The steps still pending were chosen for the region and buffer as they
// were: after another target, device or region (which clears the buffer)
// they would write the wrong data to the wrong place.
void TMainForm::AbandonProgramming() {
  if (pendingActions.empty()) return;
  tmrAction->stop();
  pendingActions.clear();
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
  uint8_t action = pendingActions.empty() ? uint8_t(tag) : uint8_t(pendingActions.front());
  // No, the default, refuses like the questions before it.
  auto shadowGuardPasses = [this](const std::vector<uint8_t>& steps) {
    const std::string warning = ShadowLockWarning(steps, currentRegion, buffer.Data(), buffer.Size());
    return warning.empty() ||
           AskWarningDefaultNo(Text(warning) +
                               QStringLiteral("\n\nThe public password goes into Device > Connect... under "
                                              "\"Custom password:\".\n\nContinue?"));
  };

  if (action == Act::Program) {
    pendingActions.clear();
    {
      TProgramDialog dialog(this);
      const bool erase = cmDeviceErase->isEnabled();
      const bool blank = cmDeviceBlankCheck->isEnabled();
      const bool write = cmDeviceWrite->isEnabled();
      dialog.cbErase->setEnabled(erase);
      dialog.cbErase->setChecked(erase);
      dialog.cbBlankCheck->setEnabled(blank);
      dialog.cbBlankCheck->setChecked(blank && erase);
      dialog.cbWrite->setChecked(write);
      dialog.cbVerify->setChecked(write);
      dialog.cbRead->setEnabled(cmDeviceRead->isEnabled());
      dialog.cbRead->setChecked(false);
      if (dialog.exec() == QDialog::Accepted) {
        const std::pair<QCheckBox*, int> steps[] = {{dialog.cbErase, Act::Erase},
                                                    {dialog.cbBlankCheck, Act::BlankCheck},
                                                    {dialog.cbWrite, Act::Write},
                                                    {dialog.cbVerify, Act::Verify},
                                                    {dialog.cbRead, Act::Read}};
        for (const auto& [box, code] : steps)
          if (box->isChecked()) pendingActions.push_back(code);
      }
    }
    if (pendingActions.empty()) return;
    // Asked once for the whole sequence, before its first step, so that No
    // leaves nothing half done.
    if (!shadowGuardPasses({pendingActions.begin(), pendingActions.end()})) {
      pendingActions.clear();
      return;
    }
    action = uint8_t(pendingActions.front());
  }

  const bool sequence = !pendingActions.empty();
  if (!sequence) {
    if (action == Act::Erase && !AskYesNo(QStringLiteral("Erase device?"))) return;
    if (action == Act::Write && !AskYesNo(QStringLiteral("Write device?"))) return;
    if (!shadowGuardPasses({action})) return;
  }

  const std::string refusal = TDeviceOperation::Refusal(action, currentRegion, buffer.Size());
  if (!refusal.empty()) {
    LogMessage(Text(refusal));
    if (sequence) EndProgramming(true);
    return;
  }

  LogMessage(QStringLiteral("Starting operation"));
  if (!operation.StartOperation(uint8_t(cbDevice->currentIndex()), uint8_t(cbRegion->currentIndex()), action)) {
    LogMessage(QStringLiteral("Error: %1").arg(Text(operation.StatusText())));
    if (operation.Status() == St::DeviceLocked && (currentRegion.flags & capUnlock) && action != Act::Unlock)
      LogMessage(QStringLiteral("The region is locked: unlock it first with Device > Unlock"));
    if (sequence) EndProgramming(true);
    return;
  }
  operation.Begin(action, currentRegion, buffer.Data(), buffer.Size());
  LogMessage(QLatin1String(ActionTitle(action)) + QStringLiteral(" device..."));

  const int result = RunActionDialog(action);
  operation.Finish();
  bufferCrc = operation.BufferCrc();
  RepaintDump();

  const bool canceled = result == TActionDialog::kCanceled;
  if (canceled) LogMessage(QStringLiteral("Canceled"));
  else LogMessage(Text(operation.ResultLine()));
  if (action == Act::Write) {
    const std::string line =
        ShadowPasswordLine(currentRegion, buffer.Data(), buffer.Size(), operation.DoneBytes(), targetPassword);
    if (!line.empty()) LogMessage(Text(line));
  }

  // A step cut short has not done its work, whatever its last reply said:
  // the steps after it must not run on that.
  if (sequence) EndProgramming(canceled || operation.Status() != St::OK);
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

void TMainForm::TargetPowerOff() {
  // Nothing to be done when the interface does not answer: the indicator
  // goes white all the same.
  port.SendShort(Cmd::SetTargetPower, 0);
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

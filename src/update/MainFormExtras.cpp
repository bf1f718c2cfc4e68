// The main window's commands for the shadow editor, the interface firmware
// update, the link statistics, the settings and the about box.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "AboutD.h"
#include "MainForm.h"
#include "MessageBoxes.h"
#include "SettingsD.h"
#include "ShadowEditorD.h"
#include "StatD.h"
#include "StatRows.h"
#include "UpdateD.h"
#include "UpdateFile.h"

namespace ulvane {

void TMainForm::BuildExtras() {
  odFirmware = new QFileDialog(this, QStringLiteral("Open"));
  odFirmware->setObjectName(QStringLiteral("odFirmware"));
  odFirmware->setOption(QFileDialog::DontUseNativeDialog);
  odFirmware->setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name need not exist; opening it then fails with the reason.
  odFirmware->setFileMode(QFileDialog::AnyFile);
  // The list shows the names alone; "All file" means every file here.
  odFirmware->setOption(QFileDialog::HideNameFilterDetails);
  odFirmware->setNameFilters({QStringLiteral("Firmware files (*.fwu) (*.fwu)"), QStringLiteral("All file (*)")});
  odFirmware->setDefaultSuffix(QStringLiteral("fwu"));
  odFirmware->setSizeGripEnabled(true);

  connect(cmShadowEditor, &QAction::triggered, this, &TMainForm::cmShadowEditorClick);
  connect(cmFirmwareUpdate, &QAction::triggered, this, &TMainForm::cmFirmwareUpdateClick);
  connect(cmHelpStats, &QAction::triggered, this, &TMainForm::cmHelpStatsClick);
  connect(cmSettings, &QAction::triggered, this, &TMainForm::cmSettingsClick);
  connect(cmHelpAbout, &QAction::triggered, this, &TMainForm::cmHelpAboutClick);
}

void TMainForm::cmShadowEditorClick() {
  // Only a region that holds the record enables the command; a smaller
  // buffer is refused rather than read or written past its end.
  if (!ShadowRecordFits(buffer.Size())) {
    ShowError(QStringLiteral("The buffer is too small for the shadow record"));
    return;
  }
  TShadowEditorDialog dialog(this);
  uint8_t* record = buffer.Data() + TShadowRecord::kOffset;
  dialog.LoadRecord(TShadowRecord::Read(record));
  if (dialog.exec() == QDialog::Accepted) dialog.StoreRecord().Write(record);
}

void TMainForm::cmFirmwareUpdateClick() {
  if (odFirmware->exec() != QDialog::Accepted || odFirmware->selectedFiles().isEmpty()) return;
  const QString path = QDir::toNativeSeparators(odFirmware->selectedFiles().first());
  // Held until the dialog has closed: the programming thread reads from it.
  const TUpdateFileRead UpdateFileBuffer = ReadUpdateFile(path.toStdString());
  if (!UpdateFileBuffer.error.empty()) {
    ShowApplicationError(
        QStringLiteral("Cannot open file \"%1\". %2").arg(path, QString::fromStdString(UpdateFileBuffer.error)));
    return;
  }
  if (!UpdateFileSizeValid(UpdateFileBuffer.data.size())) {
    ShowError(QStringLiteral("Invalid file size"));
    return;
  }
  TUpdateDialog dialog(port, this);
  dialog.FileData = UpdateFileBuffer.data.data();
  dialog.FileSize = int32_t(UpdateFileBuffer.data.size());
  dialog.AddLine(QStringLiteral("Update file '%1' loaded").arg(QFileInfo(path).fileName()));
  dialog.exec();
}

void TMainForm::cmHelpStatsClick() {
  TStatDialog dialog(this);
  if (port.SendShort(Cmd::GetInterfaceStats) && port.ReplyHasData(InterfaceStats::kSize))
    dialog.AddRows(StatRows(InterfaceStats::Decode(port.Reply() + 2), port.Counters));
  dialog.exec();
  port.ClearStatistics();
  port.SendShort(Cmd::ClearInterfaceStats);
}

void TMainForm::cmSettingsClick() {
  // Kept with the window, like every earlier one; each use starts afresh.
  auto* dialog = new TSettingsDialog(this);
  dialog->exec();
}

void TMainForm::cmHelpAboutClick() {
  TAboutDialog dialog(this);
  dialog.exec();
}

}  // namespace ulvane

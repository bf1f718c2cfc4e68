// The main window's interface firmware update: the file is read whole and
// checked before the update dialog takes over.
#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "MainForm.h"
#include "MessageBoxes.h"
#include "UpdateD.h"
#include "UpdateFile.h"

namespace ulvane {

void TMainForm::BuildUpdate() {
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
  connect(cmFirmwareUpdate, &QAction::triggered, this, &TMainForm::cmFirmwareUpdateClick);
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

}  // namespace ulvane

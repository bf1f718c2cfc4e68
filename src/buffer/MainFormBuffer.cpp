// The data buffer's commands: allocation, file load and save, Fill, Swap.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSaveFile>
#include <QScrollBar>

#include "BufferFile.h"
#include "DumpView.h"
#include "MainForm.h"
#include "MessageBoxes.h"
#include "Stm32Crc.h"

namespace ulvane {

namespace {

// The path chosen in dialog. The dialog opens next time in that file's
// folder with its name: a full path typed into the name field would
// otherwise leave the dialog in the folder it showed.
QString ChosenFile(QFileDialog* dialog) {
  const QFileInfo chosen(dialog->selectedFiles().first());
  dialog->setDirectory(chosen.absolutePath());
  dialog->selectFile(chosen.fileName());
  return QDir::toNativeSeparators(chosen.filePath());
}

}  // namespace

void TMainForm::AllocateBuffer(uint32_t size) {
  if (!buffer.Allocate(size)) {
    const QString why = QStringLiteral("Not enough memory for a buffer of %1 bytes").arg(size);
    LogMessage(why);
    ShowError(why);
  }
  const int64_t range = int64_t(DumpRowCount(buffer.Size())) - visibleRows;
  sb->blockSignals(true);
  sb->setRange(0, int(std::max<int64_t>(0, range)));
  sb->setValue(0);
  sb->blockSignals(false);
  pbDump->SetView(0, TViewMode(cbViewMode->currentIndex()), cbSwapBytes->isChecked());
  mBufferSize->setText(QStringLiteral("0x%1").arg(QString::number(buffer.Size(), 16).toUpper()));
}

void TMainForm::cmFileOpenClick() {
  if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) return;
  const QString path = ChosenFile(OpenDialog);
  LogMessage(QStringLiteral("Opening file [%1]...").arg(path));

  QFile file;
  QString reason;
  if (!OpenBufferFile(file, path, reason)) {
    ShowApplicationError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
    return;
  }
  bool answer = true;
  if (quint64(file.size()) != buffer.Size())
    answer = AskWarning(QStringLiteral("File size is not equal to buffer size. Continue?"));
  const qint64 n = answer ? ReadIntoBuffer(file, buffer, reason) : 0;
  file.close();
  if (!answer) return;
  if (n < 0) {
    ShowApplicationError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, reason));
    return;
  }

  bufferCrc = Crc32Block(0xFFFFFFFF, buffer.Data(), int32_t(buffer.Size() / 4));
  LogMessage(QStringLiteral("Loaded %1 bytes, CRC32 = %2").arg(n).arg(QString::asprintf("%.08X", bufferCrc)));
  if (editing) LeaveEditMode();
  RepaintDump();
}

void TMainForm::cmFileSaveClick() {
  if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) return;
  const QString path = ChosenFile(SaveDialog);
  LogMessage(QStringLiteral("Saving file [%1]...").arg(path));

  // The new image goes to a temporary file beside the old one, which is
  // replaced only when every byte is written. Where the folder takes no new
  // file but the old one may be written, it is written over in place.
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) {
    ShowApplicationError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
    return;
  }
  qint64 n = 0;
  const auto* data = reinterpret_cast<const char*>(buffer.Data());
  while (n < qint64(buffer.Size())) {
    const qint64 put = file.write(data + n, qint64(buffer.Size()) - n);
    if (put <= 0) break;
    n += put;
  }
  if (n != qint64(buffer.Size()) || !file.commit()) {
    const QString reason = file.errorString();
    file.cancelWriting();
    ShowApplicationError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason));
    return;
  }
  LogMessage(QStringLiteral("Saved %1 bytes").arg(n));
}

void TMainForm::cmBufferSwapClick() {
  buffer.SwapBytes();
  RepaintDump();
}

void TMainForm::cmBufferFillClick() {
  buffer.Fill();
  RepaintDump();
}

}  // namespace ulvane

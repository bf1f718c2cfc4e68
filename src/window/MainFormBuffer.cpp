// The data buffer's commands: allocation, file load and save, Fill, Swap
// and the shadow record editor.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSaveFile>
#include <QScrollBar>

#include <cstring>
#include <new>
#include <string_view>

#include "BaseAddressD.h"
#include "BufferFile.h"
#include "DumpView.h"
#include "ImageFile.h"
#include "MainForm.h"
#include "MessageBoxes.h"
#include "ShadowEditorD.h"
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

// The format of the file chosen in dialog: the entry chosen, else the
// file name's extension.
TImageFormat ChosenFormat(QFileDialog* dialog, const QString& path) {
  return TMainForm::FilterFormat(int(dialog->nameFilters().indexOf(dialog->selectedNameFilter())), path);
}

QString Hex8(uint32_t v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper(); }

QString BaseKey(const std::string& regionName) {
  return QString::fromStdString(ImageBaseSetting(regionName));
}

QString RegionTitle(const std::string& regionName) { return QString::fromStdString(NameText(regionName)); }

}  // namespace

const QStringList& TMainForm::FileFilters() {
  static const QStringList filters{QStringLiteral("Binary file (*.bin)"), QStringLiteral("Intel HEX (*.hex *.ihx)"),
                                   QStringLiteral("Motorola S-record (*.s19 *.s28 *.s37 *.srec *.mot)"),
                                   QStringLiteral("All files (*)")};
  return filters;
}

TImageFormat TMainForm::FilterFormat(int index, const QString& fileName) {
  switch (index) {
    case 0:
      return TImageFormat::Binary;
    case 1:
      return TImageFormat::IntelHex;
    case 2:
      return TImageFormat::SRecord;
    default:
      return ImageFormatOfName(QFileInfo(fileName).fileName().toStdString());
  }
}

std::optional<uint32_t> TMainForm::RememberedBase() {
  if (currentRegion.name.empty()) return std::nullopt;
  return ImageBaseOfText(registry.value(BaseKey(currentRegion.name)).toString().toStdString());
}

void TMainForm::RememberBase(uint32_t base) {
  // Before any region is chosen there is no name to keep it under.
  if (currentRegion.name.empty()) return;
  registry.setValue(BaseKey(currentRegion.name), QString::fromStdString(ImageBaseText(base)));
}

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
  const TImageFormat format = ChosenFormat(OpenDialog, OpenDialog->selectedFiles().first());
  const QString path = ChosenFile(OpenDialog);
  LogMessage(QStringLiteral("Opening file [%1]...").arg(path));

  QFile file;
  QString reason;
  if (!OpenBufferFile(file, path, reason)) {
    ShowApplicationError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, reason));
    return;
  }
  if (format != TImageFormat::Binary) {
    LoadImageFile(file, path, format);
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

void TMainForm::LoadImageFile(QFile& file, const QString& path, TImageFormat format) {
  const QByteArray text = file.readAll();
  const bool readFailed = file.error() != QFileDevice::NoError;
  const QString reason = file.errorString();
  file.close();
  if (readFailed) {
    ShowApplicationError(QStringLiteral("Cannot read file \"%1\". %2").arg(path, reason));
    return;
  }
  auto refuse = [&](const TImageFault& fault) {
    if (fault.line) LogMessage(QString::fromStdString(ImageFaultLogText(fault)));
    ShowApplicationError(QString::fromStdString(ImageFaultText(path.toStdString(), fault)));
  };
  TImageRecords records;
  TImageFault fault;
  if (!records.Parse(format, std::string_view(text.constData(), size_t(text.size())), fault)) {
    refuse(fault);
    return;
  }

  // The base kept for this region, as long as the file fits there; else
  // where the file's lowest record points.
  const uint32_t size = buffer.Size();
  const uint32_t suggestion = LoadBase(records, size, std::nullopt, RememberedBase());
  TBaseAddressD ask(this, RegionTitle(currentRegion.name), size, suggestion);
  if (ask.exec() != QDialog::Accepted) return;

  // Staged, so that a refused file leaves the buffer as it was.
  std::vector<uint8_t> staged;
  TImageLoad load;
  if (!PlaceImage(records, ask.Base(), size, staged, load, fault)) {
    refuse(fault);
    return;
  }
  if (size) std::memcpy(buffer.Data(), staged.data(), size);
  RememberBase(load.base);
  bufferCrc = load.crc;
  LogMessage(QString::fromStdString(ImageLoadedText(load)));
  if (editing) LeaveEditMode();
  RepaintDump();
}

void TMainForm::cmFileSaveClick() {
  if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) return;
  const TImageFormat format = ChosenFormat(SaveDialog, SaveDialog->selectedFiles().first());
  const QString path = ChosenFile(SaveDialog);

  // Records carry addresses: the base the region's files were loaded
  // through, else the one the user gives now.
  std::string text;
  std::optional<uint32_t> base;
  if (format != TImageFormat::Binary) {
    base = RememberedBase();
    if (!base) {
      TBaseAddressD ask(this, RegionTitle(currentRegion.name), buffer.Size(), 0);
      if (ask.exec() != QDialog::Accepted) return;
      base = ask.Base();
      RememberBase(*base);
    }
  }
  LogMessage(QStringLiteral("Saving file [%1]...").arg(path));
  if (base) {
    std::string reason;
    if (!WriteImageText(format, buffer.Data(), buffer.Size(), *base, {false, currentRegion.name}, text, reason)) {
      ShowApplicationError(
          QStringLiteral("Cannot write file \"%1\". %2").arg(path, QString::fromStdString(reason)));
      return;
    }
  }

  // The new image goes to a temporary file beside the old one, which is
  // replaced only when every byte is written. Where the folder takes no new
  // file but the old one may be written, it is written over in place, and a
  // write that fails then has cut the old file short: the user must know.
  const bool inPlace = QFileInfo::exists(path) && !QFileInfo(QFileInfo(path).absolutePath()).isWritable();
  QSaveFile file(path);
  file.setDirectWriteFallback(true);
  if (!file.open(QIODevice::WriteOnly)) {
    ShowApplicationError(QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString()));
    return;
  }
  const char* data = base ? text.data() : reinterpret_cast<const char*>(buffer.Data());
  const qint64 length = base ? qint64(text.size()) : qint64(buffer.Size());
  qint64 n = 0;
  while (n < length) {
    const qint64 put = file.write(data + n, length - n);
    if (put <= 0) break;
    n += put;
  }
  if (n != length || !file.commit()) {
    QString reason = file.errorString();
    file.cancelWriting();
    if (inPlace)
      reason += QStringLiteral(". The old file was written over in place and is incomplete now; save the buffer again");
    ShowApplicationError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, reason));
    return;
  }
  if (base)
    LogMessage(QStringLiteral("Saved %1 bytes at base 0x%2").arg(buffer.Size()).arg(Hex8(*base)));
  else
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

}  // namespace ulvane

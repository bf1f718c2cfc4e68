/*
 * Reads and writes the per-region image bases kept in the shared program settings, and maps image
 * formats to their --format names and file extensions. FromSettings loads the group once into a
 * map keyed by settings key, and Of looks a region up through ImageBaseKey. Keep writes through a
 * fresh settings object and does not update the loaded map, so a table read earlier keeps its old
 * bases.
 */
#include "ImageFiles.h"

#include <QSettings>
#include <QStringList>
#include <mutex>

#include "Protocol.h"
#include "Settings.h"

namespace ulvane::cli {

// Entries whose text ImageBaseOfText rejects are left out, so Of reports no base for them.
TBaseTable TBaseTable::FromSettings() {
  TBaseTable table;
  QSettings settings = ProgramSettings();
  settings.beginGroup(QLatin1String(kImageBaseGroup));
  for (const QString& key : settings.childKeys())
    if (const auto base = ImageBaseOfText(settings.value(key).toString().toStdString()))
      table.bases_[key.toStdString()] = *base;
  return table;
}

std::optional<uint32_t> TBaseTable::Of(const std::string& regionName) const {
  const auto it = bases_.find(ImageBaseKey(regionName));
  return it == bases_.end() ? std::nullopt : std::optional(it->second);
}

void TBaseTable::Keep(const std::string& regionName, uint32_t base) const {
  // One port's job at a time: each writes the whole settings file.
  static std::mutex writing;
  const std::lock_guard lock(writing);
  QSettings settings = ProgramSettings();
  settings.setValue(QString::fromStdString(ImageBaseSetting(regionName)), QString::fromStdString(ImageBaseText(base)));
  settings.sync();
}

// Example: given 0x1000 wins over a kept 0x8000; with neither, the base is 0.
uint32_t SaveBase(std::optional<uint32_t> given, std::optional<uint32_t> remembered) {
  return given ? *given : remembered.value_or(0);
}

const char* FormatName(TImageFormat format) {
  switch (format) {
    case TImageFormat::IntelHex: return "hex";
    case TImageFormat::SRecord: return "srec";
    // Binary and any other format fall here and are named bin.
    default: return "bin";
  }
}

const char* FormatExtension(TImageFormat format) {
  switch (format) {
    case TImageFormat::IntelHex: return ".hex";
    case TImageFormat::SRecord: return ".srec";
    default: return ".bin";
  }
}

}  // namespace ulvane::cli

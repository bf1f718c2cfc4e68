#include "ImageFiles.h"

#include <QSettings>
#include <QStringList>

namespace ulvane::cli {

TBaseTable TBaseTable::FromSettings() {
  TBaseTable table;
  QSettings settings(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE"));
  settings.beginGroup(QLatin1String(kImageBaseGroup));
  for (const QString& key : settings.childKeys()) {
    bool ok = false;
    const uint32_t base = settings.value(key).toString().toUInt(&ok, 16);
    if (ok) table.bases_[key.toStdString()] = base;
  }
  return table;
}

std::optional<uint32_t> TBaseTable::Of(const std::string& regionName) const {
  const auto it = bases_.find(ImageBaseKey(regionName));
  return it == bases_.end() ? std::nullopt : std::optional(it->second);
}

uint32_t SaveBase(std::optional<uint32_t> given, std::optional<uint32_t> remembered) {
  return given ? *given : remembered.value_or(0);
}

const char* FormatName(TImageFormat format) {
  switch (format) {
    case TImageFormat::IntelHex: return "hex";
    case TImageFormat::SRecord: return "srec";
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

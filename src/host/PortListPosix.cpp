#include "PortList.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>
#include <QSettings>
#include <algorithm>

#include "PortAnnounce.h"
#include "PortTable.h"
#include "Settings.h"

namespace ulvane {

namespace {

QString PortText(const QString& description, const QString& path) {
  const QString node = QFileInfo(path).fileName();
  return description.isEmpty() ? node : QStringLiteral("%1 (%2)").arg(description, node);
}

// Following links, as opening the port does.
bool IsCharacterDevice(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

std::vector<TPresentPort> PresentPorts() {
  std::vector<TPresentPort> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    ports.push_back({info.description(), info.systemLocation()});
  for (const TAnnouncedPort& p : ListAnnouncedPorts())
    ports.push_back({QString::fromStdString(p.description), QString::fromStdString(p.path)});
  return ports;
}

std::vector<TListedPort> ListPorts(QSettings& settings, const std::vector<TPresentPort>& present) {
  TPortTable table(settings);
  std::vector<TListedPort> ports;
  const auto listed = [&](auto match) { return std::any_of(ports.begin(), ports.end(), match); };
  QHash<QString, QString> descriptions;  // by the device a path leads to
  for (const TPresentPort& p : present) {
    if (listed([&](const TListedPort& l) { return l.path == p.path; })) continue;
    ports.push_back({table.NumberOf(p.path), PortText(p.description, p.path), p.path});
    if (!p.description.isEmpty()) descriptions.insert(QFileInfo(p.path).canonicalFilePath(), p.description);
  }
  // A saved number whose path leads to a device now is listed too, although
  // no discovery reports that path (a by-id link made the saved port from a
  // shell, a simulator's link): otherwise the first port found would take
  // the saved port's place without a word. It shows under the description
  // of the device it leads to.
  for (const auto& entry : table.Entries()) {
    // Not a structured binding: clang 14 cannot capture one in the lambda.
    const auto& [n, path] = entry;
    if (listed([&](const TListedPort& l) { return l.number == entry.first; }) || !IsCharacterDevice(path)) continue;
    ports.push_back({n, PortText(descriptions.value(QFileInfo(path).canonicalFilePath()), path), path});
  }
  return ports;
}

int KnownPortNumber(QSettings& settings, const QString& path) {
  // Lowest number first.
  for (const auto& [n, p] : TPortTable(settings).Entries())
    if (p == path) return n;
  return 0;
}

std::string PortDevicePath(int n) {
  QSettings settings = ProgramSettings();
  return TPortTable(settings).PathOf(n).toStdString();
}

}  // namespace ulvane

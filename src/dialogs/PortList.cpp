/*
 * Builds the list the port dialog would show, without the dialog. Ports come from Qt's serial
 * discovery first, then from simulator announcements, then from saved numbers whose device path
 * exists. Each path is listed once, and the first source to report it supplies its text and
 * number. KnownPortNumber only reads the numbered keys of the settings' "Ports" group.
 */
#include "PortList.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSettings>
#include <algorithm>

#include "PortAnnounce.h"
#include "PortTable.h"

namespace ulvane {

namespace {

// The node is the path's last component: "/dev/ttyUSB0" with description "USB serial" gives "USB
// serial (ttyUSB0)", and with no description just "ttyUSB0".
QString PortText(const QString& description, const QString& path) {
  const QString node = QFileInfo(path).fileName();
  return description.isEmpty() ? node : QStringLiteral("%1 (%2)").arg(description, node);
}

}  // namespace

std::vector<TListedPort> ListPorts(QSettings& settings) {
  TPortTable table(settings);
  std::vector<TListedPort> ports;
  const auto add = [&](const QString& description, const QString& path) {
    // A path that both discovery and an announcement report keeps the entry from the first one to
    // report it.
    if (std::any_of(ports.begin(), ports.end(), [&](const TListedPort& p) { return p.path == path; })) return;
    ports.push_back({table.NumberOf(path), PortText(description, path), path});
  };
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) add(info.description(), info.systemLocation());
  for (const TAnnouncedPort& p : ListAnnouncedPorts())
    add(QString::fromStdString(p.description), QString::fromStdString(p.path));

  // A saved link (a by-id name, a simulator's link) stands for a device
  // that may be listed above under its own node.
  settings.beginGroup(QStringLiteral("Ports"));
  // Keys are port numbers; a key that is not a positive integer is ignored.
  const QStringList keys = settings.childKeys();
  std::vector<std::pair<int, QString>> saved;
  for (const QString& key : keys) {
    bool ok = false;
    const int n = key.toInt(&ok);
    if (ok && n > 0) saved.emplace_back(n, settings.value(key).toString());
  }
  settings.endGroup();
  // Pairs compare by number first, so saved entries are appended in ascending number order.
  std::sort(saved.begin(), saved.end());
  for (const auto& [n, path] : saved) {
    if (path.isEmpty() || !QFileInfo::exists(path)) continue;
    // Paths are compared as exact strings, so a link to a node already listed still gets its own
    // entry.
    if (std::any_of(ports.begin(), ports.end(), [&](const TListedPort& p) { return p.path == path; })) continue;
    ports.push_back({n, PortText({}, path), path});
  }
  return ports;
}

// Keeps the smallest positive number whose saved path equals path exactly: if keys 3 and 1 both
// hold it, the result is 1.
int KnownPortNumber(QSettings& settings, const QString& path) {
  settings.beginGroup(QStringLiteral("Ports"));
  int found = 0;
  for (const QString& key : settings.childKeys()) {
    bool ok = false;
    const int n = key.toInt(&ok);
    if (ok && n > 0 && settings.value(key).toString() == path && (found == 0 || n < found)) found = n;
  }
  settings.endGroup();
  return found;
}

}  // namespace ulvane

/*
 * Keeps the stable map from port numbers to device paths in the "Ports" group of the QSettings the
 * caller passes. Keys that are not positive integers are ignored.
 */
#include "PortTable.h"

#include <QSettings>
#include <algorithm>
#include <set>

namespace ulvane {

namespace {
const QString kGroup = QStringLiteral("Ports");
}

QString TPortTable::PathOf(int n) const {
  if (n <= 0) return {};
  return settings_.value(kGroup + QLatin1Char('/') + QString::number(n)).toString();
}

// One pass collects every number in use and the first key, in childKeys order, whose path matches.
int TPortTable::NumberOf(const QString& path) {
  settings_.beginGroup(kGroup);
  std::set<int> used;
  int found = 0;
  for (const QString& key : settings_.childKeys()) {
    bool ok = false;
    const int n = key.toInt(&ok);
    if (!ok || n <= 0) continue;
    used.insert(n);
    if (!found && settings_.value(key).toString() == path) found = n;
  }
  if (!found) {
    // With 1, 2 and 4 in use, a new path gets 3.
    found = 1;
    while (used.count(found)) ++found;
    settings_.setValue(QString::number(found), path);
  }
  // Without endGroup, the caller's later keys would resolve inside "Ports".
  settings_.endGroup();
  return found;
}

std::vector<std::pair<int, QString>> TPortTable::Entries() const {
  std::vector<std::pair<int, QString>> entries;
  settings_.beginGroup(kGroup);
  for (const QString& key : settings_.childKeys()) {
    bool ok = false;
    const int n = key.toInt(&ok);
    if (ok && n > 0) entries.emplace_back(n, settings_.value(key).toString());
  }
  settings_.endGroup();
  // Pairs sort by their integer first, so 2 comes before 10, which string keys would not give.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace ulvane

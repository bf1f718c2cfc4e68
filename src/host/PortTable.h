// Stable port numbers for device paths, kept in the settings group "Ports"
// (key: the number, value: the device path). A path gets the lowest free
// number the first time it is seen and keeps it.
#pragma once

#include <QString>
#include <utility>
#include <vector>

class QSettings;

namespace ulvane {

class TPortTable {
 public:
  explicit TPortTable(QSettings& settings) : settings_(settings) {}

  // "" when no path is assigned to n.
  QString PathOf(int n) const;
  // The number of path, assigned now if it has none yet.
  int NumberOf(const QString& path);
  // Every number with its path, lowest number first.
  std::vector<std::pair<int, QString>> Entries() const;

 private:
  QSettings& settings_;
};

}  // namespace ulvane

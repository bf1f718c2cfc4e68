// The serial ports as the port dialog lists them, without the dialog: each
// with its port number and the text the dialog shows.
#pragma once

#include <QString>
#include <vector>

class QSettings;

namespace ulvane {

struct TListedPort {
  int number = 0;
  QString text;  // "description (node)", or the node alone
  QString path;
};

// The present serial ports, then the ports simulators announce, then the
// numbers of the settings whose device path exists now. A path met for the
// first time gets its number now, as the dialog gives it.
std::vector<TListedPort> ListPorts(QSettings& settings);

// The number the settings hold for path; 0 when it has none. Nothing is
// assigned.
int KnownPortNumber(QSettings& settings, const QString& path);

}  // namespace ulvane

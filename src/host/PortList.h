// The serial ports as the port dialog lists them, without the dialog: each
// with its port number and the text the dialog shows. The window's dialog
// and the command line's `ports` both list through here. On Windows a port
// number is the COM number itself; on Linux it is a stable number the
// settings keep for a device path.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QSettings;

namespace ulvane {

struct TPresentPort {
  QString description;
  QString path;
};

// The serial ports present now, in the order the system reports them,
// followed by the ports running simulators announce.
std::vector<TPresentPort> PresentPorts();

struct TListedPort {
  int number = 0;
  QString text;  // "description (node)", or the node alone; Windows: the friendly name
  QString path;
};

// The ports of present, in their order, then the numbers of the settings
// whose device path leads to a character device now. A path met for the
// first time gets its number now.
std::vector<TListedPort> ListPorts(QSettings& settings, const std::vector<TPresentPort>& present);
inline std::vector<TListedPort> ListPorts(QSettings& settings) { return ListPorts(settings, PresentPorts()); }

// The number the settings hold for path; 0 when it has none. Nothing is
// assigned. On Windows the COM number of "\\.\COMn" or "COMn".
int KnownPortNumber(QSettings& settings, const QString& path);

// What the serial port opens for port number n: the device path the
// settings hold (read afresh, as the firmware update opens the port from
// its own thread), or "\\.\COMn" on Windows. Empty when n has none.
std::string PortDevicePath(int n);

}  // namespace ulvane

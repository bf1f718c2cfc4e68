// ulvane-port PATH: gives the device at PATH its port number, as the port
// dialog would, and makes it the port the application opens next.
#include <QCoreApplication>
#include <QSettings>
#include <cstdio>
#include <cstring>

#include "PortTable.h"

namespace {

const char kHelp[] =
    "Usage: ulvane-port DEVICE-PATH\n"
    "Gives the serial device at DEVICE-PATH its port number, as the port dialog of\n"
    "Ulvane Programmer does, and makes it the port the application opens next.\n"
    "Prints that port as COMn.\n"
    "\n"
    "  --help                 show this text\n"
    "\n"
    "Exit status: 0 when the port was saved, 1 when the settings cannot be written,\n"
    "2 for a wrong command line.\n";

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // No device path starts with a dash: an option is not saved as a port.
  if (argc != 2 || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: %s DEVICE-PATH\nTry '%s --help'.\n", argv[0], argv[0]);
    return 2;
  }
  QSettings settings(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE"));
  const int n = ulvane::TPortTable(settings).NumberOf(QString::fromLocal8Bit(argv[1]));
  settings.setValue(QStringLiteral("SerialPort"), n);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(settings.fileName()));
    return 1;
  }
  std::printf("COM%d\n", n);
  return 0;
}

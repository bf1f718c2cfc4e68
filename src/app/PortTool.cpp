// ulvane-port PATH: gives the device at PATH its port number, as the port
// dialog would, and makes it the port the application opens next.
#include <QCoreApplication>
#include <QSettings>
#include <cstdio>

#include "PortTable.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DEVICE-PATH\n", argv[0]);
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

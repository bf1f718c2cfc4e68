// Every GUI test process gets its own settings and runtime folder and the
// offscreen platform.
#include "Application.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>

int main(int argc, char** argv) {
  // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder; if
  // that fails, the process exits with 2 before any test runs.
  char base[] = "/tmp/ulvane-gui-XXXXXX";
  if (!::mkdtemp(base)) return 2;
  const QString home = QString::fromLatin1(base);
  QDir().mkpath(home + QStringLiteral("/config"));
  QDir().mkpath(home + QStringLiteral("/run"));
  ::chmod((home + QStringLiteral("/run")).toLocal8Bit().constData(), 0700);
  // Set before the application object exists, so settings and runtime files land in this process's
  // own folder.
  qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/config")).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (home + QStringLiteral("/run")).toLocal8Bit());
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

  ulvane::TApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  QDir(home).removeRecursively();
  return rc;
}

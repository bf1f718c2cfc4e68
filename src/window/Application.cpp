/*
 * Sets up the application object and sends every event through a handler that turns an escaping
 * exception into the error box and reports the event as unhandled. It also ends the run on
 * request.
 */
#include "Application.h"

#include <exception>

#include "MessageBoxes.h"

namespace ulvane {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kAppTitle));
  WatchQuitSignals();
}

void TApplication::RequestQuit() {
  emit QuitRequested();
  closeAllWindows();
  quit();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ShowApplicationError(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowApplicationError(QStringLiteral("Unknown error"));
  }
  return false;
}

}  // namespace ulvane

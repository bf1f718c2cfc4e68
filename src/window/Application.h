// The application object: an error that a command raises and does not
// handle ends that command in the general error box, and the run goes on.
// A request to end the run from outside (on POSIX SIGTERM, as at logout or
// shutdown, or SIGHUP; on Windows the end of the session) closes the
// windows and quits as the menu's Exit does.
#pragma once

#include <QApplication>

namespace ulvane {

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Ends the run: tells whatever runs a pass of its own to stop it, closes
  // every window, modal ones first, and leaves the event loop.
  void RequestQuit();

 signals:
  // Emitted before the windows are closed.
  void QuitRequested();

 private:
  // Platform half (ApplicationPosix.cpp, ApplicationWindows.cpp).
  void WatchQuitSignals();
};

}  // namespace ulvane

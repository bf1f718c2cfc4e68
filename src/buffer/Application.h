// The application object: an error that a command raises and does not
// handle ends that command in the general error box, and the run goes on.
#pragma once

#include <QApplication>

namespace ulvane {

class TApplication : public QApplication {
  Q_OBJECT
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace ulvane

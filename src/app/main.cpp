#include <QTimer>

#include "Application.h"
#include "MainForm.h"

int main(int argc, char** argv) {
  ulvane::TApplication app(argc, argv);
  ulvane::TMainForm form;
  // Started from the event loop: a quit asked for while the interface is
  // being identified (a signal, a logout) must find the loop running.
  QTimer::singleShot(0, &form, &ulvane::TMainForm::Start);
  return app.exec();
}

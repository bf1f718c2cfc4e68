#include <QApplication>

#include "MainForm.h"
#include "MessageBoxes.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(ulvane::kAppTitle));
  ulvane::TMainForm form;
  form.show();
  return app.exec();
}

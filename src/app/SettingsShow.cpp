// The main window with its Settings dialog open. The menus keep the command
// hidden, so this is the only way to see the dialog; scripts/screenshots
// takes its picture from here. Ends when the dialog is closed.
#include <QAction>
#include <QTimer>

#include "Application.h"
#include "MainForm.h"

int main(int argc, char** argv) {
  ulvane::TApplication app(argc, argv);
  ulvane::TMainForm form;
  form.show();
  QTimer::singleShot(0, &form, [&] {
    form.cmSettings->trigger();
    app.quit();
  });
  return app.exec();
}

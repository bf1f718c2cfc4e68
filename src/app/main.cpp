#include "Application.h"
#include "MainForm.h"

int main(int argc, char** argv) {
  ulvane::TApplication app(argc, argv);
  ulvane::TMainForm form;
  form.Start();
  return app.exec();
}

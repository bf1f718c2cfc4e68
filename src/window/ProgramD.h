// "Program": which steps of a programming sequence to run.
#pragma once

#include <QDialog>

class QCheckBox;

namespace ulvane {

class TProgramDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TProgramDialog(QWidget* parent);

  QCheckBox *cbErase, *cbBlankCheck, *cbWrite, *cbVerify, *cbRead;
};

}  // namespace ulvane

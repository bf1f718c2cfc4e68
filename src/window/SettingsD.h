// Power and JTAG options. Nothing reads them yet; the menu item stays hidden.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace ulvane {

class TSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TSettingsDialog(QWidget* parent = nullptr);

  QCheckBox* cbTurnOffPower;
  QLabel* Label1;
  QSpinBox* seJtagDelay;
  QPushButton *Button1, *Button2;

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace ulvane

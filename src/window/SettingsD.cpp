/*
 * Builds the settings dialog with fixed pixel positions. It holds a power checkbox, a JTAG delay
 * spin box limited to 1 through 1000 and starting at 4, and OK and Cancel buttons. Nothing in this
 * code reads or stores the values. showEvent recentres the window over its parent each time it
 * appears.
 */
#include "SettingsD.h"
#include "DialogFrame.h"

#include <algorithm>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

namespace ulvane {

TSettingsDialog::TSettingsDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("SettingsDialog"));
  setWindowTitle(QStringLiteral("Settings"));
  setWindowFlags(kDialogFlags);
  setFixedSize(275, 170);

  cbTurnOffPower = new QCheckBox(QStringLiteral("Turn off power after each operation"), this);
  cbTurnOffPower->setObjectName(QStringLiteral("cbTurnOffPower"));
  // Never narrower than the laid-out size, never so narrow that the text is cut.
  cbTurnOffPower->setGeometry(16, 16, std::max(209, cbTurnOffPower->sizeHint().width()), 17);
  Label1 = new QLabel(QStringLiteral("JTAG delay:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(16, 44);
  Label1->adjustSize();
  seJtagDelay = new QSpinBox(this);
  seJtagDelay->setObjectName(QStringLiteral("seJtagDelay"));
  // The spin box sits 6 pixels right of the label but never left of x 80. A label ending at x 70
  // gives 80; one ending at 100 gives 106.
  seJtagDelay->setGeometry(std::max(80, Label1->geometry().right() + 6), 40, 49, 21);
  seJtagDelay->setRange(1, 1000);
  seJtagDelay->setValue(4);

  Button1 = new QPushButton(QStringLiteral("OK"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(64, 136, 73, 25);
  Button1->setDefault(true);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  Button2 = new QPushButton(QStringLiteral("Cancel"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(144, 136, 73, 25);
  connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
}

void TSettingsDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // The centre of a 275 x 170 rect is (137, 84), so a parent centred at (500, 400) puts the dialog
  // at (363, 316).
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
}

}  // namespace ulvane

/*
 * Builds the connect dialog: a one-entry target list, a checkbox for a custom password and a row
 * of eight hex fields preset to the bytes of the built-in password. The fields are enabled only
 * while the box is checked. Typing is turned to upper case in place, and the cursor keeps its
 * position. On OK the password is the built-in one unless the box is checked; if it is, each field
 * is turned into its byte by PasswordByte.
 */
#include "ConnectD.h"
#include "DialogFrame.h"
#include "ShadowRecord.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace ulvane {

uint8_t PasswordByte(const QString& text) {
  // Surrounding spaces are forgiven; a text past 32 bits is no number.
  uint32_t v = 0;
  // Only the low 8 bits are kept, so "1FF" gives 0xFF; a text that ParseHex32 refuses gives 0.
  return ParseHex32(text.trimmed().toStdString(), v) ? uint8_t(v) : 0;
}

TConnectDialog::TConnectDialog(QWidget* parent)
    : QDialog(parent, kDialogFlags) {
  setObjectName(QStringLiteral("TConnectDialog"));
  // A window does not take its owner's font by itself.
  if (parent) setFont(parent->font());
  setWindowTitle(QStringLiteral("Connect to target"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Select target:"), this));
  cbTarget = new QComboBox(this);
  cbTarget->setObjectName(QStringLiteral("cbTarget"));
  cbTarget->addItem(QStringLiteral("MPC5566 @ 16 MHz with SPI EEPROM"));
  cbTarget->setCurrentIndex(0);
  layout->addWidget(cbTarget);

  cbCustomPassword = new QCheckBox(QStringLiteral("Custom password:"), this);
  cbCustomPassword->setObjectName(QStringLiteral("cbCustomPassword"));
  layout->addWidget(cbCustomPassword);

  auto* row = new QHBoxLayout;
  QLineEdit** fieldOf[8] = {&eP0, &eP1, &eP2, &eP3, &eP4, &eP5, &eP6, &eP7};
  for (int i = 0; i < 8; ++i) {
    auto* e = new QLineEdit(this);
    e->setObjectName(QStringLiteral("eP%1").arg(i));
    e->setFixedWidth(32);
    // Room for a full 32-bit hex number, though only its low byte counts.
    e->setMaxLength(8);
    e->setAlignment(Qt::AlignCenter);
    e->setText(QStringLiteral("%1").arg(kBuiltInPassword[size_t(i)], 2, 16, QLatin1Char('0')).toUpper());
    // Letters are typed in upper case.
    connect(e, &QLineEdit::textEdited, e, [e](const QString& text) {
      const QString upper = text.toUpper();
      // setText does not emit textEdited, so the correction below does not call this again.
      if (upper == text) return;
      const int cursor = e->cursorPosition();
      e->setText(upper);
      e->setCursorPosition(cursor);
    });
    row->addWidget(e);
    *fieldOf[i] = e;
  }
  layout->addLayout(row);

  AddOkCancel(this, layout);
  connect(cbCustomPassword, &QCheckBox::toggled, this, &TConnectDialog::cbCustomPasswordClick);

  layout->setSizeConstraint(QLayout::SetFixedSize);
  FormCreate();
}

void TConnectDialog::FormCreate() {
  // Filled only after all eight fields exist, because cbCustomPasswordClick walks this list.
  fields_ = {eP0, eP1, eP2, eP3, eP4, eP5, eP6, eP7};
  cbCustomPasswordClick();
}

void TConnectDialog::cbCustomPasswordClick() {
  for (QLineEdit* e : fields_) e->setEnabled(cbCustomPassword->isChecked());
}

void TConnectDialog::btnOkClick() {
  if (!cbCustomPassword->isChecked()) {
    password_ = kBuiltInPassword;
    return;
  }
  for (int i = 0; i < 8; ++i) password_[size_t(i)] = PasswordByte(fields_[i]->text());
}

void TConnectDialog::accept() {
  btnOkClick();
  QDialog::accept();
}

}  // namespace ulvane

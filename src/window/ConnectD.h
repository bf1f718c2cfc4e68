// "Connect to target": the target and its 8-byte boot password.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include "Protocol.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace ulvane {

// A password field's text as a byte: hexadecimal, low 8 bits; anything
// that is not a hexadecimal number gives 0.
uint8_t PasswordByte(const QString& text);

class TConnectDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TConnectDialog(QWidget* parent);

  // Valid after the dialog closed with OK.
  const TPassword& Password() const { return password_; }

  QComboBox* cbTarget;
  QCheckBox* cbCustomPassword;
  QLineEdit *eP0, *eP1, *eP2, *eP3, *eP4, *eP5, *eP6, *eP7;

 public slots:
  void accept() override;

 private:
  void FormCreate();
  void cbCustomPasswordClick();
  void btnOkClick();

  QList<QLineEdit*> fields_;
  TPassword password_ = kBuiltInPassword;
};

}  // namespace ulvane

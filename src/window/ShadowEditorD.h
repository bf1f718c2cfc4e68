// Edits the shadow record (boot password and control words) and shows what
// the control words mean for the target's boot modes.
#pragma once

#include <QDialog>

#include "ShadowRecord.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace ulvane {

class TShadowEditorDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TShadowEditorDialog(QWidget* parent = nullptr);

  void LoadRecord(const TShadowRecord& record);
  TShadowRecord StoreRecord() const;

  QLineEdit* eP[8];
  QLineEdit* eCensorshipControl;
  QLineEdit* eSerialBootControl;
  QLabel *mFlashI, *mNexusI, *mPasswordI, *mFlashS, *mNexusS, *mPasswordS;
  QPushButton *btnOk, *btnCancel;

 private slots:
  void eP0Change();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  TShadowRecord::TFields Fields() const;
};

}  // namespace ulvane

// Name, version and web address of the application.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace ulvane {

extern const char* const kWebAddress;

class TAboutDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutDialog(QWidget* parent = nullptr);

  QLabel *Label1, *Label3, *mWww;
  QPushButton* Button1;

  // Escape closes it as OK: there is nothing to cancel.
  void reject() override { accept(); }

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void mWwwClick();
};

}  // namespace ulvane

// Lets the user pick the interface port among the serial ports present.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace ulvane {

class TSelectPortDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectPortDialog(QWidget* parent = nullptr);

  // Selects the entry of port n; false when the list has none.
  bool SelectPort(int n);
  // Port number of the selected entry, 0 when the list is empty.
  int SelectedPort() const;

  QLabel* Label1;
  QComboBox* cb;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  void FormCreate();
};

}  // namespace ulvane

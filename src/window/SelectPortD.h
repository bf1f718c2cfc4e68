// The window's port dialog: lets the user pick the interface port among the
// ports PortList finds (the serial ports present and the saved port numbers
// whose device paths lead to a device now).
#pragma once

#include <QDialog>
#include <vector>

#include "PortList.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace ulvane {

class TSelectPortDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TSelectPortDialog(QWidget* parent = nullptr) : TSelectPortDialog(PresentPorts(), parent) {}
  TSelectPortDialog(const std::vector<TPresentPort>& ports, QWidget* parent);

  // Selects the entry of port n; false when the list has none.
  bool SelectPort(int n);
  // Port number of the selected entry, 0 when the list is empty.
  int SelectedPort() const;

  QLabel* Label1;
  QComboBox* cb;
  QPushButton* btnOk;
  QPushButton* btnCancel;

 private:
  void FormCreate(const std::vector<TPresentPort>& ports);
};

}  // namespace ulvane

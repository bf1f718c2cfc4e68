/*
 * Builds the port dialog with fixed pixel geometry and fills its combo box once, in the
 * constructor, from ListPorts. Each entry keeps its port number as item data, which SelectPort
 * looks up and SelectedPort returns. Open accepts and Cancel rejects.
 */
#include "SelectPortD.h"
#include "DialogFrame.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>

namespace ulvane {

TSelectPortDialog::TSelectPortDialog(const std::vector<TPresentPort>& ports, QWidget* parent)
    : QDialog(parent, kDialogFlags) {
  setObjectName(QStringLiteral("TSelectPortDialog"));
  setWindowTitle(QStringLiteral("Select port"));
  Label1 = new QLabel(QStringLiteral("Serial ports:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->move(8, 8);
  cb = new QComboBox(this);
  cb->setObjectName(QStringLiteral("cb"));
  cb->setGeometry(8, 26, 265, 21);
  btnOk = new QPushButton(QStringLiteral("Open"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setGeometry(117, 58, 75, 25);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(198, 58, 75, 25);
  // Escape rejects a QDialog by itself.
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  setFixedSize(281, 91);
  FormCreate(ports);
}

void TSelectPortDialog::FormCreate(const std::vector<TPresentPort>& ports) {
  // These organisation and application names pick the settings store that ListPorts is given.
  QSettings settings(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE"));
  for (const TListedPort& p : ListPorts(settings, ports)) cb->addItem(p.text, p.number);
  // With entries, the first is preselected. With none, Open stays disabled, so the dialog cannot
  // be accepted without a choice.
  if (cb->count() > 0) cb->setCurrentIndex(0);
  btnOk->setEnabled(cb->count() > 0);
}

bool TSelectPortDialog::SelectPort(int n) {
  // findData returns -1 when no entry carries n. The selection is then left as it was.
  const int i = cb->findData(n);
  if (i < 0) return false;
  cb->setCurrentIndex(i);
  return true;
}

// currentIndex is -1 only when the list is empty, hence the 0.
int TSelectPortDialog::SelectedPort() const { return cb->currentIndex() >= 0 ? cb->currentData().toInt() : 0; }

}  // namespace ulvane

#include "SelectPortD.h"
#include "DialogFrame.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSettings>

#include "PortAnnounce.h"
#include "PortTable.h"

namespace ulvane {

std::vector<TPresentPort> PresentPorts() {
  std::vector<TPresentPort> ports;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
    ports.push_back({info.description(), info.systemLocation()});
  for (const TAnnouncedPort& p : ListAnnouncedPorts())
    ports.push_back({QString::fromStdString(p.description), QString::fromStdString(p.path)});
  return ports;
}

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
  QSettings settings(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE"));
  TPortTable table(settings);
  for (const TPresentPort& p : ports) {
    const QString node = QFileInfo(p.path).fileName();
    const QString text = p.description.isEmpty() ? node : QStringLiteral("%1 (%2)").arg(p.description, node);
    cb->addItem(text, table.NumberOf(p.path));
  }
  if (cb->count() > 0) cb->setCurrentIndex(0);
  btnOk->setEnabled(cb->count() > 0);
}

bool TSelectPortDialog::SelectPort(int n) {
  const int i = cb->findData(n);
  if (i < 0) return false;
  cb->setCurrentIndex(i);
  return true;
}

int TSelectPortDialog::SelectedPort() const { return cb->currentIndex() >= 0 ? cb->currentData().toInt() : 0; }

}  // namespace ulvane

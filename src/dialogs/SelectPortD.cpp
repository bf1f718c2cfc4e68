#include "SelectPortD.h"
#include "DialogFrame.h"

#include <sys/stat.h>

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSettings>

#include "PortAnnounce.h"
#include "PortTable.h"

namespace ulvane {

namespace {

// Following links, as opening the port does.
bool IsCharacterDevice(const QString& path) {
  struct stat st {};
  return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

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
  const auto text = [](const QString& description, const QString& path) {
    const QString node = QFileInfo(path).fileName();
    return description.isEmpty() ? node : QStringLiteral("%1 (%2)").arg(description, node);
  };
  QHash<QString, QString> descriptions;  // by the device a path leads to
  for (const TPresentPort& p : ports) {
    cb->addItem(text(p.description, p.path), table.NumberOf(p.path));
    if (!p.description.isEmpty()) descriptions.insert(QFileInfo(p.path).canonicalFilePath(), p.description);
  }
  // A saved number whose path leads to a device now is listed too, although
  // no discovery reports that path (a by-id link made the saved port from a
  // shell, a simulator's link): otherwise the first port found would take
  // the saved port's place without a word. It shows under the description
  // of the device it leads to.
  for (const auto& [n, path] : table.Entries()) {
    if (cb->findData(n) >= 0 || !IsCharacterDevice(path)) continue;
    cb->addItem(text(descriptions.value(QFileInfo(path).canonicalFilePath()), path), n);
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

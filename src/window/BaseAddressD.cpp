/*
 * Lays out the base-address dialog: a line naming the region and its size in hex, an edit box
 * prefilled with the suggestion as eight hex digits, a problem line and the OK/Cancel row. Check
 * runs once at the start and again on every edit. It shows why the text cannot be used, enables OK
 * only when it can, and keeps the value; accept runs it again before closing.
 */
#include "BaseAddressD.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "DialogFrame.h"

namespace ulvane {

TBaseAddressD::TBaseAddressD(QWidget* parent, const QString& regionName, uint32_t regionSize, uint32_t suggestion)
    : QDialog(parent, kDialogFlags), regionSize_(regionSize) {
  setObjectName(QStringLiteral("TBaseAddressD"));
  if (parent) setFont(parent->font());
  setWindowTitle(QStringLiteral("Base address"));

  auto* layout = new QVBoxLayout(this);
  const QString size = QString::number(regionSize, 16).toUpper();
  mRegion = new QLabel(regionName.isEmpty() ? QStringLiteral("Buffer of 0x%1 bytes").arg(size)
                                            : QStringLiteral("Region \"%1\", 0x%2 bytes").arg(regionName, size),
                       this);
  mRegion->setObjectName(QStringLiteral("mRegion"));
  layout->addWidget(mRegion);
  layout->addWidget(new QLabel(QStringLiteral("Address of its first byte in the file (hex):"), this));

  eBase = new QLineEdit(this);
  eBase->setObjectName(QStringLiteral("eBase"));
  eBase->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,8}")), eBase));
  eBase->setText(QStringLiteral("%1").arg(suggestion, 8, 16, QLatin1Char('0')).toUpper());
  eBase->selectAll();
  layout->addWidget(eBase);

  mProblem = new QLabel(this);
  mProblem->setObjectName(QStringLiteral("mProblem"));
  layout->addWidget(mProblem);

  AddOkCancel(this, layout);
  // Found by the object name that AddOkCancel gives its OK button.
  ok_ = findChild<QPushButton*>(QStringLiteral("btnOk"));
  connect(eBase, &QLineEdit::textChanged, this, [this] { Check(); });
  layout->setSizeConstraint(QLayout::SetFixedSize);
  Check();
}

bool TBaseAddressD::Check() {
  QString problem;
  bool ok = false;
  // The validator lets an empty text through, and it fails here as no number.
  const uint32_t base = eBase->text().toUInt(&ok, 16);
  if (!ok) problem = QStringLiteral("Type the address in hex.");
  else if (uint64_t(base) + regionSize_ > (uint64_t(1) << 32)) problem = QStringLiteral("The region would end past FFFFFFFF.");
  mProblem->setText(problem);
  mProblem->setVisible(!problem.isEmpty());
  ok_->setEnabled(problem.isEmpty());
  if (problem.isEmpty()) base_ = base;
  return problem.isEmpty();
}

void TBaseAddressD::accept() {
  if (Check()) QDialog::accept();
}

}  // namespace ulvane

/*
 * Builds a fixed-size statistics window whose two-column list is filled through AddRow or AddRows.
 * Each row shows a label and an unsigned value in decimal. The list is read-only: rows select
 * whole, cells cannot be edited, and header sections ignore clicks and cannot be moved.
 */
#include "StatD.h"
#include "DialogFrame.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>

namespace ulvane {

TStatDialog::TStatDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("StatDialog"));
  setWindowTitle(QStringLiteral("Statistics"));
  setWindowFlags(kDialogFlags);
  setFixedSize(313, 361);

  lvCounter = new QTreeWidget(this);
  lvCounter->setObjectName(QStringLiteral("lvCounter"));
  lvCounter->setGeometry(8, 8, 297, 313);
  lvCounter->setColumnCount(2);
  lvCounter->setHeaderLabels({QStringLiteral("Counter:"), QStringLiteral("Value:")});
  // Without root decoration the flat rows get no indentation reserved for expand markers.
  lvCounter->setRootIsDecorated(false);
  lvCounter->setSelectionBehavior(QAbstractItemView::SelectRows);
  lvCounter->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvCounter->header()->setSectionsClickable(false);
  lvCounter->header()->setSectionsMovable(false);
  // Both columns share the list's width equally, whatever the lengths of the labels.
  lvCounter->header()->setSectionResizeMode(QHeaderView::Stretch);

  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setGeometry(119, 328, 75, 25);
  btnOk->setDefault(true);
  // Escape closes as well, through the dialog's own reject.
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
}

void TStatDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centres the window on its parent each time it is shown.
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
}

void TStatDialog::AddRow(const QString& label, uint32_t value) {
  // The item adds itself to lvCounter as it is constructed, so the tree owns it and rows appear in
  // call order.
  new QTreeWidgetItem(lvCounter, {label, QString::number(value)});
}

void TStatDialog::AddRows(const std::vector<TStatRow>& rows) {
  for (const TStatRow& r : rows) AddRow(QString::fromStdString(r.label), r.value);
}

}  // namespace ulvane

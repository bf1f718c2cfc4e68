// The link counters of both ends of the serial link.
#pragma once

#include <QDialog>
#include <vector>

#include "StatRows.h"

class QPushButton;
class QTreeWidget;

namespace ulvane {

class TStatDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TStatDialog(QWidget* parent = nullptr);
  void AddRow(const QString& label, uint32_t value);
  void AddRows(const std::vector<TStatRow>& rows);

  QTreeWidget* lvCounter;
  QPushButton* btnOk;

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace ulvane

// "Base address": the address of the buffer's first byte in an Intel HEX
// or S-record file, asked once per load (and per save when none is known).
#pragma once

#include <QDialog>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ulvane {

class TBaseAddressD : public QDialog {
  Q_OBJECT
 public:
  // Names the region (its name may be empty before one is chosen) and
  // offers suggestion, which the user may change.
  TBaseAddressD(QWidget* parent, const QString& regionName, uint32_t regionSize, uint32_t suggestion);

  // Valid after the dialog closed with OK.
  uint32_t Base() const { return base_; }

  QLabel* mRegion;
  QLineEdit* eBase;
  QLabel* mProblem;

 public slots:
  void accept() override;

 private:
  // Whether the text is a base the region fits above; says why not.
  bool Check();

  uint32_t regionSize_;
  uint32_t base_ = 0;
  QPushButton* ok_ = nullptr;
};

}  // namespace ulvane

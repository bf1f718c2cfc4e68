// The modal progress dialog of an operation: a 10 ms timer runs one step
// per tick until the step says it is done or the user cancels.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ulvane {

class TActionDialog : public QDialog {
  Q_OBJECT
 public:
  // Result codes of exec().
  static constexpr int kFinished = 1;
  static constexpr int kCanceled = 2;

  // Returns whether to go on; percent for the bar, speed in kB/s when the
  // step moved data.
  using TStep = std::function<bool(int& percent, std::optional<double>& speed)>;

  TActionDialog(TStep step, QWidget* parent);

  void SetAddress(uint32_t offset);

  QProgressBar* pb;
  QLabel *mAddress, *mSpeed;
  QPushButton* btnCancel;
  QTimer* Timer;

 signals:
  // After every tick's step; lets a watcher act between two steps.
  void Stepped(int steps);

 public slots:
  void reject() override;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  void TimerTimer();
  void btnCancelClick();

  TStep step_;
  bool stopped_ = false;
  int steps_ = 0;
};

}  // namespace ulvane

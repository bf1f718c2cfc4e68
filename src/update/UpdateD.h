// The window in which the user starts an interface firmware update and
// follows it line by line.
#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

#include "ProgramThread.h"

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ulvane {

class TUpdateDialog : public QDialog {
  Q_OBJECT
 public:
  TUpdateDialog(TDevicePort& port, QWidget* parent = nullptr);
  ~TUpdateDialog() override;

  void AddLine(const QString& text);
  bool Running() const { return ProgramThread && !finished; }

  QProgressBar* pb;
  QPlainTextEdit* Memo;
  QPushButton* btnStart;

  std::unique_ptr<TProgramThread> ProgramThread;
  int32_t FileSize = 0;
  const uint8_t* FileData = nullptr;
  // Handed to the thread; tests shorten them, the application keeps them.
  TProgramThread::TPauses Pauses;

 public slots:
  // Refused while the thread runs: it reports into this dialog, which must
  // outlive it. Escape, the close box and Alt+F4 all end up here.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;

 private slots:
  void btnStartClick();
  void ThreadDone();

 private:
  void FormShow();
  TDevicePort& port_;
  bool shown_ = false;
  bool closeRole_ = false;
  bool finished = false;
};

}  // namespace ulvane

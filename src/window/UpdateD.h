// The window in which the user starts an interface firmware update and
// follows it line by line.
#pragma once

#include <QDialog>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "ProgramThread.h"

class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ulvane {

// Carries the programming thread's lines and positions to the dialog's
// controls on the user-interface thread, one at a time and in order, each
// call returning once its change has been made. Released, it makes no
// change any more and lets no caller wait: the dialog is going, and a
// thread waiting for it must not hold up the window that waits for the
// thread.
class THandOver {
 public:
  THandOver() : state_(std::make_shared<TState>()) {}
  // From the programming thread.
  void Apply(QObject* context, std::function<void()> change);
  // On the user-interface thread.
  void Release();

 private:
  struct TState {
    std::mutex mutex;
    std::condition_variable applied;
    uint64_t posted = 0;
    uint64_t done = 0;
    bool released = false;
  };
  std::shared_ptr<TState> state_;
};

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
  // Stops a running pass at its next step and waits for its end: when the
  // application quits, and before the dialog is gone.
  void EndPass();
  // The application is asked to quit: the pass stops, the dialog closes.
  void QuitRequested();
  TDevicePort& port_;
  THandOver handOver_;
  bool shown_ = false;
  bool closeRole_ = false;
  bool finished = false;
};

}  // namespace ulvane

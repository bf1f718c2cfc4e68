#include "UpdateD.h"
#include "DialogFrame.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include "Application.h"

namespace ulvane {

void THandOver::Apply(QObject* context, std::function<void()> change) {
  const std::shared_ptr<TState> state = state_;
  uint64_t ticket;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->released) return;
    ticket = ++state->posted;
  }
  QMetaObject::invokeMethod(
      context,
      [state, ticket, change = std::move(change)] {
        // Release runs on this thread too: nothing comes between the check
        // and the change.
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          if (state->released) return;
        }
        change();
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          state->done = ticket;
        }
        state->applied.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(state->mutex);
  state->applied.wait(lock, [&] { return state->released || state->done >= ticket; });
}

void THandOver::Release() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->released = true;
  }
  state_->applied.notify_all();
}

TUpdateDialog::TUpdateDialog(TDevicePort& port, QWidget* parent) : QDialog(parent), port_(port) {
  setObjectName(QStringLiteral("UpdateDialog"));
  setWindowTitle(QStringLiteral("Firmware update"));
  setWindowFlags(kDialogFlags);
  setFixedSize(297, 241);

  pb = new QProgressBar(this);
  pb->setObjectName(QStringLiteral("pb"));
  pb->setGeometry(16, 16, 265, 17);
  pb->setRange(0, 0);
  pb->setValue(0);
  pb->setTextVisible(false);

  Memo = new QPlainTextEdit(this);
  Memo->setObjectName(QStringLiteral("Memo"));
  Memo->setGeometry(16, 40, 265, 161);
  Memo->setReadOnly(true);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);

  btnStart = new QPushButton(QStringLiteral("Start"), this);
  btnStart->setObjectName(QStringLiteral("btnStart"));
  btnStart->setGeometry(104, 208, 75, 25);
  connect(btnStart, &QPushButton::clicked, this, &TUpdateDialog::btnStartClick);

  // Quitting must not wait for a pass that may run for minutes, nor be
  // refused by a dialog that will not close while it runs: a signal from
  // outside, or the desktop closing every window at logout.
  if (auto* app = qobject_cast<TApplication*>(QCoreApplication::instance()))
    connect(app, &TApplication::QuitRequested, this, &TUpdateDialog::QuitRequested);
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    connect(app, &QGuiApplication::commitDataRequest, this, &TUpdateDialog::QuitRequested);
}

TUpdateDialog::~TUpdateDialog() {
  // Normally the thread has ended; not when the event loop was left under
  // a running pass.
  EndPass();
}

void TUpdateDialog::EndPass() {
  if (!ProgramThread) return;
  ProgramThread->RequestStop();
  handOver_.Release();
  ProgramThread->WaitFor();
  finished = true;
}

void TUpdateDialog::QuitRequested() {
  if (!Running()) return;
  EndPass();
  QDialog::done(Rejected);
}

void TUpdateDialog::AddLine(const QString& text) { Memo->appendPlainText(text); }

void TUpdateDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TUpdateDialog::FormShow() {
  const int pages = FileSize / int32_t(kFirmwarePageSize);
  pb->setMaximum(pages);
  AddLine(QStringLiteral("Page count %1").arg(pages));
  AddLine(QStringLiteral("Press [Start] for update"));
}

void TUpdateDialog::done(int result) {
  if (!Running()) QDialog::done(result);
}

void TUpdateDialog::btnStartClick() {
  if (closeRole_) {
    accept();
    return;
  }
  btnStart->setEnabled(false);
  ProgramThread = std::make_unique<TProgramThread>(port_, FileData, FileSize);
  ProgramThread->Pauses = Pauses;
  // Each call returns once the control shows the change, so the memo and
  // the bar follow the thread step by step.
  auto log = [this](const std::string& line) {
    const QString text = QString::fromStdString(line);
    handOver_.Apply(this, [this, text] { AddLine(text); });
  };
  auto progress = [this](int pages) { handOver_.Apply(this, [this, pages] { pb->setValue(pages); }); };
  auto done = [this] { QMetaObject::invokeMethod(this, &TUpdateDialog::ThreadDone, Qt::QueuedConnection); };
  // Every page in: the dialog says so before the reset, as it always has.
  auto written = [log] { log("Done"); };
  ProgramThread->Start(log, progress, done, written);
}

void TUpdateDialog::ThreadDone() {
  ProgramThread->WaitFor();
  finished = true;
  closeRole_ = true;
  btnStart->setText(QStringLiteral("Close"));
  btnStart->setEnabled(true);
}

}  // namespace ulvane

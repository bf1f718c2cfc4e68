/*
 * Runs an interface firmware update in a dialog. The first show lists the page count, and Start
 * builds a TProgramThread over the file data. That thread's log lines and page counts reach the
 * memo and the bar through blocking queued calls. When the thread's done callback lands,
 * ThreadDone joins it and turns the button into Close. Until then, done() refuses every way of
 * closing.
 */
#include "UpdateD.h"
#include "DialogFrame.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

namespace ulvane {

TUpdateDialog::TUpdateDialog(TDevicePort& port, QWidget* parent) : QDialog(parent), port_(port) {
  setObjectName(QStringLiteral("UpdateDialog"));
  setWindowTitle(QStringLiteral("Firmware update"));
  setWindowFlags(kDialogFlags);
  setFixedSize(297, 241);

  pb = new QProgressBar(this);
  pb->setObjectName(QStringLiteral("pb"));
  pb->setGeometry(16, 16, 265, 17);
  // A 0..0 range shows a busy bar until FormShow sets the maximum to the page count.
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
}

TUpdateDialog::~TUpdateDialog() {
  // Only reached once the thread has ended: the dialog cannot close before.
  if (ProgramThread) ProgramThread->WaitFor();
}

void TUpdateDialog::AddLine(const QString& text) { Memo->appendPlainText(text); }

void TUpdateDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
  // shown_ keeps FormShow to the first show, while the centring above repeats on every show.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TUpdateDialog::FormShow() {
  // Integer division drops a trailing part shorter than a page, as the thread's own page loop
  // does.
  const int pages = FileSize / int32_t(kFirmwarePageSize);
  pb->setMaximum(pages);
  AddLine(QStringLiteral("Page count %1").arg(pages));
  AddLine(QStringLiteral("Press [Start] for update"));
}

void TUpdateDialog::done(int result) {
  if (!Running()) QDialog::done(result);
}

void TUpdateDialog::btnStartClick() {
  // Once ThreadDone has run, the same button closes the dialog instead of starting again.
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
    QMetaObject::invokeMethod(this, [this, text] { AddLine(text); }, Qt::BlockingQueuedConnection);
  };
  auto progress = [this](int pages) {
    QMetaObject::invokeMethod(this, [this, pages] { pb->setValue(pages); }, Qt::BlockingQueuedConnection);
  };
  // Queued without blocking, so the thread can finish while ThreadDone waits its turn on the UI
  // thread.
  auto done = [this] { QMetaObject::invokeMethod(this, &TUpdateDialog::ThreadDone, Qt::QueuedConnection); };
  ProgramThread->Start(log, progress, done);
}

void TUpdateDialog::ThreadDone() {
  // done is the thread's last action, so this join returns almost at once; finished is set only
  // afterwards, which lets done() close.
  ProgramThread->WaitFor();
  finished = true;
  closeRole_ = true;
  btnStart->setText(QStringLiteral("Close"));
  btnStart->setEnabled(true);
}

}  // namespace ulvane

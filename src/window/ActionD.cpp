/*
 * Builds the progress dialog and runs its loop. Once the dialog is shown, a precise 10 ms timer
 * calls the step function on each tick, sets the bar to the percent it reports, shows any speed it
 * gives and announces the tick count through Stepped. exec() returns kFinished when the step
 * returns false, or kCanceled from the button, Escape or the close box; stopped_ turns every later
 * tick into a no-op.
 */
#include "ActionD.h"
#include "DialogFrame.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace ulvane {

TActionDialog::TActionDialog(TStep step, QWidget* parent)
    : QDialog(parent, kDialogFlags),
      step_(std::move(step)) {
  setObjectName(QStringLiteral("TActionDialog"));
  // A window does not take its owner's font by itself.
  if (parent) setFont(parent->font());
  setFixedSize(335, 87);

  pb = new QProgressBar(this);
  pb->setObjectName(QStringLiteral("pb"));
  pb->setGeometry(15, 12, 305, 17);
  pb->setRange(0, 100);
  pb->setValue(0);
  pb->setTextVisible(false);

  QPalette navy = palette();
  navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
  auto pair = [&](const QString& caption, const char* name, int top) {
    auto* l = new QLabel(caption, this);
    l->setGeometry(15, top, 52, 16);
    auto* v = new QLabel(QStringLiteral("n/a"), this);
    v->setObjectName(QLatin1String(name));
    v->setGeometry(70, top, 140, 16);
    v->setPalette(navy);
    return v;
  };
  mAddress = pair(QStringLiteral("Address:"), "mAddress", 40);
  mSpeed = pair(QStringLiteral("Speed:"), "mSpeed", 60);

  btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(245, 45, 75, 25);
  btnCancel->setAutoDefault(false);

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(10);
  Timer->setTimerType(Qt::PreciseTimer);

  connect(Timer, &QTimer::timeout, this, &TActionDialog::TimerTimer);
  connect(btnCancel, &QPushButton::clicked, this, &TActionDialog::btnCancelClick);
}

void TActionDialog::SetAddress(uint32_t offset) {
  // Shown as eight upper-case hex digits, so offset 0x1A2B reads 00001A2B.
  mAddress->setText(QStringLiteral("%1").arg(offset, 8, 16, QLatin1Char('0')).toUpper());
}

void TActionDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Starting on show means no step runs before the dialog is on screen, and a dialog stopped
  // before it was shown never starts.
  if (!stopped_) Timer->start();
}

void TActionDialog::TimerTimer() {
  // A tick that was already due when the user cancelled starts nothing.
  if (stopped_) return;
  int percent = 0;
  std::optional<double> speed;
  const bool more = step_(percent, speed);
  ++steps_;
  // If the step led to a cancel while it ran, the kCanceled result already given stands and
  // nothing more is shown.
  if (stopped_) return;
  if (!more) {
    stopped_ = true;
    Timer->stop();
    done(kFinished);
    return;
  }
  pb->setValue(percent);
  // A step that moved no data leaves the last figure standing.
  if (speed) mSpeed->setText(QString::asprintf("%.1f kB/s", *speed));
  emit Stepped(steps_);
}

void TActionDialog::btnCancelClick() {
  stopped_ = true;
  Timer->stop();
  done(kCanceled);
}

// Escape and the title bar's close box cancel like the button.
void TActionDialog::reject() { btnCancelClick(); }

}  // namespace ulvane

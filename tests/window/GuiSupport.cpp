/*
 * Shared fixtures for tests that drive the main window. TFakeInterface answers frames on a
 * pseudo-terminal from its own thread. TModalAnswerer polls every 5 ms on the GUI thread for the
 * active modal widget, answers message boxes and runs queued dialog actions, and it skips dialogs
 * that TLeaveProgressAlone marks. TGuiTest gives each test empty settings and a fresh answerer,
 * and it ends announcer processes before dropping the answerer.
 */
#include "GuiSupport.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include "ActionD.h"
#include "LogList.h"
#include "PortAnnounce.h"
#include "Protocol.h"

namespace ulvane::test {

TFakeInterface::TFakeInterface(TConfig config) : config_(std::move(config)) {
  // Started last: thread_ is the last member declared, so config_, peer_ and the counters exist
  // before Serve runs.
  thread_ = std::thread([this] { Serve(); });
}

TFakeInterface::~TFakeInterface() {
  // Serve checks stop_ after each NextFrame call, which is given 30 ms, so join returns once the
  // loop next reaches that check.
  stop_ = true;
  thread_.join();
}

void TFakeInterface::Serve() {
  while (!stop_) {
    auto frame = peer_.NextFrame(std::chrono::milliseconds(30));
    if (!frame || frame->payload.empty()) continue;
    const uint8_t code = frame->payload[0];
    // GetMode is counted before the silent check, so a test can see that the window asked even
    // when no reply goes out.
    if (code == Cmd::GetMode) ++getModes_;
    if (config_.silent) continue;
    // The vector is sized for the longest reply and then cut back to two bytes, so the pushes
    // below fit its capacity; the name "ULV-1" gives 2 + 5 + 1 = 8.
    Bytes reply(2 + config_.name.size() + 1);
    reply.resize(2);
    reply[0] = code;
    reply[1] = St::OK;
    switch (code) {
      case Cmd::GetMode: reply.push_back(config_.mode); break;
      case Cmd::GetName:
        for (char ch : config_.name) reply.push_back(uint8_t(ch));
        reply.push_back(0);
        break;
      case Cmd::GetVersion:
        reply.push_back(config_.major);
        reply.push_back(config_.minor);
        break;
      // Any other command is echoed with status BadCommand and no payload.
      default: reply[1] = St::BadCommand; break;
    }
    peer_.Reply(frame->sequence, reply);
  }
}

TModalAnswerer::TModalAnswerer() {
  connect(&timer_, &QTimer::timeout, this, &TModalAnswerer::Poll);
  timer_.start(5);
  // Installed on the application so that the Hide events of every widget reach eventFilter.
  qApp->installEventFilter(this);
}

TModalAnswerer::~TModalAnswerer() { qApp->removeEventFilter(this); }

bool TModalAnswerer::eventFilter(QObject* watched, QEvent* e) {
  // The window's file dialogs are shown again and again: one that was
  // handled counts as new once it was hidden.
  if (e->type() == QEvent::Hide)
    handled_.removeIf([watched](const QPointer<QWidget>& h) { return !h || h == watched; });
  return false;
}

void TModalAnswerer::Poll() {
  QWidget* w = QApplication::activeModalWidget();
  // A dialog that its test drives itself is marked so.
  if (!w || !w->isVisible() || handled_.contains(w) || w->property("drivenByTest").toBool()) return;
  // Marked before answering, since the box stays shown until the queued click runs and later ticks
  // must not answer it again.
  handled_.append(w);
  if (qEnvironmentVariableIsSet("ULVANE_TEST_TRACE"))
    fprintf(stderr, "modal %s %s\n", w->metaObject()->className(), qPrintable(w->windowTitle()));
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    TBox seen{box->windowTitle(), box->text(), box->icon(), {}, {}};
    for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
    if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text();
    boxes.push_back(seen);
    if (onBox) onBox(seen);
    // With no answer queued, the default button is pressed, else the first button; a box with no
    // buttons leaves press null and is rejected.
    QAbstractButton* press = box->defaultButton() ? static_cast<QAbstractButton*>(box->defaultButton())
                                                  : (box->buttons().isEmpty() ? nullptr : box->buttons().first());
    if (!answers_.empty()) {
      const QString want = answers_.front();
      answers_.pop_front();
      press = nullptr;
      // Matched by text, and the last match wins; no match leaves press null, so the box is
      // rejected after the failure is recorded.
      for (QAbstractButton* b : box->buttons())
        if (b->text() == want) press = b;
      if (want == QLatin1String("<close>")) {
        QTimer::singleShot(0, box, &QDialog::reject);
        return;
      }
      if (!press) ADD_FAILURE() << "no button " << want.toStdString() << " in box " << seen.text.toStdString();
    }
    // Pressed from a fresh timer call: a nested box of its own (a dialog's
    // question) must find this timer free again.
    QPointer<QMessageBox> target(box);
    QPointer<QAbstractButton> button(press);
    QTimer::singleShot(0, this, [target, button] {
      if (!target) return;
      if (button) button->click();
      else target->reject();
    });
    return;
  }
  if (auto* dialog = qobject_cast<QDialog*>(w)) {
    ++dialogsSeen;
    if (dialogs_.empty()) {
      ADD_FAILURE() << "unexpected dialog " << dialog->windowTitle().toStdString();
      dialog->reject();
      return;
    }
    auto action = std::move(dialogs_.front());
    dialogs_.pop_front();
    QPointer<QDialog> target(dialog);
    // Run from a later pass of the event loop; the QPointer skips the action if the dialog is gone
    // by then.
    QTimer::singleShot(0, this, [target, action = std::move(action)] {
      if (target) action(target);
    });
  }
}

TLeaveProgressAlone::TLeaveProgressAlone() { qApp->installEventFilter(this); }
TLeaveProgressAlone::~TLeaveProgressAlone() { qApp->removeEventFilter(this); }

bool TLeaveProgressAlone::eventFilter(QObject* o, QEvent* e) {
  if (e->type() == QEvent::Show)
    if (auto* d = qobject_cast<TActionDialog*>(o)) d->setProperty("drivenByTest", true);
  return false;
}

bool UnderCappedAddressSpace(const std::function<void()>& what) {
  rlimit saved{};
  if (getrlimit(RLIMIT_AS, &saved) != 0) return false;
  rlimit capped = saved;
  // 2 << 30 is 2147483648 bytes; a lower hard limit is used instead, because the soft limit may
  // not exceed it.
  capped.rlim_cur = rlim_t(2) << 30;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < capped.rlim_cur) capped.rlim_cur = saved.rlim_max;
  if (setrlimit(RLIMIT_AS, &capped) != 0) return false;
  what();
  setrlimit(RLIMIT_AS, &saved);
  return true;
}

std::unique_ptr<QSettings> Settings() {
  return std::make_unique<QSettings>(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE"));
}

void SavePort(int n, const std::string& path) {
  auto s = Settings();
  s->setValue(QStringLiteral("Ports/%1").arg(n), QString::fromStdString(path));
  s->setValue(QStringLiteral("SerialPort"), n);
}

std::unique_ptr<TMainForm> MakeForm(std::chrono::milliseconds replyTimeout) {
  auto form = std::make_unique<TMainForm>(replyTimeout);
  form->OpenInterface();
  return form;
}

QStringList LogLines(TMainForm& form) {
  QStringList lines;
  for (int i = 0; i < form.lvLog->RowCount(); ++i) lines << form.lvLog->Text(i, 1);
  return lines;
}

QString LastLogLine(TMainForm& form) {
  const QStringList lines = LogLines(form);
  return lines.isEmpty() ? QString() : lines.last();
}

void TGuiTest::SetUp() {
  auto s = Settings();
  s->clear();
  s->sync();
  answerer = std::make_unique<TModalAnswerer>();
}

void TGuiTest::TearDown() {
  for (auto& p : announcers) {
    // Each announcer gets up to 5 s to end, and all of them are ended before the answerer goes.
    p->terminate();
    p->waitForFinished(5000);
  }
  announcers.clear();
  answerer.reset();
}

void TGuiTest::Announce(const std::string& path, const std::string& description) {
  auto p = std::make_unique<QProcess>();
  p->start(QStringLiteral(PORT_ANNOUNCER), {QString::fromStdString(path), QString::fromStdString(description)});
  // It prints the announcement's file once that is written.
  ASSERT_TRUE(p->waitForReadyRead(5000)) << "announcer did not start";
  announcers.push_back(std::move(p));
}

void TGuiTest::ConnectTarget(TMainForm& form) {
  // Queued before the trigger, so the connect dialog that the command opens finds its action
  // waiting.
  answerer->OnDialog([](QDialog* d) { d->findChild<QPushButton*>(QStringLiteral("btnOk"))->click(); });
  form.cmDeviceConnect->trigger();
}

bool TGuiTest::ReopenUntilIdentified(TMainForm& form, const QString& box) {
  // 20 attempts of 200 ms each give about four seconds; boxes are cleared per attempt, so only the
  // boxes from that open count.
  for (int attempt = 0; attempt < 20; ++attempt) {
    QTest::qWait(200);
    answerer->boxes.clear();
    form.OpenInterface();
    if (!form.Port().IsOpen()) continue;
    if (box.isEmpty() ? answerer->boxes.empty() : answerer->boxes.size() == 1 && answerer->boxes[0].text == box)
      return true;
  }
  return false;
}

void TShownFormTest::SetUp() {
  TGuiTest::SetUp();
  form = MakeForm();
  // Boxes raised while MakeForm opened the port do not count for the test.
  answerer->boxes.clear();
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

}  // namespace ulvane::test

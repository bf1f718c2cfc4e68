// Support for tests that drive the real main window: a fake interface on a
// pseudo-terminal, an answerer for modal boxes and dialogs, settings access.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QObject>
#include <QProcess>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <atomic>
#include <ostream>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DumpView.h"
#include "MainForm.h"

#include <QScrollBar>
#include "PtyPeer.h"

class QDialog;

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) {
  *os << '{';
  for (const QString& s : l) *os << " \"" << s.toStdString() << '"';
  *os << " }";
}

namespace ulvane::test {

// Plays the programmer interface on a pseudo-terminal: answers GetMode,
// GetName and GetVersion, or stays silent.
class TFakeInterface {
 public:
  struct TConfig {
    bool silent = false;
    uint8_t mode = 7;
    std::string name = "ULV-1";
    uint8_t major = 2;
    uint8_t minor = 5;
  };
  explicit TFakeInterface(TConfig config);
  TFakeInterface() : TFakeInterface(TConfig{}) {}
  ~TFakeInterface();

  const std::string& Path() const { return peer_.Path(); }
  int GetModeCount() const { return getModes_.load(); }

 private:
  void Serve();
  TConfig config_;
  TPtyPeer peer_;
  std::atomic<bool> stop_{false};
  std::atomic<int> getModes_{0};
  std::thread thread_;
};

// Answers modal widgets from a timer while a test's command runs.
class TModalAnswerer : public QObject {
 public:
  struct TBox {
    QString caption;
    QString text;
    QMessageBox::Icon icon;
    QStringList buttons;
    QString defaultButton;  // empty when the box has none
  };
  TModalAnswerer();
  ~TModalAnswerer() override;
  // The next message box gets this button; by default its default or only
  // button is pressed.
  void AnswerNext(const QString& button) { answers_.push_back(button); }
  // The next modal dialog that is not a message box is handed to action.
  void OnDialog(std::function<void(QDialog*)> action) { dialogs_.push_back(std::move(action)); }

  std::vector<TBox> boxes;
  int dialogsSeen = 0;
  // Runs when a box comes up, before it is answered.
  std::function<void(const TBox&)> onBox;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Poll();
  QTimer timer_;
  // Every modal widget handled and still shown: a dialog under the box it
  // raised is not new again once the box is gone.
  QList<QPointer<QWidget>> handled_;
  std::deque<QString> answers_;
  std::deque<std::function<void(QDialog*)>> dialogs_;
};

// Marks every progress dialog as driven by the test, so that the box
// answerer leaves it to run by itself.
class TLeaveProgressAlone : public QObject {
 public:
  TLeaveProgressAlone();
  ~TLeaveProgressAlone() override;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
};

// Runs what with the address space capped at 2 GiB, so that an allocation
// of gigabytes fails as it would on a smaller machine; false, without
// running it, when the cap cannot be set. Not under a sanitizer: their
// allocators abort instead of failing, and their shadow memory needs more.
bool UnderCappedAddressSpace(const std::function<void()>& what);

// The application's settings as the window sees them.
std::unique_ptr<QSettings> Settings();
// Assigns path to port number n and makes n the saved port.
void SavePort(int n, const std::string& path);

// A window, not shown, that has opened and identified the saved port. The
// reply wait is short for a peer that never answers, and roomy enough for
// one that does on a busy machine.
std::unique_ptr<TMainForm> MakeForm(std::chrono::milliseconds replyTimeout = std::chrono::milliseconds(2000));

QString LastLogLine(TMainForm& form);

// Clean settings and a box answerer for every test.
class TGuiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Makes path appear in the port dialog as a present port, announced by
  // a process of its own.
  void Announce(const std::string& path, const std::string& description);
  // Device > Connect... with the built-in password, the dialog answered OK.
  void ConnectTarget(TMainForm& form);
  // Opens the saved port again until the interface, back on its link after
  // a hang-up, is identified without a box, or with the one box given;
  // false after about four seconds.
  bool ReopenUntilIdentified(TMainForm& form, const QString& box = {});

  std::unique_ptr<TModalAnswerer> answerer;
  std::vector<std::unique_ptr<QProcess>> announcers;
};

// A window shown on the screen, for what needs real geometry and painting.
class TShownFormTest : public TGuiTest {
 protected:
  void SetUp() override;
  std::unique_ptr<TMainForm> form;
};
QStringList LogLines(TMainForm& form);

}  // namespace ulvane::test

#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "GuiSupport.h"
#include "SimProcess.h"
#include "SimTrace.h"
#include "UpdateD.h"
#include "UpdateFile.h"

namespace ulvane::test {
namespace {

using namespace std::chrono_literals;

// What the update dialog showed when its pass had ended.
struct TPass {
  bool opened = false;
  QStringList memo;
  int pbMaximum = -1;
  int pbValue = -1;
  QString button;
  bool stayedOpen = true;  // every attempt to close it while running failed
  // Each line as it appeared, with the port's state and the bar's position
  // at that moment: the thread waits until a line is shown, so these are
  // the states just before its next step.
  QStringList applied;
};

class UpdateDialogTest : public TGuiTest {
 protected:

  void StartSim(std::vector<std::string> options, std::chrono::milliseconds replyWait = 3s) {
    sim = std::make_unique<TSimProcess>(std::move(options));
    SavePort(2, sim->Link());
    form = MakeForm(replyWait);
  }

  std::string FwuFile(const std::string& name, const std::vector<std::string>& options) {
    const std::string file = dir.Path() + "/" + name;
    std::vector<std::string> argv{ULVANE_FWU_PATH};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(file);
    EXPECT_EQ(RunProgram(argv), 0);
    return file;
  }
  std::string PlainFile(const std::string& name, size_t size) {
    const std::string file = dir.Path() + "/" + name;
    std::ofstream(file, std::ios::binary) << std::string(size, '\x5A');
    return file;
  }

  void ChooseFile(const std::string& path) {
    answerer->OnDialog([path](QDialog* d) {
      auto* fd = qobject_cast<QFileDialog*>(d);
      ASSERT_NE(fd, nullptr);
      EXPECT_EQ(fd->objectName(), "odFirmware");
      // Typed as a user would; a file still selected in the list from an
      // earlier choice would win over the typed name.
      fd->findChild<QListView*>(QStringLiteral("listView"))->clearSelection();
      auto* name = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(path));
      d->accept();
    });
  }

  // The pauses of the pass: the application's own around the interface's
  // restarts, which take their time; none worth waiting for between pages.
  static TProgramThread::TPauses Pauses() {
    TProgramThread::TPauses p;
    p.beforePage = 1ms;
    return p;
  }

  // Chooses the file, starts the pass, tries to close the dialog while it
  // runs, waits for its end and closes it with the button.
  TPass Update(const std::string& path, TProgramThread::TPauses pauses = Pauses()) {
    TPass pass;
    ChooseFile(path);
    QTimer poll;
    answerer->OnDialog([&](QDialog* d) {
      auto* u = qobject_cast<TUpdateDialog*>(d);
      ASSERT_NE(u, nullptr);
      pass.opened = true;
      EXPECT_EQ(u->windowTitle(), "Firmware update");
      EXPECT_EQ(u->btnStart->text(), "Start");
      u->Pauses = pauses;
      QObject::connect(u->Memo, &QPlainTextEdit::textChanged, u, [u, &pass, this] {
        const QString line = u->Memo->toPlainText().section('\n', -1);
        pass.applied << QStringLiteral("%1|%2|%3").arg(line).arg(form->Port().IsOpen()).arg(u->pb->value());
      });
      u->btnStart->click();
      EXPECT_FALSE(u->btnStart->isEnabled());
      u->close();
      QTest::keyClick(u, Qt::Key_Escape);
      u->reject();
      u->accept();
      pass.stayedOpen = u->isVisible();
      QObject::connect(&poll, &QTimer::timeout, u, [u, &pass, &poll] {
        if (u->btnStart->text() != "Close") return;
        poll.stop();
        pass.memo = u->Memo->toPlainText().split('\n');
        pass.pbMaximum = u->pb->maximum();
        pass.pbValue = u->pb->value();
        pass.button = u->btnStart->isEnabled() ? u->btnStart->text() : QString();
        u->btnStart->click();
      });
      poll.start(10);
    });
    form->cmFirmwareUpdateClick();
    return pass;
  }

  static QStringList Opening(const QString& file, int pages) {
    return {QStringLiteral("Update file '%1' loaded").arg(file), QStringLiteral("Page count %1").arg(pages),
            "Press [Start] for update"};
  }
  static QStringList Pages(int from, int to) {
    QStringList l;
    for (int i = from; i <= to; ++i) l << QStringLiteral("Programming page %1").arg(i);
    return l;
  }
  static const inline QStringList kArea{"Application area [08004000-0803FFFF]", "Flash page size 2048"};
  static const inline QStringList kReset{"Done", "Resetting device", "Closing port", "Opening port"};

  TTempDir dir;
  std::unique_ptr<TSimProcess> sim;
  std::unique_ptr<TMainForm> form;
};

TEST_F(UpdateDialogTest, FromApplicationModeAndTheNewVersionAnswersNext) {
  StartSim({"--firmware", "1.4"});
  ASSERT_TRUE(answerer->boxes.empty());
  ASSERT_TRUE(form->cmFirmwareUpdate->isEnabled());
  EXPECT_EQ(form->StatusText(2), "v1.4");
  const TPass pass = Update(FwuFile("new.fwu", {"--version", "2.3", "--pages", "3"}));
  ASSERT_TRUE(pass.opened);
  EXPECT_TRUE(pass.stayedOpen);
  const QStringList entry{"Entering bootloader 1", "Closing port", "Entering bootloader 2", "Opening port"};
  EXPECT_EQ(pass.memo, Opening("new.fwu", 3) + entry + kArea + Pages(0, 2) + kReset);
  EXPECT_EQ(pass.pbMaximum, 3);
  EXPECT_EQ(pass.pbValue, 3);
  const QStringList applied{"Entering bootloader 1|1|0", "Closing port|1|0", "Entering bootloader 2|0|0",
                            "Opening port|0|0", "Application area [08004000-0803FFFF]|1|0",
                            "Flash page size 2048|1|0", "Programming page 0|1|0", "Programming page 1|1|1",
                            "Programming page 2|1|2", "Done|1|3", "Resetting device|1|3", "Closing port|1|3",
                            "Opening port|0|3"};
  EXPECT_EQ(pass.applied, applied);
  EXPECT_EQ(pass.button, "Close");
  // The main window is not refreshed; the next identification shows it.
  EXPECT_EQ(form->StatusText(2), "v1.4");
  form->OpenInterface();
  EXPECT_TRUE(answerer->boxes.empty());
  EXPECT_EQ(form->StatusText(2), "v2.3");
}

TEST_F(UpdateDialogTest, ARefusedPageLeavesTheBootloaderForTheNextPass) {
  StartSim({"--firmware", "1.4"});
  const TPass broken = Update(FwuFile("broken.fwu", {"--version", "2.0", "--pages", "4", "--break", "crc", "--at", "2"}));
  EXPECT_TRUE(broken.stayedOpen);
  const QStringList entry{"Entering bootloader 1", "Closing port", "Entering bootloader 2", "Opening port"};
  EXPECT_EQ(broken.memo, Opening("broken.fwu", 4) + entry + kArea + Pages(0, 2) + QStringList{"Failed (6)"});
  EXPECT_EQ(broken.pbValue, 2);
  EXPECT_EQ(broken.button, "Close");

  // No reset was sent: the next identification finds the bootloader.
  form->OpenInterface();
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].text, "Device is in bootloader mode");
  ASSERT_TRUE(form->cmFirmwareUpdate->isEnabled());

  const TPass pass = Update(FwuFile("one.fwu", {"--version", "3.1", "--pages", "1"}));
  const QStringList first{"Entering bootloader 1"};
  EXPECT_EQ(pass.memo, Opening("one.fwu", 1) + first + kArea + Pages(0, 0) + kReset);
  EXPECT_EQ(pass.pbMaximum, 1);
  EXPECT_EQ(pass.pbValue, 1);
  form->OpenInterface();
  EXPECT_EQ(form->StatusText(2), "v3.1");
}

TEST_F(UpdateDialogTest, AHangUpAmongThePagesFailsAndTheInterfaceComesBackForTheNextUpdate) {
  struct TCut {
    const char* what;
    std::vector<std::string> options;
    bool unplug;  // SIGHUP once the simulator has taken two pages
  };
  const TCut cuts[] = {
      // Three identification commands, EnterBootloader twice, then the
      // pages: the line goes right after the second page was taken.
      {"the line drops", {"--firmware", "1.4", "--disconnect-after", "7"}, false},
      {"the cable is pulled and plugged in again", {"--firmware", "1.4", "--trace"}, true},
  };
  const QStringList entry{"Entering bootloader 1", "Closing port", "Entering bootloader 2", "Opening port"};
  for (const TCut& c : cuts) {
    SCOPED_TRACE(c.what);
    StartSim(c.options, 1000ms);
    ASSERT_TRUE(answerer->boxes.empty());
    // A pass long enough that the cable is pulled while pages still go.
    const int pages = c.unplug ? 40 : 5;
    std::atomic<bool> passEnded{false};
    std::thread unplug;
    if (c.unplug)
      unplug = std::thread([&] {
        while (!passEnded) {
          const auto names = ReceivedNames(sim->Output());
          if (std::count(names.begin(), names.end(), "WriteFirmwarePage") >= 2) {
            ::kill(sim->Pid(), SIGHUP);
            return;
          }
          std::this_thread::sleep_for(2ms);
        }
      });
    TProgramThread::TPauses pauses = Pauses();
    if (c.unplug) pauses.beforePage = 20ms;
    const TPass cut = Update(FwuFile("cut.fwu", {"--version", "2.3", "--pages", std::to_string(pages)}), pauses);
    passEnded = true;
    if (unplug.joinable()) unplug.join();
    ASSERT_TRUE(cut.opened);
    EXPECT_TRUE(cut.stayedOpen);
    const QStringList head = Opening("cut.fwu", pages) + entry + kArea;
    ASSERT_GT(cut.memo.size(), head.size() + 1);
    EXPECT_EQ(cut.memo.mid(0, head.size()), head);
    EXPECT_TRUE(cut.memo.back().startsWith("Failed (")) << cut.memo.back().toStdString();
    const int written = int(cut.memo.size() - head.size()) - 1;
    EXPECT_EQ(cut.memo.mid(head.size(), written), Pages(0, written - 1));
    if (!c.unplug) {
      // The page's reply wait ends as the line goes, with the link error.
      EXPECT_EQ(cut.memo.back(), "Failed (251)");
    }
    EXPECT_GE(written, 2);
    EXPECT_LT(written, pages);
    EXPECT_LE(cut.pbValue, written);
    EXPECT_EQ(cut.button, "Close");

    // The window goes on; the port it had is gone with the line.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form->Port().IsOpen(); }, 5000));
    form->AllocateBuffer(8);
    form->cmBufferFill->trigger();
    EXPECT_EQ(form->Buffer().Data()[7], 0xFF);

    // Plugged in again, the interface finds half an image where its
    // firmware was and stays in its bootloader.
    ASSERT_TRUE(ReopenUntilIdentified(*form, "Device is in bootloader mode"));
    EXPECT_EQ(form->StatusText(1), "Ulvane USB Interface bootloader");
    EXPECT_EQ(form->StatusText(2), "v0.3");
    ASSERT_TRUE(form->cmFirmwareUpdate->isEnabled());

    // A second pass from the bootloader brings the new version up.
    const TPass pass = Update(FwuFile("whole.fwu", {"--version", "2.4", "--pages", "3"}));
    EXPECT_EQ(pass.memo,
              Opening("whole.fwu", 3) + QStringList{"Entering bootloader 1"} + kArea + Pages(0, 2) + kReset);
    EXPECT_EQ(pass.pbValue, 3);
    answerer->boxes.clear();
    form->OpenInterface();
    EXPECT_TRUE(answerer->boxes.empty());
    EXPECT_EQ(form->StatusText(1), "Ulvane USB Interface");
    EXPECT_EQ(form->StatusText(2), "v2.4");
    form.reset();
    answerer->boxes.clear();
  }
}

TEST_F(UpdateDialogTest, AnInterfaceThatNeverAnswersFailsAfterFiveAttempts) {
  // A device on the port that never says a word; the simulator, even one
  // that drops every reply, still restarts on EnterBootloader.
  TFakeInterface silent{{.silent = true}};
  SavePort(2, silent.Path());
  form = MakeForm(150ms);
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].text, "No device found on port COM2");
  // Nothing restarts here, so the pauses need not wait for it.
  const TPass pass = Update(PlainFile("any.fwu", 2056), {20ms, 1ms, 20ms});
  EXPECT_TRUE(pass.stayedOpen);
  QStringList want = Opening("any.fwu", 1);
  for (int k = 1; k <= 5; ++k) want << QStringLiteral("Entering bootloader %1").arg(k);
  want << "Failed (255)";
  EXPECT_EQ(pass.memo, want);
  EXPECT_EQ(pass.pbValue, 0);
  EXPECT_EQ(pass.button, "Close");
}

TEST_F(UpdateDialogTest, OnlyWholeRecordsThatFitAreAccepted) {
  StartSim({});
  struct TCase {
    size_t size;
    int pages;  // 0: refused
  };
  const TCase cases[] = {{0, 0}, {2055, 0}, {2056, 1}, {2057, 0}, {4111, 0}, {261112, 127}, {261113, 0}, {263168, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.size);
    answerer->boxes.clear();
    const std::string file = PlainFile("size" + std::to_string(c.size) + ".bin", c.size);
    ChooseFile(file);
    QStringList memo;
    int maximum = -1;
    if (c.pages) {
      answerer->OnDialog([&](QDialog* d) {
        auto* u = qobject_cast<TUpdateDialog*>(d);
        ASSERT_NE(u, nullptr);
        memo = u->Memo->toPlainText().split('\n');
        maximum = u->pb->maximum();
        // Not started: Escape closes it.
        QTest::keyClick(u, Qt::Key_Escape);
        EXPECT_FALSE(u->isVisible());
      });
    }
    const int dialogs = answerer->dialogsSeen;
    form->cmFirmwareUpdateClick();
    if (c.pages) {
      EXPECT_TRUE(answerer->boxes.empty());
      EXPECT_EQ(answerer->dialogsSeen, dialogs + 2);
      EXPECT_EQ(memo, Opening(QString::fromStdString("size" + std::to_string(c.size) + ".bin"), c.pages));
      EXPECT_EQ(maximum, c.pages);
    } else {
      ASSERT_EQ(answerer->boxes.size(), 1u);
      EXPECT_EQ(answerer->boxes[0].caption, "Error");
      EXPECT_EQ(answerer->boxes[0].text, "Invalid file size");
      EXPECT_EQ(answerer->dialogsSeen, dialogs + 1);
    }
  }
}

// Frees the window if a command still hangs after a long while, by ending
// what it waits for, and says so: a window that needed freeing had hung.
class TRescue {
 public:
  TRescue(std::function<void()> unblock) {
    thread_ = std::thread([this, unblock = std::move(unblock)] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, 20s, [this] { return done_; })) {
        needed = true;
        unblock();
      }
    });
  }
  ~TRescue() { Done(); }
  void Done() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<bool> needed{false};

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// How many descriptors of this process are open on path.
int OpenCount(const std::string& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link;
    if (std::filesystem::read_symlink(entry.path(), link) == path) ++n;
  }
  return n;
}

struct TSourceCase {
  const char* name;
  // Makes the source; returns its path and what frees a reader stuck on it.
  std::function<std::pair<std::string, std::function<void()>>()> make;
  const char* box;  // the box's text, or nothing when the dialog opens
};

TEST_F(UpdateDialogTest, APipeOrADeviceChosenAsUpdateFileNeverHoldsTheWindow) {
  StartSim({});
  const auto Link = [this](const std::string& target, const std::string& name) {
    const std::string link = dir.Path() + "/" + name;
    std::filesystem::create_symlink(target, link);
    return link;
  };
  TPtyPeer terminal;
  int silentWriter = -1;
  std::thread feeder;
  const std::string fifo = dir.Path() + "/pipe.fwu";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Bytes record = RandomBytes(kFirmwarePageSize, 4);
  const TSourceCase cases[] = {
      {"named pipe with no writer",
       [&] {
         return std::pair{fifo, std::function<void()>([&] {
                            const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                            if (w >= 0) ::close(w);
                          })};
       },
       "Invalid file size"},
      {"named pipe whose writer stays silent",
       [&] {
         silentWriter = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
         return std::pair{fifo, std::function<void()>([&] { ::close(std::exchange(silentWriter, -1)); })};
       },
       "Cannot open file \"%1\". Resource temporarily unavailable"},
      // Devices through links named like update files, as the file dialog
      // hands out a name without a suffix with the suffix added.
      {"terminal",
       [&] {
         return std::pair{Link(terminal.Path(), "terminal.fwu"), std::function<void()>([&] { terminal.Hangup(); })};
       },
       "Cannot open file \"%1\". Resource temporarily unavailable"},
      {"device that never ends", [&] { return std::pair{Link("/dev/zero", "zero.fwu"), std::function<void()>([] {})}; },
       "Invalid file size"},
      // A program writing a whole record into a pipe, in two parts, the
      // second once the window has the pipe open: read to its end.
      {"named pipe fed by a program",
       [&] {
         const int w = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
         EXPECT_EQ(::write(w, record.data(), 1000), 1000);
         feeder = std::thread([&, w] {
           for (int i = 0; i < 2000 && OpenCount(fifo) < 2; ++i) std::this_thread::sleep_for(5ms);
           EXPECT_EQ(::write(w, record.data() + 1000, record.size() - 1000), ssize_t(record.size() - 1000));
           ::close(w);
         });
         return std::pair{fifo, std::function<void()>([] {})};
       },
       nullptr},
  };
  for (const TSourceCase& c : cases) {
    SCOPED_TRACE(c.name);
    answerer->boxes.clear();
    const auto [path, unblock] = c.make();
    ChooseFile(path);
    QStringList memo;
    if (!c.box) {
      answerer->OnDialog([&memo](QDialog* d) {
        auto* u = qobject_cast<TUpdateDialog*>(d);
        ASSERT_NE(u, nullptr);
        memo = u->Memo->toPlainText().split('\n');
        d->reject();
      });
    }
    TRescue rescue(unblock);
    form->cmFirmwareUpdateClick();
    rescue.Done();
    EXPECT_FALSE(rescue.needed) << "the window hung on the source";
    if (feeder.joinable()) feeder.join();
    if (silentWriter >= 0) ::close(std::exchange(silentWriter, -1));
    if (c.box) {
      QString want = QString::fromLatin1(c.box);
      if (want.contains(QLatin1String("%1"))) want = want.arg(QString::fromStdString(path));
      ASSERT_EQ(answerer->boxes.size(), 1u);
      EXPECT_TRUE(answerer->boxes[0].text.startsWith(want)) << answerer->boxes[0].text.toStdString();
    } else {
      EXPECT_TRUE(answerer->boxes.empty());
      EXPECT_EQ(memo, Opening("pipe.fwu", 1));
    }
  }
}

struct TQuitCase {
  const char* name;
  std::vector<std::string> simOptions;
  std::chrono::milliseconds replyWait;
  TProgramThread::TPauses pauses;
  const char* atLine;  // SIGTERM comes when this memo line is shown...
  // ...and is handled at once, while the thread waits for that line to be
  // shown; or it comes once the simulator got the command below so many
  // times, and that much later, while the thread waits on the interface or
  // pauses.
  bool whileShown;
  std::chrono::milliseconds settle;
  const char* command;  // the simulator gets this command...
  size_t sent;          // ...so many times, and nothing after the quit
  int bar;              // pages shown written
};

// Quitting the application (SIGTERM, as at logout or shutdown) while an
// update pass runs: the pass stops at its next step, the dialog and the
// window close, and nothing hangs.
TEST_F(UpdateDialogTest, AQuitDuringAPassStopsItAndClosesTheWindows) {
  const TQuitCase cases[] = {
      // A send to the line that went with the restart into the bootloader
      // fails at once: the pause between attempts must outlast the restart.
      {"while a line waits to be shown", {"--firmware", "1.4"}, 3s, {1s, 1ms, 20ms}, "Programming page 1", true,
       0ms, "WriteFirmwarePage", 1, 1},
      {"while a page waits for its reply", {"--firmware", "1.4", "--delay", "1000"}, 3s, {1s, 1ms, 20ms},
       "Programming page 1", false, 0ms, "WriteFirmwarePage", 2, 1},
      {"while it pauses between two attempts", {"--drop-every", "1"}, 200ms, {30s, 1ms, 20ms},
       "Entering bootloader 1", false, 500ms, "EnterBootloader", 1, 0},
  };
  for (const TQuitCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = c.simOptions;
    options.push_back("--trace");
    StartSim(options, c.replyWait);
    answerer->boxes.clear();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    ChooseFile(FwuFile("quit.fwu", {"--version", "2.0", "--pages", "4"}));

    QStringList memo;
    int pages = -1;
    bool closed = false;
    QTimer received;
    answerer->OnDialog([&](QDialog* d) {
      auto* u = qobject_cast<TUpdateDialog*>(d);
      ASSERT_NE(u, nullptr);
      u->Pauses = c.pauses;
      QObject::connect(u, &QDialog::finished, [&, u] {
        closed = true;
        memo = u->Memo->toPlainText().split('\n');
        pages = u->pb->value();
      });
      QObject::connect(u->Memo, &QPlainTextEdit::textChanged, u, [u, &c, &received, this] {
        if (u->Memo->toPlainText().section('\n', -1) != QLatin1String(c.atLine)) return;
        if (c.whileShown) {
          ::kill(::getpid(), SIGTERM);
          // The quit is handled before this line is shown, and the thread
          // waits for it.
          QTest::qWait(300);
          return;
        }
        QObject::connect(&received, &QTimer::timeout, u, [&c, &received, this] {
          if (ReceivedFrames(sim->Output(), c.command).size() < c.sent) return;
          received.stop();
          QTimer::singleShot(c.settle, [] { ::kill(::getpid(), SIGTERM); });
        });
        received.start(10);
      });
      u->btnStart->click();
    });
    // A window that hangs cannot fail a test: end the run instead.
    std::atomic<bool> returned{false};
    std::thread watchdog([&returned] {
      for (int i = 0; i < 600 && !returned; ++i) std::this_thread::sleep_for(100ms);
      if (!returned) {
        std::fprintf(stderr, "the window hung on the quit during an update\n");
        std::abort();
      }
    });
    form->cmFirmwareUpdateClick();
    returned = true;
    watchdog.join();

    EXPECT_TRUE(closed) << "the quit closed the update dialog";
    ASSERT_FALSE(memo.isEmpty());
    EXPECT_EQ(memo.last(), c.atLine) << memo.join(" | ").toStdString();
    EXPECT_EQ(pages, c.bar);
    EXPECT_FALSE(form->isVisible()) << "the quit closed the main window";
    QTest::qWait(300);
    EXPECT_EQ(ReceivedFrames(sim->Output(), c.command).size(), c.sent);
    EXPECT_TRUE(ReceivedFrames(sim->Output(), "ResetInterface").empty());
    form.reset();
    sim.reset();
  }
}

TEST_F(UpdateDialogTest, FileChoiceCancelledOrMissing) {
  StartSim({});
  answerer->boxes.clear();
  answerer->OnDialog([](QDialog* d) {
    auto* fd = qobject_cast<QFileDialog*>(d);
    ASSERT_NE(fd, nullptr);
    EXPECT_EQ(fd->defaultSuffix(), "fwu");
    EXPECT_EQ(fd->nameFilters(), QStringList({"Firmware files (*.fwu) (*.fwu)", "All file (*)"}));
    fd->reject();
  });
  form->cmFirmwareUpdateClick();
  EXPECT_TRUE(answerer->boxes.empty());
  EXPECT_EQ(answerer->dialogsSeen, 1);

  const std::string missing = dir.Path() + "/missing.fwu";
  ChooseFile(missing);
  form->cmFirmwareUpdateClick();
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].caption, "Ulvane Programmer");
  EXPECT_TRUE(answerer->boxes[0].text.contains(
      QString::fromStdString("Cannot open file \"" + missing + "\". No such file or directory")))
      << answerer->boxes[0].text.toStdString();
  EXPECT_EQ(answerer->dialogsSeen, 2);
}

}  // namespace
}  // namespace ulvane::test

// The window's Program of the simulator's 2 MiB program flash with a real
// target's timing and the serial line paced, Options > Skip erased blocks
// off and then on, for the image named: the Program dialog's preset steps
// (erase, blank check, write, verify), from the menu item to the result
// box. Each Program must leave the flash equal to the image. Prints the
// figures; run by bench_skip_erased, by hand, never by ctest.
//   bench_window_skip IMAGE
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "ConnectD.h"
#include "LogList.h"
#include "MainForm.h"
#include "ProgramD.h"
#include "Scratch.h"
#include "SimProcess.h"

using namespace ulvane;

namespace {

constexpr uint32_t kFlashBytes = 2 * 1024 * 1024;

// OK in the Connect and Program dialogs; the result box is noted and closed.
class TAnswerer : public QObject {
 public:
  TAnswerer() { qApp->installEventFilter(this); }
  ~TAnswerer() override { qApp->removeEventFilter(this); }
  QStringList boxes;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    QDialog* ok = qobject_cast<TConnectDialog*>(o);
    if (!ok) ok = qobject_cast<TProgramDialog*>(o);
    if (ok) {
      QTimer::singleShot(0, ok, [ok] { ok->findChild<QPushButton*>(QStringLiteral("btnOk"))->click(); });
    } else if (auto* box = qobject_cast<QMessageBox*>(o)) {
      QTimer::singleShot(0, box, [this, box] {
        boxes << box->text();
        box->accept();
      });
    }
    return false;
  }
};

QString LastLogLine(TMainForm& form) {
  const int n = form.lvLog->RowCount();
  return n ? form.lvLog->Text(n - 1, 1) : QString();
}

std::optional<double> Program(const std::vector<uint8_t>& image, bool skip, QString& why) {
  test::TTempDir state;
  test::TSimProcess sim({"--timing", "real", "--pace"}, state.Path());
  if (!sim.Running()) {
    why = QStringLiteral("the simulator did not start: ") + QString::fromStdString(sim.Errors());
    return std::nullopt;
  }
  {
    QSettings settings(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE"));
    settings.clear();
    settings.setValue(QStringLiteral("Ports/1"), QString::fromStdString(sim.Link()));
    settings.setValue(QStringLiteral("SerialPort"), 1);
    settings.setValue(QStringLiteral("SkipErasedBlocks"), skip);
  }
  TAnswerer answerer;
  TMainForm form;
  form.Start();
  if (!form.Port().IsOpen() || form.cmOptionsSkipErased->isChecked() != skip) {
    why = QStringLiteral("the window did not open the simulator's port or took another setting");
    return std::nullopt;
  }
  form.cmDeviceConnect->trigger();
  if (form.cbRegion->count() == 0 || form.Buffer().Size() != kFlashBytes) {
    why = QStringLiteral("no program flash after Connect: ") + LastLogLine(form);
    return std::nullopt;
  }
  std::memcpy(form.Buffer().Data(), image.data(), kFlashBytes);
  const auto start = std::chrono::steady_clock::now();
  form.cmDeviceProgram->trigger();
  // The sequence runs its next step from a timer after each one.
  while (answerer.boxes.isEmpty()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (answerer.boxes != QStringList{QStringLiteral("Programming successfull")} ||
      test::ReadBytes(state.Path() + "/mcu-program-flash.bin") != image) {
    why = QStringLiteral("Program: ") + answerer.boxes.join(QStringLiteral(" | ")) + QStringLiteral(", ") +
          LastLogLine(form);
    return std::nullopt;
  }
  for (int row = 0; row < form.lvLog->RowCount(); ++row)
    if (form.lvLog->Text(row, 1).startsWith(QStringLiteral("Skipped ")))
      std::printf("  %s\n", qPrintable(form.lvLog->Text(row, 1)));
  return seconds;
}

// The offscreen platform says at every dialog that it passes no size hints on.
void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("propagateSizeHints"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::vector<uint8_t> image = test::ReadBytes(argv[1]);
  if (image.size() != kFlashBytes) return 2;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir scratch;
  if (!scratch.isValid()) return 1;
  if (!bench::KeepSettingsIn(scratch.path().toStdString())) return 1;
  qInstallMessageHandler(QuietOffscreen);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");

  QString why;
  const auto plain = Program(image, false, why);
  if (!plain) {
    std::fprintf(stderr, "Program without skipping failed: %s\n", qPrintable(why));
    return 1;
  }
  const auto skipping = Program(image, true, why);
  if (!skipping) {
    std::fprintf(stderr, "Program with skipping failed: %s\n", qPrintable(why));
    return 1;
  }
  std::printf("Program, image A (half erased): %6.1f s without skipping, %6.1f s with  ratio %5.3f  (goal 1.50)\n",
              *plain, *skipping, *plain / *skipping);
  return 0;
}

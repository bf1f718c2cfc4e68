// How close a Write and a Read of a 1 MiB region, given through the main
// window as a user gives them, come to their limits: one 512-byte step per
// 10 ms tick of the progress dialog, and, with the simulator pacing its
// line, the 921600-baud wire; then with the simulator taking a real
// target's time (CAN bus and flash), where a step takes what the bus, the
// flash and the line need when that is more than a tick. The window connects to the simulated target,
// the region is chosen, Device > Write is answered "Yes", then Device > Read
// brings the data back, which must match what was written. Prints the
// figures; run by hand, never by ctest.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "ConnectD.h"
#include "Frame.h"
#include "LogList.h"
#include "MainForm.h"
#include "Scratch.h"
#include "SimProcess.h"
#include "Timing.h"

using namespace ulvane;

namespace {

constexpr uint32_t kRegionBytes = 1024 * 1024;
const char* const kRegionName = "Program flash";
// The simulator's program flash cut to 1 MiB, moved in 512-byte blocks both ways.
const std::vector<std::string> kRegionOption{"--region", "0.0:size=1048576,read=512,write=512"};
constexpr double kTickLimit = 512.0 / 0.010;    // bytes per second
constexpr double kWireLimit = 921600.0 / 10.0;  // 8N1: ten bits a byte
constexpr size_t kStep = 512;

// The least time one 512-byte step can take under --timing real: the CAN
// bus both ways, the flash programming of a Write, and with --pace the two
// frames on the serial line.
double RealStepSeconds(bool write, bool paced) {
  const size_t command = write ? 7 + kStep : 7;  // payloads, code included
  const size_t reply = write ? 2 : 2 + kStep;
  double s = sim::CanMicroseconds(command, reply - 1) * 1e-6;
  if (write) s += sim::FlashProgramMicroseconds(kStep) * 1e-6;
  if (paced) s += double(command + reply + 2 * kFrameOverhead) / kWireLimit;
  return s;
}

// Answers what the commands ask: OK in the Connect dialog, "Yes" to
// "Write device?". Any other box is an error: it is noted and closed so
// that the run ends instead of waiting for a user.
class TAnswerer : public QObject {
 public:
  TAnswerer() { qApp->installEventFilter(this); }
  ~TAnswerer() override { qApp->removeEventFilter(this); }
  QStringList unexpected;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() != QEvent::Show) return false;
    if (auto* c = qobject_cast<TConnectDialog*>(o)) {
      QTimer::singleShot(0, c, [c] { c->findChild<QPushButton*>(QStringLiteral("btnOk"))->click(); });
    } else if (auto* box = qobject_cast<QMessageBox*>(o)) {
      QTimer::singleShot(0, box, [this, box] {
        const bool write = box->text() == QStringLiteral("Write device?");
        if (!write) unexpected << box->text();
        for (QAbstractButton* b : box->buttons())
          if (b->text() == (write ? QStringLiteral("&Yes") : QStringLiteral("&No")) || box->buttons().size() == 1) {
            b->click();
            return;
          }
        box->reject();
      });
    }
    return false;
  }
};

QString LastLogLine(TMainForm& form) {
  const int n = form.lvLog->RowCount();
  return n ? form.lvLog->Text(n - 1, 1) : QString();
}

struct TFigures {
  double writeBps = 0;
  double readBps = 0;
};

// Seconds that the command took, from the menu item to the result line.
double Timed(QAction* command) {
  const auto start = std::chrono::steady_clock::now();
  command->trigger();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<TFigures> Measure(std::vector<std::string> simOptions, QString& why) {
  simOptions.insert(simOptions.end(), kRegionOption.begin(), kRegionOption.end());
  test::TSimProcess sim(simOptions);
  if (!sim.Running()) {
    why = QStringLiteral("the simulator did not start: ") + QString::fromStdString(sim.Errors());
    return std::nullopt;
  }
  {
    QSettings settings(QStringLiteral("Brenmoor"), QStringLiteral("ULVANE"));
    settings.clear();
    settings.setValue(QStringLiteral("Ports/1"), QString::fromStdString(sim.Link()));
    settings.setValue(QStringLiteral("SerialPort"), 1);
  }
  TAnswerer answerer;
  TMainForm form;
  form.Start();
  if (!form.Port().IsOpen()) {
    why = QStringLiteral("the window did not open the simulator's port");
    return std::nullopt;
  }

  form.cmDeviceConnect->trigger();
  const int region = form.cbRegion->findText(QLatin1String(kRegionName));
  if (region < 0) {
    why = QStringLiteral("no region \"%1\" after Connect: %2").arg(QLatin1String(kRegionName), LastLogLine(form));
    return std::nullopt;
  }
  form.cbRegion->setCurrentIndex(region);
  emit form.cbRegion->activated(region);
  if (form.Buffer().Size() != kRegionBytes) {
    why = QStringLiteral("the region has %1 bytes, not %2").arg(form.Buffer().Size()).arg(kRegionBytes);
    return std::nullopt;
  }

  std::vector<uint8_t> written(kRegionBytes);
  std::mt19937 gen(1);
  for (auto& b : written) b = uint8_t(gen());
  std::memcpy(form.Buffer().Data(), written.data(), kRegionBytes);

  TFigures figures;
  const double writeSeconds = Timed(form.cmDeviceWrite);
  if (!LastLogLine(form).startsWith(QStringLiteral("Programming OK, %1 bytes").arg(kRegionBytes))) {
    why = QStringLiteral("Write: ") + LastLogLine(form);
    return std::nullopt;
  }
  std::memset(form.Buffer().Data(), 0, kRegionBytes);
  const double readSeconds = Timed(form.cmDeviceRead);
  if (!LastLogLine(form).startsWith(QStringLiteral("Successfully read %1 bytes").arg(kRegionBytes))) {
    why = QStringLiteral("Read: ") + LastLogLine(form);
    return std::nullopt;
  }
  if (std::memcmp(form.Buffer().Data(), written.data(), kRegionBytes) != 0) {
    why = QStringLiteral("the data read back differs from the data written");
    return std::nullopt;
  }
  if (!answerer.unexpected.isEmpty()) {
    why = QStringLiteral("unexpected message: ") + answerer.unexpected.join(QStringLiteral(" | "));
    return std::nullopt;
  }
  figures.writeBps = kRegionBytes / writeSeconds;
  figures.readBps = kRegionBytes / readSeconds;
  return figures;
}

// The offscreen platform says at every dialog that it passes no size hints on.
void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.contains(QLatin1String("propagateSizeHints"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void Print(const char* what, const char* how, double bps, double limit, const char* limitName) {
  std::printf("%-5s 1 MiB, simulator %-13s %8.0f bytes/s  ratio %5.3f  (limit: %s, %.0f bytes/s)\n", what, how, bps,
              bps / limit, limitName, limit);
}

// Under real timing a step needs its tick, or its own time when that is
// longer.
void PrintReal(const char* what, const char* how, double bps, bool write, bool paced) {
  const double step = RealStepSeconds(write, paced);
  const double limit = kStep / std::max(0.010, step);
  char name[128];
  std::snprintf(name, sizeof name, "a 512-byte step per 10 ms tick, or per its %.1f ms of %s", step * 1e3,
                paced ? "line, CAN and flash" : "CAN and flash");
  Print(what, how, bps, limit, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir scratch;
  if (!scratch.isValid() || !bench::KeepSettingsIn(scratch.path().toStdString())) return 1;
  qInstallMessageHandler(QuietOffscreen);
  QApplication app(argc, argv);
  // The figures print with "." whatever locale Qt took from the user.
  std::setlocale(LC_NUMERIC, "C");

  const char* const tick = "one 512-byte step per 10 ms";
  const char* const wire = "921600 baud 8N1";
  QString why;
  const auto free = Measure({}, why);
  if (!free) {
    std::fprintf(stderr, "unpaced run failed: %s\n", qPrintable(why));
    return 1;
  }
  Print("Write", "unpaced:", free->writeBps, kTickLimit, tick);
  Print("Read", "unpaced:", free->readBps, kTickLimit, tick);

  const auto paced = Measure({"--pace"}, why);
  if (!paced) {
    std::fprintf(stderr, "paced run failed: %s\n", qPrintable(why));
    return 1;
  }
  Print("Write", "paced:", paced->writeBps, kWireLimit, wire);
  Print("Read", "paced:", paced->readBps, kWireLimit, wire);

  for (const bool pace : {false, true}) {
    std::vector<std::string> options{"--timing", "real"};
    if (pace) options.push_back("--pace");
    const auto real = Measure(options, why);
    if (!real) {
      std::fprintf(stderr, "run with real timing failed: %s\n", qPrintable(why));
      return 1;
    }
    const char* how = pace ? "real, paced:" : "real timing:";
    PrintReal("Write", how, real->writeBps, true, pace);
    PrintReal("Read", how, real->readBps, false, pace);
  }
  return 0;
}

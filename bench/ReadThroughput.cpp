// How close a Read of a 1 MiB region comes to its limits: one 512-byte step
// per 10 ms tick of the progress dialog, and, with the simulator pacing its
// line, the 921600-baud wire. Prints ratios; asserts nothing.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <vector>

#include "ActionD.h"
#include "AgentImage.h"
#include "DeviceOperation.h"
#include "SimProcess.h"

using namespace ulvane;

namespace {

constexpr uint32_t kRegionBytes = 1024 * 1024;
constexpr double kTickLimit = 512.0 / 0.010;      // bytes per second
constexpr double kWireLimit = 921600.0 / 10.0;    // 8N1: ten bits a byte

// Bytes per second of one Read, or a negative value when it failed.
double MeasureRead(const std::vector<std::string>& simOptions) {
  test::TSimProcess sim(simOptions);
  TDevicePort port;
  port.SetPortResolver([&](int) { return sim.Link(); });
  if (!port.Open(1)) return -1;
  TDeviceOperation op(port);
  op.BeginTransfer(kBuiltInPassword, kAgentImage, kAgentSize);
  int percent = 0;
  std::optional<double> speed;
  while (op.Step(percent, speed)) {
  }
  if (op.Status() != St::OK) return -1;

  // The controller's program flash, read as a 1 MiB region.
  if (!port.SendShort(Cmd::GetRegion, 0, 0)) return -1;
  RegionRecord region = RegionRecord::Decode(port.Reply() + 2);
  region.size = kRegionBytes;
  std::vector<uint8_t> buffer(kRegionBytes);
  if (!op.StartOperation(0, 0, Act::Read)) return -1;
  op.Begin(Act::Read, region, buffer.data(), kRegionBytes);

  TActionDialog dialog([&](int& p, std::optional<double>& s) { return op.Step(p, s); }, nullptr);
  const auto start = std::chrono::steady_clock::now();
  dialog.exec();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  op.Finish();
  port.Close();
  if (op.Status() != St::OK || op.DoneBytes() != kRegionBytes) return -1;
  return kRegionBytes / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  const double free = MeasureRead({});
  if (free < 0) {
    std::fprintf(stderr, "read against the simulator failed\n");
    return 1;
  }
  std::printf("Read 1 MiB, simulator unpaced: %.1f kB/s, %.3f of the one-512-byte-step-per-10-ms limit (%.1f kB/s)\n",
              free / 1024, free / kTickLimit, kTickLimit / 1024);

  const double paced = MeasureRead({"--pace"});
  if (paced < 0) {
    std::fprintf(stderr, "paced read against the simulator failed\n");
    return 1;
  }
  std::printf("Read 1 MiB, simulator paced:   %.1f kB/s, %.3f of the 921600-baud wire limit (%.1f kB/s)\n",
              paced / 1024, paced / kWireLimit, kWireLimit / 1024);
  return 0;
}

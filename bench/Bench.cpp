// ulvane-bench: how fast the hot paths run, each against the limit it must
// keep to, in one run. Prints one line a figure: what, the figure, the
// ratio to its limit and that limit.
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BestOf.h"
#include "DataBuffer.h"
#include "DevicePort.h"
#include "DumpView.h"
#include "LogList.h"
#include "Stm32Crc.h"

using namespace ulvane;
using bench::Best;
using Clock = std::chrono::steady_clock;

namespace {

template <typename T>
void Keep(T const& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

void Line(const char* what, double figure, const char* unit, double ratio, const char* limit) {
  std::printf("%-38s %12.2f %-8s ratio %9.4g  (limit: %s)\n", what, figure, unit, ratio, limit);
}

constexpr double kMiB = 1024.0 * 1024.0;
// 921600 baud, 10 bits a byte.
constexpr double kWireBytesPerSecond = 92160.0;

std::vector<uint8_t> Frame(uint8_t sequence, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out(payload.size() + kFrameOverhead);
  out.resize(FrameAssemble(out.data(), out.size(), sequence, payload.data(), payload.size(), nullptr, 0));
  return out;
}

// Read replies of 2048 data bytes each, as a Read of a region brings them.
std::vector<uint8_t> ReadReplies(size_t bytes, size_t& frameSize) {
  std::vector<uint8_t> payload(2 + 2048);
  payload[0] = 0xB5;
  for (size_t i = 2; i < payload.size(); ++i) payload[i] = uint8_t(i * 31);
  const std::vector<uint8_t> one = Frame(0, payload);
  frameSize = one.size();
  std::vector<uint8_t> all;
  all.reserve(bytes + one.size());
  while (all.size() < bytes) all.insert(all.end(), one.begin(), one.end());
  return all;
}

void ReceivePath() {
  size_t frameSize = 0;
  const std::vector<uint8_t> wire = ReadReplies(16 << 20, frameSize);
  std::vector<uint8_t> copy(wire.size());
  TDevicePort port;
  const double rx = Best(5, [&] {
    for (size_t at = 0; at < wire.size(); at += frameSize) {
      port.ExpectReply(0xB5);
      for (size_t i = at; i < at + frameSize; ++i) port.FeedByte(wire[i]);
    }
    Keep(port.Reply()[2]);
  });
  if (!port.ReplyTaken()) std::printf("receive path: the last reply was not taken\n");
  const double mem = Best(5, [&] {
    std::memcpy(copy.data(), wire.data(), wire.size());
    Keep(copy[copy.size() / 2]);
  });
  Line("receive path (FeedByte + acceptance)", wire.size() / rx / kMiB, "MiB/s", rx / mem,
       "time of memcpy of the same bytes");
  Line("receive path against the wire", wire.size() / rx / kMiB, "MiB/s", kWireBytesPerSecond / (wire.size() / rx),
       "921600 baud");
}

uint32_t BitwiseCrc(uint32_t crc, const uint8_t* p, size_t words) {
  for (size_t w = 0; w < words; ++w, p += 4) {
    crc ^= uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    for (int bit = 0; bit < 32; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return crc;
}

void Crc() {
  std::vector<uint8_t> data(4 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 9));
  const size_t words = data.size() / 4;
  uint32_t table = 0, bitwise = 0, plain = 0;
  const double tTable = Best(5, [&] { Keep(table = Crc32Block(0xFFFFFFFF, data.data(), int32_t(words))); });
  const double tBit = Best(3, [&] { Keep(bitwise = BitwiseCrc(0xFFFFFFFF, data.data(), words)); });
  const double tPlain = Best(5, [&] {
    uint32_t sum = 0;
    for (size_t w = 0; w < words; ++w) {
      uint32_t v;
      std::memcpy(&v, &data[w * 4], 4);
      sum = sum * 31 + v;
    }
    Keep(plain = sum);
  });
  if (table != bitwise) std::printf("CRC: table-driven and bitwise disagree\n");
  Line("CRC-32 of 4 MiB, table-driven", data.size() / tTable / kMiB, "MiB/s", tTable / tPlain,
       "time of a plain pass over the bytes");
  Line("CRC-32 of 4 MiB, bitwise", data.size() / tBit / kMiB, "MiB/s", tBit / tPlain,
       "time of a plain pass over the bytes");
}

double Repaint(uint32_t size) {
  TDataBuffer buffer;
  if (!buffer.Allocate(size)) return -1;
  TDumpView view;
  view.resize(800, 600);
  view.SetBuffer(&buffer);
  // Rows from the middle of the buffer, so that a cost that grows with the
  // offset would show.
  view.SetView(size / 16 / 2, TViewMode::Bytes, false);
  QImage image(view.size(), QImage::Format_RGB32);
  for (int i = 0; i < 5; ++i) view.render(&image);
  return Best(7, [&] {
    for (int i = 0; i < 20; ++i) view.render(&image);
  }) / 20;
}

void DumpRepaint() {
  const double small = Repaint(64 << 10);
  const double large = Repaint(256u << 20);
  if (large < 0) {
    std::printf("dump repaint: no memory for 256 MiB\n");
    return;
  }
  Line("dump repaint, 64 KiB buffer", small * 1e3, "ms", 1.0, "itself");
  Line("dump repaint, 256 MiB buffer", large * 1e3, "ms", large / small, "repaint of the 64 KiB buffer");
}

// The event log: seconds for each thousand lines appended to a fresh list
// shown as in the window, each line painted before the next, as LogMessage
// does.
std::vector<double> LogAppendRun(int thousands) {
  TLogList log;
  log.setColumnWidth(0, 60);
  log.setColumnWidth(1, 500);
  log.resize(610, 113);
  log.show();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  const QString time = QStringLiteral(" 12:34:56 ");
  std::vector<double> seconds;
  for (int k = 0; k < thousands; ++k) {
    const auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i)
      log.Append(time, QStringLiteral("Successfully read %1 bytes, CRC32 = 1DA5D785, speed 24.9 kB/s").arg(k * 1000 + i));
    seconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return seconds;
}

void LogAppend() {
  double first = 1e30, last = 1e30;
  for (int run = 0; run < 3; ++run) {
    const std::vector<double> s = LogAppendRun(20);
    first = std::min(first, s.front());
    last = std::min(last, s.back());
  }
  Line("log append, lines 1-1,000", first * 1e3, "us/line", 1.0, "itself");
  Line("log append, lines 19,001-20,000", last * 1e3, "us/line", last / first, "lines 1-1,000; goal 1.5");
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

double ProcessCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// The reader thread on a real pseudo-terminal: CPU time it takes per MiB.
// The process's CPU time less this (writing) thread's is the reader's.
void ReaderCpu() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::printf("reader CPU: no pseudo-terminal\n");
    return;
  }
  const std::string path = ptsname(master);
  TDevicePort port;
  port.SetPortResolver([path](int) { return path; });
  if (!port.Open(1)) {
    std::printf("reader CPU: cannot open %s\n", path.c_str());
    return;
  }
  size_t frameSize = 0;
  const std::vector<uint8_t> wire = ReadReplies(8 << 20, frameSize);
  port.ClearStatistics();
  const double p0 = ProcessCpu(), t0 = ThreadCpu();
  const auto w0 = Clock::now();
  size_t at = 0;
  while (at < wire.size()) {
    const ssize_t n = ::write(master, wire.data() + at, std::min<size_t>(4096, wire.size() - at));
    if (n > 0) at += size_t(n);
  }
  while (port.Counters.RxBytes.load() < wire.size() && Clock::now() - w0 < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double reader = (ProcessCpu() - p0) - (ThreadCpu() - t0);
  const double mib = port.Counters.RxBytes.load() / kMiB;
  port.Close();
  ::close(master);
  const double perMiB = reader / mib;
  Line("reader thread CPU per MiB received", perMiB * 1e3, "ms", perMiB / (kMiB / kWireBytesPerSecond),
       "wire time of 1 MiB at 921600 baud");
}

}  // namespace

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // The figures print with "." whatever locale Qt took from the user.
  std::setlocale(LC_NUMERIC, "C");
  ReceivePath();
  Crc();
  DumpRepaint();
  LogAppend();
  ReaderCpu();
  return 0;
}

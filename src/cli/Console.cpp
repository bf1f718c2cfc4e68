/*
 * Sends the run's output to two streams. Plain lines, and in JSON mode one JSON object per line,
 * go to out_, while each port's progress is redrawn in place as one bar line on err_. Every writer
 * except the early returns of Text and Emit holds mutex_, so port threads can report at the same
 * time. A human line first clears the bar, then is written, then the bar is redrawn, so text never
 * lands inside it. Progress keeps each port's latest state in bars_, ProgressDone drops it, and
 * DrawBar redraws at most every 100 ms unless forced.
 */
#include "Console.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>

#include "DeviceOperation.h"

namespace ulvane::cli {

namespace {

std::string OneDecimal(double v) { return Format("%.1f", v); }

std::string Duration(double seconds) {
  // Rounded to whole seconds, negatives count as 0: 3725.4 gives "1:02:05", 125 gives "2:05".
  const long s = long(std::lround(std::max(0.0, seconds)));
  return s >= 3600 ? Format("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60) : Format("%ld:%02ld", s / 60, s % 60);
}

// Columns of the terminal on f, less one so that the cursor stays on the line.
size_t Width(std::FILE* f) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info{};
  const HANDLE h = HANDLE(_get_osfhandle(_fileno(f)));
  const int columns = GetConsoleScreenBufferInfo(h, &info) ? info.srWindow.Right - info.srWindow.Left + 1 : 0;
  // When the handle is not a console the query fails and 79 columns are assumed.
  return columns > 1 ? size_t(columns - 1) : 79;
#else
  winsize ws{};
  return ::ioctl(fileno(f), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 79;
#endif
}

// Back to the start of a line that is then empty.
std::string EraseLine(std::FILE* f) {
#ifdef _WIN32
  // A console without escape sequences (older Windows, Wine) takes spaces.
  return "\r" + std::string(Width(f), ' ') + "\r";
#else
  (void)f;
  return "\r\033[K";
#endif
}

}  // namespace

bool IsTerminal(std::FILE* f) {
#ifdef _WIN32
  // _isatty is true for NUL too; only a console has a mode.
  DWORD mode = 0;
  return GetConsoleMode(HANDLE(_get_osfhandle(_fileno(f))), &mode) != 0;
#else
  return ::isatty(fileno(f)) == 1;
#endif
}

void TConsole::Write(std::FILE* f, const std::string& port, const std::string& text) {
  std::string line;
  // The "[port] " prefix appears only when the console was set up for several targets and a port
  // is named.
  if (config_.prefix && !port.empty()) line = "[" + port + "] ";
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f);
  std::fflush(f);
}

void TConsole::Log(const std::string& port, const std::string& text) { Message("log", out_, port, text); }

void TConsole::Error(const std::string& port, const std::string& text) { Message("error", err_, port, text); }

void TConsole::Message(const char* event, std::FILE* human, const std::string& port, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (config_.json) {
    TJson j;
    j.Add("event", event);
    if (!port.empty()) j.Add("port", port);
    j.Add("text", text);
    // In JSON mode log and error events alike go to out_ as one object.
    Write(out_, {}, j.Text());
    return;
  }
  ClearBar();
  Write(human, port, text);
  DrawBar(true);
}

void TConsole::Text(const std::string& port, const std::string& text) {
  if (config_.json) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ClearBar();
  Write(out_, port, text);
  DrawBar(true);
}

void TConsole::Emit(TJson object) {
  if (!config_.json) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Write(out_, {}, object.Text());
}

// The first report from a port appends its bar, so bars stay in the order ports first reported.
TConsole::TBar& TConsole::BarOf(const std::string& port) {
  for (TBar& b : bars_)
    if (b.port == port) return b;
  bars_.push_back({port, {}, {}});
  return bars_.back();
}

void TConsole::Progress(const std::string& port, const TTargetDriver::TProgress& progress,
                        const std::string& title) {
  std::lock_guard<std::mutex> lock(mutex_);
  TBar& bar = BarOf(port);
  bar.progress = progress;
  bar.title = title.empty() ? ActionTitle(progress.action) : title;
  // A JSON event goes out only when the whole percent or the action changes, not on every report.
  if (config_.json && (progress.percent != bar.lastPercent || progress.action != bar.lastAction)) {
    // Whole percents only: a 2 MiB read is 4096 steps.
    bar.lastPercent = progress.percent;
    bar.lastAction = progress.action;
    TJson j;
    j.Add("event", "progress");
    if (!port.empty()) j.Add("port", port);
    j.Add("operation", bar.title);
    j.Add("percent", progress.percent);
    j.Add("bytes", progress.doneBytes);
    j.Add("total", progress.totalBytes);
    if (progress.speed) j.Add("speed", *progress.speed, 1);
    Write(out_, {}, j.Text());
  }
  DrawBar(false);
}

void TConsole::ProgressDone(const std::string& port) {
  std::lock_guard<std::mutex> lock(mutex_);
  bars_.erase(std::remove_if(bars_.begin(), bars_.end(), [&](const TBar& b) { return b.port == port; }),
              bars_.end());
  // Clearing first wipes the removed port's text even when no bar is left to draw.
  ClearBar();
  DrawBar(true);
}

void TConsole::ClearBar() {
  if (!barShown_) return;
  std::fputs(EraseLine(err_).c_str(), err_);
  std::fflush(err_);
  barShown_ = false;
}

std::string TConsole::BarText() const {
  std::string text;
  for (const TBar& b : bars_) {
    const auto& p = b.progress;
    if (!text.empty()) text += " | ";
    if (bars_.size() > 1 || config_.prefix) text += b.port + " ";
    text += b.title;
    // An erase shows no byte counts and no block bar.
    const bool blocks = p.totalBytes > 0 && p.action != Act::Erase;
    if (bars_.size() == 1 && blocks) {
      // Twenty cells of five percent each: 47% gives 9 '#' and 11 '.'.
      const int filled = std::clamp(p.percent, 0, 100) / 5;
      text += " [" + std::string(size_t(filled), '#') + std::string(size_t(20 - filled), '.') + "]";
    }
    if (blocks) text += Format(" %3d%% %u/%u bytes", p.percent, p.doneBytes, p.totalBytes);
    if (p.speed && *p.speed > 0) {
      text += " " + OneDecimal(*p.speed) + " kB/s";
      // Bytes left over kB/s times 1024: 1 MiB left at 64 kB/s is 16 s, shown as "0:16". The min
      // keeps done from passing total in the unsigned subtraction.
      const double left = double(p.totalBytes - std::min(p.doneBytes, p.totalBytes)) / (*p.speed * 1024.0);
      if (blocks) text += " " + Duration(left) + " left";
    }
  }
  return text;
}

void TConsole::DrawBar(bool force) {
  if (!config_.bar || bars_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  // Unforced draws within 100 ms of the last one are skipped while a bar is shown.
  if (!force && barShown_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  std::string text = BarText();
  const size_t width = Width(err_);
  // Kept to one terminal line so the carriage return of EraseLine reaches its start.
  if (text.size() > width) text.resize(width);
  std::fputs((EraseLine(err_) + text).c_str(), err_);
  std::fflush(err_);
  barShown_ = true;
}

}  // namespace ulvane::cli

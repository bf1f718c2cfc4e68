// Where ulvane's output goes, from any number of port threads at once:
// human lines on stdout (prefixed with their port when several run), or one
// JSON object a line; errors on stderr for people; a progress bar on stderr
// that is redrawn in place and only ever shown on a terminal.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "Json.h"
#include "TargetDriver.h"

namespace ulvane::cli {

class TConsole {
 public:
  struct TConfig {
    bool json = false;
    bool bar = false;     // stderr is a terminal and no --quiet
    bool prefix = false;  // several ports: "[PORT] " before every human line
  };

  TConsole(TConfig config, std::FILE* out, std::FILE* err) : config_(config), out_(out), err_(err) {}

  bool Json() const { return config_.json; }

  // A line as the window would log it: stdout, or a "log" event.
  void Log(const std::string& port, const std::string& text);
  // What the window would show in an error box: stderr, or an "error" event.
  void Error(const std::string& port, const std::string& text);
  // Human text only (listings, tables); nothing in JSON mode.
  void Text(const std::string& port, const std::string& text);
  // One JSON object on its own line; nothing for people.
  void Emit(TJson object);

  // title: what is under way; the action's title when empty.
  void Progress(const std::string& port, const TTargetDriver::TProgress& progress, const std::string& title = {});
  // The port's part of the bar is gone.
  void ProgressDone(const std::string& port);

 private:
  struct TBar {
    std::string port;
    TTargetDriver::TProgress progress;
    std::string title;
    int lastPercent = -1;  // of the last progress event in JSON mode
    uint8_t lastAction = 0;
  };
  void Write(std::FILE* f, const std::string& port, const std::string& text);
  // text as an event on stdout in JSON mode, else as a line on human.
  void Message(const char* event, std::FILE* human, const std::string& port, const std::string& text);
  void ClearBar();
  void DrawBar(bool force);
  std::string BarText() const;
  TBar& BarOf(const std::string& port);

  TConfig config_;
  std::FILE* out_;
  std::FILE* err_;
  std::mutex mutex_;
  std::vector<TBar> bars_;
  bool barShown_ = false;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Whether f is a terminal (a console on Windows) that a progress bar may
// redraw.
bool IsTerminal(std::FILE* f);

}  // namespace ulvane::cli

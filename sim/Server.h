// The simulator's side of the line: a pseudo-terminal behind a stable
// symlink, announced to the port dialog, pacing and tracing the bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

#include "Engine.h"

namespace ulvane::sim {

struct TServerConfig {
  std::string link;
  bool pace = false;
  bool trace = false;
};

class TSimServer {
 public:
  TSimServer(TServerConfig config, TSimEngine& engine);
  ~TSimServer();
  TSimServer(const TSimServer&) = delete;
  TSimServer& operator=(const TSimServer&) = delete;

  // Opens the terminal and makes the link; false with a message on failure.
  bool Start(std::string& error);
  // Serves until stop becomes true; false if the line could not be
  // brought back after a hang-up. Whenever unplug is found true it is
  // cleared and the interface is unplugged and plugged in again.
  bool Run(const std::atomic<bool>& stop, std::atomic<bool>& unplug);
  const std::string& Device() const { return device_; }

 private:
  // A fresh pseudo-terminal in raw mode and its device name; -1 with a
  // message on failure.
  int NewTerminal(std::string& name, std::string& error);
  // Points the link at the terminal and serves it from now on; the old
  // one, if any, is closed. Takes fd in either case.
  bool UseTerminal(int fd, const std::string& name, std::string& error);
  void CloseTerminal();
  // The line goes as a USB device goes: the terminal hangs up and the link
  // disappears; kBackAfter after since a fresh terminal is behind the link
  // and the engine starts again, from a restart or from power-up.
  // away: it stays gone until the next unplug.
  bool Replug(std::chrono::steady_clock::time_point since, bool restart, const std::atomic<bool>& stop,
              std::atomic<bool>& unplug, bool away = false);
  void Send(const std::vector<uint8_t>& bytes);

  TServerConfig config_;
  TSimEngine& engine_;
  int master_ = -1;
  std::string device_;
  std::string announcement_;
  bool linked_ = false;
};

}  // namespace ulvane::sim

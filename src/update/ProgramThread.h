// Writes an update file into the interface's own flash through its
// bootloader, on a thread of its own, borrowing the application's port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "DevicePort.h"

namespace ulvane {

class TProgramThread {
 public:
  // Each returns only after the dialog has applied it, so lines and
  // positions appear in the order they were produced.
  using TLog = std::function<void(const std::string& line)>;
  using TProgress = std::function<void(int pagesWritten)>;
  // Runs on this thread as its last action; the owner moves it to the UI.
  using TDone = std::function<void()>;

  struct TPauses {
    std::chrono::milliseconds afterFailedEntry{2000};
    std::chrono::milliseconds beforePage{100};
    std::chrono::milliseconds beforeReopen{2000};
  };

  TProgramThread(TDevicePort& port, const uint8_t* fileData, int32_t fileSize);
  ~TProgramThread();
  TProgramThread(const TProgramThread&) = delete;
  TProgramThread& operator=(const TProgramThread&) = delete;

  void Start(TLog log, TProgress progress, TDone done);
  void WaitFor();
  // Asks the pass to end before its next step, as when the application
  // quits: no further command is sent and no further line is logged. A
  // pause ends at once; a command under way still has its reply wait.
  void RequestStop();

  bool EnterBootloaderMode();
  bool ProgramPage(int pageIndex);
  void ResetDevice();

  TDevicePort& Port;
  int32_t SavedPortNumber = 0;
  uint32_t AppAreaStart = 0;
  uint32_t AppAreaEnd = 0;
  const uint8_t* PageData = nullptr;
  // Tests shorten these; the application keeps them.
  TPauses Pauses;

 private:
  void Execute();
  void Log(const std::string& line) { log_(line); }
  bool Stopping();
  // False when a stop was asked for before or during the pause.
  bool Pause(std::chrono::milliseconds pause);

  const uint8_t* fileData_;
  int32_t fileSize_;
  TLog log_;
  TProgress progress_;
  std::mutex stopMutex_;
  std::condition_variable stopAsked_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace ulvane

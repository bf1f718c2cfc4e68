// Writes an update file into the interface's own flash through its
// bootloader, on a thread of its own, borrowing the application's port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "DevicePort.h"
#include "TargetDriver.h"

namespace ulvane {

// How a pass ended, for the front end to word.
enum class TUpdateEnd {
  Stopped,       // asked to stop before the pages were all written; see TUpdateResult::leftIn
  NoBootloader,  // the bootloader never answered
  PageFailed,    // a page was refused or not answered; the interface stays in its bootloader
  Running,       // after the reset the interface answers in its application: the new firmware runs
  Bootloader,    // after the reset it answers in its bootloader: the new image does not start
  NotBack,       // after the reset it did not answer within the wait
};

// Where a pass stopped before its pages left the interface.
enum class TLeftIn {
  Application,  // unchanged
  Bootloader,   // it said it was going there, or answered from there
  Unknown,      // asked to go, and stopped before it answered
};

struct TUpdateResult {
  TUpdateEnd end = TUpdateEnd::Stopped;
  int pagesWritten = 0;
  TLeftIn leftIn = TLeftIn::Application;
  TInterfaceIdentity identity;  // what answered after the reset
};

class TProgramThread {
 public:
  // Each returns only after the dialog has applied it, so lines and
  // positions appear in the order they were produced.
  using TLog = std::function<void(const std::string& line)>;
  using TProgress = std::function<void(int pagesWritten)>;
  // Runs on this thread as its last action; the owner moves it to the UI.
  using TDone = std::function<void()>;
  // Every page went in; the reset comes next.
  using TWritten = std::function<void()>;

  struct TPauses {
    std::chrono::milliseconds afterFailedEntry{2000};
    std::chrono::milliseconds beforePage{100};
    std::chrono::milliseconds beforeReopen{2000};
    // After beforeReopen, how long the port is opened again and again and
    // the interface asked until it answers.
    std::chrono::milliseconds comeBack{10000};
  };

  TProgramThread(TDevicePort& port, const uint8_t* fileData, int32_t fileSize);
  ~TProgramThread();
  TProgramThread(const TProgramThread&) = delete;
  TProgramThread& operator=(const TProgramThread&) = delete;

  void Start(TLog log, TProgress progress, TDone done, TWritten written = {});
  void WaitFor();
  // Asks the pass to end before its next step, as when the application
  // quits: no further command is sent and no further line is logged. A
  // pause ends at once, and so does the reply wait of a command under way.
  void RequestStop();
  // The same, but only before the first page goes: after that the pass
  // runs to its end, since a part-written image leaves the interface
  // nothing to start but its bootloader.
  void Interrupt();
  bool PagesStarted();
  // After WaitFor.
  const TUpdateResult& Result() const { return result_; }

  bool EnterBootloaderMode();
  bool ProgramPage(int pageIndex);
  // Resets the interface, opens its port again and asks it until it
  // answers or the wait is over: the result tells what came back.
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
  TWritten written_;
  std::mutex stopMutex_;
  std::condition_variable stopAsked_;
  bool stop_ = false;
  bool interrupt_ = false;
  bool pagesStarted_ = false;
  // The end of the wait for the interface after the reset, while it runs.
  std::optional<std::chrono::steady_clock::time_point> comeBackBy_;
  TUpdateResult result_;
  std::thread thread_;
};

}  // namespace ulvane

#include "ProgramThread.h"

namespace ulvane {

TProgramThread::TProgramThread(TDevicePort& port, const uint8_t* fileData, int32_t fileSize)
    : Port(port), fileData_(fileData), fileSize_(fileSize) {}

TProgramThread::~TProgramThread() { WaitFor(); }

void TProgramThread::Start(TLog log, TProgress progress, TDone done) {
  log_ = std::move(log);
  progress_ = std::move(progress);
  thread_ = std::thread([this, done = std::move(done)] {
    Execute();
    if (done) done();
  });
}

void TProgramThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TProgramThread::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    stop_ = true;
  }
  stopAsked_.notify_all();
}

bool TProgramThread::Stopping() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  return stop_;
}

bool TProgramThread::Pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  return !stopAsked_.wait_for(lock, pause, [this] { return stop_; });
}

void TProgramThread::Execute() {
  const int pages = fileSize_ / static_cast<int32_t>(kFirmwarePageSize);
  PageData = fileData_;
  if (!EnterBootloaderMode()) {
    if (!Stopping()) Log(Format("Failed (%d)", Port.Status()));
    return;
  }
  bool written = false;
  for (int i = 0; i < pages; ++i) {
    if (!Pause(Pauses.beforePage)) return;
    written = ProgramPage(i);
    if (!written) break;
    progress_(i + 1);
  }
  // Stopped: the interface stays in its bootloader, and an update run
  // again later starts there.
  if (Stopping()) return;
  if (written) {
    Log("Done");
    ResetDevice();
  } else {
    // No reset after a refused page: the interface stays in its bootloader
    // so that the update can be run again.
    Log(Format("Failed (%d)", Port.Status()));
  }
}

bool TProgramThread::EnterBootloaderMode() {
  SavedPortNumber = Port.PortNumber();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (Stopping()) return false;
    Log(Format("Entering bootloader %d", attempt));
    if (!Port.IsOpen()) {
      Log("Opening port");
      if (Stopping()) return false;
      Port.Open(SavedPortNumber);
    }
    if (Stopping()) return false;
    if (Port.IsOpen()) {
      Port.SendShort(Cmd::EnterBootloader);
      if (Port.Status() == St::NotReady) {
        // The interface restarts into its bootloader; its port goes away.
        Log("Closing port");
        Port.Close();
      } else if (Port.Status() == St::OK) {
        const auto info = BootloaderInfo::Decode(Port.Reply() + 2);
        AppAreaStart = info.areaStart;
        AppAreaEnd = info.areaEnd;
        Log(Format("Application area [%.08X-%.08X]", AppAreaStart, AppAreaEnd));
        Log(Format("Flash page size %d", info.pageSize));
        return true;
      }
    }
    if (!Pause(Pauses.afterFailedEntry)) return false;
  }
  return false;
}

bool TProgramThread::ProgramPage(int pageIndex) {
  Log(Format("Programming page %d", pageIndex));
  if (Stopping()) return false;
  const auto payload = FirmwarePagePayload(PageData);
  const bool ok = Port.SendCommand(payload.data(), payload.size()) && Port.Status() == St::OK;
  PageData += kFirmwarePageSize;
  return ok;
}

void TProgramThread::ResetDevice() {
  Log("Resetting device");
  if (Stopping()) return;
  Port.SendShort(Cmd::ResetInterface);
  Log("Closing port");
  Port.Close();
  if (!Pause(Pauses.beforeReopen)) return;
  Log("Opening port");
  if (Stopping()) return;
  Port.Open(SavedPortNumber);
}

}  // namespace ulvane

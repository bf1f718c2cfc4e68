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

void TProgramThread::Execute() {
  const int pages = fileSize_ / static_cast<int32_t>(kFirmwarePageSize);
  PageData = fileData_;
  if (!EnterBootloaderMode()) {
    Log(Format("Failed (%d)", Port.Status()));
    return;
  }
  bool written = false;
  for (int i = 0; i < pages; ++i) {
    std::this_thread::sleep_for(Pauses.beforePage);
    written = ProgramPage(i);
    if (!written) break;
    progress_(i + 1);
  }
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
    Log(Format("Entering bootloader %d", attempt));
    if (!Port.IsOpen()) {
      Log("Opening port");
      Port.Open(SavedPortNumber);
    }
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
    std::this_thread::sleep_for(Pauses.afterFailedEntry);
  }
  return false;
}

bool TProgramThread::ProgramPage(int pageIndex) {
  Log(Format("Programming page %d", pageIndex));
  const auto payload = FirmwarePagePayload(PageData);
  const bool ok = Port.SendCommand(payload.data(), payload.size()) && Port.Status() == St::OK;
  PageData += kFirmwarePageSize;
  return ok;
}

void TProgramThread::ResetDevice() {
  Log("Resetting device");
  Port.SendShort(Cmd::ResetInterface);
  Log("Closing port");
  Port.Close();
  std::this_thread::sleep_for(Pauses.beforeReopen);
  Log("Opening port");
  Port.Open(SavedPortNumber);
}

}  // namespace ulvane

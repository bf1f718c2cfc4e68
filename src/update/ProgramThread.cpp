#include "ProgramThread.h"

namespace ulvane {

TProgramThread::TProgramThread(TDevicePort& port, const uint8_t* fileData, int32_t fileSize)
    : Port(port), fileData_(fileData), fileSize_(fileSize) {}

TProgramThread::~TProgramThread() { WaitFor(); }

void TProgramThread::Start(TLog log, TProgress progress, TDone done, TWritten written) {
  log_ = std::move(log);
  progress_ = std::move(progress);
  written_ = std::move(written);
  thread_ = std::thread([this, done = std::move(done)] {
    // The pass's stop, and the end of the wait after the reset, cut a reply
    // wait short too.
    const TDevicePort::TStopCheck outer = Port.StopCheck();
    Port.SetStopCheck([this] {
      return Stopping() || (comeBackBy_ && std::chrono::steady_clock::now() >= *comeBackBy_);
    });
    Execute();
    Port.SetStopCheck(outer);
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

void TProgramThread::Interrupt() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    interrupt_ = true;
  }
  stopAsked_.notify_all();
}

bool TProgramThread::PagesStarted() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  return pagesStarted_;
}

bool TProgramThread::Stopping() {
  std::lock_guard<std::mutex> lock(stopMutex_);
  return stop_ || (interrupt_ && !pagesStarted_);
}

bool TProgramThread::Pause(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(stopMutex_);
  return !stopAsked_.wait_for(lock, pause, [this] { return stop_ || (interrupt_ && !pagesStarted_); });
}

void TProgramThread::Execute() {
  result_ = TUpdateResult{};
  const int pages = fileSize_ / static_cast<int32_t>(kFirmwarePageSize);
  PageData = fileData_;
  if (!EnterBootloaderMode()) {
    if (Stopping()) return;
    result_.end = TUpdateEnd::NoBootloader;
    Log(Format("Failed (%d)", Port.Status()));
    return;
  }
  bool written = false;
  for (int i = 0; i < pages; ++i) {
    if (!Pause(Pauses.beforePage)) return;
    written = ProgramPage(i);
    if (!written) break;
    result_.pagesWritten = i + 1;
    progress_(i + 1);
  }
  // Stopped: the interface stays in its bootloader, and an update run
  // again later starts there.
  if (Stopping()) return;
  if (!written) {
    // No reset after a refused page: the interface stays in its bootloader
    // so that the update can be run again.
    result_.end = TUpdateEnd::PageFailed;
    Log(Format("Failed (%d)", Port.Status()));
    return;
  }
  if (written_) written_();
  ResetDevice();
}

bool TProgramThread::EnterBootloaderMode() {
  SavedPortNumber = Port.PortNumber();
  for (int attempt = 1; attempt <= 5; ++attempt) {
    if (Stopping()) return false;
    Log(Format("Entering bootloader %d", attempt));
    // A port whose line went answers nothing more: it is opened anew.
    if (!Port.IsOpen() || Port.LineGone()) {
      Log("Opening port");
      if (Stopping()) return false;
      Port.Open(SavedPortNumber);
    }
    if (Stopping()) return false;
    if (Port.IsOpen()) {
      const TLeftIn before = result_.leftIn;
      if (before == TLeftIn::Application) result_.leftIn = TLeftIn::Unknown;
      Port.SendShort(Cmd::EnterBootloader);
      // A refusal it sent changed nothing; a reply that never came leaves
      // it unknown whether the interface went.
      if (St::FromInterface(Port.Status())) result_.leftIn = before;
      if (Port.Status() == St::NotReady) {
        // The interface restarts into its bootloader; its port goes away.
        result_.leftIn = TLeftIn::Bootloader;
        Log("Closing port");
        Port.Close();
      } else if (Port.Status() == St::OK) {
        result_.leftIn = TLeftIn::Bootloader;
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
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (stop_ || (interrupt_ && !pagesStarted_)) return false;
    pagesStarted_ = true;
  }
  const auto payload = FirmwarePagePayload(PageData);
  const bool ok = Port.SendCommand(payload.data(), payload.size()) && Port.Status() == St::OK;
  PageData += kFirmwarePageSize;
  return ok;
}

void TProgramThread::ResetDevice() {
  using Clock = std::chrono::steady_clock;
  result_.end = TUpdateEnd::NotBack;
  Log("Resetting device");
  if (Stopping()) return;
  Port.SendShort(Cmd::ResetInterface);
  Log("Closing port");
  Port.Close();
  if (!Pause(Pauses.beforeReopen)) return;
  Log("Opening port");
  if (Stopping()) return;
  // The interface enumerates again after its restart, on some machines
  // only after the first pause: the port is tried until it opens and the
  // interface answers, or the time is up.
  const auto by = Clock::now() + Pauses.comeBack;
  comeBackBy_ = by;
  while (true) {
    if (!Port.IsOpen()) Port.Open(SavedPortNumber);
    if (Port.IsOpen()) {
      result_.identity = IdentifyInterface(Port);
      if (result_.identity.answered) break;
      // A line that went again is opened anew; a silent one is asked again.
      if (Port.LineGone()) Port.Close();
    }
    if (Clock::now() >= by || !Pause(std::chrono::milliseconds(200))) break;
  }
  comeBackBy_.reset();
  if (result_.identity.Application()) result_.end = TUpdateEnd::Running;
  else if (result_.identity.Bootloader()) result_.end = TUpdateEnd::Bootloader;
}

}  // namespace ulvane

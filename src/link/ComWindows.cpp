#include "Com.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace ulvane {

namespace {

constexpr DWORD kBaud = 921600;
constexpr DWORD kQueueSize = 32768;
// How long one read waits for a first byte: the reader's poll of its stop.
constexpr DWORD kReadWaitMs = 100;

HANDLE H(void* h) { return static_cast<HANDLE>(h); }

// Waits for an overlapped operation at most waitMs; one still pending then
// is cancelled and its outcome collected, since the OVERLAPPED lives on the
// caller's stack. timedOut tells the caller that the abort was ours.
bool Finish(HANDLE h, OVERLAPPED& ov, DWORD waitMs, DWORD& done, bool& timedOut) {
  timedOut = false;
  if (::WaitForSingleObject(ov.hEvent, waitMs) != WAIT_OBJECT_0) {
    timedOut = true;
    ::CancelIoEx(h, &ov);
  }
  return ::GetOverlappedResult(h, &ov, &done, TRUE);
}

}  // namespace

TCom::~TCom() {
  Close();
  if (readEvent_) ::CloseHandle(H(readEvent_));
  if (writeEvent_) ::CloseHandle(H(writeEvent_));
}

bool TCom::Open(int n) {
  if (Opened()) Close();
  openError_ = 0;
  openPath_ = resolver_ ? resolver_(n) : "\\\\.\\COM" + std::to_string(n);
  if (openPath_.empty()) {
    openError_ = ERROR_FILE_NOT_FOUND;
    return false;
  }
  // Manual-reset events, one per direction: the reader and a sender run at
  // the same time.
  if (!readEvent_) readEvent_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!writeEvent_) writeEvent_ = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!readEvent_ || !writeEvent_) {
    openError_ = static_cast<int>(::GetLastError());
    return false;
  }
  // Not shared: a second program gets ERROR_ACCESS_DENIED.
  HANDLE h = ::CreateFileA(openPath_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    openError_ = static_cast<int>(::GetLastError());
    return false;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // A file that is not a serial port has no DCB.
  if (!::GetCommState(h, &dcb) || !::SetCommState(h, &dcb)) {
    openError_ = static_cast<int>(::GetLastError());
    ::CloseHandle(h);
    return false;
  }
  ::SetupComm(h, kQueueSize, kQueueSize);
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = 10;
  t.ReadTotalTimeoutMultiplier = 1;
  t.ReadTotalTimeoutConstant = 100;
  t.WriteTotalTimeoutMultiplier = 5;
  t.WriteTotalTimeoutConstant = 100;
  ::SetCommTimeouts(h, &t);
  handle_ = h;
  portNumber_.store(n, std::memory_order_release);
  opened_.store(true, std::memory_order_release);
  Reset();
  return true;
}

void TCom::Close() {
  if (!Opened()) return;
  ::CloseHandle(H(handle_));
  handle_ = nullptr;
  opened_.store(false, std::memory_order_release);
  portNumber_.store(0, std::memory_order_release);
}

bool TCom::Reset() {
  if (!Opened()) return false;
  HANDLE h = H(handle_);
  // Only some drivers know it; without it the purge below still clears.
  ::EscapeCommFunction(h, RESETDEV);
  DWORD errors = 0;
  ::ClearCommError(h, &errors, nullptr);
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ::GetCommState(h, &dcb);
  dcb.BaudRate = kBaud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_DISABLE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fTXContinueOnXoff = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fRtsControl = RTS_CONTROL_DISABLE;
  dcb.fAbortOnError = FALSE;
  ::SetCommState(h, &dcb);
  return Purge(PurgeTx | PurgeRx);
}

bool TCom::Purge(int flags) {
  if (!Opened()) return false;
  DWORD what = 0;
  if (flags & PurgeTx) what |= PURGE_TXCLEAR;
  if (flags & PurgeRx) what |= PURGE_RXCLEAR;
  if (!what) return true;
  return ::PurgeComm(H(handle_), what);
}

bool TCom::IsDeviceGone(int err) {
  switch (static_cast<DWORD>(err)) {
    case ERROR_OPERATION_ABORTED:
    case ERROR_INVALID_HANDLE:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case ERROR_BROKEN_PIPE:
    // What Wine answers to every call on a line whose far end hung up.
    case ERROR_NOT_READY:
      return true;
    default:
      return false;
  }
}

int TCom::LastError() { return static_cast<int>(::GetLastError()); }

void RaiseReaderPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); }

bool TCom::Read(void* buffer, size_t& count) {
  const size_t wanted = count;
  count = 0;
  if (!Opened()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  HANDLE h = H(handle_);
  DWORD errors = 0;
  COMSTAT st{};
  if (!::ClearCommError(h, &errors, &st)) return false;
  // What is queued comes at once; with nothing queued one byte is waited
  // for, and a read of the rest follows on the next call. The wait is ours,
  // not the driver's: Wine keeps a read pending past its time-outs.
  const DWORD ask = st.cbInQue ? static_cast<DWORD>(std::min<size_t>(st.cbInQue, wanted)) : 1;
  OVERLAPPED ov{};
  ov.hEvent = H(readEvent_);
  ::ResetEvent(ov.hEvent);
  DWORD done = 0;
  if (!::ReadFile(h, buffer, ask, &done, &ov)) {
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    bool timedOut = false;
    if (!Finish(h, ov, st.cbInQue ? kReadWaitMs + ask : kReadWaitMs, done, timedOut)) {
      // Our own cancel of a read that found nothing is a silence, not a loss.
      if (!(timedOut && ::GetLastError() == ERROR_OPERATION_ABORTED)) return false;
    }
  }
  count = done;
  return true;
}

bool TCom::Write(const void* buffer, size_t& count) {
  const size_t total = count;
  count = 0;
  if (!Opened()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  HANDLE h = H(handle_);
  OVERLAPPED ov{};
  ov.hEvent = H(writeEvent_);
  ::ResetEvent(ov.hEvent);
  DWORD done = 0;
  bool ok = ::WriteFile(h, buffer, static_cast<DWORD>(total), &done, &ov);
  if (!ok) {
    if (::GetLastError() != ERROR_IO_PENDING) return false;
    bool timedOut = false;
    ok = Finish(h, ov, static_cast<DWORD>(5 * total + 100), done, timedOut);
    if (!ok && timedOut) ::SetLastError(ERROR_TIMEOUT);
  }
  count = done;
  if (ok && done < total) {
    ::SetLastError(ERROR_TIMEOUT);
    return false;
  }
  return ok;
}

}  // namespace ulvane

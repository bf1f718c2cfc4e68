// One serial port: exclusive, 921600 8N1 raw, no flow control, DTR/RTS off.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace ulvane {

class TCom {
 public:
  // Maps a port number to its device path; the owner keeps that table.
  using TPortResolver = std::function<std::string(int portNumber)>;

  enum TPurge { PurgeTx = 1, PurgeRx = 2 };

  TCom() = default;
  ~TCom();
  TCom(const TCom&) = delete;
  TCom& operator=(const TCom&) = delete;

  void SetPortResolver(TPortResolver resolver) { resolver_ = std::move(resolver); }

  bool Open(int n);
  void Close();
  bool Reset();
  bool Purge(int flags);
  // Reads up to count bytes; returns true with count 0 when nothing arrived
  // within about 100 ms. On failure LastError tells why; see IsDeviceGone.
  bool Read(void* buffer, size_t& count);
  // Writes all count bytes within 5 ms per byte + 100 ms; count returns the
  // number actually written.
  bool Write(const void* buffer, size_t& count);

  bool Opened() const { return opened_.load(std::memory_order_acquire); }
  int PortNumber() const { return portNumber_.load(std::memory_order_acquire); }

  // Why the last Open failed (errno on POSIX, GetLastError on Windows) and
  // the path it tried.
  int OpenError() const { return openError_; }
  const std::string& OpenPath() const { return openPath_; }

  // A read error that means the device will not come back (unplugged, peer
  // closed): the reader stops instead of retrying.
  static bool IsDeviceGone(int err);
  // The calling thread's error of its last failed Read or Write.
  static int LastError();

 private:
  TPortResolver resolver_;
#ifdef _WIN32
  void* handle_ = nullptr;  // INVALID_HANDLE_VALUE when closed
  void* readEvent_ = nullptr;
  void* writeEvent_ = nullptr;
#else
  int fd_ = -1;
#endif
  std::atomic<bool> opened_{false};
  std::atomic<int> portNumber_{0};
  int openError_ = 0;
  std::string openPath_;
};

// Asks for the highest priority for the calling thread, the port's reader;
// without the privilege it carries on at normal priority.
void RaiseReaderPriority();

}  // namespace ulvane

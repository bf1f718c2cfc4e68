#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "PtyPeer.h"
#include "WinePorts.h"

namespace ulvane::test {

namespace {

// Below 20 are the numbers a user's own ports and Wine's defaults take.
constexpr int kFirstNumber = 20;
constexpr int kLastNumber = 255;

std::string Prefix() {
  const char* p = std::getenv("WINEPREFIX");
  if (p && *p) return p;
  const char* home = std::getenv("HOME");
  if (!home) throw std::runtime_error("no Wine prefix: run the test through wine-run");
  return std::string(home) + "/.wine";
}

}  // namespace

TComClaim::TComClaim() {
  const std::string folder = WindowsPath(Prefix() + "/ulvane-com");
  ::CreateDirectoryA(folder.c_str(), nullptr);
  for (int n = kFirstNumber; n <= kLastNumber; ++n) {
    const std::string file = folder + "\\com" + std::to_string(n) + ".lock";
    HANDLE h = ::CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    OVERLAPPED ov{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
      number_ = n;
      lock_ = h;
      return;
    }
    ::CloseHandle(h);
  }
  throw std::runtime_error("no free COM port number");
}

TComClaim::~TComClaim() {
  if (lock_) ::CloseHandle(static_cast<HANDLE>(lock_));
}

std::string TComClaim::PortPath() const { return "\\\\.\\COM" + std::to_string(number_); }

std::string TComClaim::LinkPath() const { return Prefix() + "/dosdevices/com" + std::to_string(number_); }

std::string UnixPath(const std::string& windowsPath) {
  if (windowsPath.size() < 3 || (windowsPath[0] != 'Z' && windowsPath[0] != 'z') || windowsPath[1] != ':')
    return windowsPath;
  std::string p = windowsPath.substr(2);
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string WindowsPath(const std::string& unixPath) {
  std::string p = "Z:" + unixPath;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool StartLinux(const std::string& commandLine) {
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::string cmd = commandLine;
  if (!::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return true;
}

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace ulvane::test

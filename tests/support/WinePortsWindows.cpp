#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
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

// This process's own claims, which the named events alone did not keep
// apart under Wine.
std::set<int>& Claimed() {
  static std::set<int> numbers;
  return numbers;
}

std::mutex& ClaimsMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// A claim is a named event: the system makes it atomically and drops it
// with its last handle, also when a test dies. Names are per Wine prefix,
// as the COM ports are.
TComClaim::TComClaim() {
  std::lock_guard<std::mutex> lock(ClaimsMutex());
  for (int n = kFirstNumber; n <= kLastNumber; ++n) {
    if (Claimed().count(n)) continue;
    const std::string name = "Local\\ulvane-test-com" + std::to_string(n);
    HANDLE h = ::CreateEventA(nullptr, TRUE, FALSE, name.c_str());
    if (!h) continue;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
      ::CloseHandle(h);
      continue;
    }
    number_ = n;
    claim_ = h;
    Claimed().insert(n);
    // Whatever link is left has no live owner: the claim says so.
    ::DeleteFileA(WindowsPath(LinkPath()).c_str());
    return;
  }
  throw std::runtime_error("no free COM port number");
}

TComClaim::~TComClaim() {
  std::lock_guard<std::mutex> lock(ClaimsMutex());
  if (claim_) ::CloseHandle(static_cast<HANDLE>(claim_));
  Claimed().erase(number_);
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

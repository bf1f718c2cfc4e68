/*
 * Reads an update file on Windows. The UTF-8 path is widened for CreateFileW, anything but a disk
 * file is refused, and the file is read with ReadFile into a buffer of kUpdateFileBufferSize bytes
 * until end of file or until the buffer is full. Errors come back as the system's message text
 * with any trailing line breaks and full stops removed, and a failed read returns no data.
 */
#include <windows.h>

#include <string>

#include "UpdateFile.h"

namespace ulvane {

namespace {

std::wstring Wide(const std::string& utf8) {
  // One wide character per input byte, plus one, is always enough, since no character takes more
  // UTF-16 units than UTF-8 bytes; a failed conversion leaves an empty path.
  std::wstring w(utf8.size() + 1, L'\0');
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), w.data(), int(w.size()));
  w.resize(n > 0 ? size_t(n) : 0);
  return w;
}

std::string SystemText(DWORD err) {
  char text[256] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, err, 0, text,
                                   sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  // A code the system has no text for still gives a reason: "error " followed by the code in
  // decimal.
  return s.empty() ? "error " + std::to_string(err) : s;
}

}  // namespace

TUpdateFileRead ReadUpdateFile(const std::string& path) {
  TUpdateFileRead r;
  // Only disk files: a pipe or a device given by name could keep the
  // window waiting for bytes that never come.
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    r.error = SystemText(::GetLastError());
    return r;
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    r.error = SystemText(ERROR_BAD_FILE_TYPE);
    return r;
  }
  r.data.resize(kUpdateFileBufferSize);
  size_t n = 0;
  while (n < r.data.size()) {
    DWORD got = 0;
    if (!::ReadFile(h, r.data.data() + n, DWORD(r.data.size() - n), &got, nullptr)) {
      r.error = SystemText(::GetLastError());
      break;
    }
    if (got == 0) break;
    n += got;
  }
  ::CloseHandle(h);
  r.data.resize(r.error.empty() ? n : 0);
  return r;
}

}  // namespace ulvane

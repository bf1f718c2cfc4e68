#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <QString>
#include <atomic>
#include <new>
#include <utility>

#include "ExitCodes.h"
#include "Files.h"
#include "Interrupt.h"
#include "Protocol.h"
#include "SystemText.h"

namespace ulvane::cli {

void RemoveFileNow(const char* path) noexcept {
  wchar_t wide[4096];
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) > 0) DeleteFileW(wide);
}

namespace {

// Our own reasons, beside the Windows error codes in error_.
constexpr int kNotRegular = -1;
constexpr int kFolder = -2;

std::wstring Wide(const std::string& utf8) { return QString::fromStdString(utf8).toStdWString(); }
std::string Utf8(const std::wstring& wide) { return QString::fromStdWString(wide).toStdString(); }

std::string ReasonOf(int error) {
  if (error == kNotRegular) return "it exists and is not a regular file";
  if (error == kFolder) return "Is a directory";
  return SystemErrorText(error);
}

// A name Windows gives a device in every folder: "NUL", "COM1", "c:\x\con.txt".
bool IsDeviceName(const std::wstring& path) {
  if (path.rfind(L"\\\\.\\", 0) == 0) return true;
  std::wstring name = path.substr(path.find_last_of(L"\\/:") == std::wstring::npos ? 0 : path.find_last_of(L"\\/:") + 1);
  name = name.substr(0, name.find(L'.'));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (wchar_t& c : name) c = wchar_t(towupper(c));
  if (name == L"CON" || name == L"PRN" || name == L"AUX" || name == L"NUL" || name == L"CONIN$" || name == L"CONOUT$")
    return true;
  return name.size() == 4 && (name.rfind(L"COM", 0) == 0 || name.rfind(L"LPT", 0) == 0) &&
         ((name[3] >= L'0' && name[3] <= L'9') || name[3] == L'\u00b9' || name[3] == L'\u00b2' || name[3] == L'\u00b3');
}

// Where a result written to path lands: a symbolic link gives its target
// the data and stays. Empty with the reason when there is nowhere fit.
std::wstring OutputTarget(std::wstring path, int& error) {
  if (IsDeviceName(path)) {
    // Renaming over a device would fail late, or write to the device.
    error = kNotRegular;
    return {};
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return path;  // a new file; its folder shows itself when the file is made
    error = int(e);
    return {};
  }
  // Opening follows links; a folder opens only with backup semantics.
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // A link that leads nowhere is replaced by the file.
    if (e == ERROR_FILE_NOT_FOUND && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
    error = int(e);
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD type = GetFileType(h);
  std::wstring target = path;
  if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) attributes = info.dwFileAttributes;
  if (type == FILE_TYPE_DISK && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 &&
      (GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT)) {
    wchar_t final[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, final, 32768, FILE_NAME_NORMALIZED);
    if (n > 0 && n < 32768) target.assign(final, n);
  }
  CloseHandle(h);
  if (type != FILE_TYPE_DISK) {
    error = kNotRegular;
    return {};
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    error = kFolder;
    return {};
  }
  return target;
}

std::wstring FolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  if (slash != std::wstring::npos) return path.substr(0, slash + 1);
  // "C:name" is in the current folder of drive C.
  if (path.size() >= 2 && path[1] == L':') return path.substr(0, 2);
  return {};
}

}  // namespace

int ReadWholeFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& data, std::string& reason) {
  data.clear();
  const std::wstring wide = Wide(path);
  // A named pipe (\\.\pipe\NAME) is read like a file; any other device is not.
  const bool pipe = _wcsnicmp(wide.c_str(), L"\\\\.\\pipe\\", 9) == 0;
  const HANDLE h = IsDeviceName(wide) && !pipe ? INVALID_HANDLE_VALUE
                                      : CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = IsDeviceName(wide) && !pipe ? ReasonOf(kNotRegular) : SystemErrorText(int(GetLastError()));
    return kExitFile;
  }
  struct TCloser {
    HANDLE h;
    ~TCloser() { CloseHandle(h); }
  } closer{h};
  // A file or a pipe, read to its end like cat does; a device such as COM1
  // might never end a read.
  const DWORD type = GetFileType(h);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool disk = type == FILE_TYPE_DISK;
  if (disk && !GetFileInformationByHandle(h, &info)) {
    reason = SystemErrorText(int(GetLastError()));
    return kExitFile;
  }
  if (disk && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    reason = ReasonOf(kFolder);
    return kExitFile;
  }
  if (!disk && type != FILE_TYPE_PIPE) {
    reason = ReasonOf(kNotRegular);
    return kExitFile;
  }
  TWholeRead whole(limit, data, reason);
  if (disk) {
    if (int code = whole.Expect((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow)) return code;
  }
  std::vector<uint8_t> piece(size_t(1) << 16);
  while (true) {
    if (Interrupted()) return kExitInterrupted;
    DWORD got = 0;
    if (!ReadFile(h, piece.data(), DWORD(piece.size()), &got, nullptr)) {
      const DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) break;  // the writer is done
      reason = SystemErrorText(int(e));
      return kExitFile;
    }
    if (got == 0) break;
    if (int code = whole.Add(piece.data(), got)) return code;
  }
  return kExitOk;
}

TOutputFile::TOutputFile(std::string path) : path_(std::move(path)) {
  const std::wstring target = OutputTarget(Wide(path_), error_);
  if (target.empty()) return;
  target_ = Utf8(target);
  const std::wstring folder = FolderOf(target);
  const std::wstring name = target.substr(folder.size());
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long long seed =
        GetTickCount64() * 2654435761ull ^ (ULONGLONG(GetCurrentProcessId()) << 20) ^ counter.fetch_add(1);
    std::wstring suffix;
    for (unsigned long long v = seed, i = 0; i < 6; ++i, v /= 36) suffix += L"0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
    const std::wstring temporary = folder + L"." + name + L"." + suffix;
    // Hidden as long as it is half-made; Commit shows it. Shared for
    // deletion, so that a second stop can remove it while it is open.
    const HANDLE h = CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error_ = int(GetLastError());
      if (error_ == ERROR_FILE_EXISTS) continue;
      return;
    }
    fd_ = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
    if (fd_ < 0) {
      error_ = ERROR_TOO_MANY_OPEN_FILES;
      CloseHandle(h);
      DeleteFileW(temporary.c_str());
      return;
    }
    error_ = 0;
    temporary_ = Utf8(temporary);
    slot_ = RegisterTemporary(temporary_);
    return;
  }
}

TOutputFile::~TOutputFile() {
  if (fd_ >= 0) _close(fd_);
  if (!temporary_.empty()) DeleteFileW(Wide(temporary_).c_str());
  ForgetTemporary(slot_);
}

bool TOutputFile::Ready(std::string& reason) const {
  if (fd_ >= 0) return true;
  reason = ReasonOf(error_);
  return false;
}

bool TOutputFile::Commit(const uint8_t* data, size_t size, std::string& reason) {
  if (!Ready(reason)) return false;
  const HANDLE h = HANDLE(_get_osfhandle(fd_));
  size_t done = 0;
  while (done < size) {
    DWORD n = 0;
    const DWORD piece = DWORD(std::min<size_t>(size - done, 1u << 30));
    if (!WriteFile(h, data + done, piece, &n, nullptr)) {
      reason = SystemErrorText(int(GetLastError()));
      return false;
    }
    done += n;
  }
  // On disk before it takes the name: a power cut must not leave a short
  // file where a whole one is expected.
  const bool flushed = FlushFileBuffers(h);
  const DWORD flushError = GetLastError();
  _close(std::exchange(fd_, -1));
  if (!flushed) {
    reason = SystemErrorText(int(flushError));
    return false;
  }
  const std::wstring temporary = Wide(temporary_);
  SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!MoveFileExW(temporary.c_str(), Wide(target_).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    reason = SystemErrorText(int(GetLastError()));
    return false;
  }
  temporary_.clear();
  ForgetTemporary(std::exchange(slot_, -1));
  return true;
}

bool AppendRecord(const std::string& path, const std::string& text, std::string& reason) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
  // of the file whole, whoever else appends.
  const HANDLE h = CreateFileW(Wide(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = SystemErrorText(int(GetLastError()));
    return false;
  }
  struct TCloser {
    HANDLE h;
    ~TCloser() { CloseHandle(h); }
  } closer{h};
  if (text.empty()) return true;
  if (text.size() > 0xFFFFFFFFu) {
    reason = "a record line too long for one write";
    return false;
  }
  DWORD n = 0;
  if (!WriteFile(h, text.data(), DWORD(text.size()), &n, nullptr)) {
    reason = SystemErrorText(int(GetLastError()));
    return false;
  }
  if (n != text.size()) {
    reason = Format("only %lu of %zu bytes went in", static_cast<unsigned long>(n), text.size());
    return false;
  }
  // A device such as NUL has nothing to flush.
  if (GetFileType(h) == FILE_TYPE_DISK && !FlushFileBuffers(h)) {
    reason = SystemErrorText(int(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace ulvane::cli

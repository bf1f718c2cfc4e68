#include "BufferFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "SystemText.h"

namespace ulvane {

bool OpenBufferFile(QFile& file, const QString& path, QString& reason) {
  // Backup semantics open a folder too, so that it is refused as one and
  // not with "Access is denied".
  const std::wstring wide = path.toStdWString();
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    reason = QString::fromStdString(SystemErrorText(int(GetLastError())));
    return false;
  }
  // Only a file on disk: a read from a pipe, a console or a device such as
  // COM1 may wait forever.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK) {
    reason = QStringLiteral("Not a regular file");
  } else if (!GetFileInformationByHandle(h, &info)) {
    reason = QString::fromStdString(SystemErrorText(int(GetLastError())));
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    reason = QStringLiteral("Is a directory");
  } else {
    const int fd = _open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
    if (fd >= 0) {
      if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return true;
      reason = file.errorString();
      _close(fd);
      return false;
    }
    reason = QStringLiteral("Too many open files");
  }
  CloseHandle(h);
  return false;
}

}  // namespace ulvane

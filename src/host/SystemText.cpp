/*
 * Turns an error code into the system's message: FormatMessage on Windows, strerror elsewhere.
 */
#include "SystemText.h"

#ifdef _WIN32
#include <windows.h>

#include <QString>
#else
#include <cstring>
#endif

namespace ulvane {

std::string SystemErrorText(int err) {
#ifdef _WIN32
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, DWORD(err), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // A code without a message becomes "Error N"; trimmed drops the trailing line break.
  QString s = n && text ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("Error %1").arg(err);
  // FormatMessage allocated the buffer, so LocalFree releases it.
  if (text) LocalFree(text);
  // "Access is denied." becomes "Access is denied".
  if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  return s.toStdString();
#else
  return std::strerror(err);
#endif
}

}  // namespace ulvane

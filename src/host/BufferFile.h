// Reading a raw image into the data buffer.
#pragma once

#include <QFile>
#include <QString>

#include "DataBuffer.h"

namespace ulvane {

// Opens path for reading without ever blocking: a named pipe with no
// writer, or a terminal, would otherwise hold the window forever. A
// directory is refused. On failure reason is the system's reason.
bool OpenBufferFile(QFile& file, const QString& path, QString& reason);

// Reads from file until the buffer is full or the file ends, whichever comes
// first; a short file leaves the rest of the buffer as it was. Returns the
// bytes read, or -1 with the reason when the file fails part-way: the
// buffer is then untouched.
qint64 ReadIntoBuffer(QIODevice& file, TDataBuffer& buffer, QString& reason);

}  // namespace ulvane

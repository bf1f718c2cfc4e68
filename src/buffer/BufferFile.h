// Reading a raw image into the data buffer.
#pragma once

#include <QIODevice>

#include "DataBuffer.h"

namespace ulvane {

// Reads from file until the buffer is full or the file ends, whichever comes
// first; a short file leaves the rest of the buffer as it was. Returns the
// bytes read.
qint64 ReadIntoBuffer(QIODevice& file, TDataBuffer& buffer);

}  // namespace ulvane

// Loading a raw image of any length into a buffer of any size, from a real
// file. The first two input bytes give the buffer size, the rest is the file.
#include <QFile>
#include <QTemporaryFile>
#include <cstdlib>
#include <cstring>

#include "BufferFile.h"

using namespace ulvane;

static void Check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t bufferSize = uint32_t(data[0]) << 8 | data[1];
  const uint8_t* content = data + 2;
  const size_t contentSize = size - 2;

  static QTemporaryFile file;
  static const bool made = file.open();
  Check(made);
  Check(file.resize(0) && file.seek(0));
  Check(file.write(reinterpret_cast<const char*>(content), qint64(contentSize)) == qint64(contentSize));
  Check(file.flush());

  TDataBuffer buffer;
  Check(buffer.Allocate(bufferSize));
  for (uint32_t i = 0; i < bufferSize; ++i) buffer.Data()[i] = uint8_t(i * 7 + 1);

  QFile in;
  QString reason;
  Check(OpenBufferFile(in, file.fileName(), reason));
  Check(in.size() == qint64(contentSize));
  const qint64 n = ReadIntoBuffer(in, buffer, reason);
  const size_t expect = contentSize < bufferSize ? contentSize : bufferSize;
  Check(n == qint64(expect));
  Check(expect == 0 || std::memcmp(buffer.Data(), content, expect) == 0);
  for (uint32_t i = uint32_t(expect); i < bufferSize; ++i) Check(buffer.Data()[i] == uint8_t(i * 7 + 1));
  Check(buffer.Size() == bufferSize);
  return 0;
}

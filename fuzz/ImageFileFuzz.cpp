// Reading Intel HEX or S-record text (IMAGE_FORMAT) of any content into a
// region of any size. The first two input bytes give the region size, the
// rest is the file. A fault names a line of the file and leaves the buffer
// as it was; what loads is written again and reads back the same.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "ImageFile.h"

using namespace ulvane;

static void Check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  constexpr TImageFormat format = TImageFormat::IMAGE_FORMAT;
  const uint32_t regionSize = uint32_t(data[0]) << 8 | data[1];
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  const size_t lines = size_t(std::count(text.begin(), text.end(), '\n')) + 1;

  std::vector<uint8_t> buffer(regionSize);
  for (uint32_t i = 0; i < regionSize; ++i) buffer[i] = uint8_t(i * 7 + 1);
  const std::vector<uint8_t> before = buffer;
  TImageLoad load;
  TImageFault fault;
  if (!LoadImageText(format, text, std::nullopt, buffer, load, fault)) {
    Check(fault.line >= 1 && fault.line <= lines + 1);
    Check(!fault.reason.empty());
    Check(buffer == before);
    return 0;
  }
  Check(buffer.size() == regionSize);
  Check(load.covered <= regionSize);
  Check(uint64_t(std::count(buffer.begin(), buffer.end(), 0xFF)) >= regionSize - load.covered);

  // Written again from the same base, with and without the erased runs,
  // the image reads back byte for byte.
  for (bool skip : {false, true}) {
    std::string again, reason;
    if (!WriteImageText(format, buffer.data(), regionSize, load.base, {skip, "fuzz"}, again, reason)) {
      Check(uint64_t(load.base) + regionSize > (uint64_t(1) << 32));
      return 0;
    }
    std::vector<uint8_t> back(regionSize, 0);
    TImageLoad reload;
    Check(LoadImageText(format, again, load.base, back, reload, fault));
    Check(back == buffer);
    Check(reload.base == load.base);
    Check(skip || reload.covered == regionSize);
  }
  return 0;
}

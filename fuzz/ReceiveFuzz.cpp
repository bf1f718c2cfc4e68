// The receive state machine and reply acceptance, fed arbitrary bytes.
// First input byte: the command code a sender waits for; the rest arrives
// from the "interface".
#include <cstdlib>
#include <cstring>

#include "DevicePort.h"

using namespace ulvane;

static void Check(bool ok) {
  if (!ok) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TDevicePort port;  // a fresh receiver state for every input
  const uint8_t code = data[0];
  port.ExpectReply(code);
  for (size_t i = 1; i < size; ++i) {
    port.FeedByte(data[i]);
    if (port.ReplyTaken()) {
      const int32_t n = port.ReplyLength();
      Check(n >= 0 && n <= kMaxRxPayload);
      if (port.Status() != St::BadReplyLength) {
        Check(n >= 2);
        Check(port.Reply()[0] == code);
        Check(port.Reply()[1] == port.Status());
        // Nothing of an older, longer reply may show past this one.
        for (int32_t k = n; k < kMaxRxPayload; ++k) Check(port.Reply()[k] == 0);
      }
      // The decoders read fixed-size records from the reply data.
      if (port.ReplyHasData(AgentInfo::kSize)) {
        const AgentInfo a = AgentInfo::Decode(port.Reply() + 2);
        Check(a.name.size() < AgentInfo::kSize);
      }
      port.ExpectReply(code);
    }
  }
  const auto& c = port.Counters;
  Check(c.RxFrames.load() + c.RxChecksumErrors.load() <= size);
  return 0;
}

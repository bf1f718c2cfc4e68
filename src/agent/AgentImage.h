// The agent the application sends to the target: 65,536 opaque bytes,
// generated at build time. The simulator links the same bytes to check
// what arrives.
#pragma once

#include <cstdint>

namespace ulvane {
extern const uint8_t kAgentImage[65536];
}

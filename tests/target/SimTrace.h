// The frames the simulator received, read back from its --trace output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvane::test {

struct TTracedFrame {
  std::string name;               // "GetMode", "ReadMemory", ...
  std::vector<uint8_t> payload;   // command byte first
};

std::vector<TTracedFrame> ReceivedFrames(const std::string& traceOutput);
// Only the frames with this command name.
std::vector<TTracedFrame> ReceivedFrames(const std::string& traceOutput, const std::string& name);
// The command names in the order received.
std::vector<std::string> ReceivedNames(const std::string& traceOutput);

// Offset and length of a block command (ReadMemory, WriteMemory, ...).
struct TBlock {
  uint32_t offset;
  uint32_t length;
  bool operator==(const TBlock&) const = default;
};
std::vector<TBlock> Blocks(const std::vector<TTracedFrame>& frames);

// Each StartOperation received, with its operation code and the blocks of
// the block commands that followed it.
struct TTracedOperation {
  uint8_t code;
  std::vector<TBlock> blocks;
};
std::vector<TTracedOperation> ReceivedOperations(const std::string& traceOutput);

}  // namespace ulvane::test

/*
 * Reads the simulator's --trace text back into received frames. Each line starting "<- " holds the
 * frame's hex bytes, then two spaces, then the command name. ReceivedFrames does the parsing. The
 * name filter, ReceivedNames and ReceivedOperations are built on its output, and Blocks decodes
 * payloads from frames it returns.
 */
#include "SimTrace.h"

#include <sstream>

namespace ulvane::test {

std::vector<TTracedFrame> ReceivedFrames(const std::string& traceOutput) {
  std::vector<TTracedFrame> frames;
  std::istringstream in(traceOutput);
  std::string line;
  while (std::getline(in, line)) {
    // Only received lines count; every other trace line is skipped.
    if (line.rfind("<- ", 0) != 0) continue;
    // The hex bytes run from column 3 up to the first double space; a line without that gap is
    // skipped.
    const size_t gap = line.find("  ", 3);
    if (gap == std::string::npos) continue;
    std::istringstream hex(line.substr(3, gap - 3));
    std::vector<uint8_t> bytes;
    unsigned v = 0;
    while (hex >> std::hex >> v) bytes.push_back(uint8_t(v));
    // 1B, sequence, big-endian length, 0E, payload, checksum.
    if (bytes.size() < 6) continue;
    // Big-endian length in bytes 2 and 3; for example, 00 07 gives 7 payload bytes.
    const size_t length = size_t(bytes[2]) << 8 | bytes[3];
    // The payload starts at byte 5 and must be present in full, or the line is dropped.
    if (bytes.size() < 5 + length) continue;
    TTracedFrame f;
    f.name = line.substr(gap + 2);
    // Drops any " (...)" note, so "ReadMemory (...)" is stored as "ReadMemory".
    if (const size_t paren = f.name.find(" ("); paren != std::string::npos) f.name.resize(paren);
    f.payload.assign(bytes.begin() + 5, bytes.begin() + 5 + long(length));
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<TTracedFrame> ReceivedFrames(const std::string& traceOutput, const std::string& name) {
  std::vector<TTracedFrame> all = ReceivedFrames(traceOutput), some;
  for (auto& f : all)
    if (f.name == name) some.push_back(std::move(f));
  return some;
}

std::vector<std::string> ReceivedNames(const std::string& traceOutput) {
  std::vector<std::string> names;
  for (const auto& f : ReceivedFrames(traceOutput)) names.push_back(f.name);
  return names;
}

std::vector<TBlock> Blocks(const std::vector<TTracedFrame>& frames) {
  std::vector<TBlock> blocks;
  for (const auto& f : frames) {
    // Byte 0 is the command. Bytes 1-4 hold a big-endian offset and bytes 5-6 a big-endian length;
    // for example, 00 00 01 00 00 40 gives offset 256 and length 64. Payloads shorter than 7 bytes
    // are skipped.
    if (f.payload.size() < 7) continue;
    const auto* p = f.payload.data();
    blocks.push_back({uint32_t(p[1]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 8 | p[4],
                      uint32_t(p[5]) << 8 | p[6]});
  }
  return blocks;
}

std::vector<TTracedOperation> ReceivedOperations(const std::string& traceOutput) {
  std::vector<TTracedOperation> operations;
  for (const auto& f : ReceivedFrames(traceOutput)) {
    // Byte 3 of a StartOperation payload is the operation code. Frames whose names end in "Memory"
    // attach their block to the latest operation, and any that arrive before the first
    // StartOperation are dropped.
    if (f.name == "StartOperation") operations.push_back({f.payload.at(3), {}});
    else if (!operations.empty() && f.name.size() > 6 && f.name.compare(f.name.size() - 6, 6, "Memory") == 0)
      operations.back().blocks.push_back(Blocks({f}).at(0));
  }
  return operations;
}

}  // namespace ulvane::test

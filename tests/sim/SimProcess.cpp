/*
 * Holds the file helpers the simulator tests share: whole-file reads into a string or into bytes,
 * a binary write, and seeded pseudo-random bytes.
 */
#include "SimProcess.h"

#include <fstream>
#include <random>
#include <sstream>

namespace ulvane::test {

std::string ReadFile(const std::string& path) {
  // The file is read in binary mode, so no line endings are translated. A file that cannot be
  // opened gives an empty result.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string s = ReadFile(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& data) {
  // The temporary stream is flushed and closed at the end of the statement, so the file is
  // complete once the call returns.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

std::vector<uint8_t> RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  // Each 32-bit draw keeps only its low 8 bits. mt19937's sequence is fixed by the C++ standard,
  // so a given seed yields the same bytes on every platform.
  for (auto& b : v) b = uint8_t(gen());
  return v;
}

}  // namespace ulvane::test

// --record: one JSON line per target and command, added to a file that
// many runs share, for the history of every target a station programmed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ulvane::cli {

class TConsole;

// Bytes of data a command carried over the line to or from the target
// (written, compared or read), and erased bytes a write left out.
struct TTransferred {
  uint64_t sent = 0;
  uint64_t skipped = 0;
};

// A file a command read or wrote. crc is the CRC-32 the window shows for
// it: of the region's image it fills, or that was read into it.
struct TFileFacts {
  std::string path;
  std::optional<uint64_t> size;
  std::string sha256;  // of the file's bytes; empty when unknown
  std::optional<uint32_t> crc;
};

// A file known by its path alone so far.
inline TFileFacts FileAt(std::string path) {
  TFileFacts f;
  f.path = std::move(path);
  return f;
}

struct TNamed {
  std::string name;
  std::string version;
};

struct TPlace {
  int index = 0;
  std::string name;
};

struct TRecordFacts {
  std::string time;  // when the work began, UTC
  std::string host;
  std::string port;
  std::string command;
  std::optional<TNamed> iface;  // the interface ("interface" is a macro on Windows)
  std::optional<TNamed> agent;
  std::optional<TPlace> device;
  std::optional<TPlace> region;
  std::vector<std::string> steps;
  std::optional<TFileFacts> file;
  std::optional<TFileFacts> readTo;
  TTransferred bytes;
  int exit = 0;
  double seconds = 0;
};

// The line, its newline included.
std::string RecordLine(const TRecordFacts& facts);

// Adds lines to the record at path. A record that cannot be written is told
// on the port's error stream and makes the exit at least the file error's;
// the work itself stands. The exit code.
int WriteRecord(const std::string& path, const std::string& lines, int code, const std::string& port,
                TConsole& console);

}  // namespace ulvane::cli

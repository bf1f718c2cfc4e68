// ulvane-fwu: writes interface update files for the simulator's bootloader,
// valid ones and deliberately broken ones.
#include <cstdio>
#include <string>

#include "Firmware.h"
#include "Options.h"

using namespace ulvane::sim;

namespace {

// Printed to stdout by --help.
const char* const kHelp =
    "Usage: ulvane-fwu [OPTION]... FILE.fwu\n"
    "Writes an update file for the simulated interface's bootloader.\n"
    "\n"
    "  --version MAJOR.MINOR  the firmware version the file carries (default 2.0)\n"
    "  --pages N              number of page records, 1 to 127 (default 8)\n"
    "  --break KIND           break one record: crc, address, length or header (the image header's\n"
    "                         name); or image: every record sound, but a byte of the image\n"
    "                         differs from the image's CRC, so the bootloader will not start it\n"
    "  --at PAGE              the record to break, from 0 (default 0)\n"
    "  --size BYTES           cut or pad the file to BYTES, for size checks\n"
    "  --help                 show this text\n";

// Exit code 2 marks a bad command line; an I/O failure exits with 1.
int Usage(const std::string& message) {
  std::fprintf(stderr, "ulvane-fwu: %s\nTry 'ulvane-fwu --help'.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TFirmwareVersion version{2, 0};
  uint32_t pages = 8, at = 0;
  std::optional<uint32_t> size;
  TFwuFault fault = TFwuFault::None;
  std::string out;
  // Any argument not starting with "--" is the output file; every option consumes the argument
  // after it as its value.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg.rfind("--", 0) != 0) {
      if (!out.empty()) return Usage("more than one output file");
      out = arg;
      continue;
    }
    // An option as the last argument has no value to take.
    if (i + 1 >= argc) return Usage("missing value for " + arg);
    const std::string value = argv[++i];
    bool ok = true;
    if (arg == "--version") {
      auto v = ParseVersion(value);
      // The assignment records whether parsing succeeded; the version changes only when it did.
      if ((ok = v.has_value())) version = *v;
    } else if (arg == "--pages") {
      auto n = ParseNumber(value);
      // A count outside 1 to 127 is a bad value, not clamped.
      if ((ok = n && *n >= 1 && *n <= 127)) pages = *n;
    } else if (arg == "--at") {
      auto n = ParseNumber(value);
      if ((ok = n.has_value())) at = *n;
    } else if (arg == "--size") {
      size = ParseNumber(value);
      ok = size.has_value();
    } else if (arg == "--break") {
      if (value == "crc") fault = TFwuFault::Crc;
      else if (value == "address") fault = TFwuFault::Address;
      else if (value == "length") fault = TFwuFault::Length;
      else if (value == "header") fault = TFwuFault::NoHeader;
      else if (value == "image") fault = TFwuFault::Image;
      else ok = false;
    } else {
      return Usage("unknown option: " + arg);
    }
    if (!ok) return Usage("bad value for " + arg + ": " + value);
  }
  if (out.empty()) return Usage("no output file");
  // Checked even without --break; MakeUpdateFile breaks only the record whose index equals at, so
  // --pages 8 --at 8 would break nothing.
  if (at >= pages) return Usage("--at must name one of the pages");

  std::vector<uint8_t> file = MakeUpdateFile(version, int(pages), fault, int(at));
  // Shorter files are cut; longer ones are padded with 0xFF.
  if (size) file.resize(*size, 0xFF);
  FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    std::perror(out.c_str());
    return 1;
  }
  const size_t written = std::fwrite(file.data(), 1, file.size(), f);
  // A short write or a failing close both count as failure; perror reports the errno of the last
  // failing call.
  if (std::fclose(f) != 0 || written != file.size()) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}

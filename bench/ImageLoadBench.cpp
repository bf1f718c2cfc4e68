// bench_image_load: loading a 4 MiB image from S-records and from Intel
// HEX, side by side with srec_cat converting the same file to binary in
// the same run. Prints our time, srec_cat's, and how many times faster we
// are (the limit: at least 3).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "BestOf.h"
#include "ImageFile.h"

using namespace ulvane;
using bench::Best;
namespace fs = std::filesystem;

extern char** environ;

namespace {

constexpr uint32_t kBase = 0x08000000;
constexpr uint32_t kSize = 4u << 20;

std::string ReadAll(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs argv (argv[0] looked up on PATH) to its end, quietly (srec_cat warns
// of S-records without a start address); its exit status.
int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

char Hex(unsigned v) { return "0123456789ABCDEF"[v & 15]; }

std::string HexAddress(uint32_t v) {
  std::string s = "0x";
  for (int i = 7; i >= 0; --i) s += Hex(v >> (4 * i));
  return s;
}

}  // namespace

int main() {
  const fs::path dir = fs::temp_directory_path() / ("ulvane-bench-image-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Random bytes with erased stretches, as a flash image has them.
  std::vector<uint8_t> image(kSize);
  std::mt19937 gen(7);
  for (auto& b : image) b = uint8_t(gen());
  for (uint32_t at = 0; at < kSize; at += 256 * 1024) std::fill_n(image.begin() + at, 16 * 1024, 0xFF);
  std::ofstream(dir / "image.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));

  struct TFormat {
    const char* what;
    TImageFormat format;
    const char* name;
    const char* option;
  };
  const TFormat formats[] = {{"S-records", TImageFormat::SRecord, "image.s37", "-motorola"},
                             {"Intel HEX", TImageFormat::IntelHex, "image.hex", "-intel"}};
  int failures = 0;
  for (const TFormat& f : formats) {
    const fs::path file = dir / f.name;
    if (Run({"srec_cat", (dir / "image.bin").string(), "-binary", "-offset", HexAddress(kBase), "-o", file.string(),
             f.option}) != 0) {
      std::fprintf(stderr, "srec_cat is missing or failed: scripts/setup installs it (package srecord)\n");
      return 1;
    }
    // Ours: the file read whole, parsed and placed into the region's buffer.
    std::vector<uint8_t> buffer(kSize);
    bool loaded = true;
    const double ours = Best(5, [&] {
      const std::string text = ReadAll(file);
      TImageLoad load;
      TImageFault fault;
      loaded = loaded && LoadImageText(f.format, text, kBase, buffer, load, fault);
    });
    // srec_cat: the same file to a binary file.
    const fs::path out = dir / "back.bin";
    int status = 0;
    const double theirs = Best(5, [&] {
      status |= Run({"srec_cat", file.string(), f.option, "-offset", "-" + HexAddress(kBase), "-o", out.string(),
                     "-binary"});
    });
    const std::string back = ReadAll(out);
    if (!loaded || buffer != image || status != 0 || back != std::string(image.begin(), image.end())) {
      std::fprintf(stderr, "%s: the image did not come back whole\n", f.what);
      ++failures;
      continue;
    }
    const double ratio = theirs / ours;
    std::printf("%-9s 4 MiB load %8.1f ms   srec_cat to binary %8.1f ms   ratio %5.1f  (limit: at least 3 times faster)\n",
                f.what, ours * 1e3, theirs * 1e3, ratio);
  }
  fs::remove_all(dir);
  return failures ? 1 : 0;
}

// What skipping erased blocks saves a Program of the simulator's 2 MiB
// program flash with a real target's timing and the serial line paced:
// ulvane program with --no-skip and without, side by side in the same run,
// for an image half of whose blocks are erased (in runs of 4 KiB to 256 KiB)
// and for one without an erased block; then the window's Program with
// Options > Skip erased blocks off and on, from bench_window_skip. Each
// figure is the whole command, from start to exit, erase included; each
// Program must leave the flash equal to the image. Prints the figures; run
// by hand, never by ctest.
//   bench_skip_erased [--no-window | --window-only]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Scratch.h"
#include "SimProcess.h"

using namespace ulvane;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFlashBytes = 2 * 1024 * 1024;
constexpr uint32_t kWriteChunk = 256;
const std::vector<std::string> kSimOptions{"--timing", "real", "--pace"};

// Runs of 4 KiB to 256 KiB, each erased one followed by a random one of
// its length: half the blocks erased.
std::vector<uint8_t> HalfErased(unsigned seed) {
  std::vector<uint8_t> image = test::RandomBytes(kFlashBytes, seed);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<uint32_t> pages(1, 64);
  for (uint32_t at = 0; at < kFlashBytes;) {
    const uint32_t length = std::min(pages(rng) * 4096, (kFlashBytes - at) / 2);
    std::fill_n(image.begin() + at, length, 0xFF);
    at += 2 * length;
  }
  return image;
}

uint32_t ErasedBlocks(const std::vector<uint8_t>& image) {
  uint32_t n = 0;
  for (uint32_t at = 0; at < image.size(); at += kWriteChunk)
    n += std::all_of(image.begin() + at, image.begin() + at + kWriteChunk, [](uint8_t b) { return b == 0xFF; });
  return n;
}

// Seconds of one ulvane program, or nothing when it failed or left the
// flash other than the image.
std::optional<double> Program(const std::string& image, bool skip) {
  test::TTempDir state;
  test::TSimProcess sim(kSimOptions, state.Path());
  std::vector<std::string> argv{ULVANE_CLI_PATH, "-q", "program", "0.0", image, "-p", sim.Link()};
  if (!skip) argv.push_back("--no-skip");
  std::string out;
  const auto t0 = std::chrono::steady_clock::now();
  const int code = test::RunProgram(argv, &out);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (code != 0 || test::ReadBytes(state.Path() + "/mcu-program-flash.bin") != test::ReadBytes(image)) {
    std::fprintf(stderr, "ulvane program failed (%d) or left the flash unlike the image:\n%s\n", code, out.c_str());
    return std::nullopt;
  }
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Skipped ", 0) == 0) std::printf("  %s\n", line.c_str());
  return seconds;
}

bool Compare(const char* what, const std::string& image, double goal) {
  const auto plain = Program(image, false);
  const auto skipping = Program(image, true);
  if (!plain || !skipping) return false;
  std::printf("%-40s %6.1f s without skipping, %6.1f s with  ratio %5.3f  (goal %.2f)\n", what, *plain, *skipping,
              *plain / *skipping, goal);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* const only = argc > 1 ? argv[1] : "";
  const bool window = std::strcmp(only, "--no-window") != 0;
  const bool cli = std::strcmp(only, "--window-only") != 0;
  test::TTempDir scratch;
  if (!bench::KeepSettingsIn(scratch.Path())) return 1;

  const std::string a = scratch.Path() + "/half-erased.bin", b = scratch.Path() + "/random.bin";
  const auto imageA = HalfErased(1);
  test::WriteBytes(a, imageA);
  const auto imageB = test::RandomBytes(kFlashBytes, 2);
  test::WriteBytes(b, imageB);
  std::printf("image A: %u of %u blocks erased; image B: %u\n", ErasedBlocks(imageA), kFlashBytes / kWriteChunk,
              ErasedBlocks(imageB));
  if (ErasedBlocks(imageB) != 0) return 1;

  bool ok = true;
  if (cli) {
    ok = Compare("ulvane program, image A (half erased):", a, 1.7);
    ok = Compare("ulvane program, image B (none erased):", b, 0.98) && ok;
  }

  if (window) {
    std::string out;
    const int code = test::RunProgram({ULVANE_WINDOW_SKIP_BENCH_PATH, a}, &out);
    std::istringstream in(out);
    for (std::string text; std::getline(in, text);)
      if (text.find("ratio") != std::string::npos || text.find("Skipped") != std::string::npos)
        std::printf("window %s\n", text.c_str());
    if (code != 0) {
      std::fprintf(stderr, "bench_window_skip failed (%d)\n", code);
      ok = false;
    }
  }
  return ok ? 0 : 1;
}

// How close ulvane comes to the wire: a Write and a Read of a 1 MiB region
// against the simulator pacing its line at 921600 baud, then the same Read
// and Write on four simulated interfaces at once, and, side by side in the
// same run, the window's figures from bench_window_throughput. Each ulvane
// figure is the speed of its result line, the operation from its first
// block to its last, the best of three runs. Prints the figures; run by
// hand, never by ctest.
//   bench_cli_throughput [--no-window]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Scratch.h"
#include "SimProcess.h"

using namespace ulvane;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRegionBytes = 1024 * 1024;
const std::vector<std::string> kSimOptions{"--pace", "--region", "0.0:size=1048576,read=512,write=512"};
constexpr double kWireLimit = 921600.0 / 10.0;  // 8N1: ten bits a byte

// The speeds of the result lines in the output, in bytes per second, in
// the order printed: one per port for several.
std::vector<double> Speeds(const std::string& output, const std::string& result) {
  std::vector<double> speeds;
  const std::regex line(result + " .*speed ([0-9.]+) kB/s");
  std::istringstream in(output);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line)) speeds.push_back(std::stod(m[1]) * 1024.0);
  }
  return speeds;
}

// ports: how many result lines with a speed to expect; 0 for none (Erase).
std::optional<std::vector<double>> RunCli(const std::vector<std::string>& args, const std::string& result,
                                          size_t ports) {
  std::vector<std::string> argv{ULVANE_CLI_PATH, "-q"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  const int code = test::RunProgram(argv, &out);
  const auto speeds = Speeds(out, result);
  if (code != 0 || speeds.size() != ports || out.find(result) == std::string::npos) {
    std::fprintf(stderr, "ulvane failed (%d):\n%s\n", code, out.c_str());
    return std::nullopt;
  }
  return speeds;
}

void Print(const char* what, double bps, double limit, const char* limitName) {
  std::printf("%-44s %8.0f bytes/s  ratio %5.3f  (limit: %s)\n", what, bps, bps / limit, limitName);
}

bool SameFiles(const std::string& a, const std::string& b) { return test::ReadBytes(a) == test::ReadBytes(b); }

}  // namespace

int main(int argc, char** argv) {
  const bool window = !(argc > 1 && std::strcmp(argv[1], "--no-window") == 0);
  test::TTempDir scratch;
  if (!bench::KeepSettingsIn(scratch.Path())) return 1;
  const std::string image = scratch.Path() + "/image.bin";
  test::WriteBytes(image, test::RandomBytes(kRegionBytes, 1));
  const char* const wire = "921600 baud 8N1, 92160 bytes/s";

  // Best of three runs of each: the least disturbed one on a shared machine.
  constexpr int kRuns = 3;
  double oneRead = 0, oneWrite = 0;
  {
    test::TSimProcess sim(kSimOptions, scratch.Path());
    for (int run = 0; run < kRuns; ++run) {
      // Flash takes a write once between erases.
      const auto erase = RunCli({"erase", "0.0", "-p", sim.Link()}, "Erase OK", 0);
      const auto write = RunCli({"write", "0.0", image, "-p", sim.Link()}, "Programming OK,", 1);
      const auto read = RunCli({"read", "0.0", scratch.Path() + "/back.bin", "-p", sim.Link()}, "Successfully read", 1);
      if (!erase || !write || !read || !SameFiles(image, scratch.Path() + "/back.bin")) {
        std::fprintf(stderr, "one interface: the data read back differs or a command failed\n");
        return 1;
      }
      oneWrite = std::max(oneWrite, write->front());
      oneRead = std::max(oneRead, read->front());
    }
    Print("ulvane write 1 MiB, simulator paced:", oneWrite, kWireLimit, wire);
    Print("ulvane read  1 MiB, simulator paced:", oneRead, kWireLimit, wire);
  }

  {
    std::vector<std::unique_ptr<test::TTempDir>> states;
    std::vector<std::unique_ptr<test::TSimProcess>> sims;
    std::string ports;
    for (int i = 0; i < 4; ++i) {
      states.push_back(std::make_unique<test::TTempDir>());
      sims.push_back(std::make_unique<test::TSimProcess>(kSimOptions, states.back()->Path()));
      ports += (i ? "," : "") + sims.back()->Link();
    }
    double writeSum = 0, readSum = 0;
    for (int run = 0; run < kRuns; ++run) {
      const auto erase = RunCli({"erase", "0.0", "-p", ports}, "Erase OK", 0);
      const auto write = RunCli({"write", "0.0", image, "-p", ports}, "Programming OK,", 4);
      const auto read = RunCli({"read", "0.0", scratch.Path() + "/four.bin", "-p", ports}, "Successfully read", 4);
      if (!erase || !write || !read) return 1;
      for (const auto& entry : fs::directory_iterator(scratch.Path()))
        if (entry.path().filename().string().rfind("four.", 0) == 0 && !SameFiles(image, entry.path().string())) {
          std::fprintf(stderr, "four interfaces: %s differs from what was written\n", entry.path().c_str());
          return 1;
        }
      // The four run at once: the sum of their rates is what moves.
      double w = 0, r = 0;
      for (double x : *write) w += x;
      for (double x : *read) r += x;
      writeSum = std::max(writeSum, w);
      readSum = std::max(readSum, r);
    }
    Print("ulvane write 1 MiB on four interfaces at once:", writeSum, oneWrite, "one interface's write above, goal 3.6");
    Print("ulvane read  1 MiB on four interfaces at once:", readSum, oneRead, "one interface's read above, goal 3.6");
  }

  if (window) {
    // The window's figures in the same run, from its own benchmark.
    std::string out;
    const int code = test::RunProgram({ULVANE_WINDOW_BENCH_PATH}, &out);
    std::istringstream in(out);
    for (std::string text; std::getline(in, text);)
      if (text.find("ratio") != std::string::npos) std::printf("window %s\n", text.c_str());
    if (code != 0) std::fprintf(stderr, "bench_window_throughput failed (%d)\n", code);
  }
  return 0;
}

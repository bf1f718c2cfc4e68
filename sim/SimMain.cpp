// ulvane-sim: the programmer interface, its bootloader and a target with its
// agent, on a pseudo-terminal.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Engine.h"
#include "Options.h"
#include "Server.h"

using namespace ulvane;
using namespace ulvane::sim;

namespace {

std::atomic<bool> gStop{false};

void OnSignal(int) { gStop.store(true); }

const char* const kHelp =
    "Usage: ulvane-sim [OPTION]...\n"
    "Simulates the programmer interface, its bootloader and a target with its agent\n"
    "on a pseudo-terminal, for the application and for tests. Stop it with Ctrl+C.\n"
    "\n"
    "  --link PATH            make PATH a link to the terminal (default: $XDG_RUNTIME_DIR/ulvane-sim)\n"
    "  --password HEX         the target's boot password, 16 hex digits (default 5A3C96E10F7BC428)\n"
    "  --state DIR            keep the target's memories in files in DIR between runs\n"
    "  --firmware MAJOR.MINOR the interface firmware version at start (default 1.0)\n"
    "  --erase-ms MS          how long an erase takes (default: by region size)\n"
    "  --region D.R:FIELD=N   change region R of device D as the catalogue reports and holds it;\n"
    "                         FIELD is size, read or write (chunks), several joined by commas\n"
    "  --device-count N       let the agent claim N devices whatever the catalogue holds\n"
    "  --trace                print every frame in both directions\n"
    "  --pace                 carry bytes at the rate of 921600 baud 8N1\n"
    "  --drop-reply N         do not answer the N-th command\n"
    "  --drop-every N         do not answer every N-th command\n"
    "  --delay MS             send every reply MS milliseconds late\n"
    "  --corrupt-checksum N   answer the N-th command with a wrong checksum\n"
    "  --wrong-code N         answer the N-th command with another command code\n"
    "  --noise COUNT          send COUNT stray bytes before every reply\n"
    "  --status CMD=STATUS    answer command CMD (name or code) with STATUS and no data\n"
    "  --disconnect-after N   hang up after answering the N-th command, then come back\n"
    "  --unsolicited N        after answering the N-th command, send a frame nobody asked for:\n"
    "                         that reply's sequence and command again, with status 41\n"
    "  --no-echo              answer every command with sequence 0 instead of echoing its own\n"
    "  --help                 show this text\n"
    "Commands are counted from 1 in the order they arrive.\n";

std::string DefaultLink() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/ulvane-sim";
  return "/tmp/ulvane-sim-" + std::to_string(::getuid());
}

int Usage(const std::string& message) {
  std::fprintf(stderr, "ulvane-sim: %s\nTry 'ulvane-sim --help'.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TEngineConfig engineConfig;
  TServerConfig serverConfig;
  serverConfig.link = DefaultLink();

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--trace") {
      serverConfig.trace = true;
      continue;
    }
    if (arg == "--pace") {
      serverConfig.pace = true;
      continue;
    }
    if (arg == "--no-echo") {
      engineConfig.faults.noEcho = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("unknown option or missing value: " + arg);
    const std::string value = argv[++i];
    auto number = [&](uint32_t& field) {
      auto n = ParseNumber(value);
      if (n) field = *n;
      return n.has_value();
    };
    bool ok = true;
    TFaults& f = engineConfig.faults;
    if (arg == "--link") {
      serverConfig.link = value;
    } else if (arg == "--password") {
      auto p = ParsePassword(value);
      if ((ok = p.has_value())) engineConfig.password = *p;
    } else if (arg == "--state") {
      engineConfig.stateDir = value;
    } else if (arg == "--firmware") {
      auto v = ParseVersion(value);
      if ((ok = v.has_value())) engineConfig.version = *v;
    } else if (arg == "--erase-ms") {
      uint32_t ms = 0;
      if ((ok = number(ms))) engineConfig.eraseMs = int(ms);
    } else if (arg == "--region") {
      ok = ApplyRegionOption(value, engineConfig.catalogue);
    } else if (arg == "--device-count") {
      uint32_t n = 0;
      if ((ok = number(n))) engineConfig.deviceCount = n;
    } else if (arg == "--drop-reply") {
      ok = number(f.dropNth);
    } else if (arg == "--drop-every") {
      ok = number(f.dropEvery);
    } else if (arg == "--delay") {
      ok = number(f.delayMs);
    } else if (arg == "--corrupt-checksum") {
      ok = number(f.corruptNth);
    } else if (arg == "--wrong-code") {
      ok = number(f.wrongCodeNth);
    } else if (arg == "--noise") {
      ok = number(f.noiseBytes);
    } else if (arg == "--disconnect-after") {
      ok = number(f.disconnectAfter);
    } else if (arg == "--unsolicited") {
      ok = number(f.unsolicitedNth);
    } else if (arg == "--status") {
      const size_t eq = value.find('=');
      auto cmd = eq == std::string::npos ? std::nullopt : ParseCommand(value.substr(0, eq));
      auto st = eq == std::string::npos ? std::nullopt : ParseNumber(value.substr(eq + 1));
      if ((ok = cmd && st && *st <= 255)) f.forcedStatus[*cmd] = uint8_t(*st);
    } else {
      return Usage("unknown option: " + arg);
    }
    if (!ok) return Usage("bad value for " + arg + ": " + value);
  }

  if (!engineConfig.stateDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(engineConfig.stateDir, ec);
    if (::access(engineConfig.stateDir.c_str(), W_OK) != 0)
      return Usage("cannot keep the memories in " + engineConfig.stateDir + ": " + std::strerror(errno));
  }

  // Trace lines reach a pipe as they happen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  TSimEngine engine(engineConfig);
  if (serverConfig.trace) engine.SetTrace([](const std::string& line) { std::printf("%s\n", line.c_str()); });
  TSimServer server(serverConfig, engine);
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "ulvane-sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n", server.Device().c_str());
  std::fprintf(stderr, "ulvane-sim: interface on %s (link %s); Ctrl+C stops it\n", server.Device().c_str(),
               serverConfig.link.c_str());
  return server.Run(gStop) ? 0 : 1;
}

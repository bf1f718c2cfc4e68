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

// Set by the SIGINT and SIGTERM handler and polled by the server's Run loop and by Replug. Both
// loops return once they see it true, which ends main. It is atomic because the handler stores
// into it asynchronously to the loop reading it.
std::atomic<bool> gStop{false};
// Set by the SIGHUP handler. Run exchanges it back to false and replugs the line. Several signals
// that arrive before the loop next looks merge into a single unplug.
std::atomic<bool> gUnplug{false};

// Handlers only store a flag; all the work happens in the server loop, outside signal context.
void OnSignal(int) { gStop.store(true); }
// While the line is already gone inside Replug, a new SIGHUP restarts the wait from power-up
// instead of starting a second replug.
void OnHangUp(int) { gUnplug.store(true); }

// Printed to stdout by --help, and referred to by every usage error.
const char* const kHelp =
    "Usage: ulvane-sim [OPTION]...\n"
    "Simulates the programmer interface, its bootloader and a target with its agent\n"
    "on a pseudo-terminal, for the application and for tests. Stop it with Ctrl+C.\n"
    "\n"
    "It is as strict as the real interface:\n"
    "- EnterBootloader (in the application) and ResetInterface restart it once their\n"
    "  reply is out: the line hangs up, the link is gone, and 1.2 s after the reply a\n"
    "  fresh terminal is behind it, in the bootloader after EnterBootloader.\n"
    "- SIGHUP (kill -HUP PID) unplugs it and plugs it in again, at any moment: the\n"
    "  same, 1.2 s after the signal; the memories and the interface's firmware are\n"
    "  kept, the target comes up unpowered. Either way the link counters start at 0.\n"
    "- At every start it runs its application only when the whole image in its flash\n"
    "  holds: the header of the first page names the image's length and CRC-32 (as\n"
    "  ulvane-fwu writes them). The first page of an update erases the whole area,\n"
    "  so an update cut short leaves it in its bootloader.\n"
    "- The agent refuses, with status 3 and no change, a ReadMemory, VerifyMemory or\n"
    "  BlankCheckMemory longer than the region's read chunk, a WriteMemory longer\n"
    "  than its write chunk, and any block longer than 2048 bytes.\n"
    "- Flash that can be erased is programmed as --flash says.\n"
    "- At each power-up of the target (the first ConnectTarget, or SetTargetPower on,\n"
    "  after the power was off, a restart or an unplug) it reads the shadow record at\n"
    "  0x1D8 of the shadow block. With the serial boot control word 0x55AA,\n"
    "  ConnectTarget must carry the record's 8 password bytes. Otherwise (an erased\n"
    "  shadow block too) only the public password is taken, and every flash region\n"
    "  but the shadow block answers status 12 to Erase and to every block; Unlock does\n"
    "  not lift that. A target that is still powered keeps what it read.\n"
    "  A bench recovers such a target by connecting with the public password, erasing\n"
    "  the shadow block, writing a record with a password and 55AA as serial boot\n"
    "  control, switching the target off and connecting with that password; or by\n"
    "  starting the simulator with --factory-shadow.\n"
    "\n"
    "  --link PATH            make PATH a link to the terminal (default: $XDG_RUNTIME_DIR/ulvane-sim)\n"
    "  --password HEX         the boot password of the target's factory shadow record, 16 hex digits\n"
    "                         (default 5A3C96E10F7BC428)\n"
    "  --public-password HEX  the password the target takes when its shadow record does not allow\n"
    "                         serial boot (default A55A0FF0C33C9669)\n"
    "  --factory-shadow       put the shadow block back as it left the factory (erased, with the\n"
    "                         factory record) before starting, whatever --state holds\n"
    "  --state DIR            keep the target's memories in files in DIR between runs\n"
    "  --agent FILE           the agent image the target starts, 65536 bytes (default: the built-in one)\n"
    "  --flash RULE           how the target's flash takes a write (default ecc):\n"
    "                         ecc   whole 8-byte double words (offset and length multiples of 8),\n"
    "                               each programmed once between erases, whatever its bits;\n"
    "                               a double word written as all FF stays erased\n"
    "                         bits  any bytes, as long as no bit goes from 0 back to 1; lenient,\n"
    "                               for trying out writes over programmed flash\n"
    "  --firmware MAJOR.MINOR the interface firmware version at start (default 1.0)\n"
    "  --erase-ms MS          how long an erase takes, whatever the timing (default: by region size)\n"
    "  --timing MODEL         how long the interface and the target take (default fast):\n"
    "                         fast  replies at once, an erase 0.2 s + 30 ms per 64 KiB; for tests\n"
    "                         real  a real target: CAN at 1 Mbit/s, 8 data bytes a frame of\n"
    "                               125 bit times (111 bits of a standard 8-byte frame with its\n"
    "                               intermission, about 14 stuff bits), for the command and for\n"
    "                               its answer; flash 10 us a double word programmed, erase\n"
    "                               0.25 s + 2.75 ms per KiB for each block of up to 128 KiB\n"
    "                               (2 MiB: 9.6 s); EEPROM 5 ms for each 64-byte page written.\n"
    "                               Typical figures from the flash program and erase tables of\n"
    "                               data sheets of 32-bit automotive controllers with 90 nm\n"
    "                               flash, and of SPI EEPROMs. With --pace for the serial line too\n"
    "  --region D.R:FIELD=N   change region R of device D as the catalogue reports and holds it;\n"
    "                         FIELD is size, read or write (chunks), flags (the capability\n"
    "                         bits, e.g. 0x5 for read and erase) or name (UTF-8, characters\n"
    "                         up to U+00FF, sent one byte each), several joined by commas\n"
    "  --device-count N       let the agent claim N devices whatever the catalogue holds\n"
    "  --region-count D:N     let device D's record claim N regions whatever it holds (0: none)\n"
    "  --trace                print every frame in both directions, whole, and what happens to the\n"
    "                         line, the interface and the target's power\n"
    "  --pace                 carry bytes at the rate of 921600 baud 8N1\n"
    "  --drop-reply N         do not answer the N-th command\n"
    "  --drop-every N         do not answer every N-th command\n"
    "  --delay MS             send every reply MS milliseconds late\n"
    "  --corrupt-checksum N   answer the N-th command with a wrong checksum\n"
    "  --wrong-code N         answer the N-th command with another command code\n"
    "  --noise COUNT          send COUNT stray bytes before every reply\n"
    "  --status CMD=STATUS    answer command CMD (name or code) with STATUS and no data\n"
    "  --disconnect-after N   hang up after answering the N-th command, as if unplugged (see SIGHUP)\n"
    "  --unsolicited N        after answering the N-th command, send a frame nobody asked for:\n"
    "                         that reply's sequence and command again, with status 41\n"
    "  --no-echo              answer every command with sequence 0 instead of echoing its own\n"
    "  --mode N               answer GetMode with mode byte N (0 to 255), as another maker's device\n"
    "                         would; the interface goes on as itself otherwise\n"
    "  --gone-after-reset     after answering ResetInterface, hang up and stay away until SIGHUP, as an\n"
    "                         interface whose new firmware never enumerates\n"
    "  --ignore-write D.R:OFFSET  answer OK to the WriteMemory whose block holds byte OFFSET of\n"
    "                         region R of device D, and store nothing of it\n"
    "  --dirty-after-write D.R:OFFSET  once a Write operation on region R of device D is over (at\n"
    "                         the next StartOperation), byte OFFSET of it reads 00, as flash that\n"
    "                         lost its erased state\n"
    "  --help                 show this text\n"
    "Commands are counted from 1 in the order they arrive.\n";

// Uses XDG_RUNTIME_DIR when it is set and not empty; otherwise the path includes the user id, so
// uid 1000 gets "/tmp/ulvane-sim-1000" and two users do not collide on one path.
std::string DefaultLink() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) return std::string(runtime) + "/ulvane-sim";
  return "/tmp/ulvane-sim-" + std::to_string(::getuid());
}

// Exit status 2 marks a bad command line, as distinct from 1, which marks a failure to start or
// run the line.
int Usage(const std::string& message) {
  std::fprintf(stderr, "ulvane-sim: %s\nTry 'ulvane-sim --help'.\n", message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  TEngineConfig engineConfig;
  TServerConfig serverConfig;
  // Set before parsing, so a --link anywhere on the command line overrides it.
  serverConfig.link = DefaultLink();

  // Options apply left to right, and a later occurrence overwrites an earlier one. Order matters
  // for the catalogue: --region edits it, and --region-count, --ignore-write and
  // --dirty-after-write check against it as edited so far.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help exits at once, ignoring everything after it; anything wrong before it has already
    // returned a usage error.
    if (arg == "--help") {
      std::fputs(kHelp, stdout);
      return 0;
    }
    // Flags that take no value are matched first; every other option consumes the next argument as
    // its value.
    if (arg == "--trace") {
      serverConfig.trace = true;
      continue;
    }
    if (arg == "--factory-shadow") {
      engineConfig.factoryShadow = true;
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
    if (arg == "--gone-after-reset") {
      engineConfig.faults.goneAfterReset = true;
      continue;
    }
    // An unknown flag at the end of the line, or a valued option with nothing after it, lands
    // here.
    if (i + 1 >= argc) return Usage("unknown option or missing value: " + arg);
    // The pre-increment consumes the value so the loop does not treat it as an option.
    const std::string value = argv[++i];
    // Writes field only when the value parses, and reports whether it did, so a failed option
    // leaves its default in place.
    auto number = [&](uint32_t& field) {
      auto n = ParseNumber(value);
      if (n) field = *n;
      return n.has_value();
    };
    // Cleared by any branch whose value fails to parse; checked once, after the chain, to give a
    // single "bad value" message.
    bool ok = true;
    // Shorthand for the fault options below, which fill the engine's fault settings.
    TFaults& f = engineConfig.faults;
    if (arg == "--link") {
      serverConfig.link = value;
    } else if (arg == "--password") {
      auto p = ParsePassword(value);
      if ((ok = p.has_value())) engineConfig.password = *p;
    } else if (arg == "--agent") {
      std::string error;
      // Returns ReadAgentFile's own message, naming the path and the reason or the byte count,
      // rather than the generic bad-value one.
      if (!ReadAgentFile(value, engineConfig.agent, error)) return Usage(error);
    } else if (arg == "--public-password") {
      auto p = ParsePassword(value);
      if ((ok = p.has_value())) engineConfig.publicPassword = *p;
    } else if (arg == "--timing") {
      if (value == "fast") engineConfig.timing = TTiming::Fast;
      else if (value == "real") engineConfig.timing = TTiming::Real;
      else ok = false;
    } else if (arg == "--flash") {
      if (value == "ecc") engineConfig.flashRule = TFlashRule::Ecc;
      else if (value == "bits") engineConfig.flashRule = TFlashRule::Bits;
      else ok = false;
    } else if (arg == "--state") {
      engineConfig.stateDir = value;
    } else if (arg == "--firmware") {
      auto v = ParseVersion(value);
      if ((ok = v.has_value())) engineConfig.version = *v;
    } else if (arg == "--erase-ms") {
      uint32_t ms = 0;
      if ((ok = number(ms))) engineConfig.eraseMs = int(ms);
    } else if (arg == "--region") {
      // Edits the catalogue in place, so later region options see the new size, chunks, flags or
      // name.
      ok = ApplyRegionOption(value, engineConfig.catalogue);
    } else if (arg == "--region-count") {
      // The device index is checked against the catalogue's device count; the claimed count goes
      // into regionCounts, keyed by device.
      ok = ApplyRegionCountOption(value, engineConfig.catalogue, engineConfig.regionCounts);
    } else if (arg == "--device-count") {
      uint32_t n = 0;
      // --device-count takes any 32-bit number and does not check it against the catalogue.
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
    } else if (arg == "--mode") {
      uint32_t mode = 0;
      // The value must parse and be at most 255. A larger value such as 256 is a bad value rather
      // than being truncated to a byte.
      if ((ok = number(mode) && mode <= 255)) f.foreignMode = uint8_t(mode);
    } else if (arg == "--ignore-write" || arg == "--dirty-after-write") {
      // The offset must lie inside the region as sized at this point, so a --region that changes
      // its size has to come earlier on the line.
      const auto at = ParseRegionByte(value, engineConfig.catalogue);
      // The conditional picks which fault field receives the parsed byte position.
      if ((ok = at.has_value())) (arg == "--ignore-write" ? f.ignoreWrite : f.dirtyAfterWrite) = *at;
    } else if (arg == "--status") {
      // The value is "CMD=STATUS", split at the first '='. Without one, both sides stay empty and
      // the option fails.
      const size_t eq = value.find('=');
      auto cmd = eq == std::string::npos ? std::nullopt : ParseCommand(value.substr(0, eq));
      auto st = eq == std::string::npos ? std::nullopt : ParseNumber(value.substr(eq + 1));
      // STATUS must fit in a byte. A second --status for the same command replaces the first,
      // because forcedStatus is keyed by command code.
      if ((ok = cmd && st && *st <= 255)) f.forcedStatus[*cmd] = uint8_t(*st);
    } else {
      return Usage("unknown option: " + arg);
    }
    // Every value option that fails ends here, so the program never starts with a partly applied
    // option.
    if (!ok) return Usage("bad value for " + arg + ": " + value);
  }

  // Errors from create_directories are deliberately ignored; the access check that follows
  // decides, which also covers a directory that already exists.
  if (!engineConfig.stateDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(engineConfig.stateDir, ec);
    // errno comes from the failed access call.
    if (::access(engineConfig.stateDir.c_str(), W_OK) != 0)
      return Usage("cannot keep the memories in " + engineConfig.stateDir + ": " + std::strerror(errno));
  }

  // Trace lines reach a pipe as they happen.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  // sa_flags stays 0, so there is no SA_RESTART: a signal can interrupt a blocking ppoll, read or
  // write in the server with EINTR, and Run and Send then go round their loops again and see the
  // flag.
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // The same struct, mask and flags are reused; only the handler changes for SIGHUP.
  sa.sa_handler = OnHangUp;
  ::sigaction(SIGHUP, &sa, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The engine is built only after every option has been parsed, so it sees the final
  // configuration.
  TSimEngine engine(engineConfig);
  // The trace callback is installed only with --trace. stdout is line-buffered by then, so each
  // trace line reaches a pipe when it is printed.
  if (serverConfig.trace) engine.SetTrace([](const std::string& line) { std::printf("%s\n", line.c_str()); });
  // The server holds a reference to the engine. Declaring the engine first means it is destroyed
  // after the server.
  TSimServer server(serverConfig, engine);
  std::string error;
  // Start refuses if the link path exists and is not a symlink, or is a symlink that still leads
  // to a terminal, such as one held by another running simulator.
  if (!server.Start(error)) {
    std::fprintf(stderr, "ulvane-sim: %s\n", error.c_str());
    return 1;
  }
  // The device name is the only line on stdout before any trace, so a script can read the first
  // line; human-facing messages go to stderr.
  std::printf("%s\n", server.Device().c_str());
  std::fprintf(stderr, "ulvane-sim: interface on %s (link %s); Ctrl+C stops it\n", server.Device().c_str(),
               serverConfig.link.c_str());
  // Run returns true after gStop, giving exit status 0, and false when the line cannot be brought
  // back after a hang-up, giving 1. On return the server's destructor withdraws the announcement
  // and removes the link, if it still points at the server's own terminal.
  return server.Run(gStop, gUnplug) ? 0 : 1;
}

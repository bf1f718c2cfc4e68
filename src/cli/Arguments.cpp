/*
 * Turns a command line into TArguments and reports the first problem found. ParseArguments reads
 * each word as an option or an operand, checking an option's name and value as it goes. Only after
 * the loop, once the first operand has named the command, does it check the operand count, which
 * options go with that command, the steps and --read-to pairing, the limits of raw images and
 * repeated ports. Every message passes through one lambda that keeps only the first. HelpText
 * builds the usage text from shared literals and pieces that differ by platform.
 */
#include "Arguments.h"

#include <algorithm>

#include "DeviceOperation.h"
#include "ShadowRecord.h"

namespace ulvane::cli {

namespace {

// operands is the exact number of words after the command name; ParseArguments refuses any other
// count.
struct TCommandInfo {
  const char* name;
  TCommand command;
  int operands;
};

// Command names are matched exactly, so case counts; CommandName searches this same table.
constexpr TCommandInfo kCommands[] = {
    {"ports", TCommand::Ports, 0},   {"info", TCommand::Info, 0},
    {"read", TCommand::Read, 2},     {"verify", TCommand::Verify, 2},
    {"write", TCommand::Write, 2},   {"erase", TCommand::Erase, 1},
    {"blank-check", TCommand::BlankCheck, 1}, {"unlock", TCommand::Unlock, 1},
    {"program", TCommand::Program, 2}, {"backup", TCommand::Backup, 1},
    {"update", TCommand::Update, 1}, {"stats", TCommand::Stats, 0},
};

// Builds the operand part of the usage message and must agree with the counts in kCommands; a
// command with no operands gets "", which becomes "takes no operands".
std::string OperandsOf(TCommand c) {
  switch (c) {
    case TCommand::Read:
    case TCommand::Verify:
    case TCommand::Write:
    case TCommand::Program: return "REGION FILE";
    case TCommand::Erase:
    case TCommand::BlankCheck:
    case TCommand::Unlock: return "REGION";
    case TCommand::Backup: return "DIR";
    case TCommand::Update: return "FILE";
    default: return "";
  }
}

// Only A-Z change, so the result does not depend on the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Only the prefix's length is compared: "0X1F" starts with "0x", and "COM" is shorter than "COM3",
// so it does not.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Lower(text[i]) != Lower(prefix[i])) return false;
  return true;
}

// An empty text is not decimal, so "COM" with nothing after it is not taken as a port number.
bool IsDecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", a trailing separator adds an empty last
// part, and "" gives one empty part. The port, password and step checks depend on these empty
// parts to refuse such texts.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (true) {
    const size_t end = text.find_first_of(separators, at);
    parts.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return parts;
}

// Options not named here fall through to true, so port, password, agent, json and quiet go with
// every command.
bool Accepts(TCommand c, std::string_view option) {
  if (option == "target") return c == TCommand::Info;
  if (option == "steps") return c == TCommand::Program;
  if (option == "force")
    return c == TCommand::Backup || c == TCommand::Erase || c == TCommand::Write || c == TCommand::Program;
  if (option == "read-to" || option == "no-skip") return c == TCommand::Program;
  // ports talks to no interface: there is nothing to record.
  if (option == "record") return c != TCommand::Ports;
  const bool takesImage = c == TCommand::Verify || c == TCommand::Write || c == TCommand::Program;
  if (option == "format") return c == TCommand::Read || takesImage || c == TCommand::Backup;
  // A backup holds regions of every size, for which one base cannot do.
  if (option == "base") return c == TCommand::Read || takesImage;
  // Only read and backup write text images, so only they take --skip-ff.
  if (option == "skip-ff") return c == TCommand::Read || c == TCommand::Backup;
  if (option == "unlock")
    return c == TCommand::Read || c == TCommand::Verify || c == TCommand::Write || c == TCommand::Erase ||
           c == TCommand::BlankCheck || c == TCommand::Program;
  return true;
}

}  // namespace

// Gives an empty text for a command that kCommands does not list.
const char* CommandName(TCommand command) {
  for (const auto& c : kCommands)
    if (c.command == command) return c.name;
  return "";
}

// Decides from the command alone: true for every command that acts on a region or device, true for
// info only with --target, and false for ports, update and stats.
bool IsTargetCommand(const TArguments& args) {
  switch (args.command) {
    case TCommand::Info: return args.target;
    case TCommand::Read:
    case TCommand::Verify:
    case TCommand::Write:
    case TCommand::Erase:
    case TCommand::BlankCheck:
    case TCommand::Unlock:
    case TCommand::Program:
    case TCommand::Backup: return true;
    default: return false;
  }
}

// Takes an optional 0x or 0X and then one to eight hex digits. "0x" alone leaves an empty text,
// which ParseHex32 refuses. Nine digits are refused even when leading zeros would keep the value
// within 32 bits, as in 000F08000.
std::optional<uint32_t> ParseAddress(std::string_view text) {
  if (StartsWithNoCase(text, "0x")) text.remove_prefix(2);
  uint32_t value = 0;
  if (text.size() > 8 || !ParseHex32(text, value)) return std::nullopt;
  return value;
}

// An explicit --format always wins. backup's operand is a folder with no extension, so backup
// defaults to raw files; every other command goes by FILE's extension.
TImageFormat FileFormat(const TArguments& args) {
  if (args.format) return *args.format;
  if (args.command == TCommand::Backup) return TImageFormat::Binary;
  return ImageFormatOfName(args.file);
}

// One --format covers both FILE and the --read-to file; without it, each file's own extension
// decides.
TImageFormat ReadToFormat(const TArguments& args) {
  return args.format ? *args.format : ImageFormatOfName(args.readTo);
}

// 0 means the text is not a port number: a device path, "COM" followed by anything but digits, or
// more than six digits. Six digits also keep stoi within int. "7" and "COM7" both give 7, and
// "COM0" gives 0.
int PortNumberOf(std::string_view text) {
  if (StartsWithNoCase(text, "COM")) text.remove_prefix(3);
  if (!IsDecimal(text) || text.size() > 6) return 0;
  return std::stoi(std::string(text));
}

// Accepts two spellings: sixteen hex digits with no separator, or eight fields split on space,
// colon, comma or hyphen. Mixing them fails: "5A3C96E1 0F7BC428" splits into two fields.
std::optional<TPassword> ParsePasswordText(std::string_view text) {
  TPassword p{};
  const auto fields = Split(text, " :,-");
  if (fields.size() == 1) {
    // One field means no separator was found, so the text must be exactly sixteen characters, read
    // in pairs.
    if (text.size() != 16) return std::nullopt;
    for (size_t i = 0; i < 8; ++i) {
      uint32_t v = 0;
      if (!ParseHex32(text.substr(2 * i, 2), v)) return std::nullopt;
      p[i] = uint8_t(v);
    }
    return p;
  }
  if (fields.size() != 8) return std::nullopt;
  for (size_t i = 0; i < 8; ++i) {
    // The dialog makes an empty or foreign field 0; a script that gives one
    // has made a mistake, and a wrong password can lock a target for good.
    uint32_t v = 0;
    if (!ParseHex32(fields[i], v)) return std::nullopt;
    p[i] = uint8_t(v);
  }
  return p;
}

namespace {
// These are the only names --steps accepts and StepName returns. The run order comes from the text
// ParseSteps reads, not from this table.
constexpr std::pair<std::string_view, uint8_t> kStepNames[] = {{"erase", Act::Erase},
                                                               {"blank-check", Act::BlankCheck},
                                                               {"write", Act::Write},
                                                               {"verify", Act::Verify},
                                                               {"read", Act::Read}};
}  // namespace

// Gives an empty text for an action that kStepNames does not list.
const char* StepName(uint8_t action) {
  for (const auto& n : kStepNames)
    if (n.second == action) return n.first.data();
  return "";
}

// Keeps the order of the text and drops repeats: "write,verify,write" gives write, verify. An
// empty text, a trailing comma or ",," leaves an empty part, which matches no name, so the whole
// list fails.
std::optional<std::vector<uint8_t>> ParseSteps(std::string_view text) {
  std::vector<uint8_t> steps;
  for (std::string_view part : Split(text, ",")) {
    const auto it =
        std::find_if(std::begin(kStepNames), std::end(kStepNames), [&](const auto& n) { return n.first == part; });
    if (it == std::end(kStepNames)) return std::nullopt;
    if (std::find(steps.begin(), steps.end(), it->second) == steps.end()) steps.push_back(it->second);
  }
  return steps;
}

TParsed ParseArguments(const std::vector<std::string>& argv) {
  TParsed r;
  TArguments& a = r.args;
  std::vector<std::string> operands;
  std::vector<std::string> commandOptions;  // long names, checked once the command is known
  // Later checks still run but cannot replace the first message, so the user sees the earliest
  // problem in the order the checks run.
  const auto fail = [&r](std::string text) {
    if (r.error.empty()) r.error = std::move(text);
  };

  bool optionsEnd = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // A word not starting with '-', and a lone '-', are operands. After '--' every word is one, so
    // a file named "-x" can be given.
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string name, value;
    bool hasValue = false;
    // "--base=0x100" gives name base and value 0x100. "--force=" sets hasValue with an empty value
    // and is refused below as a flag that was given a value.
    if (arg[1] == '-') {
      name = arg.substr(2);
      if (const size_t eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name.resize(eq);
        hasValue = true;
      }
    } else {
      // Only -p, -q and -h exist. Bundles such as "-qh" are refused, while "-p7" attaches 7 as the
      // port.
      switch (arg[1]) {
        case 'p': name = "port"; break;
        case 'q': name = "quiet"; break;
        case 'h': name = "help"; break;
        default: fail("unknown option '" + arg + "'"); continue;
      }
      if (arg.size() > 2) {
        if (name != "port") {
          fail("unknown option '" + arg + "'");
          continue;
        }
        value = arg.substr(2);
        hasValue = true;
      }
    }

    // A name in neither list is unknown; names are case-sensitive, so "--Port" is refused.
    static const char* const withValue[] = {"port", "password", "agent", "steps", "format", "base", "read-to",
                                              "record"};
    static const char* const flags[] = {"json", "quiet", "help", "version", "target", "force", "unlock", "skip-ff",
                                        "no-skip"};
    const bool takesValue = std::find(std::begin(withValue), std::end(withValue), name) != std::end(withValue);
    const bool isFlag = std::find(std::begin(flags), std::end(flags), name) != std::end(flags);
    if (!takesValue && !isFlag) {
      fail("unknown option '" + arg + "'");
      continue;
    }
    if (isFlag && hasValue) {
      fail("option '--" + name + "' takes no value");
      continue;
    }
    // The next word becomes the value even when it starts with '-': "--base -1" takes "-1", which
    // ParseAddress then refuses.
    if (takesValue && !hasValue) {
      if (i + 1 >= argv.size()) {
        fail("option '" + arg + "' needs a value");
        continue;
      }
      value = argv[++i];
    }
    // Options are judged against the command only after the loop, because the command operand may
    // come after them, as in "--base 0 read R F".
    commandOptions.push_back(name);

    if (name == "port") {
      // Each comma part is one port, and a repeated -p adds to the same list. A numeric part (7 or
      // COM7) must give a number above 0; any other text, such as a device path, is kept as given.
      for (std::string_view port : Split(value, ",")) {
        if (port.empty()) {
          fail("an empty port in '" + value + "'");
          continue;
        }
        // "COM0" and "1234567" count as numeric, but PortNumberOf gives 0 for them, so they are
        // refused here.
        const bool numeric = IsDecimal(port) || (StartsWithNoCase(port, "COM") && IsDecimal(port.substr(3)));
        if (numeric && PortNumberOf(port) <= 0) {
          fail("no such port number: '" + std::string(port) + "'");
          continue;
        }
        a.ports.emplace_back(port);
      }
    } else if (name == "password") {
      // A value option given twice keeps its last value; both uses still go through the command
      // check.
      a.password = ParsePasswordText(value);
      if (!a.password) fail("password must be 8 bytes in hexadecimal, e.g. 5A3C96E10F7BC428: '" + value + "'");
    } else if (name == "agent") {
      if (value.empty()) fail("--agent needs a file");
      a.agent = value;
    } else if (name == "steps") {
      a.steps = ParseSteps(value);
      if (!a.steps) fail("steps are a comma list of erase, blank-check, write, verify, read: '" + value + "'");
    } else if (name == "read-to") {
      if (value.empty()) fail("--read-to needs a file");
      a.readTo = value;
    } else if (name == "record") {
      if (value.empty()) fail("--record needs a file");
      a.record = value;
    } else if (name == "format") {
      a.format = ImageFormatNamed(value);
      if (!a.format) fail("format is bin, hex or srec: '" + value + "'");
    } else if (name == "base") {
      a.base = ParseAddress(value);
      if (!a.base) fail("base must be an address in hexadecimal, e.g. 0x00F08000: '" + value + "'");
    } else if (name == "skip-ff") {
      a.skipFF = true;
    } else if (name == "json") {
      a.json = true;
    } else if (name == "quiet") {
      a.quiet = true;
    } else if (name == "help") {
      a.help = true;
    } else if (name == "version") {
      a.version = true;
    } else if (name == "target") {
      a.target = true;
    } else if (name == "force") {
      a.force = true;
    } else if (name == "unlock") {
      a.unlock = true;
    } else if (name == "no-skip") {
      a.noSkip = true;
    }
  }

  // help and version override every error found so far, so "--bogus --help" still shows the help.
  if (a.help || a.version) {
    r.error.clear();
    return r;
  }
  // Value errors stop the parse here, so a bad option value is reported before a missing or
  // unknown command.
  if (!r.error.empty()) return r;
  if (operands.empty()) {
    fail("no command given");
    return r;
  }
  const auto info = std::find_if(std::begin(kCommands), std::end(kCommands),
                                 [&](const TCommandInfo& c) { return operands[0] == c.name; });
  if (info == std::end(kCommands)) {
    fail("unknown command '" + operands[0] + "'");
    return r;
  }
  a.command = info->command;
  // Counts the words after the command: "read X" gives 1 and is refused with "read takes REGION
  // FILE".
  const int given = int(operands.size()) - 1;
  if (given != info->operands) {
    const std::string what = OperandsOf(a.command);
    fail(std::string(info->name) + (what.empty() ? " takes no operands" : " takes " + what));
    return r;
  }
  // An empty operand, such as "" from a script, is refused; the loop goes on, but only the first
  // message stands.
  for (size_t i = 1; i < operands.size(); ++i)
    if (operands[i].empty()) fail(std::string(info->name) + " takes " + OperandsOf(a.command) + ", not an empty text");
  // Runs only once the command and its operands are valid, so an option that belongs to no command
  // never hides a wrong command name.
  for (const std::string& option : commandOptions)
    if (!Accepts(a.command, option)) fail("option '--" + option + "' does not go with " + info->name);
  if (a.steps && a.steps->empty()) fail("--steps needs at least one step");
  // What the read step reads must land somewhere; a file named for a read
  // that never runs is a mistake in the script.
  const bool readStep = a.steps && std::find(a.steps->begin(), a.steps->end(), Act::Read) != a.steps->end();
  if (a.command == TCommand::Program && readStep && a.readTo.empty())
    fail("the read step needs --read-to FILE to save what it reads");
  // Without --steps, readStep is false, so program with --read-to needs an explicit step list that
  // includes read. For other commands, the check above has already set its message.
  if (!a.readTo.empty() && !readStep) fail("option '--read-to' needs read in --steps");
  // With one operand, backup and update take a path and the other commands take a region.
  switch (info->operands) {
    case 2:
      a.region = operands[1];
      a.file = operands[2];
      break;
    case 1:
      if (a.command == TCommand::Backup || a.command == TCommand::Update) a.file = operands[1];
      else a.region = operands[1];
      break;
    default: break;
  }
  // A raw image has no addresses: a base or a skipped run would be lost
  // on it, and a script that asks for one has named the wrong file.
  if (FileFormat(a) == TImageFormat::Binary) {
    const std::string what = a.command == TCommand::Backup ? "--format hex or srec" : "a hex or srec file";
    if (a.base) fail("option '--base' needs " + what + "; a raw binary image has no addresses");
    if (a.skipFF) fail("option '--skip-ff' needs " + what + "; a raw binary image holds every byte");
  }
  // Several interfaces at once: each port once.
  for (size_t i = 0; i < a.ports.size(); ++i)
    for (size_t j = 0; j < i; ++j) {
      const int n = PortNumberOf(a.ports[i]);
      if ((n > 0 && n == PortNumberOf(a.ports[j])) || (n == 0 && a.ports[i] == a.ports[j]))
        fail("port '" + a.ports[i] + "' given twice");
    }
  return r;
}

// The words of the help that name what this platform calls things.
#ifdef _WIN32
constexpr const char* kPortHelp = R"(  -p, --port PORT      a COM port: 7, COM7 or \\.\COM7; a comma list or a
                       repeated -p runs the command on several interfaces
                       at once (default: the window's saved port)
)";
// Ends in the middle of a sentence; HelpText continues it after the literal that follows.
constexpr const char* kFileKinds =
    "FILE may be a named pipe (\\\\.\\pipe\\NAME), read to its end, but\n"
    "not a device such as NUL or COM1; more than 4 GiB raw or 64 MiB of hex\n"
    "or srec is refused unread. FILE for read must be";
// Begins the sentence that HelpText finishes with " stop within a second".
constexpr const char* kStops = "Ctrl+C, Ctrl+Break and closing the console window";
constexpr const char* kExitStops =
    "  10  interrupted (Ctrl+C, Ctrl+Break, a closed console); also an\n"
    "      update stopped before its first page";
#else
// Plays the same role as the other platform's kPortHelp: it must end with a newline, since the
// next literal starts a new option line.
constexpr const char* kPortHelp = R"(  -p, --port PORT      a port number as the window knows it (3 or COM3), or a
                       device path; a comma list or a repeated -p runs the
                       command on several interfaces at once
                       (default: the window's saved port)
)";
constexpr const char* kFileKinds =
    "FILE may be a pipe (/dev/stdin, <(...)), read to its end; more than\n"
    "4 GiB raw or 64 MiB of hex or srec is refused unread. FILE for read must be";
constexpr const char* kStops = "Ctrl+C, SIGTERM and SIGHUP (a closed ssh session)";
constexpr const char* kExitStops =
    "  10  interrupted (Ctrl+C, SIGTERM, SIGHUP); also an update stopped\n"
    "      before its first page";
#endif

// Builds the text by concatenation, because the platform pieces sit between raw literals. Each
// piece must end where the following literal continues it, either at a newline or in the middle of
// a sentence.
std::string HelpText() {
  return R"(Usage: ulvane [OPTIONS] COMMAND [ARGS]
Reads, writes, verifies, erases and blank-checks the memories of a target
through an Ulvane programmer interface, from a shell.

Options:
)" + std::string(kPortHelp) + R"(  --password HEX       target password, 8 bytes: 5A3C96E10F7BC428 or
                       5A:3C:96:E1:0F:7B:C4:28 (default: the built-in one)
  --agent FILE         agent image of 65,536 bytes (default: the AgentImage
                       setting, else the built-in image)
  --json               one JSON object per line on stdout: log lines,
                       progress and the result; nothing else there. Every
                       run ends with a "result" object carrying its "exit"
                       code (one per port, and one for a run that fails
                       before any port is opened); bytes of a file name
                       that are not UTF-8 are escaped as \u00XX
  --record FILE        adds one JSON line per port to FILE when the
                       command ends, however it ends (the first Ctrl+C
                       too; backup: one line per region it reads): "time"
                       it began (UTC), "host", "port", "command",
                       "interface" and "agent" (name, version), "device"
                       and "region" (index, name), program's "steps", the
                       "file" (path, size, sha256 of its bytes, crc32 as
                       the window shows it for the region's image;
                       program's read step: "readTo"), "bytesSent" (data
                       written, compared or read), "bytesSkipped",
                       "result", "exit" and "seconds". Every command but
                       ports takes it. Each line goes in whole with one
                       append and is on disk before the run goes on, so
                       several ports and several runs can share FILE. A
                       missing FILE is made with mode 0644 less the umask;
                       one that cannot be opened for adding ends the run
                       with 9 before any port is opened; a line that
                       cannot be added makes the port's exit at least 9
  -q, --quiet          no progress bar
  -h, --help           this text
  --version            the program's version

Commands:
  ports                       the serial ports with their numbers, as the
                              port dialog lists them
  info [--target]             the interface: mode, name, version; with
                              --target also the agent and every device and
                              region with index, name, size, block sizes and
                              capabilities
  read REGION FILE            the region into FILE
  verify REGION FILE          the region against FILE
  write REGION FILE           FILE into the region (nothing is asked)
  erase REGION                erase the region (nothing is asked)
  blank-check REGION          check that the region is erased
  unlock REGION               unlock the region
  program REGION FILE [--steps erase,blank-check,write,verify,read]
          [--read-to FILE2]   the chosen steps in that order, ending at the
                              first that fails; by default the steps the
                              Program dialog ticks for the region. A step
                              the region cannot do is refused. The read
                              step saves into FILE2 (--read-to, needed
                              then), in the format of its extension or
                              --format. Into a region erased in the same
                              run (erase or blank-check step), blocks
                              that are all 0xFF are not sent, and the
                              verify step blank-checks them
  --no-skip                   with program: send every block
  backup DIR [--force]        every readable region of every device into
                              DIR, one file each, and manifest.json; DIR
                              must be empty or new unless --force
  update FILE                 the interface's firmware update
  stats                       the link counters of both ends, then clears
                              them
  --unlock                    with read, verify, write, erase, blank-check
                              and program: unlock the region first (regions
                              that stay locked until Unlock)
  --force                     with erase, write and program: go on where
                              the window would ask first, when the shadow
                              record the run leaves behind disables serial
                              boot (erased, or a serial boot control word
                              other than 55AA); without it such a run is
                              refused before anything is sent

Image files:
  --format bin|hex|srec       the format of FILE for read, verify, write and
                              program, and of the files backup writes; by
                              default FILE's extension: .hex .ihx Intel HEX,
                              .s19 .s28 .s37 .srec .mot S-records, any other
                              raw binary; backup writes raw files unless told
  --base ADDR                 hex and srec: the address of the region's first
                              byte, in hexadecimal. Without it, loading uses
                              the base kept for the region's name when the
                              file fits there, else the file's lowest address
                              rounded down to the region's size (when a power
                              of two) or to 64 KiB; saving uses the kept
                              base, else 0. verify, write and program keep
                              the base they loaded through for the region, as
                              the window does, for the next read
  --skip-ff                   read and backup into hex or srec: no records for
                              runs of 0xFF (erased flash) that fill one

REGION is DEVICE/REGION by name (any case of A-Z; UTF-8) or D.R by index,
as 'ulvane info --target' shows them. A raw FILE for write, verify and
program must hold exactly the region's size; a hex or srec FILE fills the
region through the base, 0xFF where no record reaches, and a faulty record,
a file without data, or one cut short (hex without its end record, srec
without an end or count record) is refused with its line before anything is
sent. )" + std::string(kFileKinds) + R"(
a new or regular file in a folder that can be written (a symbolic link is
followed and stays); anything else is refused before the port is opened.
With several ports, files read are named after the port (dump.COM3.bin) and
backup makes one folder per port.
)" + std::string(kStops) + R"( stop within a second,
a reply wait included: the target's power is switched off and no file,
finished or temporary, is left. An erase under way is let finish first (a
half-erased shadow block locks the target); a second Ctrl+C ends at once.
update stops only before its first page and says where the interface was
left; once pages go it runs to its end. It says Done only when the
interface answers from its new firmware after the reset (within 12 s).
An erase still busy 20 s plus 5 s per 128 KiB of the region after it began
times out and the target's power is switched off.

Exit codes:
  0   success
  2   usage: unknown option, command, region or password text; a command
      the region cannot do; a run the shadow guard refuses; a --base that
      puts the region past 4 GiB
  3   the port cannot be opened (missing, busy, no permission)
  4   interface silent, foreign or in bootloader mode, or disconnected
      while in use
  5   target connection failed (password, agent refused)
  6   the device refused or failed an operation, an erase timed out, or
      the region is too large for this computer's memory
  7   verify found a difference
  8   blank check found a byte that is not blank
  9   file error (cannot read or write, wrong size, faulty record, no
      data, cut short; a --record line that cannot be added)
)" + std::string(kExitStops) + R"(
  11  firmware update failed, or the interface came back in its
      bootloader or not at all after the update
With several ports: the highest code of all.
)";
}

}  // namespace ulvane::cli

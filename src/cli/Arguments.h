// The command line of ulvane: options anywhere around the command, each
// command with its operands and the options it accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ImageFile.h"
#include "Protocol.h"

namespace ulvane::cli {

enum class TCommand { None, Ports, Info, Read, Verify, Write, Erase, BlankCheck, Unlock, Program, Backup, Update, Stats };

struct TArguments {
  std::vector<std::string> ports;  // as given: numbers, COMn or device paths
  std::optional<TPassword> password;
  std::string agent;
  bool json = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  bool target = false;  // info --target
  bool force = false;   // backup: into a folder with files; erase, write, program: past the shadow guard
  bool unlock = false;  // unlock a lockable region before its operation
  std::optional<std::vector<uint8_t>> steps;  // program --steps, as action codes
  std::string readTo;                         // program --read-to: where the read step saves
  bool noSkip = false;                        // program --no-skip: send the erased blocks too
  std::optional<TImageFormat> format;  // --format; else FILE's extension decides
  std::optional<uint32_t> base;        // --base: the address of the region's first byte
  bool skipFF = false;                 // --skip-ff: no records for erased runs
  std::string record;                  // --record: the file each target's line is added to
  TCommand command = TCommand::None;
  std::string region;
  std::string file;  // FILE of read, verify, write, program, update; DIR of backup
};

struct TParsed {
  TArguments args;
  std::string error;  // empty when the command line is good
};

// argv without the program's name.
TParsed ParseArguments(const std::vector<std::string>& argv);

// 16 hexadecimal digits, or eight hexadecimal fields parted by spaces,
// colons, commas or hyphens, each read like a field of the connect dialog
// (its low 8 bits count).
std::optional<TPassword> ParsePasswordText(std::string_view text);

// A comma list of erase, blank-check, write, verify and read.
std::optional<std::vector<uint8_t>> ParseSteps(std::string_view text);
// The name of a step in that list; "" for other codes.
const char* StepName(uint8_t action);

// An address in hexadecimal, with or without 0x: 1 to 8 digits.
std::optional<uint32_t> ParseAddress(std::string_view text);

// The format of the image files a command reads or writes: --format, else
// FILE's extension; backup writes raw files unless told.
TImageFormat FileFormat(const TArguments& args);
// The format of program's --read-to file: --format, else its extension.
TImageFormat ReadToFormat(const TArguments& args);

// A port given as a number or COMn: the number; 0 for a device path.
int PortNumberOf(std::string_view text);

const char* CommandName(TCommand command);
// The commands that send the agent and work on the target.
bool IsTargetCommand(const TArguments& args);

std::string HelpText();

}  // namespace ulvane::cli

// The command line's parsing: options around the command, operands, ports,
// passwords, steps and image formats; and the names of the files several
// ports write.
#include <gtest/gtest.h>

#include <random>

#include "Arguments.h"
#include "Files.h"
#include "Json.h"
#include "Protocol.h"

namespace ulvane::cli {
namespace {

using Args = std::vector<std::string>;

// Each row gives argv and what the parse must yield: -p, --port, -q, --json and the like may come
// before, between or after the operands, -p3 and --port=COM4 carry their value joined, and after
// "--" a word such as "-file-" is an operand.
TEST(ArgumentsTest, CommandsWithTheirOperandsAndOptionsAnywhere) {
  const struct {
    Args argv;
    TCommand command;
    std::string region, file;
    std::vector<std::string> ports;
  } cases[] = {
      {{"ports"}, TCommand::Ports, "", "", {}},
      {{"info", "--target"}, TCommand::Info, "", "", {}},
      {{"-p", "3", "read", "0.0", "dump.bin"}, TCommand::Read, "0.0", "dump.bin", {"3"}},
      {{"read", "MCU/Program flash", "dump.bin", "-p3", "--port=COM4"}, TCommand::Read, "MCU/Program flash",
       "dump.bin", {"3", "COM4"}},
      {{"verify", "-p", "1,2,/dev/ttyUSB0", "1.0", "x"}, TCommand::Verify, "1.0", "x", {"1", "2", "/dev/ttyUSB0"}},
      {{"write", "--", "1.0", "-file-"}, TCommand::Write, "1.0", "-file-", {}},
      {{"erase", "0.1", "-q"}, TCommand::Erase, "0.1", "", {}},
      {{"blank-check", "0.1", "--json"}, TCommand::BlankCheck, "0.1", "", {}},
      {{"unlock", "0.2"}, TCommand::Unlock, "0.2", "", {}},
      {{"program", "0.0", "f.bin", "--steps", "read,write", "--read-to", "r.bin"}, TCommand::Program, "0.0", "f.bin",
       {}},
      {{"backup", "--force", "out"}, TCommand::Backup, "", "out", {}},
      {{"update", "new.fwu"}, TCommand::Update, "", "new.fwu", {}},
      {{"stats", "-p", "/dev/serial/by-id/usb-x-if00"}, TCommand::Stats, "", "", {"/dev/serial/by-id/usb-x-if00"}},
  };
  // ports keep the spelling and order given, numbers and paths alike; a second -p adds to the list
  // instead of replacing it.
  for (const auto& c : cases) {
    const TParsed p = ParseArguments(c.argv);
    SCOPED_TRACE(c.argv[0]);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.args.command, c.command);
    EXPECT_EQ(p.args.region, c.region);
    EXPECT_EQ(p.args.file, c.file);
    EXPECT_EQ(p.args.ports, c.ports);
  }
  // Every value option of program on one line: the password in colon form and --steps joined by
  // '='.
  const TParsed all = ParseArguments({"program", "--password", "01:02:03:04:05:06:07:FF", "--agent", "a.bin",
                                      "--json", "--quiet", "--unlock", "0.0", "f", "--steps=erase,verify"});
  ASSERT_EQ(all.error, "");
  EXPECT_EQ(all.args.password, (TPassword{1, 2, 3, 4, 5, 6, 7, 0xFF}));
  EXPECT_EQ(all.args.agent, "a.bin");
  EXPECT_TRUE(all.args.json && all.args.quiet && all.args.unlock);
  // The steps come out as numbers in the order written, erase then verify.
  EXPECT_EQ(all.args.steps, (std::vector<uint8_t>{8, 7}));
}

// Each case names one mistake and the start of the message that reports it; a line may hold
// several mistakes, and the case shows which is reported.
TEST(ArgumentsTest, MistakesAreUsageErrorsThatSayWhat) {
  const struct {
    Args argv;
    const char* error;
  } cases[] = {
      {{}, "no command given"},
      {{"-p", "3"}, "no command given"},
      {{"reed", "0.0", "x"}, "unknown command 'reed'"},
      {{"read", "0.0"}, "read takes REGION FILE"},
      {{"read", "0.0", "x", "y"}, "read takes REGION FILE"},
      {{"erase"}, "erase takes REGION"},
      {{"stats", "now"}, "stats takes no operands"},
      {{"read", "", "x"}, "read takes REGION FILE, not an empty text"},
      {{"info", "--traget"}, "unknown option '--traget'"},
      {{"info", "-x"}, "unknown option '-x'"},
      {{"info", "-qv"}, "unknown option '-qv'"},
      {{"info", "--json=yes"}, "option '--json' takes no value"},
      {{"info", "-p"}, "option '-p' needs a value"},
      {{"info", "-p", "1,,2"}, "an empty port in '1,,2'"},
      {{"info", "-p", "0"}, "no such port number: '0'"},
      {{"info", "-p", "COM0"}, "no such port number: 'COM0'"},
      {{"info", "-p", "3", "-p", "COM3"}, "port 'COM3' given twice"},
      {{"info", "-p", "/dev/x,/dev/x"}, "port '/dev/x' given twice"},
      {{"read", "0.0", "x", "--target"}, "option '--target' does not go with read"},
      {{"read", "0.0", "x", "--steps", "read"}, "option '--steps' does not go with read"},
      {{"info", "--force"}, "option '--force' does not go with info"},
      {{"verify", "0.1", "f", "--force"}, "option '--force' does not go with verify"},
      {{"program", "0.0", "f", "--steps", "write,read"}, "the read step needs --read-to FILE"},
      {{"program", "0.0", "f", "--read-to", "r.bin"}, "option '--read-to' needs read in --steps"},
      {{"program", "0.0", "f", "--steps", "write,verify", "--read-to", "r.bin"}, "option '--read-to' needs read"},
      {{"read", "0.0", "x", "--read-to", "y"}, "option '--read-to' does not go with read"},
      {{"write", "0.0", "f", "--no-skip"}, "option '--no-skip' does not go with write"},
      {{"unlock", "0.2", "--unlock"}, "option '--unlock' does not go with unlock"},
      {{"ports", "--record", "r.jsonl"}, "option '--record' does not go with ports"},
      {{"read", "0.0", "x", "--record="}, "--record needs a file"},
      {{"program", "0.0", "f", "--steps", "write,check"}, "steps are a comma list"},
      {{"program", "0.0", "f", "--steps="}, "steps are a comma list"},
      {{"info", "--password", "5A3C96E10F7BC42"}, "password must be 8 bytes"},
      {{"info", "--password", "5A:3C:96:E1:0F:7B:C4"}, "password must be 8 bytes"},
      {{"info", "--password", "5A:3C:96:E1:0F:7B:C4:G8"}, "password must be 8 bytes"},
      {{"info", "--password", "5A:3C:96:E1::7B:C4:28"}, "password must be 8 bytes"},
      {{"read", "0.0", "x.hex", "--format", "elf"}, "format is bin, hex or srec: 'elf'"},
      {{"read", "0.0", "x.hex", "--format", "HEX"}, "format is bin, hex or srec"},
      {{"read", "0.0", "x.hex", "--base", "0x"}, "base must be an address in hexadecimal"},
      {{"read", "0.0", "x.hex", "--base", "100000000"}, "base must be an address in hexadecimal"},
      {{"read", "0.0", "x.hex", "--base=-1"}, "base must be an address in hexadecimal"},
      {{"erase", "0.0", "--format", "hex"}, "option '--format' does not go with erase"},
      {{"backup", "out", "--base", "0"}, "option '--base' does not go with backup"},
      {{"write", "0.0", "x.hex", "--skip-ff"}, "option '--skip-ff' does not go with write"},
      {{"read", "0.0", "x.bin", "--base", "0"}, "option '--base' needs a hex or srec file"},
      {{"read", "0.0", "x.hex", "--format", "bin", "--skip-ff"}, "option '--skip-ff' needs a hex or srec file"},
      {{"backup", "out", "--skip-ff"}, "option '--skip-ff' needs --format hex or srec"},
  };
  for (const auto& c : cases) {
    const TParsed p = ParseArguments(c.argv);
    // rfind with position 0 can only match at the start, so this checks that the error begins with
    // the expected text; some cases give only its start, such as "format is bin, hex or srec"
    // without the quoted value.
    EXPECT_EQ(p.error.rfind(c.error, 0), 0u) << "got \"" << p.error << "\" for " << testing::PrintToString(c.argv);
  }
  // Help and version win over everything else on the line.
  EXPECT_EQ(ParseArguments({"reed", "--help"}).error, "");
  // --version is set even though "-p 0" on the same line would be an error by itself.
  EXPECT_TRUE(ParseArguments({"--version", "-p", "0"}).args.version);
}

// Text is accepted as sixteen hex digits in a row or as eight fields split by ':', ' ', '-' or
// ','.
TEST(ArgumentsTest, PasswordsAreReadLikeTheConnectDialogsFields) {
  const struct {
    const char* text;
    std::optional<TPassword> password;
  } cases[] = {
      {"5AACE842547C5F19", kBuiltInPassword},
      {"5a147d9195c28a84", kBuiltInPassword},
      {"5A:3C:96:E1:0F:7B:C4:28", kBuiltInPassword},
      {"5A 3C 96 E1 0F 7B C4 28", kBuiltInPassword},
      {"5A-3C-96-E1-0F-7B-C4-28", kBuiltInPassword},
      // Each field as the dialog reads it: hexadecimal, its low 8 bits.
      {"1,FF,0,A,1FF,100,7,00", TPassword{0x01, 0xFF, 0x00, 0x0A, 0xFF, 0x00, 0x07, 0x00}},
      {"", std::nullopt},
      {"5AACE842547C5F191", std::nullopt},
      {"5A3C96E10F7BC42G", std::nullopt},
      {"1,2,3,4,5,6,7,8,9", std::nullopt},
      {"1,2,3,4,5,6,7,", std::nullopt},
      {"1,2,3,4,5,6,7,100000000", std::nullopt},
      {"0x5A,3C,96,E1,0F,7B,C4,28", std::nullopt},
  };
  // Each field is hex cut to its low 8 bits, "1FF" giving 0xFF and "100" giving 0x00; a ninth
  // field, an empty last field, a field past 32 bits, a "0x" prefix or a seventeenth digit makes
  // the whole text invalid, and the result is nullopt.
  for (const auto& c : cases) EXPECT_EQ(ParsePasswordText(c.text), c.password) << '"' << c.text << '"';
}

// The format follows the extension without regard to case, .ihx and .hex for Intel HEX and .S19,
// .mot, .s28, .s37 and .srec for S-records; --format overrides it, a name without an extension is
// binary, and --base takes hex with or without 0x or 0X.
TEST(ArgumentsTest, ImageFilesTakeTheirFormatFromTheExtensionUnlessTold) {
  const struct {
    Args argv;
    TImageFormat format;
    std::optional<uint32_t> base;
    bool skipFF;
  } cases[] = {
      {{"read", "0.0", "dump.bin"}, TImageFormat::Binary, {}, false},
      {{"read", "0.0", "dump"}, TImageFormat::Binary, {}, false},
      {{"read", "0.0", "dump.HEX", "--skip-ff"}, TImageFormat::IntelHex, {}, true},
      {{"write", "0.0", "a/b.ihx", "--base", "F08000"}, TImageFormat::IntelHex, 0xF08000, false},
      {{"verify", "0.0", "image.S19", "--base=0x0"}, TImageFormat::SRecord, 0, false},
      {{"program", "0.0", "image.mot", "--base", "0XFFFF0000"}, TImageFormat::SRecord, 0xFFFF0000, false},
      {{"read", "0.0", "x.s28"}, TImageFormat::SRecord, {}, false},
      {{"read", "0.0", "x.s37"}, TImageFormat::SRecord, {}, false},
      {{"read", "0.0", "x.srec"}, TImageFormat::SRecord, {}, false},
      {{"read", "0.0", "dump.txt", "--format", "srec", "--base", "8000"}, TImageFormat::SRecord, 0x8000, false},
      {{"write", "0.0", "image.s19", "--format=bin"}, TImageFormat::Binary, {}, false},
      {{"write", "0.0", "image.bin", "--format", "hex"}, TImageFormat::IntelHex, {}, false},
      // A folder has no extension: raw files unless told.
      {{"backup", "out.hex"}, TImageFormat::Binary, {}, false},
      {{"backup", "out", "--format", "hex", "--skip-ff"}, TImageFormat::IntelHex, {}, true},
  };
  // base stays unset unless given, so --base=0x0 must yield 0, not nullopt.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    const TParsed p = ParseArguments(c.argv);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(FileFormat(p.args), c.format);
    EXPECT_EQ(p.args.base, c.base);
    EXPECT_EQ(p.args.skipFF, c.skipFF);
  }
  // program's read step saves by its own file's extension, unless told.
  const struct {
    // Program's read step takes its format from the --read-to file, not from the input file;
    // --format, when given, applies to it as well.
    Args argv;
    TImageFormat format;
  } readTo[] = {
      {{"program", "0.0", "in.bin", "--steps", "write,read", "--read-to", "back.s19"}, TImageFormat::SRecord},
      {{"program", "0.0", "in.hex", "--steps", "read", "--read-to", "back.bin"}, TImageFormat::Binary},
      {{"program", "0.0", "in.bin", "--steps", "read", "--read-to", "back.s19", "--format", "hex"},
       TImageFormat::IntelHex},
  };
  for (const auto& c : readTo) {
    SCOPED_TRACE(testing::PrintToString(c.argv));
    const TParsed p = ParseArguments(c.argv);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(ReadToFormat(p.args), c.format);
  }
}

TEST(ArgumentsTest, PortsAreNumbersOrPaths) {
  const struct {
    const char* text;
    int number;
  } cases[] = {{"3", 3}, {"COM3", 3}, {"com12", 12}, {"/dev/ttyUSB0", 0}, {"ttyUSB0", 0}, {"COM", 0},
               {"COM3x", 0}, {"-3", 0}, {"3.0", 0}, {"9999999", 0}};
  // Only a plain positive decimal or COM followed by one, in either case, is a number; anything
  // else, including a too large "9999999", yields 0.
  for (const auto& c : cases) EXPECT_EQ(PortNumberOf(c.text), c.number) << c.text;
}

// Arbitrary words in arbitrary order: the parser either names a mistake or
// gives a command with exactly the operands it takes, and never throws.
TEST(ArgumentsTest, RandomCommandLinesAreEitherRefusedOrWhole) {
  // Commands, options with and without values, an empty word, "--", "-" and values that fit only
  // some places, so random lines reach most branches of the parser.
  const std::vector<std::string> words{"read",  "write", "info",   "backup", "program", "ports", "-p",
                                       "1,2",   "COM0",  "--port", "--json", "--steps", "read",  "x,y",
                                       "--",    "-",     "",       "0.0",    "--unlock", "-q",   "--force",
                                       "--password", "5AACE842547C5F19", "--agent", "=", "--target", "erase",
                                       "--format", "hex", "bin", "--base", "F08000", "--skip-ff", "x.s19"};
  // A fixed seed, so a failing argv comes back the same on every run.
  std::mt19937 gen(13);
  for (int i = 0; i < 20000; ++i) {
    // Lines of 0 to 6 words, an empty line included.
    Args argv(gen() % 7);
    for (auto& a : argv) a = words[gen() % words.size()];
    TParsed p;
    ASSERT_NO_THROW(p = ParseArguments(argv)) << testing::PrintToString(argv);
    // Only lines accepted as a command are checked further; help and version need no operands.
    if (!p.error.empty() || p.args.help || p.args.version) continue;
    // Going by the test, ports, info, backup, update and stats take no region, and every other
    // command must carry a non-empty one.
    const bool regionCommand = p.args.command != TCommand::Ports && p.args.command != TCommand::Info &&
                               p.args.command != TCommand::Backup && p.args.command != TCommand::Update &&
                               p.args.command != TCommand::Stats;
    EXPECT_EQ(!p.args.region.empty(), regionCommand) << testing::PrintToString(argv);
    // A -p value such as "1,2" is split, and no empty entry may survive the split.
    for (const auto& port : p.args.ports) EXPECT_FALSE(port.empty());
    if (p.args.steps) {
      EXPECT_FALSE(p.args.steps->empty());
    }
    // Addresses and skipped runs only where a file has records.
    if (p.args.base || p.args.skipFF) {
      // --base and --skip-ff are expected only where the file's format is a text one.
      EXPECT_NE(FileFormat(p.args), TImageFormat::Binary) << testing::PrintToString(argv);
    }
  }
}

// The port's name goes before the file's last extension, or at the end when the file name has
// none; a dot in a folder, as in "/tmp/a.b/dump", is not taken for one, and '/' and spaces in the
// port turn into '_'.
TEST(ArgumentsTest, SeveralPortsReadIntoFilesNamedAfterEachPort) {
  const struct {
    const char* path;
    const char* port;
    const char* name;
  } cases[] = {
      {"dump.bin", "COM3", "dump.COM3.bin"},
      {"out/flash.image.bin", "COM12", "out/flash.image.COM12.bin"},
      {"dump", "COM3", "dump.COM3"},
      {"/tmp/a.b/dump", "ttyUSB0", "/tmp/a.b/dump.ttyUSB0"},
      {"dump.bin", "tmp_x/port name", "dump.tmp_x_port_name.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(PortFileName(c.path, c.port), c.name);
}

TEST(JsonTest, StringsAreEscapedAndNamesBecomeUtf8) {
  EXPECT_EQ(JsonString("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\\u007f\"");
  // NameText reads each byte as a Latin-1 character and writes it in UTF-8, so 0xE4 becomes C3 A4
  // and 0xFF becomes C3 BF.
  EXPECT_EQ(NameText("Z\xE4hler \xFF"), "Z\xC3\xA4hler \xC3\xBF");
  // Valid UTF-8 passes as it is; every byte that is not part of it (a
  // stray continuation, a lead byte cut short, an overlong form, a
  // surrogate, past U+10FFFF) is escaped, so that each line stays UTF-8.
  const struct {
    const char* text;
    const char* json;
  } cases[] = {
      {"Z\xC3\xA4hler \xE2\x82\xAC \xF0\x9F\x94\x8C", "\"Z\xC3\xA4hler \xE2\x82\xAC \xF0\x9F\x94\x8C\""},
      {"d\xFCmp.bin", "\"d\\u00fcmp.bin\""},
      {"\x80x", "\"\\u0080x\""},
      {"a\xC3", "\"a\\u00c3\""},
      {"\xC0\xAF", "\"\\u00c0\\u00af\""},
      {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
  TJson j;
  // Add returns the object so calls chain; keys stay in the order added, and the third argument
  // for a double is the number of decimals, 12.345 with 1 giving 12.3.
  j.Add("a", 1).Add("s", "x").Add("f", 12.345, 1).Add("b", false).Add("l", std::vector<std::string>{"p", "q"});
  EXPECT_EQ(j.Text(), R"({"a":1,"s":"x","f":12.3,"b":false,"l":["p","q"]})");
}

}  // namespace
}  // namespace ulvane::cli

// ulvane as a technician or a script runs it: a child process against the
// interface simulator over a real pseudo-terminal, with its settings and
// files in temporary folders.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "CliProcess.h"
#include "DevicePort.h"
#include "Files.h"
#include "PtyPeer.h"
#include "SimProcess.h"
#include "ShadowRecord.h"
#include "SimTrace.h"
#include "Stm32Crc.h"

namespace ulvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TCliRun;

// Region sizes as the tests expect the simulator to present them: the SPI EEPROM 1.0, the data
// flash 0.2 and the whole shadow block 0.1.
constexpr uint32_t kEepromSize = 32 * 1024;
constexpr uint32_t kDataFlashSize = 64 * 1024;
constexpr uint32_t kShadowSize = 1024;

// getline keeps a last line that has no newline and adds no empty line after a final one.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every line of stdout a JSON object; a line that is not fails the test.
std::vector<QJsonObject> JsonLines(const std::string& out) {
  std::vector<QJsonObject> objects;
  for (const std::string& line : Lines(out)) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
    // A line that is no object still adds an empty one, so indices into the objects match indices
    // into Lines for callers that print the line.
    EXPECT_TRUE(doc.isObject()) << "not a JSON object: " << line << " (" << error.errorString().toStdString() << ")";
    objects.push_back(doc.object());
  }
  return objects;
}

// Searches from the end, since log events may come before the result; with no result it adds a
// failure and returns an empty object, whose fields then fail their comparisons.
QJsonObject Result(const std::string& out) {
  const auto objects = JsonLines(out);
  for (auto it = objects.rbegin(); it != objects.rend(); ++it)
    if ((*it)["event"] == QStringLiteral("result")) return *it;
  ADD_FAILURE() << "no result object in " << out;
  return {};
}

// Lets an array field be compared with a list of strings in one EXPECT_EQ.
QJsonArray Array(std::initializer_list<const char*> texts) {
  QJsonArray a;
  for (const char* t : texts) a.append(QString::fromLatin1(t));
  return a;
}

// CRC over whole 32-bit words from a start of 0xFFFFFFFF, printed as eight upper-case hex digits
// in the form ulvane prints after "CRC32 ="; size / 4 leaves out any tail shorter than a word.
std::string Crc(const std::vector<uint8_t>& data) {
  return Format("%08X", Crc32Block(0xFFFFFFFF, data.data(), int32_t(data.size() / 4)));
}

// Plays an interface in its bootloader, which the simulator enters only on
// EnterBootloader.
class TForeignInterface {
 public:
  // thread_ is declared last, so it starts only after peer_, mode_ and stop_ are initialized;
  // moved up, Serve could run on unset members.
  explicit TForeignInterface(uint8_t mode) : mode_(mode), thread_([this] { Serve(); }) {}
  // Serve checks stop_ after each frame wait of at most 50 ms, so the join returns soon after.
  ~TForeignInterface() {
    stop_ = true;
    thread_.join();
  }
  const std::string& Path() const { return peer_.Path(); }

 private:
  // Answers every frame with its own command code and OK, adding the mode to GetMode, the name
  // "XY" ended by a NUL to GetName and 3, 1 to GetVersion, which a test reads back as "XY v3.1".
  void Serve() {
    while (!stop_) {
      const auto f = peer_.NextFrame(50ms);
      if (!f) continue;
      test::Bytes reply{f->payload[0], St::OK};
      if (f->payload[0] == Cmd::GetMode) reply.push_back(mode_);
      if (f->payload[0] == Cmd::GetName) reply.insert(reply.end(), {'X', 'Y', 0});
      if (f->payload[0] == Cmd::GetVersion) reply.insert(reply.end(), {3, 1});
      peer_.Reply(f->sequence, reply);
    }
  }
  test::TPtyPeer peer_;
  uint8_t mode_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Each test gets its own settings, work, simulator state and runtime folders, so no run sees
// another's files or the user's own.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ulvane keeps its settings in Brenmoor/ULVANE.conf under XDG_CONFIG_HOME, so the folder must
    // exist before SavePorts or a test writes the file.
    fs::create_directories(config.Path() + "/Brenmoor");
    // The runtime folder is a child of runtimeRoot, so it is created here rather than by TTempDir.
    fs::create_directories(runtime.Path());
  }

  // Every simulator gets --trace, since the tests read from its output what it received; state
  // defaults to the fixture's folder, and each simulator is held by pointer so references returned
  // earlier stay valid as sims grows.
  test::TSimProcess& StartSim(std::vector<std::string> options = {}, const std::string& state = {}) {
    options.push_back("--trace");
    sims.push_back(std::make_unique<test::TSimProcess>(options, state.empty() ? this->state.Path() : state));
    return *sims.back();
  }

  // The settings of the window: its saved port and its table of ports.
  void SavePorts(const std::vector<std::string>& paths, int saved = 1) {
    // An INI file: the saved port number under General, and each path under Ports keyed by its
    // number from 1, the numbers -p and COMn refer to.
    std::ofstream ini(config.Path() + "/Brenmoor/ULVANE.conf");
    ini << "[General]\nSerialPort=" << saved << "\n\n[Ports]\n";
    for (size_t i = 0; i < paths.size(); ++i) ini << i + 1 << "=" << paths[i] << "\n";
  }

  // Points ulvane at the test's own folders for settings and runtime files.
  std::vector<std::string> Env() const {
    return {"XDG_CONFIG_HOME=" + config.Path(), "XDG_RUNTIME_DIR=" + runtime.Path()};
  }
  TCliRun Run(const std::vector<std::string>& args) { return test::RunCli(args, Env()); }
  // Against the first simulator.
  TCliRun RunOn(std::vector<std::string> args) {
    // -p goes after everything else, as options may come anywhere on the line.
    args.insert(args.end(), {"-p", sims.front()->Link()});
    return Run(args);
  }
  std::string File(const std::string& name) const { return work.Path() + "/" + name; }
  // srec_cat (package srecord), the independent reference for image files.
  void SrecCat(std::vector<std::string> args) {
    // Through env so srec_cat is found on PATH; a missing tool fails the test with the hint below.
    args.insert(args.begin(), {"/usr/bin/env", "srec_cat"});
    std::string out;
    ASSERT_EQ(test::RunProgram(args, &out), 0)
        << testing::PrintToString(args) << "\n" << out << "\n(scripts/setup installs srec_cat, package srecord)";
  }

  // The names of the frames the simulator received for one command, in the order received; an
  // empty list means the command never arrived.
  std::vector<std::string> Received(const std::string& name, size_t sim = 0) {
    std::vector<std::string> names;
    for (const auto& f : test::ReceivedFrames(sims[sim]->Output(), name)) names.push_back(f.name);
    return names;
  }
  // payload[3] of each StartOperation frame is the operation's code, compared as numbers by the
  // tests.
  std::vector<uint8_t> StartedOperations(size_t sim = 0) {
    std::vector<uint8_t> codes;
    for (const auto& f : test::ReceivedFrames(sims[sim]->Output(), "StartOperation")) codes.push_back(f.payload[3]);
    return codes;
  }

  // The number the simulator gives the first command called name when
  // ulvane runs args against a fresh one; "{dir}" in args is a folder of
  // its own.
  uint32_t CommandNumber(const std::vector<std::string>& args, const std::string& name) {
    // A fresh simulator and empty memories, so the count of commands before the named one does not
    // depend on earlier runs.
    test::TTempDir scratch, memories;
    test::TSimProcess sim({"--trace"}, memories.Path());
    std::vector<std::string> a;
    // "{dir}" becomes a path in the scratch folder of this call, so the probe leaves nothing in
    // work.
    for (const std::string& arg : args) a.push_back(arg == "{dir}" ? scratch.Path() + "/out" : arg);
    a.insert(a.end(), {"-p", sim.Link()});
    // Its exit status does not matter: only the order of the commands sent counts.
    Run(a);
    const auto names = test::ReceivedNames(sim.Output());
    const auto it = std::find(names.begin(), names.end(), name);
    EXPECT_NE(it, names.end()) << name << " never sent";
    // One-based, the numbers the tests pass to the simulator's --drop-reply and --disconnect-after
    // options.
    return uint32_t(it - names.begin()) + 1;
  }

  // Polls the trace every 10 ms for up to 20 s by default and returns false at the end, so callers
  // can ASSERT on it with the trace as message.
  static bool WaitForTrace(const test::TSimProcess& sim, const std::string& text,
                           std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Has(sim.Output(), text)) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Until it ends, and how long that took.
  static std::pair<TCliRun, std::chrono::milliseconds> WaitTimed(test::TCliProcess& cli) {
    // Measures from the call to Wait, so the time counts from a signal just sent.
    const auto from = std::chrono::steady_clock::now();
    TCliRun run = cli.Wait();
    return {run, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from)};
  }

  test::TTempDir config, work, state;
  test::TTempDir runtimeRoot;
  // Holds runtimeRoot's path and gives its "runtime" child; initialized from runtimeRoot, declared
  // above it, so that folder exists by then.
  struct TRuntime {
    std::string root;
    std::string Path() const { return root + "/runtime"; }
  } runtime{runtimeRoot.Path()};
  // Declared last, so the simulators are destroyed before the folders that hold their state and
  // their runtime files.
  std::vector<std::unique_ptr<test::TSimProcess>> sims;
};

TEST_F(CliTest, InfoShowsTheInterfaceTheAgentAndTheCatalogue) {
  const auto& sim = StartSim();
  SavePorts({sim.Link()});
  // No -p: the window's saved port.
  const TCliRun human = Run({"info", "--target"});
  ASSERT_EQ(human.exit, 0) << human.out << human.err;
  EXPECT_EQ(human.err, "");
  const auto lines = Lines(human.out);
  const std::vector<std::string> head(lines.begin(), lines.begin() + std::min<size_t>(lines.size(), 6));
  ASSERT_EQ(head.size(), 6u) << human.out;
  EXPECT_EQ(head[0], "Interface: Ulvane USB Interface v1.0");
  EXPECT_EQ(head[1], "Initiating agent transfer");
  EXPECT_EQ(head[5], "Agent: Ulvane flash agent, v1.4");
  EXPECT_TRUE(Has(human.out, "Device 0: MCU internal memory\n"));
  // A region row in fixed-width columns: index, name, size, read and write block sizes, then the
  // capabilities.
  EXPECT_TRUE(Has(human.out, "  0.2     Data flash                    65536 bytes  blocks read 512, write 512  read "
                             "write erase unlock\n"))
      << human.out;
  EXPECT_TRUE(Has(human.out, "Device 1: SPI EEPROM\n  1.0     EEPROM"));

  const TCliRun json = Run({"info", "--target", "--json"});
  ASSERT_EQ(json.exit, 0);
  // With --json each log line is an object of its own, tagged with the port's COM name, and the
  // result comes after them.
  const auto objects = JsonLines(json.out);
  ASSERT_GE(objects.size(), 6u);
  EXPECT_EQ(objects[0]["event"], QStringLiteral("log"));
  // COM1 from the saved table, since no -p is given.
  EXPECT_EQ(objects[0]["port"], QStringLiteral("COM1"));
  EXPECT_EQ(objects[0]["text"], QStringLiteral("Initiating agent transfer"));
  const QJsonObject result = Result(json.out);
  EXPECT_EQ(result["exit"], 0);
  EXPECT_EQ(result["interface"]["name"], QStringLiteral("Ulvane USB Interface"));
  EXPECT_EQ(result["agent"]["version"], QStringLiteral("1.4"));
  const QJsonArray devices = result["devices"].toArray();
  ASSERT_EQ(devices.size(), 2);
  // Regions listed in index order: entry [2] of device 0 is 0.2.
  const QJsonObject dataFlash = devices[0].toObject()["regions"].toArray()[2].toObject();
  EXPECT_EQ(dataFlash["index"], QStringLiteral("0.2"));
  EXPECT_EQ(dataFlash["size"], int(kDataFlashSize));
  EXPECT_EQ(dataFlash["writeChunk"], 512);
  EXPECT_EQ(dataFlash["capabilities"].toArray(), Array({"read", "write", "erase", "unlock"}));
  EXPECT_EQ(devices[1].toObject()["regions"].toArray()[0].toObject()["name"], QStringLiteral("EEPROM"));
}

TEST_F(CliTest, WriteReadAndVerifyGoThroughFiles) {
  StartSim();
  auto image = test::RandomBytes(kEepromSize, 3);
  test::WriteBytes(File("image.bin"), image);

  // A region given as device name and region name, with case ignored here ("eeprom"); the
  // following runs use its index, 1.0.
  TCliRun run = RunOn({"write", "SPI EEPROM/eeprom", File("image.bin")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Starting operation\nWriting device...\nProgramming OK, 32768 bytes written, speed "));
  // The simulator keeps each region in a file under state, so the write is checked at the source
  // rather than through ulvane.
  EXPECT_EQ(test::ReadBytes(state.Path() + "/spi-eeprom.bin"), image);

  run = RunOn({"read", "1.0", File("back.bin")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Reading device...\nSuccessfully read 32768 bytes, CRC32 = " + Crc(image) + ", speed "));
  EXPECT_TRUE(Has(run.out, "Saved to " + File("back.bin") + "\n"));
  EXPECT_EQ(test::ReadBytes(File("back.bin")), image);

  run = RunOn({"verify", "1.0", File("image.bin"), "--json"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(Result(run.out)["bytes"], int(kEepromSize));

  // One bit flipped at 0x2A7, so the verify must stop exactly there and print the offset as six
  // hex digits.
  image[0x2A7] ^= 0x10;
  test::WriteBytes(File("changed.bin"), image);
  run = RunOn({"verify", "1.0", File("changed.bin")});
  // Exit 7 for a verify difference, in human and JSON output alike.
  EXPECT_EQ(run.exit, 7);
  EXPECT_TRUE(Has(run.out, "Verify failed at offset 0002A7 (Compare error)\n")) << run.out;
  run = RunOn({"verify", "1.0", File("changed.bin"), "--json"});
  EXPECT_EQ(run.exit, 7);
  EXPECT_EQ(Result(run.out)["offset"], 0x2A7);
  EXPECT_EQ(Result(run.out)["result"], QStringLiteral("verify"));
}

TEST_F(CliTest, EraseAndBlankCheckOnALockableFlash) {
  StartSim();
  // All erased but one byte, which the blank check below must find at 0x1234.
  std::vector<uint8_t> image(kDataFlashSize, 0xFF);
  image[0x1234] = 0x00;
  test::WriteBytes(File("image.bin"), image);

  // Locked until Unlock, which lasts as long as the agent runs: without
  // --unlock the device refuses.
  TCliRun run = RunOn({"write", "0.2", File("image.bin")});
  EXPECT_EQ(run.exit, 6);
  EXPECT_TRUE(Has(run.out, "Starting operation\nError: Device locked\n")) << run.out;
  // The refusal's advice on stderr points to the option that would help.
  EXPECT_TRUE(Has(run.err, "--unlock")) << run.err;

  run = RunOn({"write", "0.2", File("image.bin"), "--unlock"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Unlocking OK\nStarting operation\nWriting device...\nProgramming OK"));

  run = RunOn({"blank-check", "0.2", "--unlock"});
  // Exit 8 for a blank check that finds data.
  EXPECT_EQ(run.exit, 8);
  EXPECT_TRUE(Has(run.out, "Blank check failed at offset 001234 (Device not blank)\n")) << run.out;

  run = RunOn({"erase", "0.2", "--unlock"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_TRUE(Has(run.out, "Erasing device...\nErase OK\n")) << run.out;
  run = RunOn({"blank-check", "0.2", "--unlock", "--json"});
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(Result(run.out)["bytes"], int(kDataFlashSize));
  EXPECT_EQ(test::ReadBytes(state.Path() + "/mcu-data-flash.bin"), std::vector<uint8_t>(kDataFlashSize, 0xFF));
}

TEST_F(CliTest, EachClassOfFailureHasItsExitCode) {
  StartSim();
  test::WriteBytes(File("short.bin"), std::vector<uint8_t>(1000, 1));
  test::WriteBytes(File("zeros.bin"), std::vector<uint8_t>(kEepromSize, 0));
  // Exit codes as this table expects them: 2 for a usage or region mistake, 6 for a device error,
  // 7 for a verify difference, 8 for a failed blank check and 9 for a file problem; says may be in
  // either stream.
  const struct {
    std::vector<std::string> args;
    int exit;
    const char* says;  // in stdout or stderr
  } cases[] = {
      {{"read", "0.9", File("x.bin")}, 2, "No region \"0.9\" on this target"},
      {{"read", "MCU internal memory/Boot flash", File("x.bin")}, 2, "No region"},
      {{"erase", "1.0"}, 2, "The region SPI EEPROM/EEPROM offers no erase (it can: read write)"},
      {{"info", "--password", "5A3C"}, 2, "password must be 8 bytes"},
      {{"info", "--bogus"}, 2, "unknown option '--bogus'"},
      {{"read", "0.2", File("x.bin")}, 6, "Error: Device locked"},
      {{"verify", "1.0", File("zeros.bin")}, 7, "Verify failed at offset 000000 (Compare error)"},
      {{"blank-check", "0.1"}, 8, "Blank check failed at offset 0001D8 (Device not blank)"},
      {{"write", "1.0", File("short.bin")}, 9, "short.bin holds 1000 bytes; the region SPI EEPROM/EEPROM takes exactly 32768"},
      {{"write", "1.0", File("missing.bin")}, 9, "Cannot read"},
      {{"verify", "1.0", work.Path()}, 9, "Is a directory"},
      {{"read", "1.0", work.Path() + "/no/such/folder/x.bin"}, 9, "Cannot write"},
      {{"info", "--target", "--agent", File("short.bin")}, 9, "holds 1000 bytes"},
  };
  for (const auto& c : cases) {
    const TCliRun run = RunOn(c.args);
    EXPECT_EQ(run.exit, c.exit) << testing::PrintToString(c.args) << "\n" << run.out << run.err;
    // Both streams are searched, as a message may go to stdout or stderr depending on its kind.
    EXPECT_TRUE(Has(run.out + run.err, c.says)) << testing::PrintToString(c.args) << "\n" << run.out << run.err;
  }
  // The refused write never reached the device, nor the missing file.
  EXPECT_TRUE(Received("WriteMemory").empty());
  EXPECT_FALSE(fs::exists(File("x.bin")));
}

TEST_F(CliTest, PortsThatCannotBeOpenedOrDoNotAnswer) {
  const auto& sim = StartSim();
  // COM1 leads to the simulator, COM2 to a path that does not exist, and COM7 has no entry at all.
  SavePorts({sim.Link(), work.Path() + "/gone"});
  TCliRun run = Run({"info", "-p", "7"});
  // Exit 3 for a port that cannot be opened, with a message for each way it fails.
  EXPECT_EQ(run.exit, 3);
  EXPECT_TRUE(Has(run.err, "Can't open serial port COM7\nNo device is assigned to COM7")) << run.err;
  run = Run({"info", "-p", "COM2"});
  EXPECT_EQ(run.exit, 3);
  EXPECT_TRUE(Has(run.err, "Can't open " + work.Path() + "/gone (COM2): No such file or directory")) << run.err;

  {
    // Another program has the interface.
    TDevicePort holder;
    // Any number resolves to the simulator's link, so Open(1) holds the same port ulvane is given
    // below; the block ends holder's life after the one run.
    holder.SetPortResolver([&sim](int) { return sim.Link(); });
    ASSERT_TRUE(holder.Open(1));
    run = Run({"read", "1.0", File("x.bin"), "-p", "1"});
    EXPECT_EQ(run.exit, 3);
    EXPECT_TRUE(Has(run.err, "Device or resource busy")) << run.err;
  }

  TForeignInterface bootloader(kModeBootloader);
  // Exit 4: the interface answers, but in a mode that runs no target commands.
  run = Run({"erase", "0.0", "-p", bootloader.Path()});
  EXPECT_EQ(run.exit, 4);
  EXPECT_TRUE(Has(run.err, "Device is in bootloader mode")) << run.err;
  // Asking about the interface alone is no target command.
  run = Run({"info", "-p", bootloader.Path()});
  EXPECT_EQ(run.exit, 0);
  EXPECT_TRUE(Has(run.out, "Interface: XY v3.1\nDevice is in bootloader mode\n")) << run.out;

  // Another maker's device: no command goes on, not even the look at it.
  const auto& foreign = StartSim({"--mode", "5"});
  // Every command, info included, is refused on a simulator started with --mode 5.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"read", "1.0", File("x.bin")}, {"info"}, {"info", "--target"}}) {
    args.insert(args.end(), {"-p", foreign.Link()});
    run = Run(args);
    EXPECT_EQ(run.exit, 4) << testing::PrintToString(args) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "Not an Ulvane device")) << run.err;
  }
  // The refusal comes before any connection to the target is attempted.
  EXPECT_TRUE(test::ReceivedFrames(foreign.Output(), "ConnectTarget").empty());

  // Nobody answers: GetMode twice, 7 s each.
  test::TPtyPeer silent;
  // A pseudo-terminal that never replies; the message names the port by its file name only.
  run = Run({"info", "-p", silent.Path(), "--json"});
  EXPECT_EQ(run.exit, 4);
  EXPECT_EQ(Result(run.out)["message"], QString::fromStdString("No device found on port " + fs::path(silent.Path()).filename().string()));
}

TEST_F(CliTest, AWrongPasswordFailsTheConnectionAndSwitchesThePowerOff) {
  // The simulator wants 01 to 08, so the first run, without --password, fails to connect.
  StartSim({"--password", "0102030405060708"});
  TCliRun run = RunOn({"read", "1.0", File("x.bin")});
  // Exit 5 for a failed connection; the last command the simulator received is SetTargetPower, and
  // no file is left.
  EXPECT_EQ(run.exit, 5);
  EXPECT_TRUE(Has(run.out, "Initiating agent transfer\nSend failed (Device locked)\n")) << run.out;
  EXPECT_EQ(test::ReceivedNames(sims[0]->Output()).back(), "SetTargetPower");
  EXPECT_FALSE(fs::exists(File("x.bin")));

  // The same eight bytes in colon form let the connection through.
  run = RunOn({"read", "1.0", File("x.bin"), "--password", "01:02:03:04:05:06:07:08"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
}

TEST_F(CliTest, InterruptedReadLeavesNoFileAndSwitchesThePowerOff) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    // A fresh simulator for each signal; clearing first ends the one before it.
    sims.clear();
    // Paced, a 2 MiB read takes some 25 s.
    StartSim({"--pace"});
    test::TCliProcess cli({"read", "0.0", File("dump.bin"), "--json", "-p", sims[0]->Link()}, Env());
    // The 1 % progress line in JSON: the read is under way but far from its end.
    ASSERT_TRUE(cli.WaitForOutput("\"operation\":\"Reading\",\"percent\":1,", 30s)) << cli.Out() << cli.Err();
    cli.Signal(signal);
    const TCliRun run = cli.Wait();
    // Exit 10 for an interrupted run, for SIGINT and SIGTERM alike.
    EXPECT_EQ(run.exit, 10) << run.out << run.err;
    EXPECT_EQ(Result(run.out)["result"], QStringLiteral("interrupted"));
    // Nothing under the name, nothing half-written beside it.
    EXPECT_TRUE(fs::is_empty(work.Path())) << fs::directory_iterator(work.Path())->path();

    const auto frames = test::ReceivedFrames(sims[0]->Output());
    ASSERT_FALSE(frames.empty());
    // The last frame turns the power off, and the one before it is a ReadMemory: the read stopped
    // between blocks and sent nothing else after.
    EXPECT_EQ(frames.back().payload, (test::Bytes{Cmd::SetTargetPower, 0}));
    EXPECT_EQ(frames[frames.size() - 2].name, "ReadMemory");
  }
}

// A stop at any stage, a reply wait included, ends ulvane within a second:
// the power off where the target was powered, nothing more started and no
// file, finished or temporary, left behind.
TEST_F(CliTest, ASignalAtEveryStageEndsWithinASecond) {
  const std::vector<std::string> read{"read", "0.0", "{dir}"};
  // Command numbers on a fresh simulator for this very read, found once so each case can drop the
  // reply to exactly that command.
  const uint32_t firstGetDevice = CommandNumber(read, "GetDevice");
  const uint32_t startOperation = CommandNumber(read, "StartOperation");
  const uint32_t firstBlock = CommandNumber(read, "ReadMemory");
  const struct {
    const char* stage;
    std::vector<std::string> sim;
    std::string waitFor;  // in the simulator's trace
    int signal;
    // Whether the target had been powered when the signal came, which decides if a power-off must
    // follow.
    bool powered;
  } cases[] = {
      {"identifying a silent interface", {"--drop-every", "1"}, "-- reply to command 1 dropped", SIGHUP, false},
      {"sending the agent", {"--delay", "150"}, "  AgentData", SIGTERM, true},
      {"walking the catalogue", {"--drop-reply", std::to_string(firstGetDevice)},
       "-- reply to command " + std::to_string(firstGetDevice) + " dropped", SIGINT, true},
      {"just before StartOperation", {"--drop-reply", std::to_string(startOperation - 1)},
       "-- reply to command " + std::to_string(startOperation - 1) + " dropped", SIGHUP, true},
      {"waiting for a block's reply", {"--drop-reply", std::to_string(firstBlock)},
       "-- reply to command " + std::to_string(firstBlock) + " dropped", SIGINT, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    sims.clear();
    const auto& sim = StartSim(c.sim);
    test::TCliProcess cli({"read", "0.0", File("dump.bin"), "--json", "-p", sim.Link()}, Env());
    // The case's trace line shows ulvane at the stage, for instance waiting on the reply the
    // simulator dropped.
    ASSERT_TRUE(WaitForTrace(sim, c.waitFor)) << sim.Output();
    // The result file is still a temporary one.
    EXPECT_FALSE(fs::is_empty(work.Path()));
    cli.Signal(c.signal);
    const auto [run, took] = WaitTimed(cli);
    EXPECT_EQ(run.exit, 10) << run.out << run.err;
    // From signal to exit under a second, even while ulvane waits on a reply that will never come.
    EXPECT_LT(took, 1s);
    EXPECT_EQ(Result(run.out)["message"], QStringLiteral("Interrupted"));
    EXPECT_TRUE(fs::is_empty(work.Path())) << fs::directory_iterator(work.Path())->path();
    const std::string trace = sim.Output();
    const auto frames = test::ReceivedFrames(trace);
    ASSERT_FALSE(frames.empty());
    if (c.powered) {
      EXPECT_EQ(frames.back().payload, (test::Bytes{Cmd::SetTargetPower, 0}));
    } else {
      EXPECT_TRUE(test::ReceivedFrames(trace, "SetTargetPower").empty());
    }
    // Only the last stage was past StartOperation; each earlier one must stop before it.
    if (c.stage != std::string("waiting for a block's reply")) {
      EXPECT_TRUE(test::ReceivedFrames(trace, "StartOperation").empty());
    }
  }
}

// An erase under way is let finish before the power goes off: cut, it
// would leave a shadow block that locks the target.
TEST_F(CliTest, AStopDuringAnEraseWaitsForItsEndThenSwitchesThePowerOff) {
  // Each erase takes 1.5 s in the simulator, so its polls report "Not ready" for a while.
  const auto& sim = StartSim({"--erase-ms", "1500"});
  // The shadow block, the erase that must never be cut; --force passes the guard.
  test::TCliProcess cli({"erase", "0.1", "--force", "-p", sim.Link()}, Env());
  // The signal comes during the erase, after at least one poll.
  ASSERT_TRUE(WaitForTrace(sim, "PollErase: Not ready")) << sim.Output();
  cli.Signal(SIGINT);
  const auto [run, took] = WaitTimed(cli);
  EXPECT_EQ(run.exit, 10) << run.out << run.err;
  // Output shows the erase finished and only then the stop.
  EXPECT_TRUE(Has(run.out, "Erase OK\nCanceled\n")) << run.out;
  const std::vector<std::string> lines = Lines(sim.Output());
  // The trace lines of the erase's end and of the first SetTargetPower among lines starting "<-".
  const auto ok = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return Has(l, "PollErase: OK"); });
  const auto off = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("<-", 0) == 0 && Has(l, "SetTargetPower");
  });
  ASSERT_NE(ok, lines.end()) << "the erase was cut short";
  ASSERT_NE(off, lines.end()) << "the power stayed on";
  // Iterators into one vector compare by position: the erase's OK must come before the power
  // command.
  EXPECT_LT(ok, off);
  EXPECT_EQ(test::ReceivedFrames(sim.Output()).back().payload, (test::Bytes{Cmd::SetTargetPower, 0}));
}

// The second Ctrl+C ends ulvane at once, the temporary file removed all
// the same.
TEST_F(CliTest, ASecondSignalEndsAtOnceAndLeavesNoTemporaryFile) {
  const uint32_t firstBlock = CommandNumber({"read", "0.0", "{dir}"}, "ReadMemory");
  // The first block's reply is dropped, so ulvane waits with its temporary file already made.
  const auto& sim = StartSim({"--drop-reply", std::to_string(firstBlock)});
  test::TCliProcess cli({"read", "0.0", File("dump.bin"), "-p", sim.Link()}, Env());
  ASSERT_TRUE(WaitForTrace(sim, "-- reply to command " + std::to_string(firstBlock) + " dropped")) << sim.Output();
  ASSERT_FALSE(fs::is_empty(work.Path()));
  // Two kinds, so that the second is not merged into the first: it comes
  // as the handler of the first returns, long before the job has ended.
  cli.Signal(SIGINT);
  // SIGTERM right after SIGINT, a signal of another kind, so it is not merged with the first.
  cli.Signal(SIGTERM);
  const auto [run, took] = WaitTimed(cli);
  // Wait gives -1 when the process ended by a signal rather than by exit, which the second signal
  // is expected to cause.
  EXPECT_EQ(run.exit, -1) << "ended normally: " << run.exit << run.out << run.err;
  EXPECT_LT(took, 1s);
  // The temporary file is gone even so.
  EXPECT_TRUE(fs::is_empty(work.Path())) << fs::directory_iterator(work.Path())->path();
}

// A line that goes while a reply is awaited ends the job at once as a
// disconnected interface, not as a device failure after the reply wait.
TEST_F(CliTest, ALostLinkEndsTheJobAtOnceAndBackupTriesNoFurtherRegion) {
  const struct {
    std::vector<std::string> args;  // "{dir}": the result in the work folder
    int regions;                    // in backup's manifest; -1: no backup
  } cases[] = {{{"read", "1.0", "{dir}"}, -1}, {{"backup", "{dir}"}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    sims.clear();
    // A new work folder for each case, so the read's leftovers cannot count for the backup.
    fs::remove_all(work.Path());
    fs::create_directories(work.Path());
    const std::string n = std::to_string(CommandNumber(c.args, "ReadMemory"));
    // The reply to the first ReadMemory is dropped and the line hangs up after that command, while
    // ulvane waits for the reply.
    const auto& sim = StartSim({"--drop-reply", n, "--disconnect-after", n});
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(arg == "{dir}" ? File("out") : arg);
    args.insert(args.end(), {"--json", "-p", sim.Link()});
    test::TCliProcess cli(args, Env());
    ASSERT_TRUE(WaitForTrace(sim, "-- line hung up")) << sim.Output();
    const auto [run, took] = WaitTimed(cli);
    // Exit 4, as for a lost interface, well before a reply wait could run out.
    EXPECT_EQ(run.exit, 4) << run.out << run.err;
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(Has(run.out + run.err, "The interface was disconnected")) << run.out << run.err;
    // read leaves no file at all.
    if (c.regions < 0) {
      EXPECT_FALSE(fs::exists(File("out")));
      continue;
    }
    const QJsonObject manifest = QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(File("out/manifest.json")))).object();
    const QJsonArray regions = manifest["regions"].toArray();
    // The backup stops after its first region, recorded with the error; no later region is tried.
    ASSERT_EQ(regions.size(), c.regions) << test::ReadFile(File("out/manifest.json"));
    EXPECT_EQ(regions[0].toObject()["error"], QStringLiteral("The interface was disconnected"));
  }
}

// A flash that stays busy is given up 20 s + 5 s per 128 KiB after the
// erase began, with the target's power switched off.
TEST_F(CliTest, AnEraseThatNeverEndsTimesOut) {
  // A 16 KiB program flash whose erase never ends. By the rule above the limit is a little over 20
  // s, or 25 s if the share is taken per whole 128 KiB; 20 to 40 s allows either.
  const auto& sim = StartSim({"--erase-ms", "100000000", "--region", "0.0:size=16384"});
  const auto from = std::chrono::steady_clock::now();
  const TCliRun run = RunOn({"erase", "0.0", "--json"});
  const auto took = std::chrono::steady_clock::now() - from;
  EXPECT_EQ(run.exit, 6) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Erase timed out")) << run.out;
  EXPECT_EQ(Result(run.out)["status"], QStringLiteral("Erase timed out"));
  EXPECT_GE(took, 20s);
  EXPECT_LT(took, 40s);
  // The power goes off after the timeout.
  EXPECT_EQ(test::ReceivedFrames(sim.Output()).back().payload, (test::Bytes{Cmd::SetTargetPower, 0}));
}

TEST_F(CliTest, ProgramRunsTheDialogsStepsOrTheChosenOnesInOrder) {
  // A 64 KiB program flash, so each program run stays short.
  StartSim({"--region", "0.0:size=65536"});
  const auto image = test::RandomBytes(65536, 21);
  test::WriteBytes(File("image.bin"), image);

  TCliRun run = RunOn({"program", "0.0", File("image.bin")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // With no --steps, the dialog's default steps run: four operations in this order.
  EXPECT_EQ(StartedOperations(), (std::vector<uint8_t>{8, 9, 6, 7}));
  // The exact text ulvane prints, spelling included.
  EXPECT_EQ(Lines(run.out).back(), "Programming successfull");
  EXPECT_EQ(test::ReadBytes(state.Path() + "/mcu-program-flash.bin"), image);

  run = RunOn(
      {"program", "0.0", File("image.bin"), "--steps", "read,verify", "--read-to", File("back.bin"), "--json"});
  ASSERT_EQ(run.exit, 0) << run.out;
  // StartedOperations counts every run on this simulator, so the second run's two come after the
  // first four; they run in the dialog's order, verify before read, whatever order --steps gave.
  EXPECT_EQ(StartedOperations(), (std::vector<uint8_t>{8, 9, 6, 7, 7, 5}));
  EXPECT_EQ(Result(run.out)["steps"].toArray(), Array({"Verifying", "Reading"}));

  auto other = image;
  other[100] ^= 1;
  test::WriteBytes(File("other.bin"), other);
  run = RunOn({"program", "0.0", File("other.bin"), "--steps", "read,verify", "--read-to", File("back.bin")});
  EXPECT_EQ(run.exit, 7);
  EXPECT_TRUE(Has(run.err, "Programming failed")) << run.err;
  // Verify failed: the Read after it never started.
  EXPECT_EQ(StartedOperations(), (std::vector<uint8_t>{8, 9, 6, 7, 7, 5, 7}));
}

// Random data with erased runs: a leading one, a lone 256-byte block, a
// 512-byte one, one a byte short of 256, and the whole second half.
std::vector<uint8_t> ImageWithErasedRuns(uint32_t size, unsigned seed) {
  auto image = test::RandomBytes(size, seed);
  for (const auto& [at, length] : std::vector<std::pair<uint32_t, uint32_t>>{
           {0, 4096}, {12288, 256}, {16384, 512}, {20480, 255}, {size / 2, size / 2}})
    std::fill_n(image.begin() + at, length, 0xFF);
  // 20480 is a block start, so this byte ends a run of 255 erased bytes with data, keeping that
  // block from counting as erased.
  image[20480 + 255] = 0x7F;
  return image;
}

// True when every byte in [at, at + length) is 0xFF.
bool AllErased(const std::vector<uint8_t>& image, uint32_t at, uint32_t length) {
  return std::all_of(image.begin() + at, image.begin() + at + length, [](uint8_t b) { return b == 0xFF; });
}

TEST_F(CliTest, ProgramSkipsErasedBlocksYetEveryByteEndsAsTheImageAndIsChecked) {
  // Worked skips: 2 MiB in 256-byte blocks leaves out 4096 blocks of the second half, 16 of the
  // first 4096 bytes, 1 at 12288 and 2 at 16384, 4115 blocks of 1,053,440 bytes; 64 KiB in
  // 512-byte blocks leaves out 64 + 8 + 1, 73 blocks or 37,376 bytes, since the 256-byte run fills
  // only half a block.
  const struct {
    const char* what;
    std::vector<std::string> region;
    uint32_t size, writeChunk;
    const char* skippedLine;
  } cases[] = {
      {"program flash, write chunk 256", {}, 2 * 1024 * 1024, 256, "Skipped 1,053,440 erased bytes in 4,115 blocks"},
      {"write chunk 512", {"--region", "0.0:size=65536,write=512"}, 65536, 512,
       "Skipped 37,376 erased bytes in 73 blocks"},
      {"read chunk smaller than the write chunk", {"--region", "0.0:size=65536,read=256,write=512"}, 65536, 512,
       "Skipped 37,376 erased bytes in 73 blocks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TTempDir memories;
    // Programmed before: the erase step must really have run for the
    // skipped blocks to read FF.
    test::WriteBytes(memories.Path() + "/mcu-program-flash.bin", test::RandomBytes(c.size, 5));
    sims.clear();
    // The simulator's memories come from a folder of this case, filled with random data
    // beforehand.
    const auto& sim = StartSim(c.region, memories.Path());
    const auto image = ImageWithErasedRuns(c.size, 6);
    test::WriteBytes(File("image.bin"), image);

    TCliRun run = RunOn({"program", "0.0", File("image.bin")});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(test::ReadBytes(memories.Path() + "/mcu-program-flash.bin"), image);
    const auto lines = Lines(run.out);
    // The line that reports the skip is somewhere in the output; the last line still reports
    // success.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.skippedLine), lines.end()) << run.out;
    EXPECT_EQ(lines.back(), "Programming successfull");

    const auto ops = test::ReceivedOperations(sim.Output());
    // Five operations: erase, blank check, write, verify and a closing blank check.
    ASSERT_EQ(ops.size(), 5u);
    EXPECT_EQ(ops[0].code, Op::Erase);
    EXPECT_EQ(ops[1].code, Op::BlankCheck);
    ASSERT_EQ(ops[2].code, Op::Write);
    ASSERT_EQ(ops[3].code, Op::Verify);
    ASSERT_EQ(ops[4].code, Op::BlankCheck);
    // Exactly the blocks that hold anything but FF were sent.
    std::vector<test::TBlock> sent;
    // Every write-chunk block that holds anything but 0xFF, in order; the third case's smaller
    // read chunk plays no part in this list.
    for (uint32_t at = 0; at < c.size; at += c.writeChunk)
      if (!AllErased(image, at, c.writeChunk)) sent.push_back({at, c.writeChunk});
    EXPECT_EQ(ops[2].blocks, sent);
    // The compares and the closing blank check together cover the region
    // once, in order each, and blank-check only what the image leaves erased.
    std::vector<test::TBlock> checked = ops[3].blocks;
    checked.insert(checked.end(), ops[4].blocks.begin(), ops[4].blocks.end());
    // Joined and sorted by offset, each block must start where the one before it ended: no gap, no
    // overlap.
    std::sort(checked.begin(), checked.end(), [](auto& a, auto& b) { return a.offset < b.offset; });
    uint32_t covered = 0;
    for (const auto& b : checked) {
      ASSERT_EQ(b.offset, covered);
      covered += b.length;
    }
    EXPECT_EQ(covered, c.size);
    EXPECT_FALSE(ops[4].blocks.empty());
    for (const auto& b : ops[4].blocks) EXPECT_TRUE(AllErased(image, b.offset, b.length)) << b.offset;

    // The same counts for a script, and without a verify step nothing is
    // checked afterwards, as without skipping.
    test::WriteBytes(memories.Path() + "/mcu-program-flash.bin", test::RandomBytes(c.size, 8));
    run = RunOn({"program", "0.0", File("image.bin"), "--steps", "erase,write", "--json"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(test::ReadBytes(memories.Path() + "/mcu-program-flash.bin"), image);
    const QJsonObject result = Result(run.out);
    // Whole write chunks: 64 KiB at 512 bytes is 128 blocks, and with 73 skipped the 55 sent make
    // 28,160 bytes.
    EXPECT_EQ(result["sentBytes"], int(sent.size() * c.writeChunk));
    EXPECT_EQ(result["skippedBytes"], int(c.size - sent.size() * c.writeChunk));
    EXPECT_EQ(result["skippedBlocks"], int(c.size / c.writeChunk - sent.size()));
    const auto all = test::ReceivedOperations(sim.Output());
    // Seven operations in the trace: the five of the first run and this run's erase and write;
    // without a verify step no blank check follows.
    ASSERT_EQ(all.size(), 7u);
    EXPECT_EQ(all[5].code, Op::Erase);
    EXPECT_EQ(all[6].code, Op::Write);
    EXPECT_EQ(all[6].blocks, sent);
  }
}

TEST_F(CliTest, ASkippingProgramCatchesADeviceThatLostAWriteOrAnErasedByte) {
  const auto image = ImageWithErasedRuns(65536, 9);
  test::WriteBytes(File("image.bin"), image);
  // The cases rely on 0x5100 holding data and 0x9876 being erased in this image.
  ASSERT_NE(image[0x5100], 0xFF);
  ASSERT_EQ(image[0x9876], 0xFF);
  const struct {
    const char* what;
    std::vector<std::string> fault;
    std::vector<std::string> options;
    uint32_t offset;
    const char* says;
  } cases[] = {
      // The block of 0x5100 answers OK and keeps nothing: its first byte differs.
      {"a sent block dropped", {"--ignore-write", "0.0:0x5180"}, {}, 0x5100, "Verify failed at offset 005100 (Compare error)"},
      {"a skipped block changed", {"--dirty-after-write", "0.0:0x9876"}, {}, 0x9876,
       "Verify failed at offset 009876 (Device not blank, in a block left out as erased)"},
      {"the same without skipping", {"--dirty-after-write", "0.0:0x9876"}, {"--no-skip"}, 0x9876,
       "Verify failed at offset 009876 (Compare error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sims.clear();
    test::TTempDir memories;
    // Each case's fault first, then the 64 KiB region they all use.
    auto options = c.fault;
    options.insert(options.end(), {"--region", "0.0:size=65536"});
    StartSim(options, memories.Path());
    std::vector<std::string> args{"program", "0.0", File("image.bin")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    TCliRun run = RunOn(args);
    EXPECT_EQ(run.exit, 7) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, c.says)) << run.out;
    EXPECT_TRUE(Has(run.err, "Programming failed")) << run.err;
    // No success line when a verify failed.
    EXPECT_FALSE(Has(run.out, "Programming successfull"));
    args.push_back("--json");
    run = RunOn(args);
    EXPECT_EQ(run.exit, 7);
    // The same failure in JSON gives the offset as a number.
    EXPECT_EQ(Result(run.out)["offset"], int(c.offset));
  }
}

TEST_F(CliTest, OnlyAProgramIntoARegionItErasedSkips) {
  // Lenient flash, so that the image can be written over itself.
  StartSim({"--region", "0.0:size=65536", "--flash", "bits"});
  const auto image = ImageWithErasedRuns(65536, 10);
  test::WriteBytes(File("image.bin"), image);
  const struct {
    std::vector<std::string> args;
    std::vector<uint8_t> operations;
  } cases[] = {
      // Erased in the run before: another connection.
      {{"erase", "0.0"}, {Op::Erase}},
      {{"write", "0.0", File("image.bin")}, {Op::Write}},
      {{"program", "0.0", File("image.bin"), "--no-skip"}, {Op::Erase, Op::BlankCheck, Op::Write, Op::Verify}},
      {{"program", "0.0", File("image.bin"), "--steps", "write,verify"}, {Op::Write, Op::Verify}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Operations before this run, so only its own are compared.
    const size_t before = test::ReceivedOperations(sims[0]->Output()).size();
    const TCliRun run = RunOn(c.args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    // No case skips: the erase run writes nothing, the write run erases nothing, the third is told
    // not to skip, and the fourth has no erase step.
    EXPECT_FALSE(Has(run.out, "Skipped")) << run.out;
    const auto ops = test::ReceivedOperations(sims[0]->Output());
    std::vector<uint8_t> codes;
    for (size_t k = before; k < ops.size(); ++k) {
      codes.push_back(ops[k].code);
      if (ops[k].code == Op::Write) {
        // Every write sends all 256 blocks of 256 bytes.
        EXPECT_EQ(ops[k].blocks.size(), 65536u / 256);
      }
    }
    EXPECT_EQ(codes, c.operations);
  }
  EXPECT_EQ(test::ReadBytes(state.Path() + "/mcu-program-flash.bin"), image);
}

TEST_F(CliTest, BackupHoldsEveryReadableRegionWithAManifestThatMatchesTheFiles) {
  // Random data in program flash and EEPROM, so each region's file can be matched against its own
  // source.
  test::WriteBytes(state.Path() + "/mcu-program-flash.bin", test::RandomBytes(2 * 1024 * 1024, 1));
  test::WriteBytes(state.Path() + "/spi-eeprom.bin", test::RandomBytes(kEepromSize, 2));
  StartSim();
  const std::string dir = work.Path() + "/backup";

  TCliRun run = RunOn({"backup", dir});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  QJsonParseError error;
  const QJsonObject manifest =
      QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(dir + "/manifest.json")), &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError);
  EXPECT_EQ(manifest["interface"]["name"], QStringLiteral("Ulvane USB Interface"));
  EXPECT_EQ(manifest["interface"]["version"], QStringLiteral("1.0"));
  EXPECT_EQ(manifest["agent"]["name"], QStringLiteral("Ulvane flash agent"));
  EXPECT_FALSE(manifest["time"].toString().isEmpty());

  const QJsonArray regions = manifest["regions"].toArray();
  // Regions in catalogue order, each with the file the simulator keeps it in.
  const std::vector<std::pair<const char*, const char*>> expected{{"Program flash", "mcu-program-flash.bin"},
                                                                  {"Shadow block", "mcu-shadow-block.bin"},
                                                                  {"Data flash", "mcu-data-flash.bin"},
                                                                  {"EEPROM", "spi-eeprom.bin"}};
  ASSERT_EQ(regions.size(), qsizetype(expected.size()));
  for (qsizetype i = 0; i < regions.size(); ++i) {
    const QJsonObject r = regions[i].toObject();
    SCOPED_TRACE(r["region"].toString().toStdString());
    EXPECT_EQ(r["region"], QString::fromLatin1(expected[size_t(i)].first));
    const auto data = test::ReadBytes(dir + "/" + r["file"].toString().toStdString());
    // What the target holds, whole; the simulator keeps it in its files.
    EXPECT_EQ(data, test::ReadBytes(state.Path() + "/" + expected[size_t(i)].second));
    EXPECT_EQ(r["size"].toInteger(), qint64(data.size()));
    EXPECT_EQ(r["crc32"].toString().toStdString(), Crc(data));
    // The hash as lower-case hex, as QByteArray::toHex gives it.
    EXPECT_EQ(r["sha256"].toString(),
              QString::fromLatin1(QCryptographicHash::hash(QByteArrayView(data.data(), qsizetype(data.size())),
                                                           QCryptographicHash::Sha256)
                                      .toHex()));
    EXPECT_FALSE(r["time"].toString().isEmpty());
  }
  // Index, device and region in lower case, spaces turned into '-'.
  EXPECT_EQ(regions[0]["file"], QStringLiteral("0.0-mcu-internal-memory-program-flash.bin"));
  EXPECT_EQ(regions[3]["index"], QStringLiteral("1.0"));

  // A folder that holds files is left alone unless told.
  run = RunOn({"backup", dir});
  // Exit 9: the folder now holds the first backup, and without --force it is not written into.
  EXPECT_EQ(run.exit, 9);
  EXPECT_TRUE(Has(run.err, "not an empty folder")) << run.err;
  run = RunOn({"backup", dir, "--force", "-q"});
  EXPECT_EQ(run.exit, 0) << run.err;
}

TEST_F(CliTest, SeveralInterfacesAtOnceEachWithItsOwnFileAndOneFailing) {
  std::vector<std::vector<uint8_t>> eeproms;
  std::vector<std::unique_ptr<test::TTempDir>> states;
  for (unsigned i = 0; i < 3; ++i) {
    states.push_back(std::make_unique<test::TTempDir>());
    eeproms.push_back(test::RandomBytes(kEepromSize, 30 + i));
    test::WriteBytes(states.back()->Path() + "/spi-eeprom.bin", eeproms.back());
    // The third simulator wants another password, so COM3 fails to connect.
    StartSim(i == 2 ? std::vector<std::string>{"--password", "0102030405060708"} : std::vector<std::string>{},
             states.back()->Path());
  }
  SavePorts({sims[0]->Link(), sims[1]->Link(), sims[2]->Link()});

  // Two -p options, the first a list, give COM1, COM2 and COM3; the one failed port sets the whole
  // run's exit to 5.
  TCliRun run = Run({"read", "1.0", File("dump.bin"), "-p", "1,2", "-p", "COM3"});
  EXPECT_EQ(run.exit, 5) << run.out << run.err;
  // Each port's file carries its name, and nothing is written under the plain name.
  EXPECT_EQ(test::ReadBytes(File("dump.COM1.bin")), eeproms[0]);
  EXPECT_EQ(test::ReadBytes(File("dump.COM2.bin")), eeproms[1]);
  EXPECT_FALSE(fs::exists(File("dump.COM3.bin")));
  EXPECT_FALSE(fs::exists(File("dump.bin")));
  const auto lines = Lines(run.out);
  // After the runs a table follows: its heading, then a line for each port.
  const auto table = std::find(lines.begin(), lines.end(), "Port  Result           Time");
  ASSERT_NE(table, lines.end()) << run.out;
  // Every line before the one just ahead of the heading starts with its port, so output of ports
  // run at once can be told apart.
  for (auto it = lines.begin(); it != table - 1; ++it)
    EXPECT_TRUE(it->rfind("[COM1] ", 0) == 0 || it->rfind("[COM2] ", 0) == 0 || it->rfind("[COM3] ", 0) == 0) << *it;
  EXPECT_TRUE(Has(run.out, "[COM3] Send failed (Device locked)\n"));
  // The heading and three port lines.
  EXPECT_EQ(lines.end() - table, 4);
  EXPECT_EQ(table[1].rfind("COM1  ok (0)", 0), 0u) << table[1];
  EXPECT_EQ(table[3].rfind("COM3  connection (5)", 0), 0u) << table[3];

  run = Run({"read", "1.0", File("json.bin"), "-p", "1,2,3", "--json"});
  EXPECT_EQ(run.exit, 5);
  const auto objects = JsonLines(run.out);
  ASSERT_FALSE(objects.empty());
  // Every object but the last carries its port; the last is the summary of all ports.
  for (size_t i = 0; i + 1 < objects.size(); ++i) EXPECT_TRUE(objects[i].contains("port")) << Lines(run.out)[i];
  const QJsonObject summary = objects.back();
  EXPECT_EQ(summary["event"], QStringLiteral("summary"));
  EXPECT_EQ(summary["exit"], 5);
  ASSERT_EQ(summary["ports"].toArray().size(), 3);
  EXPECT_EQ(summary["ports"][1]["exit"], 0);
  EXPECT_EQ(summary["ports"][2]["result"], QStringLiteral("connection"));
}

TEST_F(CliTest, FirmwareUpdateWritesThePagesAndTheNextLookShowsTheVersion) {
  StartSim();
  // ULVANE_FWU_PATH builds update files: a good one of three pages and one made with --break crc,
  // meant to fail.
  ASSERT_EQ(test::RunProgram({ULVANE_FWU_PATH, "--version", "2.1", "--pages", "3", File("new.fwu")}), 0);
  ASSERT_EQ(test::RunProgram({ULVANE_FWU_PATH, "--version", "2.2", "--pages", "3", "--break", "crc", "--at", "1",
                              File("broken.fwu")}),
            0);
  // 3000 zero bytes, a size ulvane refuses as an update file.
  test::WriteBytes(File("odd.fwu"), std::vector<uint8_t>(3000, 0));

  TCliRun run = RunOn({"update", File("new.fwu")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Update file 'new.fwu' loaded\nPage count 3\nEntering bootloader 1\n")) << run.out;
  EXPECT_TRUE(Has(run.out, "Programming page 2\nAll 3 pages written\nResetting device\n")) << run.out;
  // Done only once the interface answers from the new firmware.
  EXPECT_TRUE(Has(run.out, "Opening port\nDone: the interface runs firmware v2.1\n")) << run.out;
  // The next info sees the new version, kept by the simulator.
  run = RunOn({"info"});
  EXPECT_TRUE(Has(run.out, "Interface: Ulvane USB Interface v2.1\n")) << run.out;

  run = RunOn({"update", File("broken.fwu")});
  // Exit 11 for a failed update; the file of the wrong size is a file problem, 9, found before
  // anything is sent.
  EXPECT_EQ(run.exit, 11) << run.out;
  EXPECT_TRUE(Has(run.err, "Firmware update failed"));
  run = RunOn({"update", File("odd.fwu")});
  EXPECT_EQ(run.exit, 9);
  EXPECT_TRUE(Has(run.err, "Invalid file size"));
}

// After the reset the interface must answer from its application within
// the window's 2 s pause and 10 s more; anything else is a failed update.
TEST_F(CliTest, AnUpdateFailsUnlessTheNewFirmwareAnswers) {
  ASSERT_EQ(test::RunProgram({ULVANE_FWU_PATH, "--version", "2.1", "--pages", "3", File("new.fwu")}), 0);
  // Sound records, but an image whose CRC does not hold: the bootloader
  // keeps it from starting.
  ASSERT_EQ(test::RunProgram({ULVANE_FWU_PATH, "--version", "2.2", "--pages", "3", "--break", "image", "--at", "1",
                              File("bad-image.fwu")}),
            0);
  const struct {
    const char* what;
    std::vector<std::string> sim;
    const char* file;
    const char* says;
  } cases[] = {
      {"back in its bootloader", {}, "bad-image.fwu", "The interface came back in its bootloader"},
      {"not back", {"--gone-after-reset"}, "new.fwu", "The interface did not come back after the reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sims.clear();
    StartSim(c.sim);
    const auto from = std::chrono::steady_clock::now();
    const TCliRun run = RunOn({"update", File(c.file)});
    const auto took = std::chrono::steady_clock::now() - from;
    EXPECT_EQ(run.exit, 11) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    EXPECT_TRUE(Has(run.out, "All 3 pages written\n")) << run.out;
    EXPECT_FALSE(Has(run.out, "Done")) << run.out;
    // Even the case that waits for an interface that never returns ends within 25 s: 2 s plus 10
    // s, with margin.
    EXPECT_LT(took, 25s);
  }
}

// Before the first page a stop ends the update and says where the
// interface was left; once pages go the pass runs to its end.
TEST_F(CliTest, AStopEndsAnUpdateOnlyBeforeItsFirstPage) {
  ASSERT_EQ(test::RunProgram({ULVANE_FWU_PATH, "--version", "2.1", "--pages", "3", File("new.fwu")}), 0);
  const struct {
    const char* what;
    std::vector<std::string> sim;
    const char* waitFor;  // in the simulator's trace
    int signal;
    int exit;
    const char* says;
    int pages;  // on the wire
  } cases[] = {
      {"restarting into the bootloader", {}, "-- interface restarts after command 1", SIGINT, 10,
       "the interface was left in its bootloader; run 'ulvane update' again to finish", 0},
      {"writing the pages", {"--delay", "300"}, "WriteFirmwarePage", SIGHUP, 0,
       "the update runs to its end", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sims.clear();
    const auto& sim = StartSim(c.sim);
    test::TCliProcess cli({"update", File("new.fwu"), "-p", sim.Link()}, Env());
    ASSERT_TRUE(WaitForTrace(sim, c.waitFor)) << sim.Output();
    cli.Signal(c.signal);
    const auto [run, took] = WaitTimed(cli);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    // Pages on the wire: none when the stop came before the first, all three when it came while
    // they went.
    EXPECT_EQ(test::ReceivedFrames(sim.Output(), "WriteFirmwarePage").size(), size_t(c.pages));
    // Only a stop that ends the update must be prompt; one that came too late lets it run to
    // "Done".
    if (c.exit == 10) EXPECT_LT(took, 1s);
    else EXPECT_TRUE(Has(run.out, "Done: the interface runs firmware v2.1\n")) << run.out;
  }
}

TEST_F(CliTest, StatsShowBothEndsAndClearThem) {
  StartSim();
  // An info run first, so that the counters hold something.
  ASSERT_EQ(RunOn({"info"}).exit, 0);
  TCliRun run = RunOn({"stats"});
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 15u) << run.out;
  EXPECT_EQ(lines[9], std::string(25, '-'));
  EXPECT_EQ(lines[10], "COM TX PKT     1");

  run = RunOn({"stats", "--json"});
  const QJsonObject counters = Result(run.out)["counters"].toObject();
  // Fourteen counters in the JSON result.
  EXPECT_EQ(counters.size(), 14);
  EXPECT_EQ(counters["COM TX PKT"], 1);
  EXPECT_EQ(counters["COM RX PKT"], 1);
  // The interface's counters were cleared after the last look: the three
  // commands of info are gone from them.
  const int before = std::stoi(lines[8].substr(15));
  // The second look shows fewer host packets than the first saw, since the first cleared them.
  EXPECT_LT(counters["HOST RX PKT"].toInt(), before);
}

TEST_F(CliTest, PortsListsTheSimulatorWithTheNumberTheWindowGivesIt) {
  const auto& sim = StartSim();
  // The simulator's own runtime folder, where ulvane is expected to find the simulated port.
  const std::vector<std::string> env{"XDG_CONFIG_HOME=" + config.Path(), "XDG_RUNTIME_DIR=" + sim.RuntimeDir()};
  TCliRun run = test::RunCli({"ports", "--json"}, env);
  ASSERT_EQ(run.exit, 0) << run.err;
  int number = 0;
  // The number the list gives the simulator is then used with -p, to show it leads to the same
  // port.
  for (const QJsonValue p : Result(run.out)["ports"].toArray())
    if (p["path"].toString().toStdString() == sim.Link()) {
      number = p["number"].toInt();
      EXPECT_EQ(p["text"], QStringLiteral("Ulvane interface simulator (port)"));
    }
  ASSERT_GT(number, 0) << run.out;
  run = test::RunCli({"info", "-p", std::to_string(number)}, env);
  EXPECT_EQ(run.exit, 0) << run.err;
}

// The rules of the port dialog: a saved number whose path leads to a
// character device is listed under the description of that device; one
// whose path leads to a plain file, or nowhere, is not.
TEST_F(CliTest, PortsListsSavedNumbersAsThePortDialogDoes) {
  const auto& sim = StartSim();
  const std::string byId = work.Path() + "/usb-Maker_Adapter_A1-if00-port0";
  // A link named like a by-id entry, leading to the simulator's pseudo-terminal.
  fs::create_symlink(sim.Link(), byId);
  std::ofstream(File("plain")) << "not a port";
  // Saved as numbers 1 to 3: only 1 leads to a character device, 2 to a plain file and 3 nowhere.
  SavePorts({byId, File("plain"), File("missing")});
  const TCliRun run = test::RunCli(
      {"ports", "--json"}, {"XDG_CONFIG_HOME=" + config.Path(), "XDG_RUNTIME_DIR=" + sim.RuntimeDir()});
  ASSERT_EQ(run.exit, 0) << run.err;
  std::vector<std::pair<int, QString>> listed;
  // Only entries under work are compared, so ports listed from elsewhere on the machine do not
  // matter.
  for (const QJsonValue p : Result(run.out)["ports"].toArray())
    if (p["path"].toString().startsWith(QString::fromStdString(work.Path())))
      listed.emplace_back(p["number"].toInt(), p["text"].toString());
  // The device's description is followed by the link's name in parentheses.
  EXPECT_EQ(listed, (std::vector<std::pair<int, QString>>{
                        {1, QStringLiteral("Ulvane interface simulator (usb-Maker_Adapter_A1-if00-port0)")}}))
      << run.out;
}

TEST_F(CliTest, TheProgressBarShowsOnATerminalOnly) {
  // Paced, so the read takes long enough for the bar to be drawn.
  StartSim({"--pace"});
  const std::vector<std::string> read{"read", "1.0", File("x.bin"), "-p", sims[0]->Link()};
  const struct {
    std::vector<std::string> extra;
    bool bar;
  } cases[] = {{{}, true}, {{"-q"}, false}, {{"--quiet"}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.extra));
    // A pseudo-terminal as the child's stderr stands in for a terminal.
    test::TPtyPeer terminal;
    std::vector<std::string> args = read;
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    test::TCliProcess cli(args, Env(), terminal.Path());
    std::string shown;
    // Drains the terminal while waiting for the end, in 50 ms steps for up to 100 rounds, so what
    // the bar writes keeps being read.
    for (int i = 0; i < 100 && !cli.WaitForOutput("Saved to", 50ms); ++i) {
      const auto bytes = terminal.ReadRaw(65536, 10ms);
      shown.append(bytes.begin(), bytes.end());
    }
    const TCliRun run = cli.Wait();
    ASSERT_EQ(run.exit, 0);
    const auto rest = terminal.ReadRaw(65536, 100ms);
    shown.append(rest.begin(), rest.end());
    // "\r" and ESC [K redraw the bar in place; the byte count and the speed are parts of it.
    EXPECT_EQ(Has(shown, "\r\033[KReading [#"), c.bar) << shown;
    EXPECT_EQ(Has(shown, "/32768 bytes "), c.bar) << shown;
    EXPECT_EQ(Has(shown, " kB/s 0:0"), c.bar) << shown;
    // stdout is no terminal here: lines only.
    EXPECT_FALSE(Has(run.out, "\033")) << run.out;
  }
  // Nor on a stderr that is a file.
  const TCliRun run = Run(read);
  // stderr a plain file: nothing at all goes there.
  EXPECT_EQ(run.exit, 0);
  EXPECT_EQ(run.err, "");
}

// The line of text at index (from 0) of a file, and the file with it
// replaced.
std::string LineOf(const std::string& path, size_t index) { return Lines(test::ReadFile(path)).at(index); }
// Rewrites the text with '\n' after every line, the last included.
void ReplaceLine(const std::string& from, const std::string& to, size_t index, const std::string& line) {
  auto lines = Lines(test::ReadFile(from));
  lines.at(index) = line;
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  std::ofstream(to, std::ios::binary) << text;
}

TEST_F(CliTest, AnImageFromAnotherToolGoesInAndComesBackInEitherFormat) {
  StartSim();
  const auto image = test::RandomBytes(kEepromSize, 5);
  test::WriteBytes(File("image.bin"), image);
  // The first 24 KiB only: the rest of the region is erased flash's 0xFF.
  SrecCat({File("image.bin"), "-binary", "-crop", "0", "0x6000", "-offset", "0xF08000", "-o", File("made.s19"),
           "-motorola"});
  auto expected = image;
  // The bytes past the file's 24 KiB are expected as 0xFF.
  std::fill(expected.begin() + 0x6000, expected.end(), 0xFF);

  TCliRun run = RunOn({"write", "SPI EEPROM/EEPROM", File("made.s19")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // The loader reports the 24576 bytes and the base 0xF08000, the file's lowest address, before
  // the write starts.
  EXPECT_TRUE(Has(run.out, "Loaded 24576 bytes at base 0x00F08000, CRC32 = " + Crc(expected) +
                               "\nStarting operation\nWriting device...\n"))
      << run.out;
  EXPECT_EQ(test::ReadBytes(state.Path() + "/spi-eeprom.bin"), expected);

  run = RunOn({"verify", "1.0", File("made.s19"), "--json"});
  EXPECT_EQ(run.exit, 0) << run.out;
  // The verify loads the file the same way and reports the same base and how much it covered.
  EXPECT_EQ(Result(run.out)["base"], QStringLiteral("0x00F08000"));
  EXPECT_EQ(Result(run.out)["covered"], 0x6000);

  const struct {
    const char* name;
    const char* toolFormat;
    const char* firstRecord;
  } formats[] = {{"back.hex", "-intel", ":0200000400F00A\n"}, {"back.s37", "-motorola", "S0"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    // Read back at the same base in each format; the start of the file shows which format was
    // written.
    run = RunOn({"read", "1.0", File(f.name), "--base", "0xF08000", "--json"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(Result(run.out)["base"], QStringLiteral("0x00F08000"));
    EXPECT_EQ(test::ReadFile(File(f.name)).rfind(f.firstRecord, 0), 0u);
    // srec_cat moves the data back down to 0, so the result compares with the region's bytes.
    SrecCat({File(f.name), f.toolFormat, "-offset", "-0xF08000", "-o", File("converted.bin"), "-binary"});
    EXPECT_EQ(test::ReadBytes(File("converted.bin")), expected);
  }
}

TEST_F(CliTest, FormatGivenOverridesTheExtension) {
  StartSim();
  const auto image = test::RandomBytes(kEepromSize, 6);
  test::WriteBytes(File("image.bin"), image);
  // Intel HEX in a file whose extension says nothing of it.
  SrecCat({File("image.bin"), "-binary", "-o", File("image.txt"), "-intel"});
  const auto text = test::ReadBytes(File("image.txt"));

  // By its extension a raw image, of the wrong size.
  TCliRun run = RunOn({"write", "1.0", File("image.txt")});
  // Taken as a raw image, the text is the wrong size for the region: exit 9.
  EXPECT_EQ(run.exit, 9);
  EXPECT_TRUE(Has(run.err, Format("image.txt holds %zu bytes", text.size()))) << run.err;
  run = RunOn({"write", "1.0", File("image.txt"), "--format", "hex"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Loaded 32768 bytes at base 0x00000000, CRC32 = " + Crc(image) + "\n")) << run.out;
  EXPECT_EQ(test::ReadBytes(state.Path() + "/spi-eeprom.bin"), image);

  // --format srec overrides .hex, and --base puts the data at 0x10000.
  run = RunOn({"read", "1.0", File("dump.hex"), "--format", "srec", "--base", "10000"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, "Saved to " + File("dump.hex") + " at base 0x00010000\n")) << run.out;
  EXPECT_EQ(test::ReadFile(File("dump.hex")).rfind("S0", 0), 0u);
  SrecCat({File("dump.hex"), "-motorola", "-offset", "-0x10000", "-o", File("converted.bin"), "-binary"});
  EXPECT_EQ(test::ReadBytes(File("converted.bin")), image);

  // --format bin writes the raw bytes, even under .s19.
  run = RunOn({"read", "1.0", File("dump.s19"), "--format", "bin"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(test::ReadBytes(File("dump.s19")), image);
}

TEST_F(CliTest, AFaultyImageFileIsRefusedWithItsLineAndNothingIsWritten) {
  StartSim();
  test::WriteBytes(File("image.bin"), test::RandomBytes(kEepromSize, 7));
  SrecCat({File("image.bin"), "-binary", "-offset", "0xF08000", "-o", File("good.s19"), "-motorola"});
  SrecCat({File("image.bin"), "-binary", "-o", File("good.hex"), "-intel"});
  // A checksum made wrong, a digit that is none.
  const std::string record = LineOf(File("good.s19"), 2);
  const std::string sum = record.substr(record.size() - 2);
  // Any other sum will do; 00 or 01, whichever the real one is not, makes sure it differs.
  const std::string wrongSum = sum == "00" ? "01" : "00";
  ReplaceLine(File("good.s19"), File("sum.s19"), 2, record.substr(0, record.size() - 2) + wrongSum);
  std::string digit = LineOf(File("good.hex"), 1);
  // Index 12 counting from 0 is what the message calls column 13.
  digit[12] = 'G';
  ReplaceLine(File("good.hex"), File("digit.hex"), 1, digit);

  // In the last case the records start at 0xF08000, but a base of 0xF00000 ends the 32 KiB region
  // at 0xF07FFF, so the first record is past it.
  const struct {
    std::vector<std::string> args;
    std::string says;
    bool portTouched;
  } cases[] = {
      {{"write", "1.0", File("sum.s19")},
       "Cannot load file \"" + File("sum.s19") + "\". Line 3: checksum " + wrongSum + ", should be " + sum, false},
      {{"verify", "1.0", File("digit.hex")},
       "Cannot load file \"" + File("digit.hex") + "\". Line 2: 'G' in column 13 is not a hex digit", false},
      {{"program", "1.0", File("sum.s19"), "--steps", "write"}, "Line 3: checksum", false},
      // Good records, but the base puts them past the region's end.
      {{"write", "1.0", File("good.s19"), "--base", "F00000"},
       "Cannot load file \"" + File("good.s19") +
           "\". Line 2: 0x00F08000-0x00F0801F lies outside the region 0x00F00000-0x00F07FFF",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const size_t framesBefore = test::ReceivedFrames(sims[0]->Output()).size();
    const TCliRun run = RunOn(c.args);
    EXPECT_EQ(run.exit, 9) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    // A record found faulty before the port is opened leaves the
    // interface alone altogether.
    EXPECT_EQ(test::ReceivedFrames(sims[0]->Output()).size() > framesBefore, c.portTouched);
  }
  // None of the cases started an operation or wrote a block.
  EXPECT_TRUE(Received("StartOperation").empty());
  EXPECT_TRUE(Received("WriteMemory").empty());
}

TEST_F(CliTest, SkipFFLeavesOutErasedRunsAndTheFileConvertsBackWhole) {
  StartSim();
  auto image = test::RandomBytes(kEepromSize, 8);
  // Erased from 0x1000 to 0x2FFF and from 0x7F00 to the end.
  std::fill(image.begin() + 0x1000, image.begin() + 0x3000, 0xFF);
  std::fill(image.begin() + 0x7F00, image.end(), 0xFF);
  test::WriteBytes(File("image.bin"), image);
  // The EEPROM holds the image before the reads.
  ASSERT_EQ(RunOn({"write", "1.0", File("image.bin")}).exit, 0);

  const struct {
    const char* name;
    const char* toolFormat;
  } formats[] = {{"x.hex", "-intel"}, {"x.srec", "-motorola"}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.name);
    const std::string whole = File(std::string("whole.") + f.name), skipped = File(std::string("skipped.") + f.name);
    ASSERT_EQ(RunOn({"read", "1.0", whole}).exit, 0);
    TCliRun run = RunOn({"read", "1.0", skipped, "--skip-ff"});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    // 0x2000 + 0x100 bytes, 264 records of 32, are not there.
    EXPECT_EQ(Lines(test::ReadFile(whole)).size() - Lines(test::ReadFile(skipped)).size(), 264u);
    EXPECT_LT(fs::file_size(skipped), fs::file_size(whole));
    for (const std::string& file : {whole, skipped}) {
      // -fill 0xFF over 0 to 0x8000 restores what --skip-ff left out, so both files convert to the
      // image.
      SrecCat({file, f.toolFormat, "-fill", "0xFF", "0", "0x8000", "-o", File("converted.bin"), "-binary"});
      EXPECT_EQ(test::ReadBytes(File("converted.bin")), image) << file;
    }
  }
}

TEST_F(CliTest, TheLoadBaseIsTheOneGivenElseTheWindowsElseTheSuggestion) {
  StartSim();
  const auto piece = test::RandomBytes(0x1000, 9);
  test::WriteBytes(File("piece.bin"), piece);
  // A 4 KiB piece at 0x10000000.
  SrecCat({File("piece.bin"), "-binary", "-offset", "0x10000000", "-o", File("piece.s19"), "-motorola"});
  const struct {
    const char* kept;  // under [ImageBase] for the region's name; none when empty
    std::vector<std::string> extra;
    uint32_t base;
  } cases[] = {
      {"", {}, 0x10000000},                             // the lowest address, rounded down to 32 KiB
      {"0FFFC000", {}, 0x0FFFC000},                     // the window's, as the file fits there
      {"20000000", {}, 0x10000000},                     // the window's, but the file would not fit
      {"0FFFC000", {"--base", "0x0FFFF000"}, 0x0FFFF000},  // given
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    // The settings file is rewritten whole for each case, holding only the kept base or nothing.
    std::ofstream(config.Path() + "/Brenmoor/ULVANE.conf")
        << (std::string(c.kept).empty() ? "" : std::string("[ImageBase]\nEEPROM=") + c.kept + "\n");
    std::vector<std::string> args{"write", "1.0", File("piece.s19"), "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const TCliRun run = RunOn(args);
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(Result(run.out)["base"].toString().toStdString(), Format("0x%08X", c.base));
    EXPECT_EQ(Result(run.out)["covered"], 0x1000);
    std::vector<uint8_t> expected(kEepromSize, 0xFF);
    // The piece lands at 0x10000000 minus the base: offset 0 for 0x10000000, 0x4000 for
    // 0x0FFFC000, 0x1000 for 0x0FFFF000; the rest of the region is erased.
    std::copy(piece.begin(), piece.end(), expected.begin() + (0x10000000 - c.base));
    EXPECT_EQ(test::ReadBytes(state.Path() + "/spi-eeprom.bin"), expected);
  }
  // The last write's base, given there, is kept for the region as the
  // window keeps a loaded file's: a read into a text file saves at it.
  QSettings kept(QString::fromStdString(config.Path() + "/Brenmoor/ULVANE.conf"), QSettings::IniFormat);
  // Kept as eight hex digits without 0x, under the region's name.
  EXPECT_EQ(kept.value("ImageBase/EEPROM").toString(), "0FFFF000");
  TCliRun run = RunOn({"read", "1.0", File("back.hex")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // With no --base, a read into a text file saves at the kept base.
  EXPECT_TRUE(Has(run.out, " at base 0x0FFFF000\n")) << run.out;
  SrecCat({File("back.hex"), "-intel", "-offset", "-0x0FFFF000", "-o", File("converted.bin"), "-binary"});
  EXPECT_EQ(test::ReadBytes(File("converted.bin")), test::ReadBytes(state.Path() + "/spi-eeprom.bin"));
}

TEST_F(CliTest, BackupWritesTextImagesWhenTold) {
  test::WriteBytes(state.Path() + "/spi-eeprom.bin", test::RandomBytes(kEepromSize, 10));
  StartSim();
  const std::string dir = work.Path() + "/backup";
  const TCliRun run = RunOn({"backup", dir, "--format", "srec", "--skip-ff"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  const QJsonObject manifest = QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(dir + "/manifest.json"))).object();
  // Index 3 is the EEPROM, last in catalogue order.
  const QJsonObject eeprom = manifest["regions"].toArray()[3].toObject();
  EXPECT_EQ(eeprom["file"], QStringLiteral("1.0-spi-eeprom-eeprom.srec"));
  EXPECT_EQ(eeprom["format"], QStringLiteral("srec"));
  // The base the file was written at, as text.
  EXPECT_EQ(eeprom["base"], QStringLiteral("0x00000000"));
  SrecCat({dir + "/1.0-spi-eeprom-eeprom.srec", "-motorola", "-fill", "0xFF", "0", "0x8000", "-o", File("converted.bin"),
           "-binary"});
  const auto data = test::ReadBytes(File("converted.bin"));
  EXPECT_EQ(data, test::ReadBytes(state.Path() + "/spi-eeprom.bin"));
  // The checksums stand for the region's bytes, whatever the file's format.
  EXPECT_EQ(eeprom["crc32"].toString().toStdString(), Crc(data));
  // Every region in the manifest has its file.
  for (const QJsonValue r : manifest["regions"].toArray())
    EXPECT_TRUE(fs::exists(dir + "/" + r["file"].toString().toStdString())) << r["file"].toString().toStdString();
}

// The shadow block as the target keeps it: erased, with a record.
std::vector<uint8_t> ShadowImage(const TPassword& password, uint16_t serialBoot) {
  // Erased first, then the record written at its fixed offset with the censorship word kOpen and
  // the given serial boot word.
  std::vector<uint8_t> image(kShadowSize, 0xFF);
  TShadowRecord record;
  record.password = password;
  record.censorshipControl = TShadowRecord::kOpen;
  record.serialBootControl = serialBoot;
  record.Write(image.data() + TShadowRecord::kOffset);
  return image;
}

TEST_F(CliTest, TheShadowGuardRefusesARunThatDisablesSerialBootUnlessForced) {
  StartSim();
  const std::string shadowFile = state.Path() + "/mcu-shadow-block.bin";
  // The simulator's shadow block as it starts, to show refused runs leave it as it was.
  const auto factory = test::ReadBytes(shadowFile);
  ASSERT_EQ(factory.size(), kShadowSize);
  // The usual password but a serial boot word of 0x1234, which the guard refuses.
  const auto closed = ShadowImage(kBuiltInPassword, 0x1234);
  test::WriteBytes(File("closed.bin"), closed);
  const TPassword other{1, 2, 3, 4, 5, 6, 7, 8};
  // Another password with both words at kOpen: this one passes the guard.
  test::WriteBytes(File("other.bin"), ShadowImage(other, TShadowRecord::kOpen));
  const std::string erases =
      "This erases the shadow region without writing a record into it again: its serial boot control word reads "
      "FFFF.";
  const std::string writes = "The shadow record in the buffer has the serial boot control word 1234, not 55AA.";

  const struct {
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {{"erase", "0.1"}, erases},
      {{"write", "0.1", File("closed.bin")}, writes},
      {{"program", "0.1", File("closed.bin")}, writes},
      {{"program", "0.1", File("other.bin"), "--steps", "erase,blank-check"}, erases},
      // Unlock first is sent to the region too: the guard comes before it.
      {{"write", "MCU internal memory/shadow block", File("closed.bin"), "--unlock"}, writes},
  };
  for (const auto& c : refused) {
    const TCliRun run = RunOn(c.args);
    // Exit 2, before any operation starts.
    EXPECT_EQ(run.exit, 2) << testing::PrintToString(c.args) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.says + "\nAfter the target's next power-up its flash is disabled in serial boot"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "--force")) << run.err;
  }
  EXPECT_TRUE(StartedOperations().empty());
  // The shadow block is unchanged.
  EXPECT_EQ(test::ReadBytes(shadowFile), factory);

  // An open record with another password passes, and the line after the
  // write names what the next connection needs.
  TCliRun run = RunOn({"program", "0.1", File("other.bin")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // Only the block that holds the record: the rest is erased, as the erase left it.
  EXPECT_TRUE(Has(run.out, "Programming OK, 256 bytes written, speed ")) << run.out;
  EXPECT_TRUE(Has(run.out, "\nThe shadow record now holds another password: after the target's next power-up, "
                           "connect with 01 02 03 04 05 06 07 08\n"))
      << run.out;

  // --force stands for the window's Yes: the run goes on and says what it did.
  run = RunOn({"program", "0.1", File("closed.bin"), "--force"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, writes + "\nAfter the target's next power-up")) << run.out;
  // The forced program left exactly the record image.
  EXPECT_EQ(test::ReadBytes(shadowFile), closed);
  run = RunOn({"erase", "0.1", "--force"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, erases)) << run.out;
  // The forced erase left the block all 0xFF.
  EXPECT_EQ(test::ReadBytes(shadowFile), std::vector<uint8_t>(kShadowSize, 0xFF));
}

TEST_F(CliTest, ACatalogueCutShortFailsEveryTargetCommand) {
  // Commands 1 to 3 identify the interface, 4 to 69 send the agent; 70 and
  // 71 ask for the two devices, 72 on for the regions.
  const struct {
    const char* what;
    std::vector<std::string> sim;
    std::vector<std::string> args;
    int exit;
    const char* says;
  } cases[] = {
      {"the second device unanswered", {"--drop-reply", "71"}, {"info", "--target"}, 4,
       "Catalogue incomplete: 1 of 2 devices (No answer)"},
      {"every region refused", {"--status", "GetRegion=3"}, {"read", "1.0", File("x.bin")}, 6,
       "Catalogue incomplete: 0 of 3 regions of MCU internal memory (Bad parameter value)"},
      {"a device claiming a region it lacks", {"--region-count", "1:2"}, {"backup", File("backup")}, 6,
       "Catalogue incomplete: 1 of 2 regions of SPI EEPROM"},
      {"the region asked for came, others did not", {"--region-count", "1:2"}, {"erase", "0.2"}, 6,
       "Catalogue incomplete: 1 of 2 regions of SPI EEPROM"},
      {"an agent claiming a device it lacks", {"--device-count", "3"}, {"read", "0.0", File("x.bin")}, 6,
       "Catalogue incomplete: 2 of 3 devices (Device not found)"},
  };
  // A fresh simulator for each fault.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sims.clear();
    StartSim(c.sim);
    const TCliRun run = RunOn(c.args);
    EXPECT_EQ(run.exit, c.exit) << run.out << run.err;
    EXPECT_TRUE(Has(run.out, c.says)) << run.out;
    // No "No region" message: the incomplete catalogue is reported instead, even when the region
    // asked for arrived.
    EXPECT_FALSE(Has(run.out + run.err, "No region")) << run.err;
    // No part of the catalogue is printed.
    EXPECT_FALSE(Has(run.out, "Device 0:")) << "no part of the catalogue is listed";
    EXPECT_TRUE(StartedOperations().empty());
  }
  EXPECT_FALSE(fs::exists(File("x.bin")));
  EXPECT_FALSE(fs::exists(File("backup/manifest.json")));
}

TEST_F(CliTest, ARegionIsProgrammedOnlyWithTheStepsItAllows) {
  const auto image = test::RandomBytes(kEepromSize, 5);
  test::WriteBytes(File("image.bin"), image);
  const struct {
    const char* what;
    std::vector<std::string> sim;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      // Read and erase, no write: the window offers no Program there.
      {"no write", {"--region", "1.0:flags=0x5"}, {"program", "1.0", File("image.bin")},
       "The region SPI EEPROM/EEPROM offers no write: there is nothing to program (it can: read erase)"},
      {"a step without its capability", {}, {"program", "1.0", File("image.bin"), "--steps", "erase,write"},
       "The region SPI EEPROM/EEPROM offers no erase, which the step erase needs (it can: read write)"},
      {"verify needs read", {"--region", "1.0:flags=0x2"}, {"program", "1.0", File("image.bin"), "--steps", "write,verify"},
       "offers no read, which the step verify needs (it can: write)"},
      {"a single command", {}, {"erase", "1.0"}, "The region SPI EEPROM/EEPROM offers no erase (it can: read write)"},
  };
  // A fresh simulator for each case, with the region's capabilities set by its options.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sims.clear();
    StartSim(c.sim);
    const TCliRun run = RunOn(c.args);
    EXPECT_EQ(run.exit, 2) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, c.says)) << run.err;
    // The refusal comes before any operation starts.
    EXPECT_TRUE(StartedOperations().empty());
  }
  // What the region does allow runs.
  sims.clear();
  // The same restricted region, with a step it does allow.
  StartSim({"--region", "1.0:flags=0x2"});
  const TCliRun run = RunOn({"program", "1.0", File("image.bin"), "--steps", "write"});
  EXPECT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(test::ReadBytes(state.Path() + "/spi-eeprom.bin"), image);
}

TEST_F(CliTest, ProgramsReadStepSavesIntoTheFileGivenWithReadTo) {
  StartSim();
  const auto image = test::RandomBytes(kEepromSize, 8);
  test::WriteBytes(File("image.bin"), image);

  // Nowhere to save: refused before any port is opened.
  TCliRun run = RunOn({"program", "1.0", File("image.bin"), "--steps", "write,read"});
  // Exit 2 before any port is opened.
  EXPECT_EQ(run.exit, 2);
  EXPECT_TRUE(Has(run.err, "the read step needs --read-to FILE")) << run.err;
  run = RunOn({"program", "1.0", File("image.bin"), "--steps", "write,read", "--read-to",
               work.Path() + "/no/such/folder/back.bin"});
  // A folder that does not exist for --read-to is found before anything is sent: exit 9.
  EXPECT_EQ(run.exit, 9);
  EXPECT_TRUE(Has(run.err, "Cannot write")) << run.err;
  // Neither refusal sent a frame.
  EXPECT_TRUE(test::ReceivedFrames(sims[0]->Output()).empty());

  // Saved as read saves: in the format of its extension, at the base.
  run = RunOn({"program", "1.0", File("image.bin"), "--steps", "write,verify,read", "--read-to", File("back.hex"),
               "--json"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  // Write, verify and read, in that order.
  EXPECT_EQ(StartedOperations(), (std::vector<uint8_t>{6, 7, 5}));
  const QJsonObject result = Result(run.out);
  EXPECT_EQ(result["file"], QString::fromStdString(File("back.hex")));
  EXPECT_EQ(result["format"], QStringLiteral("hex"));
  // The CRC is of the region's bytes, not of the hex text.
  EXPECT_EQ(result["crc32"], QString::fromStdString(Crc(image)));
  SrecCat({File("back.hex"), "-intel", "-o", File("back.bin"), "-binary"});
  EXPECT_EQ(test::ReadBytes(File("back.bin")), image);

  // A step that fails leaves nothing under the name, nor beside it.
  auto other = image;
  other[7] ^= 1;
  test::WriteBytes(File("other.bin"), other);
  // The verify fails first, so the read never runs.
  run = RunOn({"program", "1.0", File("other.bin"), "--steps", "verify,read", "--read-to", File("never.bin")});
  EXPECT_EQ(run.exit, 7);
  // Not even a temporary file with "never" in its name.
  for (const auto& entry : fs::directory_iterator(work.Path()))
    EXPECT_EQ(entry.path().filename().string().find("never"), std::string::npos) << entry.path();
}

// The first half of a file, up to the end of a line.
void CopyHalf(const std::string& from, const std::string& to) {
  const std::string text = test::ReadFile(from);
  // Cut after the first newline past the middle, so the copy ends on a whole line but lacks the
  // rest, end record included; with no newline there, npos + 1 wraps to 0 and the copy is empty.
  const size_t cut = text.find('\n', text.size() / 2) + 1;
  std::ofstream(to, std::ios::binary) << text.substr(0, cut);
}

size_t FramesOf(const test::TSimProcess& sim) { return test::ReceivedFrames(sim.Output()).size(); }

TEST_F(CliTest, AnImageWithoutDataOrCutShortIsRefusedBeforeAnythingIsSent) {
  const auto eeprom = test::RandomBytes(kEepromSize, 21);
  test::WriteBytes(state.Path() + "/spi-eeprom.bin", eeprom);
  const auto& sim = StartSim();
  test::WriteBytes(File("image.bin"), test::RandomBytes(kEepromSize, 22));
  SrecCat({File("image.bin"), "-binary", "-o", File("whole.s19"), "-motorola"});
  SrecCat({File("image.bin"), "-binary", "-o", File("whole.hex"), "-intel"});
  CopyHalf(File("whole.s19"), File("half.s19"));
  CopyHalf(File("whole.hex"), File("half.hex"));
  // A hex file with only its end record, and an S-record file with a header and an end but no
  // data.
  std::ofstream(File("end.hex")) << ":00000001FF\n";
  std::ofstream(File("header.s19")) << "S0030000FC\nS9030000FC\n";
  std::ofstream(File("empty.srec")) << "";

  const struct {
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"write", "1.0", File("half.s19")}, "the file ends without an end or count record"},
      {{"program", "1.0", File("half.hex"), "--steps", "erase,write"}, "the file ends without an end record"},
      {{"write", "1.0", File("end.hex")}, "\". Line 2: the file holds no data"},
      {{"verify", "1.0", File("header.s19")}, "\". Line 3: the file holds no data"},
      {{"write", "1.0", File("empty.srec")}, "\". Line 1: the file holds no data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const TCliRun run = RunOn(args);
    EXPECT_EQ(run.exit, 9) << run.out << run.err;
    const QJsonObject result = Result(run.out);
    EXPECT_EQ(result["exit"], 9);
    EXPECT_EQ(result["command"].toString().toStdString(), c.args[0]);
    const std::string message = result["message"].toString().toStdString();
    // The message starts with "Cannot load file", the path in quotes and a line number.
    EXPECT_EQ(message.rfind("Cannot load file \"" + c.args[2] + "\". Line ", 0), 0u) << message;
    EXPECT_TRUE(Has(message, c.says)) << message;
  }
  // The interface never heard of any of them; the region holds what it held.
  EXPECT_EQ(FramesOf(sim), 0u);
  EXPECT_EQ(test::ReadBytes(state.Path() + "/spi-eeprom.bin"), eeprom);
}

TEST_F(CliTest, ReadRefusesAPlaceItCannotWriteBeforeThePortIsOpened) {
  const auto& sim = StartSim();
  fs::create_directories(File("data"));
  // A fifo, a Unix socket and a link to /dev/null: each exists and is no regular file.
  ASSERT_EQ(::mkfifo(File("fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string sockPath = File("sock");
  // sun_path has a fixed size, so a longer path would not fit.
  ASSERT_LT(sockPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, sockPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/null", File("null.bin"));
  // A folder nobody but its owner may write in, for a run as nobody.
  fs::permissions(work.Path(), fs::perms(0755));
  fs::create_directories(File("closed"));
  // No one may write in closed; work, opened to others, lets the run as nobody reach it.
  fs::permissions(File("closed"), fs::perms(0555));

  const struct {
    std::string file;
    std::string says;
    // Made as user nobody when the test runs as root, since root ignores the permissions.
    bool asNobody = false;
  } cases[] = {
      {File("data"), "Is a directory"},
      {File("none/dump.bin"), "No such file or directory"},
      {File("fifo"), "it exists and is not a regular file"},
      {File("sock"), "it exists and is not a regular file"},
      {File("null.bin"), "it exists and is not a regular file"},
      {File("closed/dump.bin"), "Permission denied", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> args{"read", "1.0", c.file, "-p", sim.Link(), "--json"};
    TCliRun run;
    // For the superuser permissions do not count: that run is made as nobody.
    if (c.asNobody && ::geteuid() == 0) {
      // setpriv runs ulvane with user and group 65534 and no supplementary groups.
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ULVANE_CLI_PATH});
      // The child's stdout and stderr come together in run.out.
      run.exit = test::RunProgram(args, &run.out, Env());
    } else {
      run = Run(args);
    }
    EXPECT_EQ(run.exit, 9) << run.out << run.err;
    // The exact message: "Cannot write", the path and why.
    EXPECT_EQ(Result(run.out)["message"].toString().toStdString(), "Cannot write " + c.file + ": " + c.says);
  }
  ::close(sock);
  EXPECT_EQ(FramesOf(sim), 0u);
  // The refused targets are left as they were.
  EXPECT_TRUE(fs::is_fifo(File("fifo")));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_empty(File("closed")));

  // A base that puts the region's end past 4 GiB is a wrong argument, told
  // before the region is read.
  TCliRun run = RunOn({"read", "1.0", File("dump.hex"), "--base", "0xFFFFC000"});
  // Exit 2: 0xFFFFC000 plus 0x8000 bytes would reach 0x100004000, past the 32-bit address space.
  EXPECT_EQ(run.exit, 2) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, "--base 0xFFFFC000 and the region's 32768 bytes run past the 32-bit address space"))
      << run.err;
  EXPECT_TRUE(StartedOperations().empty());
  // Found before the read starts, so no file.
  EXPECT_FALSE(fs::exists(File("dump.hex")));
}

TEST_F(CliTest, ReadThroughASymbolicLinkWritesItsTargetAndTheLinkStays) {
  const auto eeprom = test::RandomBytes(kEepromSize, 23);
  test::WriteBytes(state.Path() + "/spi-eeprom.bin", eeprom);
  StartSim();
  fs::create_directories(File("data"));
  test::WriteBytes(File("data/real.bin"), {1, 2, 3});
  // latest.bin leads to data/real.bin and again.bin to latest.bin: a chain of two links.
  fs::create_symlink("data/real.bin", File("latest.bin"));
  fs::create_symlink("latest.bin", File("again.bin"));
  for (const char* name : {"latest.bin", "again.bin"}) {
    SCOPED_TRACE(name);
    const TCliRun run = RunOn({"read", "1.0", File(name)});
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    // Each link stays a link; the file at the end of the chain holds the data.
    EXPECT_TRUE(fs::is_symlink(File(name)));
    EXPECT_EQ(test::ReadBytes(File("data/real.bin")), eeprom);
  }
  // No temporary file is left beside the target or the links.
  size_t files = 0;
  // Counts regular files that are not links: only data/real.bin may be there.
  for (const auto& e : fs::recursive_directory_iterator(work.Path())) files += e.is_regular_file() && !e.is_symlink();
  EXPECT_EQ(files, 1u);
}

TEST_F(CliTest, BackupFollowsALinkAndLeavesAFileThatIsNotRegularAlone) {
  test::WriteBytes(state.Path() + "/spi-eeprom.bin", test::RandomBytes(kEepromSize, 26));
  StartSim();
  const std::string dir = File("backup");
  fs::create_directories(dir);
  fs::create_directories(File("elsewhere"));
  const std::string eepromFile = dir + "/1.0-spi-eeprom-eeprom.bin";
  // A fifo under the EEPROM's file name.
  ASSERT_EQ(::mkfifo(eepromFile.c_str(), 0600), 0);
  // The data flash's name is a link into another folder, to a file not made yet.
  fs::create_symlink("../elsewhere/df.bin", dir + "/0.2-mcu-internal-memory-data-flash.bin");

  const TCliRun run = RunOn({"backup", dir, "--force", "--json"});
  // Exit 9 for the fifo, but the other regions are still backed up.
  EXPECT_EQ(run.exit, 9) << run.out << run.err;
  const QJsonArray regions =
      QJsonDocument::fromJson(QByteArray::fromStdString(test::ReadFile(dir + "/manifest.json"))).object()["regions"].toArray();
  ASSERT_EQ(regions.size(), 4);
  EXPECT_EQ(regions[3]["error"].toString().toStdString(),
            "Cannot write " + eepromFile + ": it exists and is not a regular file");
  EXPECT_TRUE(fs::is_fifo(eepromFile));
  EXPECT_TRUE(fs::is_symlink(dir + "/0.2-mcu-internal-memory-data-flash.bin"));
  // The file behind the link holds the data flash, and the manifest's CRC is of it.
  EXPECT_EQ(test::ReadBytes(File("elsewhere/df.bin")), test::ReadBytes(state.Path() + "/mcu-data-flash.bin"));
  EXPECT_EQ(regions[2]["crc32"].toString().toStdString(), Crc(test::ReadBytes(File("elsewhere/df.bin"))));
}

TEST_F(CliTest, AnImageFromAPipeIsReadToItsEndAndOneTooLargeIsRefusedUnread) {
  StartSim();
  const auto image = test::RandomBytes(kEepromSize, 24);
  test::WriteBytes(File("image.bin"), image);
  SrecCat({File("image.bin"), "-binary", "-o", File("image.hex"), "-intel"});
  const struct {
    const char* format;
    std::string content;
  } pipes[] = {{"bin", test::ReadFile(File("image.bin"))}, {"hex", test::ReadFile(File("image.hex"))}};
  for (const auto& p : pipes) {
    SCOPED_TRACE(p.format);
    const std::string fifo = File(std::string("pipe-") + p.format);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that takes its time, as a decompressor or a download does.
    std::thread writer([&] {
      // A reader that went away must fail the test, not end it.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      // With SIGPIPE blocked in this thread, a write to a pipe nobody reads fails with an error
      // instead of a signal.
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      int fd = -1;
      // With O_NONBLOCK the open fails at once while no reader has the fifo open; it is retried
      // every 10 ms, for 10 s at most.
      for (int i = 0; i < 1000 && fd < 0; ++i) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::this_thread::sleep_for(10ms);  // no reader yet
      }
      ASSERT_GE(fd, 0) << "ulvane never opened the pipe";
      ::fcntl(fd, F_SETFL, 0);
      // Writes block again once the pipe is open; half the content, then a pause, then the rest,
      // so ulvane must keep reading past a short read.
      const size_t half = p.content.size() / 2;
      EXPECT_EQ(::write(fd, p.content.data(), half), ssize_t(half));
      std::this_thread::sleep_for(300ms);
      EXPECT_EQ(::write(fd, p.content.data() + half, p.content.size() - half), ssize_t(p.content.size() - half));
      ::close(fd);
    });
    // An empty EEPROM file, so the write alone must fill the region.
    test::WriteBytes(state.Path() + "/spi-eeprom.bin", {});
    const TCliRun run = RunOn({"write", "1.0", fifo, "--format", p.format});
    // Joined before the checks, so the writer's own expectations have run.
    writer.join();
    ASSERT_EQ(run.exit, 0) << run.out << run.err;
    EXPECT_EQ(test::ReadBytes(state.Path() + "/spi-eeprom.bin"), image);
  }

  // A pipe nobody writes to is waited for until Ctrl+C.
  ASSERT_EQ(::mkfifo(File("silent").c_str(), 0600), 0);
  {
    // A fifo nobody writes to: the open waits until the signal.
    test::TCliProcess waiting({"write", "1.0", File("silent"), "-p", sims[0]->Link()}, Env());
    std::this_thread::sleep_for(500ms);
    waiting.Signal(SIGINT);
    const TCliRun run = waiting.Wait();
    // Exit 10, as for any stop.
    EXPECT_EQ(run.exit, 10) << run.out << run.err;
  }

  // Larger than any region takes: a regular file by its size, unread; a
  // device that never ends at the limit.
  const uint64_t rawLimit = uint64_t(1) << 32, textLimit = uint64_t(64) << 20;
  { std::ofstream(File("huge.bin")); }
  // resize_file makes files of these sizes without writing data: 4 GiB for a raw image, and 64 MiB
  // plus one byte for a text one.
  fs::resize_file(File("huge.bin"), rawLimit);
  { std::ofstream(File("huge.hex")); }
  // One byte past the text limit.
  fs::resize_file(File("huge.hex"), textLimit + 1);
  const size_t framesBefore = FramesOf(*sims[0]);
  const struct {
    std::vector<std::string> args;
    std::string says;
  } large[] = {
      {{"write", "1.0", File("huge.bin")}, "it holds more than the 4294967295 bytes any region could take"},
      {{"write", "1.0", File("huge.hex")}, "it holds more than the 67108864 bytes any region could take"},
      {{"verify", "1.0", "/dev/zero", "--format", "srec"}, "it holds more than the 67108864 bytes any region could take"},
  };
  for (const auto& c : large) {
    SCOPED_TRACE(c.args[2]);
    const TCliRun run = RunOn(c.args);
    EXPECT_EQ(run.exit, 9) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "Cannot read " + c.args[2] + ": " + c.says)) << run.err;
  }
  // No frame was sent for any of them.
  EXPECT_EQ(FramesOf(*sims[0]), framesBefore);
}

TEST_F(CliTest, ARegionThisComputerCannotHoldFailsItsPortAlone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
#endif
  // No state: the simulator keeps its huge region as erased without
  // holding it.
  sims.push_back(std::make_unique<test::TSimProcess>(
      std::vector<std::string>{"--trace", "--region", "1.0:size=0xFFFFFF00"}, std::string()));
  // The second simulator is an ordinary one.
  StartSim();
  for (const char* name : {"dump.bin", "dump.hex"}) {
    SCOPED_TRACE(name);
    std::string out;
    // ulimit -v 1500000 KiB, about 1.5 GB, is too little for the region's 0xFFFFFF00 bytes,
    // 4294967040; sh runs ulvane as "$0" with "$@" as its arguments.
    const int exit = test::RunProgram({"/bin/sh", "-c", "ulimit -v 1500000 && exec \"$0\" \"$@\"", ULVANE_CLI_PATH,
                                       "read", "1.0", File(name), "-p", sims[0]->Link(), "-p", sims[1]->Link(), "--json"},
                                      &out, Env());
    // The overall exit is 6, for the one port that failed.
    EXPECT_EQ(exit, 6) << out;
    const auto objects = JsonLines(out);
    std::map<std::string, int> exits;
    for (const QJsonObject& o : objects)
      if (o["event"] == QStringLiteral("result")) exits[o["port"].toString().toStdString()] = o["exit"].toInt();
    ASSERT_EQ(exits.size(), 2u) << out;
    // One port exits 0 and the other 6: their sum is 6.
    EXPECT_EQ(exits.begin()->second + std::next(exits.begin())->second, 6) << out;
    EXPECT_TRUE(Has(out, "Not enough memory for the region's 4294967040 bytes")) << out;
  }
  // The other port's files, and nothing half-made.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work.Path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
  // Both names start with the 'd' of dump, as the one port's output and nothing else.
  for (const std::string& n : names) EXPECT_EQ(n.front(), 'd') << n;
}

TEST_F(CliTest, EveryRunEndsWithAResultInValidUtf8) {
  StartSim();
  test::WriteBytes(File("bad.agent"), {1, 2, 3});
  // 0xFC is ü in Latin-1 and no valid UTF-8, so the path cannot go into JSON unchanged.
  const std::string latin1 = File("d\xFCmp.bin");
  const struct {
    std::vector<std::string> args;
    int exit;
    std::string message;
  } cases[] = {
      {{"read", "--json"}, 2, "read takes REGION FILE"},
      {{"--json", "frobnicate"}, 2, ""},
      {{"write", "1.0", latin1, "--json"}, 9, "Cannot read " + File("d\u00fcmp.bin") + ": No such file or directory"},
      {{"info", "--target", "--agent", File("bad.agent"), "--json"}, 9, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const TCliRun run = RunOn(c.args);
    EXPECT_EQ(run.exit, c.exit);
    // Every line parses as UTF-8 JSON, and the last one is the result.
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromStdString(run.out)).toUtf8().toStdString(), run.out);
    const auto objects = JsonLines(run.out);
    ASSERT_FALSE(objects.empty()) << run.err;
    EXPECT_EQ(objects.back()["event"], QStringLiteral("result"));
    EXPECT_EQ(objects.back()["exit"], c.exit);
    if (!c.message.empty()) {
      EXPECT_EQ(objects.back()["message"].toString().toStdString(), c.message);
    }
  }
  // None of the runs reached the interface.
  EXPECT_EQ(FramesOf(*sims[0]), 0u);
}

TEST_F(CliTest, RegionNamesTypedInUtf8MatchTheInterfacesSingleByteNames) {
  // "Zähler" as the interface holds it: one byte for the ä.
  StartSim({"--region", "1.0:name=Z\u00e4hler"});
  TCliRun run = RunOn({"info", "--target", "--json"});
  ASSERT_EQ(run.exit, 0) << run.err;
  EXPECT_EQ(Result(run.out)["devices"].toArray()[1].toObject()["regions"].toArray()[0].toObject()["name"],
            QStringLiteral("Z\u00e4hler"));
  test::WriteBytes(File("piece.bin"), test::RandomBytes(0x100, 25));
  SrecCat({File("piece.bin"), "-binary", "-offset", "0x20000", "-o", File("piece.hex"), "-intel"});
  // Typed in another case and in UTF-8; the interface has one byte for the ä.
  run = RunOn({"write", "spi eeprom/Z\u00e4hler", File("piece.hex"), "--json"});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_EQ(Result(run.out)["region"], QStringLiteral("SPI EEPROM/Z\u00e4hler"));
  // Kept under the name's text, where the window looks for it.
  QSettings kept(QString::fromStdString(config.Path() + "/Brenmoor/ULVANE.conf"), QSettings::IniFormat);
  // Kept under the name's text, as eight hex digits.
  EXPECT_EQ(kept.value(QStringLiteral("ImageBase/Z\u00e4hler")).toString(), "00020000");
  run = RunOn({"read", "SPI EEPROM/Z\u00e4hler", File("back.hex")});
  ASSERT_EQ(run.exit, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.out, " at base 0x00020000\n")) << run.out;
  // The first record of back.hex must be exactly this one.
  EXPECT_EQ(LineOf(File("back.hex"), 0), ":020000040002F8");
}

TEST_F(CliTest, HelpListsTheCommandsAndTheExitCodes) {
  TCliRun run = Run({"--help"});
  EXPECT_EQ(run.exit, 0);
  for (const char* part : {"backup DIR", "blank-check REGION", "program REGION FILE [--steps", "[--read-to FILE2]",
                           "  --force                     with erase, write and program", "stats",
                           "  7   verify found a difference", "  10  interrupted", "  11  firmware update failed",
                           "--format bin|hex|srec", "--base ADDR", "--skip-ff", "--record FILE"})
    EXPECT_TRUE(Has(run.out, part)) << part;
  run = Run({"--version"});
  EXPECT_EQ(run.out.rfind("ulvane ", 0), 0u);
  run = Run({"read"});
  EXPECT_EQ(run.exit, 2);
  // A usage error goes to stderr alone, with a hint to --help.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "ulvane: read takes REGION FILE\nTry 'ulvane --help'.\n");
}

}  // namespace
}  // namespace ulvane

namespace ulvane {
namespace {

// The SHA-256 of a file as sha256sum, a tool apart from ours, gives it.
std::string Sha256Sum(const std::string& path) {
  std::string out;
  EXPECT_EQ(test::RunProgram({"/usr/bin/env", "sha256sum", path}, &out), 0) << path;
  // sha256sum prints the digest, a space and the name; the digest is what comes before the space.
  return out.substr(0, out.find(' '));
}

std::vector<QJsonObject> RecordLines(const std::string& path) {
  const std::string text = test::ReadFile(path);
  // The file must end with a newline, so no line is cut off.
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "a line cut short at the end";
  // Valid UTF-8 throughout: a round trip changes nothing.
  EXPECT_EQ(QString::fromUtf8(QByteArray::fromStdString(text)).toUtf8().toStdString(), text);
  return JsonLines(text);
}

std::string Text(const QJsonValue& v) { return v.toString().toStdString(); }

TEST_F(CliTest, TheRecordKeepsALineForEveryTargetOfSeveralPortsAndRunsAtOnce) {
  // Three interfaces verify one image, the third's target holding a byte
  // that differs; a second ulvane backs a fourth one up at the same time.
  const auto image = test::RandomBytes(kEepromSize, 40);
  test::WriteBytes(File("image.bin"), image);
  std::vector<std::unique_ptr<test::TTempDir>> states;
  for (unsigned i = 0; i < 4; ++i) {
    states.push_back(std::make_unique<test::TTempDir>());
    auto eeprom = image;
    // The third EEPROM differs at 0x4123, so its verify fails.
    if (i == 2) eeprom[0x4123] ^= 0x01;
    test::WriteBytes(states.back()->Path() + "/spi-eeprom.bin", eeprom);
    StartSim({}, states.back()->Path());
  }
  SavePorts({sims[0]->Link(), sims[1]->Link(), sims[2]->Link(), sims[3]->Link()});
  const std::string record = File("record.jsonl");
  // Verify and backup run at once and add to one record file.
  test::TCliProcess verify({"verify", "1.0", File("image.bin"), "-p", "1,2,3", "--record", record, "-q"}, Env());
  test::TCliProcess backup({"backup", File("backup"), "-p", "4", "--record", record, "-q"}, Env());
  const TCliRun verified = verify.Wait(), backedUp = backup.Wait();
  EXPECT_EQ(verified.exit, 7) << verified.out << verified.err;
  EXPECT_EQ(backedUp.exit, 0) << backedUp.out << backedUp.err;

  // umask can only be read by setting it, so it is set to 0 and then restored.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // The record is created with 0644 less the umask.
  EXPECT_EQ(fs::status(record).permissions(), fs::perms(0644 & ~mask));
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);

  const auto lines = RecordLines(record);
  // Three verify lines and four backup lines.
  ASSERT_EQ(lines.size(), 3u + 4u) << test::ReadFile(record);
  std::map<std::string, std::vector<QJsonObject>> byPort;
  for (const QJsonObject& line : lines) {
    byPort[Text(line["port"])].push_back(line);
    EXPECT_EQ(Text(line["host"]), host);
    const QDateTime time = QDateTime::fromString(line["time"].toString(), Qt::ISODate);
    EXPECT_TRUE(time.isValid() && time.timeSpec() == Qt::UTC) << Text(line["time"]);
    // Within two minutes of now.
    EXPECT_LT(std::abs(time.secsTo(QDateTime::currentDateTimeUtc())), 120);
    EXPECT_EQ(line["interface"]["name"], QStringLiteral("Ulvane USB Interface"));
    EXPECT_EQ(line["interface"]["version"], QStringLiteral("1.0"));
    EXPECT_EQ(line["agent"]["name"], QStringLiteral("Ulvane flash agent"));
    EXPECT_EQ(line["agent"]["version"], QStringLiteral("1.4"));
    EXPECT_EQ(line["bytesSkipped"], 0);
    EXPECT_GE(line["seconds"].toDouble(), 0.0);
  }

  const std::string imageSha = Sha256Sum(File("image.bin"));
  for (const char* port : {"COM1", "COM2", "COM3"}) {
    SCOPED_TRACE(port);
    ASSERT_EQ(byPort[port].size(), 1u);
    const QJsonObject line = byPort[port][0];
    const bool differs = std::string(port) == "COM3";
    EXPECT_EQ(line["command"], QStringLiteral("verify"));
    EXPECT_EQ(line["device"]["index"], 1);
    EXPECT_EQ(line["device"]["name"], QStringLiteral("SPI EEPROM"));
    EXPECT_EQ(line["region"]["index"], 0);
    EXPECT_EQ(line["region"]["name"], QStringLiteral("EEPROM"));
    EXPECT_EQ(Text(line["file"]["path"]), File("image.bin"));
    EXPECT_EQ(line["file"]["size"], int(kEepromSize));
    EXPECT_EQ(Text(line["file"]["sha256"]), imageSha);
    EXPECT_EQ(Text(line["file"]["crc32"]), Crc(image));
    EXPECT_EQ(line["exit"], differs ? 7 : 0);
    EXPECT_EQ(line["result"], differs ? QStringLiteral("verify") : QStringLiteral("ok"));
    // The difference ends the compare part-way.
    if (differs) {
      // The compare stops at the difference, before the whole region.
      EXPECT_LT(line["bytesSent"].toInteger(), qint64(kEepromSize));
    } else {
      EXPECT_EQ(line["bytesSent"], int(kEepromSize));
    }
  }

  // Backup: a line for each region, its file as it lies in the folder.
  ASSERT_EQ(byPort["COM4"].size(), 4u);
  const std::vector<std::string> regions{"Program flash", "Shadow block", "Data flash", "EEPROM"};
  for (size_t i = 0; i < regions.size(); ++i) {
    const QJsonObject line = byPort["COM4"][i];
    SCOPED_TRACE(regions[i]);
    EXPECT_EQ(line["command"], QStringLiteral("backup"));
    EXPECT_EQ(Text(line["region"]["name"]), regions[i]);
    const std::string file = Text(line["file"]["path"]);
    EXPECT_EQ(file.rfind(File("backup") + "/", 0), 0u) << file;
    const auto data = test::ReadBytes(file);
    EXPECT_EQ(line["file"]["size"].toInteger(), qint64(data.size()));
    EXPECT_EQ(Text(line["file"]["sha256"]), Sha256Sum(file));
    EXPECT_EQ(Text(line["file"]["crc32"]), Crc(data));
    EXPECT_EQ(line["bytesSent"].toInteger(), qint64(data.size()));
    EXPECT_EQ(line["exit"], 0);
  }
  const QJsonObject eeprom = byPort["COM4"][3];
  // The EEPROM's backup holds the image.
  EXPECT_EQ(test::ReadBytes(Text(eeprom["file"]["path"])), image);

  // A read's line is of the file it wrote; program's names its steps and
  // the file its read step wrote.
  const std::string readRecord = File("read.jsonl");
  TCliRun run = Run({"read", "1.0", File("dump.hex"), "-p", "1", "--record", readRecord});
  ASSERT_EQ(run.exit, 0) << run.err;
  run = Run({"program", "1.0", File("image.bin"), "--steps", "verify,read", "--read-to", File("again.srec"), "-p", "1",
             "--record", readRecord});
  ASSERT_EQ(run.exit, 0) << run.err;
  const auto more = RecordLines(readRecord);
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(Text(more[0]["file"]["path"]), File("dump.hex"));
  EXPECT_EQ(more[0]["file"]["size"].toInteger(), qint64(fs::file_size(File("dump.hex"))));
  EXPECT_EQ(Text(more[0]["file"]["sha256"]), Sha256Sum(File("dump.hex")));
  // Of the region's bytes, as the window shows it, whatever the format.
  EXPECT_EQ(Text(more[0]["file"]["crc32"]), Crc(image));
  EXPECT_EQ(more[1]["steps"].toArray(), Array({"verify", "read"}));
  EXPECT_EQ(Text(more[1]["readTo"]["sha256"]), Sha256Sum(File("again.srec")));
  EXPECT_EQ(Text(more[1]["file"]["sha256"]), imageSha);
  // Verify and read each move the region once, twice its size in all.
  EXPECT_EQ(more[1]["bytesSent"], 2 * int(kEepromSize));
}

TEST_F(CliTest, ARecordThatCannotBeKeptEndsWithAFileErrorAndTheWorkIsNotRepeated) {
  StartSim();
  const auto image = test::RandomBytes(kEepromSize, 41);
  test::WriteBytes(File("image.bin"), image);
  auto changed = image;
  changed[5] ^= 0xFF;
  test::WriteBytes(File("changed.bin"), changed);
  fs::create_directory(File("folder"));
  const struct {
    std::string record;
    std::vector<std::string> args;
    bool portTouched;
    const char* says;
  } cases[] = {
      {File("missing/record.jsonl"), {"write", "1.0", File("image.bin")}, false, "No such file or directory"},
      {File("image.bin/record.jsonl"), {"write", "1.0", File("image.bin")}, false, "Not a directory"},
      {File("folder"), {"write", "1.0", File("image.bin")}, false, "Is a directory"},
      // Opened, but nothing goes in: the write stands, the exit tells.
      {"/dev/full", {"write", "1.0", File("image.bin")}, true, "No space left on device"},
      // A verify difference (7) gives way to the file error.
      {"/dev/full", {"verify", "1.0", File("changed.bin")}, true, "No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record + " " + c.args[0]);
    // Removed each case, so the check after a write sees only this run's data.
    fs::remove(state.Path() + "/spi-eeprom.bin");
    const size_t frames = FramesOf(*sims[0]);
    const size_t started = StartedOperations().size();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--record", c.record});
    const TCliRun run = RunOn(args);
    EXPECT_EQ(run.exit, 9) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, "Cannot add to the record " + c.record + ": " + c.says)) << run.err;
    // A record path that cannot be opened is found before the port is; /dev/full opens and fails
    // only when written.
    EXPECT_EQ(FramesOf(*sims[0]) > frames, c.portTouched);
    // Told once, done once.
    EXPECT_EQ(StartedOperations().size() - started, c.portTouched ? 1u : 0u);
    if (c.portTouched && c.args[0] == "write") {
      EXPECT_EQ(test::ReadBytes(state.Path() + "/spi-eeprom.bin"), image);
    }
  }
  EXPECT_FALSE(fs::exists(File("missing")));

  // A run that fails before any port is touched leaves a line per port
  // all the same, in valid UTF-8 whatever the file's name.
  const std::string latin1 = File("d\xFCmp.bin");
  const TCliRun run = RunOn({"write", "1.0", latin1, "--record", File("record.jsonl")});
  EXPECT_EQ(run.exit, 9);
  const auto lines = RecordLines(File("record.jsonl"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["command"], QStringLiteral("write"));
  EXPECT_EQ(lines[0]["exit"], 9);
  EXPECT_EQ(lines[0]["result"], QStringLiteral("file"));
  EXPECT_EQ(Text(lines[0]["file"]["path"]), File("d\u00fcmp.bin"));
  // No interface in the line: the run never reached one.
  EXPECT_FALSE(lines[0].contains("interface"));
}

TEST_F(CliTest, AStoppedRunIsRecordedWithItsExitCode) {
  // Paced, a 2 MiB read takes some 25 s.
  StartSim({"--pace"});
  const std::string record = File("record.jsonl");
  test::TCliProcess cli({"read", "0.0", File("dump.bin"), "--json", "-p", sims[0]->Link(), "--record", record}, Env());
  ASSERT_TRUE(cli.WaitForOutput("\"operation\":\"Reading\",\"percent\":1,", 30s)) << cli.Out() << cli.Err();
  cli.Signal(SIGINT);
  const TCliRun run = cli.Wait();
  EXPECT_EQ(run.exit, 10) << run.out << run.err;
  const auto lines = RecordLines(record);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["exit"], 10);
  EXPECT_EQ(lines[0]["result"], QStringLiteral("interrupted"));
  // The line names the program flash, the region the read stopped in.
  EXPECT_EQ(lines[0]["region"]["name"], QStringLiteral("Program flash"));
  // No file was left, so it has no size nor checksum.
  EXPECT_EQ(Text(lines[0]["file"]["path"]), File("dump.bin"));
  EXPECT_FALSE(lines[0]["file"].toObject().contains("sha256"));
  // bytesSent lies between 0 and the region's 2 MiB.
  EXPECT_GT(lines[0]["bytesSent"].toInteger(), 0);
  EXPECT_LT(lines[0]["bytesSent"].toInteger(), 2 * 1024 * 1024);
}

// The record's appends from several processes at once: lines far longer
// than any buffer or atomic pipe write, each whole, none lost.
TEST(RecordFileTest, LinesAddedByManyProcessesAtOnceStayWholeAndNoneIsLost) {
  test::TTempDir dir;
  const std::string path = dir.Path() + "/record.jsonl";
  constexpr int kProcesses = 4, kLines = 60;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string reason;
      for (int i = 0; i < kLines; ++i) {
        // Padding of 30,000 + 101 × i bytes, 35,959 for i = 59, made of the process's own letter
        // so pieces of lines would show.
        const std::string line = Format("{\"p\":%d,\"i\":%d,\"pad\":\"", p, i) +
                                 std::string(30000 + size_t(i) * 101, char('a' + p)) + "\"}\n";
        // _exit ends the child without running gtest's teardown or exit handlers a second time.
        if (!cli::AppendRecord(path, line, reason)) ::_exit(1);
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Every child must have ended with 0: no append failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::pair<int, int>> seen;
  for (const QJsonObject& line : RecordLines(path)) {
    const int p = line["p"].toInt(), i = line["i"].toInt();
    // Each line's padding is whole: its length and letter match p and i.
    EXPECT_EQ(line["pad"].toString(), QString(qsizetype(30000 + i * 101), QChar('a' + p)));
    EXPECT_TRUE(seen.insert({p, i}).second) << p << " " << i << " twice";
  }
  // Four processes times sixty lines, 240, none lost.
  EXPECT_EQ(seen.size(), size_t(kProcesses * kLines));
}

}  // namespace
}  // namespace ulvane

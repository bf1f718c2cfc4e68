#include "Cli.h"

#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "AgentImage.h"
#include "Arguments.h"
#include "Console.h"
#include "ExitCodes.h"
#include "Files.h"
#include "Interrupt.h"
#include "PortJob.h"
#include "PortList.h"
#include "Record.h"
#include "Settings.h"
#include "Stm32Crc.h"
#include "UpdateFile.h"

#ifndef ULVANE_VERSION
#define ULVANE_VERSION "0"
#endif

namespace ulvane::cli {

namespace {

namespace fs = std::filesystem;

int ListPortsCommand(TConsole& console) {
  QSettings settings = ProgramSettings();
  const auto ports = ListPorts(settings);
  settings.sync();
  std::vector<TJson> list;
  for (const TListedPort& p : ports) {
    const std::string name = "COM" + std::to_string(p.number);
    console.Text({}, Format("%-7s %-40s %s", name.c_str(), p.text.toStdString().c_str(), p.path.toStdString().c_str()));
    TJson j;
    j.Add("port", name);
    j.Add("number", p.number);
    j.Add("text", p.text.toStdString());
    j.Add("path", p.path.toStdString());
    list.push_back(j);
  }
  if (ports.empty()) console.Text({}, "No serial ports found");
  TJson result;
  result.Add("event", "result");
  result.Add("command", "ports");
  result.Add("exit", 0);
  result.Add("result", ExitName(0));
  result.Add("ports", list);
  console.Emit(result);
  return kExitOk;
}

// The ports to run on, each with a name that tells it apart from the others.
std::vector<TPortTarget> ResolvePorts(const TArguments& args) {
  QSettings settings = ProgramSettings();
  std::vector<std::string> given = args.ports;
  if (given.empty()) {
    bool ok = false;
    const int saved = settings.value(QStringLiteral("SerialPort")).toInt(&ok);
    given.push_back(std::to_string(ok ? saved : 1));
  }
  std::vector<TPortTarget> targets;
  for (const std::string& port : given) {
    TPortTarget t;
    if (const int n = PortNumberOf(port); n > 0) {
      t.number = n;
      t.path = PortDevicePath(n);
      t.label = "COM" + std::to_string(n);
    } else {
      t.path = port;
      t.number = KnownPortNumber(settings, QString::fromStdString(port));
      t.label = t.number > 0 ? "COM" + std::to_string(t.number) : fs::path(port).filename().string();
      if (t.label.empty()) t.label = port;
    }
    targets.push_back(t);
  }
  // Two paths with the same file name: the whole path tells them apart.
  for (auto& t : targets) {
    const auto same = std::count_if(targets.begin(), targets.end(), [&](const TPortTarget& o) { return o.label == t.label; });
    if (same > 1 && t.number == 0) {
      std::string label = t.path;
      std::replace(label.begin(), label.end(), '/', '_');
      label.erase(0, label.find_first_not_of('_'));
      t.label = label;
    }
  }
  return targets;
}

// A failure before any port is touched: told, and kept for the result.
struct TEarly {
  TConsole& console;
  std::string message;
  int Fail(int code, const std::string& text) {
    console.Error({}, text);
    message = text;
    return code;
  }
};

int LoadAgent(const TArguments& args, TJobInputs& in, TEarly& early) {
  std::string path = args.agent;
  if (path.empty()) path = ProgramSettings().value(QStringLiteral("AgentImage")).toString().toStdString();
  if (path.empty()) {
    in.agent.assign(kAgentImage, kAgentImage + sizeof kAgentImage);
    return kExitOk;
  }
  std::string error;
  in.agent = ReadAgentImage(path, args.agent.empty() ? "AgentImage setting" : "--agent", error);
  if (in.agent.empty()) return early.Fail(kExitFile, error);
  return kExitOk;
}

// Everything that can be checked before a port is touched.
int Prepare(const TArguments& args, TJobInputs& in, TEarly& early) {
  if (args.password) in.password = *args.password;
  in.format = FileFormat(args);
  in.readToFormat = ReadToFormat(args);
  if (in.format != TImageFormat::Binary || (!args.readTo.empty() && in.readToFormat != TImageFormat::Binary))
    in.bases = TBaseTable::FromSettings();
  if (IsTargetCommand(args))
    if (int code = LoadAgent(args, in, early)) return code;
  switch (args.command) {
    case TCommand::Write:
    case TCommand::Verify:
    case TCommand::Program: {
      // No region holds more than 32-bit sizes allow; the region's own size
      // is known once the catalogue is, before anything is sent to it.
      const bool raw = in.format == TImageFormat::Binary;
      std::string reason;
      if (int code = ReadWholeFile(args.file, raw ? uint64_t(UINT32_MAX) : kImageTextLimit, in.image, reason))
        return early.Fail(code, code == kExitInterrupted ? "Interrupted" : "Cannot read " + args.file + ": " + reason);
      in.imageFile.path = args.file;
      in.imageFile.size = in.image.size();
      if (!args.record.empty()) in.imageFile.sha256 = Sha256Hex(in.image.data(), in.image.size());
      // As the window's load shows it, over whole words as every region
      // holds them; a text image's is known once placed.
      if (raw && in.image.size() % 4 == 0)
        in.imageFile.crc = Crc32Block(0xFFFFFFFF, in.image.data(), int32_t(in.image.size() / 4));
      if (raw) return kExitOk;
      // Every record checked before any port is touched; where they land
      // is known once the catalogue names the region's size.
      TImageFault fault;
      const std::string_view text(reinterpret_cast<const char*>(in.image.data()), in.image.size());
      if (!in.records.Parse(in.format, text, fault)) return early.Fail(kExitFile, ImageFaultText(args.file, fault));
      in.image = {};
      return kExitOk;
    }
    case TCommand::Update: {
      TUpdateFileRead file = ReadUpdateFile(args.file);
      if (!file.error.empty()) return early.Fail(kExitFile, "Cannot open file \"" + args.file + "\". " + file.error);
      if (!UpdateFileSizeValid(file.data.size())) return early.Fail(kExitFile, "Invalid file size");
      in.update = std::move(file.data);
      in.updateName = fs::path(args.file).filename().string();
      return kExitOk;
    }
    case TCommand::Backup:
      if (FolderHoldsFiles(args.file) && !args.force)
        return early.Fail(kExitFile, args.file + " is not an empty folder; --force writes into it all the same");
      return kExitOk;
    default: return kExitOk;
  }
}

// The result of a run that ended before any port was touched.
void EarlyResult(TConsole& console, const char* command, int code, const std::string& message) {
  TJson result;
  result.Add("event", "result");
  if (command) result.Add("command", command);
  result.Add("exit", code);
  result.Add("result", ExitName(code));
  if (!message.empty()) result.Add("message", message);
  console.Emit(result);
}

// Whether the words ask for JSON, for a run whose words did not parse.
bool AsksForJson(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (w == "--") return false;
    if (w == "--json") return true;
  }
  return false;
}

void Summary(const std::vector<TPortTarget>& targets, const std::vector<TJobResult>& results, int worst,
             TConsole& console) {
  size_t width = 4;
  for (const auto& t : targets) width = std::max(width, t.label.size());
  console.Text({}, "");
  console.Text({}, Format("%-*s  %-16s %s", int(width), "Port", "Result", "Time"));
  std::vector<TJson> ports;
  for (size_t i = 0; i < targets.size(); ++i) {
    const std::string result = Format("%s (%d)", ExitName(results[i].exit), results[i].exit);
    console.Text({}, Format("%-*s  %-16s %.1f s", int(width), targets[i].label.c_str(), result.c_str(),
                            results[i].seconds));
    TJson j;
    j.Add("port", targets[i].label);
    j.Add("exit", results[i].exit);
    j.Add("result", ExitName(results[i].exit));
    j.Add("seconds", results[i].seconds, 3);
    ports.push_back(j);
  }
  TJson summary;
  summary.Add("event", "summary");
  summary.Add("exit", worst);
  summary.Add("result", ExitName(worst));
  summary.Add("ports", ports);
  console.Emit(summary);
}

// The words after the program's name, in UTF-8.
std::vector<std::string> CommandWords(int argc, char** argv) {
#ifdef _WIN32
  // argv is in the ANSI code page, which cannot name every file: the wide
  // command line can.
  int n = 0;
  LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &n);
  if (words) {
    std::vector<std::string> list;
    for (int i = 1; i < n; ++i) list.push_back(QString::fromWCharArray(words[i]).toStdString());
    LocalFree(words);
    return list;
  }
#endif
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace

int Main(int argc, char** argv) {
  const std::vector<std::string> argList = CommandWords(argc, argv);
#ifdef _WIN32
  // Every text we print is UTF-8; the console gets its code page back.
  struct TCodePage {
    UINT previous = GetConsoleOutputCP();
    TCodePage() { SetConsoleOutputCP(CP_UTF8); }
    ~TCodePage() { SetConsoleOutputCP(previous); }
  } codePage;
#endif
  const TParsed parsed = ParseArguments(argList);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "ulvane: %s\nTry 'ulvane --help'.\n", parsed.error.c_str());
    if (AsksForJson(argList)) {
      TConsole console({.json = true}, stdout, stderr);
      EarlyResult(console, nullptr, kExitUsage, parsed.error);
    }
    return kExitUsage;
  }
  const TArguments& args = parsed.args;
  if (args.help) {
    std::fputs(HelpText().c_str(), stdout);
    return kExitOk;
  }
  if (args.version) {
    std::printf("ulvane %s\n", ULVANE_VERSION);
    return kExitOk;
  }
  InstallInterruptHandlers();

  const std::vector<TPortTarget> targets = args.command == TCommand::Ports ? std::vector<TPortTarget>{}
                                                                             : ResolvePorts(args);
  TConsole console({.json = args.json, .bar = !args.quiet && IsTerminal(stderr), .prefix = targets.size() > 1},
                   stdout, stderr);
  if (args.command == TCommand::Ports) return ListPortsCommand(console);

  TJobInputs inputs;
  inputs.args = &args;
  inputs.several = targets.size() > 1;
  TEarly early{console, {}};
  const std::string started = UtcNow();
  if (!args.record.empty()) {
    // Before any port is touched: a run whose record cannot be kept is
    // better not begun.
    std::string reason;
    if (!AppendRecord(args.record, {}, reason)) {
      const int code = early.Fail(kExitFile, "Cannot add to the record " + args.record + ": " + reason);
      EarlyResult(console, CommandName(args.command), code, early.message);
      return code;
    }
    inputs.host = HostName();
  }
  if (int code = Prepare(args, inputs, early)) {
    // Each target's line tells why its work never began.
    if (!args.record.empty()) {
      std::string lines;
      for (const TPortTarget& t : targets) lines += EarlyRecordLine(inputs, t, started, code);
      code = WriteRecord(args.record, lines, code, {}, console);
    }
    EarlyResult(console, CommandName(args.command), code, early.message);
    return code;
  }

  std::vector<TJobResult> results(targets.size());
  if (targets.size() == 1) {
    results[0] = RunPortJob(inputs, targets[0], console);
    return results[0].exit;
  }
  // One thread a port: one interface failing does not hold up the others.
  std::vector<std::thread> threads;
  for (size_t i = 0; i < targets.size(); ++i)
    threads.emplace_back([&, i] { results[i] = RunPortJob(inputs, targets[i], console); });
  for (auto& t : threads) t.join();
  int worst = kExitOk;
  for (const auto& r : results) worst = std::max(worst, r.exit);
  Summary(targets, results, worst, console);
  return worst;
}

}  // namespace ulvane::cli

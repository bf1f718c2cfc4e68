/*
 * Runs one command against one serial port and reports it as a JSON result line and, when asked,
 * as a record line. RunPortJob builds a TPortJob whose Run dispatches by command. Target commands
 * go through OpenPort, Identify, the driver's Connect and LoadCatalogue, FindRegion and the
 * capability checks before any action reaches the region. Failures pass through Fail, which turns
 * a pending stop into Stop and a lost line into an interface error, and through Tell, which keeps
 * the message in the result. facts_ gathers what the job did for the record, and Backup adds one
 * line per region in lines_.
 */
#include "PortJob.h"

#include <QByteArray>
#include <QJsonDocument>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "Capabilities.h"
#include "ExitCodes.h"
#include "Files.h"
#include "Interrupt.h"
#include "PortOpenText.h"
#include "ProgramThread.h"
#include "ShadowGuard.h"
#include "StatRows.h"

namespace ulvane::cli {

namespace fs = std::filesystem;
using TOutcome = TTargetDriver::TOutcome;

namespace {

// Parts are separated by single spaces. Example: {"read", "write"} gives "read write".
std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

// The window's paragraphs, one line each.
std::vector<std::string> Paragraphs(const std::string& text) {
  // The text is split at each blank line. Example: "a\n\nb" gives "a" and "b". A text with no
  // blank line, the empty one included, gives a single part.
  std::vector<std::string> parts;
  for (size_t at = 0;;) {
    const size_t end = text.find("\n\n", at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) return parts;
    at = end + 2;
  }
}

// Commands with no region action of their own, such as info or backup, map to Act::Idle.
uint8_t ActionOf(TCommand c) {
  switch (c) {
    case TCommand::Read: return Act::Read;
    case TCommand::Verify: return Act::Verify;
    case TCommand::Write: return Act::Write;
    case TCommand::Erase: return Act::Erase;
    case TCommand::BlankCheck: return Act::BlankCheck;
    case TCommand::Unlock: return Act::Unlock;
    case TCommand::Program: return Act::Program;
    default: return Act::Idle;
  }
}

// One port's job. It owns the port and the driver bound to it, and it borrows the inputs, target
// and console, which must outlive it.
class TPortJob {
 public:
  // Routes the driver's log and progress to the console under this port's label. It also starts
  // the result and the record with what is known before any I/O.
  TPortJob(const TJobInputs& in, const TPortTarget& target, TConsole& console)
      : in_(in), args_(*in.args), target_(target), console_(console) {
    driver_.SetErasePollPause(std::chrono::milliseconds(10));
    // A stop ends a reply wait too, but never an erase under way.
    port_.SetStopCheck([this] { return Interrupted() && driver_.Stoppable(); });
    TTargetDriver::TEvents events;
    events.log = [this](const std::string& line) { Log(NameText(line)); };
    events.progress = [this](const TTargetDriver::TProgress& p) { console_.Progress(target_.label, p); };
    driver_.SetEvents(events);
    // result_ keeps keys in the order they are added, so event, port and command lead every result
    // line.
    result_.Add("event", "result");
    result_.Add("port", target_.label);
    result_.Add("command", CommandName(args_.command));
    facts_.time = UtcNow();
    facts_.host = in_.host;
    facts_.port = target_.label;
    facts_.command = CommandName(args_.command);
  }

  // Verify, write, erase, blank-check, unlock and program are not listed here and all go through
  // Operate.
  int Run() {
    switch (args_.command) {
      case TCommand::Info: return Info();
      case TCommand::Update: return Update();
      case TCommand::Stats: return Stats();
      case TCommand::Backup: return Backup();
      case TCommand::Read: return Read();
      default: return Operate();
    }
  }

  // Ends this port's progress display, then closes the port. RunPortJob calls it after Run and
  // before the record is written.
  void Close() {
    console_.ProgressDone(target_.label);
    port_.Close();
  }

  // Appends the exit code, its name and the seconds with three decimals, then emits the line. It
  // is called once, last.
  void Finish(int code, double seconds) {
    result_.Add("exit", code);
    result_.Add("result", ExitName(code));
    result_.Add("seconds", seconds, 3);
    console_.Emit(result_);
  }

  // The record's lines: backup's, one per region it read, and one for the
  // job as a whole unless those tell all of its end.
  std::string RecordLines(int code, double seconds) {
    std::string text;
    for (const std::string& line : lines_) text += line;
    // Backup sets jobLine_ when it fails before or after its region loop, so that failure still
    // gets a line of its own. A job without region lines always gets the job line.
    if (lines_.empty() || jobLine_) {
      facts_.exit = code;
      facts_.seconds = seconds;
      text += RecordLine(facts_);
    }
    return text;
  }

 private:
  void Log(const std::string& text) { console_.Log(target_.label, text); }
  void Error(const std::string& text) { console_.Error(target_.label, text); }
  // An error that ends the job: told, and kept in the result. Whatever
  // failed once a stop was asked for or the line went, that is the reason.
  int Fail(int code, const std::string& text) {
    // A pending stop wins over any other failure: Stop powers the target off and reports
    // kExitInterrupted.
    if (Interrupted()) return Stop();
    // A file error keeps its own code and text even when the line is gone as well.
    if (code != kExitFile && port_.LineGone()) return Tell(kExitInterface, "The interface was disconnected");
    return Tell(code, text);
  }
  // Reports without Fail's stop and line checks. The text is also kept in lastFailure_, which
  // Backup reads to tell a file or memory failure apart from a device status.
  int Tell(int code, const std::string& text) {
    Error(text);
    result_.Add("message", text);
    lastFailure_ = text;
    return code;
  }
  // The power goes off as after the window's Cancel of a transfer.
  int Stop() {
    // Power-off is sent only when the driver reports the target powered.
    if (driver_.Powered()) driver_.PowerOff();
    return Tell(kExitInterrupted, "Interrupted");
  }
  // The cancel check handed to the driver's long operations. It is static and reads only the
  // global stop flag.
  static bool Cancel() { return Interrupted(); }

  int OpenPort() {
    const std::string path = target_.path;
    // The resolver ignores the number it is given and always answers with this target's path.
    port_.SetPortResolver([path](int) { return path; });
    // A target with no number opens as number 1, and the resolver still supplies its path.
    if (port_.Open(target_.number > 0 ? target_.number : 1)) return kExitOk;
    const int err = port_.Port().OpenError();
    Error("Can't open serial port " + target_.label);
    // There are three failure messages: no device assigned, a numbered port, or a path given
    // directly. Each is built from err.
    if (path.empty())
      return Fail(kExitPort, "No device is assigned to " + target_.label +
                                 "; 'ulvane ports' lists the ports and their numbers");
    if (target_.number > 0) return Fail(kExitPort, PortOpenFailureText(target_.number, path, err));
    return Fail(kExitPort, "Can't open " + path + ": " + PortErrorText(path, err) + PortPermissionHint(path, err));
  }

  // needApplication: only an interface running its application firmware
  // will do (target commands).
  int Identify(bool needApplication) {
    identity_ = IdentifyInterface(port_);
    // No answer at all means nothing usable is on the port.
    if (!identity_.answered) return Fail(kExitInterface, "No device found on port " + target_.label);
    const std::string version = Format("%d.%d", identity_.versionMajor, identity_.versionMinor);
    TJson interface;
    interface.Add("name", NameText(identity_.name));
    interface.Add("version", version);
    interface.Add("mode", int(identity_.mode));
    result_.Add("interface", interface);
    facts_.iface = TNamed{NameText(identity_.name), version};
    console_.Text(target_.label, "Interface: " + NameText(identity_.name) + " v" + version);
    // Bootloader mode is an error only when needApplication is set. Info without --target passes
    // false and only logs it.
    if (identity_.Bootloader()) {
      if (needApplication) return Fail(kExitInterface, "Device is in bootloader mode");
      Log("Device is in bootloader mode");
    } else if (!identity_.Application()) {
      return Fail(kExitInterface, "Not an Ulvane device");
    }
    return kExitOk;
  }

  // Open, identify, send the agent and read the catalogue.
  int ConnectTarget() {
    if (int code = OpenPort()) return code;
    if (int code = Identify(true)) return code;
    // This check between steps ends the job before the agent is sent when a stop came during
    // identification.
    if (Interrupted()) return Stop();
    // Cancel lets the driver abandon the connection once a stop is asked for.
    switch (driver_.Connect(in_.password, in_.agent.data(), uint32_t(in_.agent.size()), Cancel)) {
      case TOutcome::Canceled: return Stop();
      case TOutcome::Failed:
        return Fail(kExitConnect, "Target connection failed (" + driver_.Operation().StatusText() + ")");
      case TOutcome::Done: break;
    }
    const AgentInfo& agent = driver_.Agent();
    TJson a;
    a.Add("name", NameText(agent.name));
    a.Add("version", Format("%u.%u", agent.versionMajor, agent.versionMinor));
    result_.Add("agent", a);
    facts_.agent = TNamed{NameText(agent.name), Format("%u.%u", agent.versionMajor, agent.versionMinor)};
    // Part of a catalogue would pass a region not reached for one that
    // does not exist, and a listing or backup for the whole target.
    const auto shortfall = driver_.LoadCatalogue();
    if (Interrupted()) return Stop();
    // shortfall is empty when the whole catalogue loaded. Otherwise a silent interface gets
    // kExitInterface and a refusal gets kExitDevice.
    if (shortfall) {
      if (shortfall->InterfaceSilent())
        return Fail(kExitInterface, "The interface on port " + target_.label + " stopped answering");
      return Fail(kExitDevice, "The device refused part of its catalogue");
    }
    return kExitOk;
  }

  // Looks up the region argument and fills ref. The result and the record get the region's
  // device/region name and its index in the form "device.region", for example "0.2".
  int FindRegion(TRegionRef& ref) {
    const auto found = driver_.Catalogue().Find(args_.region);
    if (!found)
      return Fail(kExitUsage, "No region \"" + args_.region + "\" on this target; 'ulvane info --target' lists them");
    ref = *found;
    const auto& cat = driver_.Catalogue();
    result_.Add("region", NameText(cat.Device(ref).name + "/" + cat.Region(ref).name));
    result_.Add("index", Format("%u.%u", ref.device, ref.region));
    facts_.device = TPlace{ref.device, NameText(cat.Device(ref).name)};
    facts_.region = TPlace{ref.region, NameText(cat.Region(ref).name)};
    return kExitOk;
  }

  std::string RegionName(TRegionRef ref) const {
    const auto& cat = driver_.Catalogue();
    return NameText(cat.Device(ref).name + "/" + cat.Region(ref).name);
  }

  // The exit code of an operation that ended.
  int Outcome(TOutcome outcome, uint8_t action) {
    const TDeviceOperation& op = driver_.Operation();
    // Done needs no further look. Otherwise a stop, whether or not the driver saw it, comes first,
    // then a lost line, and only then the device's status.
    if (outcome == TOutcome::Done) return kExitOk;
    if (outcome == TOutcome::Canceled || Interrupted()) return Stop();
    if (port_.LineGone()) return Fail(kExitInterface, "The interface was disconnected");
    result_.Add("status", op.StatusText());
    // A block left out as erased that is not blank differs from the image.
    if (action == Act::Verify && (op.Status() == St::CompareError || op.Status() == St::NotBlank)) {
      // The offset is the engine's done-byte count when the operation ended.
      result_.Add("offset", op.DoneBytes());
      return kExitVerify;
    }
    if (action == Act::BlankCheck && op.Status() == St::NotBlank) {
      result_.Add("offset", op.DoneBytes());
      return kExitNotBlank;
    }
    // This is only a hint, and the code stays kExitDevice. Holds checks lastRef_ against the
    // catalogue before Region is asked for it.
    if (driver_.Catalogue().Holds(lastRef_) && UnlockWouldHelp(driver_.Catalogue().Region(lastRef_), op.Status()))
      Error("The region is locked: unlock it in the same run with --unlock");
    return kExitDevice;
  }

  int RunAction(uint8_t action, TRegionRef ref, uint8_t* data, uint32_t size) {
    // Remembered so that Outcome can look up the region for its unlock hint.
    lastRef_ = ref;
    const TOutcome outcome = driver_.Run(action, ref, data, size, Cancel);
    // Counted before Outcome, so a failed or stopped transfer still records what it moved.
    CountMoved(action, outcome == TOutcome::Done, size);
    return Outcome(outcome, action);
  }

  // What an operation that ended carried for the record: all of its region
  // when it finished, else as far as the engine's count came. A write tells
  // what it sent and which erased bytes it left out; a verify after it
  // compares only what was sent and blank-checks the rest.
  void CountMoved(uint8_t action, bool finished, uint32_t size) {
    const TTargetDriver::TWriteCounts& written = driver_.LastWrite();
    // A write's counts come from the driver's last write, finished or not, and size plays no part
    // in them.
    if (action == Act::Write) {
      facts_.bytes.sent += written.sentBytes;
      facts_.bytes.skipped += written.skippedBytes;
      return;
    }
    // Erase, blank-check and unlock move no image bytes and add nothing.
    if (action != Act::Read && action != Act::Verify) return;
    const uint32_t leftOut = action == Act::Verify ? written.skippedBytes : 0;
    // Example: a finished verify of a 4096-byte region, after a write that skipped 1024 erased
    // bytes, adds 3072. An unfinished one adds DoneBytes instead.
    facts_.bytes.sent += finished ? size - leftOut : driver_.Operation().DoneBytes();
  }

  int UnlockFirst(TRegionRef ref) {
    // Unlock runs first only when --unlock was given and the region offers it. Otherwise this
    // passes without a word.
    if (!args_.unlock || !(driver_.Catalogue().Region(ref).flags & capUnlock)) return kExitOk;
    return RunAction(Act::Unlock, ref, nullptr, driver_.Catalogue().Region(ref).size);
  }

  // A raw image must match the region size exactly. A shorter or longer file is a file error and
  // is neither padded nor cut.
  int CheckImageSize(const RegionRecord& region, const std::string& name) {
    if (in_.image.size() == region.size) return kExitOk;
    return Fail(kExitFile, Format("%s holds %zu bytes; the region %s takes exactly %u bytes", args_.file.c_str(),
                                  in_.image.size(), name.c_str(), region.size));
  }

  int Read() {
    // The output file is made ready before the port is opened, so an unwritable path fails without
    // touching the target.
    const std::string path = OutputPath(in_, target_);
    // Names the path now; Save fills in the size and hashes on success.
    facts_.file = FileAt(path);
    TOutputFile out(path);
    std::string reason;
    if (!out.Ready(reason)) return Fail(kExitFile, "Cannot write " + path + ": " + reason);
    if (int code = ConnectTarget()) return code;
    TRegionRef ref;
    if (int code = FindRegion(ref)) return code;
    if (int code = CheckCapability(ref, {})) return code;
    if (int code = UnlockFirst(ref)) return code;
    const RegionRecord& region = driver_.Catalogue().Region(ref);
    // The base is checked before memory is taken and anything is read, so a wrong --base costs no
    // transfer.
    if (int code = CheckSaveBase(region)) return code;
    std::vector<uint8_t> data;
    if (int code = Allocate(data, region.size)) return code;
    if (int code = RunAction(Act::Read, ref, data.data(), region.size)) return code;
    return Save(out, in_.format, region, data, *facts_.file);
  }

  // What a read brought, into out, whose temporary file is ready; what went
  // in, for the record.
  int Save(TOutputFile& out, TImageFormat format, const RegionRecord& region, const std::vector<uint8_t>& data,
           TFileFacts& saved) {
    const std::string& path = out.Path();
    std::string text, reason;
    if (int code = ImageText(format, region, data, path, text)) return code;
    const bool raw = format == TImageFormat::Binary;
    // A raw file gets the region's bytes. A text file gets the text that ImageText made.
    const auto* bytes = raw ? data.data() : reinterpret_cast<const uint8_t*>(text.data());
    const size_t size = raw ? data.size() : text.size();
    // Nothing is counted as saved unless Commit succeeds.
    if (!out.Commit(bytes, size, reason)) return Fail(kExitFile, "Cannot write " + path + ": " + reason);
    saved.size = size;
    // sha256 covers the bytes of the file as written, while crc is the engine's CRC of the region
    // buffer. For a text format the two therefore describe different bytes.
    saved.sha256 = Sha256Hex(bytes, size);
    saved.crc = driver_.Operation().BufferCrc();
    // saveBase_ was set by ImageText just above.
    Log("Saved to " + path + (raw ? "" : " at base " + BaseText(saveBase_)));
    result_.Add("file", path);
    // bytes is the region's size, not the file's.
    result_.Add("bytes", region.size);
    result_.Add("crc32", Format("%08X", driver_.Operation().BufferCrc()));
    result_.Add("format", FormatName(format));
    if (!raw) result_.Add("base", BaseText(saveBase_));
    return kExitOk;
  }

  // Example: 0x8000 gives "0x00008000".
  static std::string BaseText(uint32_t base) { return Format("0x%08X", base); }

  // The region's image in this computer's memory: a size it cannot give
  // fails this port alone.
  int Allocate(std::vector<uint8_t>& data, uint32_t size) {
    try {
      // The buffer is zero-filled. bad_alloc is caught, so one region too large for memory fails
      // only this port.
      data.assign(size, 0);
    } catch (const std::bad_alloc&) {
      data = {};
      return Fail(kExitDevice, Format("Not enough memory for the region's %u bytes", size));
    }
    return kExitOk;
  }

  // A text image holds 32-bit addresses: a base given that puts the
  // region's end past them is a wrong argument, told before any reading.
  int CheckSaveBase(const RegionRecord& region) {
    // Example: --base 0xFFFFF000 with a 0x2000-byte region ends at 0x100001000, past 2^32, and is
    // refused. 0xFFFFE000 ends exactly at 2^32 and passes. Raw output and an absent --base always
    // pass.
    if (in_.format == TImageFormat::Binary || !args_.base || uint64_t(*args_.base) + region.size <= (uint64_t(1) << 32))
      return kExitOk;
    return Fail(kExitUsage, Format("--base 0x%08X and the region's %u bytes run past the 32-bit address space",
                                   *args_.base, region.size));
  }

  // data, the region's bytes, as the text of a hex or srec file at the
  // base given, else the window's for the region; nothing for a raw one.
  int ImageText(TImageFormat format, const RegionRecord& region, const std::vector<uint8_t>& data,
                const std::string& path, std::string& text) {
    if (format == TImageFormat::Binary) return kExitOk;
    // Picks --base, else the base kept for the region's name, else 0. The choice is kept in
    // saveBase_ for Save's log and result and for Backup's entry.
    saveBase_ = SaveBase(args_.base, in_.bases.Of(region.name));
    std::string reason;
    // The text of a large region may not fit in memory; that fails this port with kExitDevice, as
    // Allocate does.
    try {
      if (!WriteImageText(format, data.data(), uint32_t(data.size()), saveBase_, {args_.skipFF, region.name}, text,
                          reason))
        return Fail(kExitFile, "Cannot write " + path + ": " + reason);
    } catch (const std::bad_alloc&) {
      return Fail(kExitDevice, Format("Not enough memory for the text of the region's %zu bytes", data.size()));
    }
    return kExitOk;
  }

  // The image for the region: a raw file as it is, when its size is the
  // region's; a text file through the engine's load, whose base is kept for
  // the region as the window keeps it. A faulty record ends the job before
  // anything is sent.
  int LoadImage(const RegionRecord& region, const std::string& name, std::vector<uint8_t>& data) {
    if (in_.format == TImageFormat::Binary) {
      if (int code = CheckImageSize(region, name)) return code;
      if (int code = Allocate(data, region.size)) return code;
      std::copy(in_.image.begin(), in_.image.end(), data.begin());
      return kExitOk;
    }
    // LoadBase works from the records, the region size, --base and the base kept for the region.
    const uint32_t base = LoadBase(in_.records, region.size, args_.base, in_.bases.Of(region.name));
    TImageLoad load;
    TImageFault fault;
    // fault.line picks the code: a fault tied to a line of the file is kExitFile, and any other is
    // kExitDevice.
    if (!PlaceImage(in_.records, base, region.size, data, load, fault))
      return Fail(fault.line ? kExitFile : kExitDevice, ImageFaultText(args_.file, fault));
    // load.base, the base the load used, is kept for the region's name, so a later text save of
    // this region writes at it.
    in_.bases.Keep(region.name, load.base);
    Log(ImageLoadedText(load));
    // facts_.file was set from in_.imageFile by Operate before this call. Its crc becomes the
    // loaded image's.
    facts_.file->crc = load.crc;
    result_.Add("base", BaseText(load.base));
    result_.Add("covered", int64_t(load.covered));
    return kExitOk;
  }

  // The command, and the steps asked for, against what the region allows:
  // what the window would not offer is refused before anything is sent.
  int CheckCapability(TRegionRef ref, const std::vector<uint8_t>& steps) {
    const uint8_t action = ActionOf(args_.command);
    const uint32_t flags = driver_.Catalogue().Region(ref).flags;
    // The command's own action is checked first, so a missing capability of its own is reported
    // before one that a step needs.
    auto missing = FirstDisallowed(flags, {action});
    if (!missing) missing = FirstDisallowed(flags, steps);
    if (!missing) return kExitOk;
    std::string text = "The region " + RegionName(ref) + " offers no " + CapabilityName(missing->bit);
    // When a step needed the missing capability, the message names the step. When program itself
    // lacks it, the message says there is nothing to program.
    if (missing->action != action) text += Format(", which the step %s needs", StepName(missing->action));
    else if (action == Act::Program) text += ": there is nothing to program";
    return Fail(kExitUsage, text + " (it can: " + Join(CapabilityNames(flags)) + ")");
  }

  // The window's question before a run whose shadow record disables serial
  // boot at the next power-up: asked of nobody here, so refused unless
  // --force stands for its Yes. Before anything reaches the region.
  int GuardShadow(const std::vector<uint8_t>& steps, const RegionRecord& region, const std::vector<uint8_t>& data) {
    // With no image, ShadowLockWarning gets a null buffer and the region's size.
    const std::string warning = ShadowLockWarning(steps, region, data.empty() ? nullptr : data.data(),
                                                  data.empty() ? region.size : uint32_t(data.size()));
    if (warning.empty()) return kExitOk;
    if (args_.force) {
      // With --force the warning is only logged, one paragraph per line, and the run goes on.
      for (const std::string& line : Paragraphs(warning)) Log(line);
      return kExitOk;
    }
    for (const std::string& line : Paragraphs(warning)) Error(line);
    const std::string refusal =
        "Refused, nothing was sent: --force goes on all the same; afterwards --password takes the public password";
    Error(refusal);
    // Returned directly rather than through Fail, so a stop asked for meanwhile does not turn the
    // refusal into Interrupted.
    result_.Add("message", warning + "\n\n" + refusal);
    return kExitUsage;
  }

  // verify, write, erase, blank-check, unlock and program.
  int Operate() {
    const bool program = args_.command == TCommand::Program;
    const bool takesImage = args_.command == TCommand::Write || args_.command == TCommand::Verify || program;
    // The read step's file, made ready before any port is touched.
    std::optional<TOutputFile> readTo;
    // The image file's facts come from the job inputs; LoadImage adds the CRC of what it placed.
    if (takesImage) facts_.file = in_.imageFile;
    if (program && !args_.readTo.empty()) {
      facts_.readTo = FileAt(ReadToPath(in_, target_));
      readTo.emplace(ReadToPath(in_, target_));
      std::string reason;
      // For program, the file for its read step is made ready before any port is touched. An
      // unwritable path ends the job without I/O.
      if (!readTo->Ready(reason)) return Fail(kExitFile, "Cannot write " + readTo->Path() + ": " + reason);
    }
    if (int code = ConnectTarget()) return code;
    TRegionRef ref;
    if (int code = FindRegion(ref)) return code;
    const RegionRecord& region = driver_.Catalogue().Region(ref);
    const std::string name = RegionName(ref);
    // Steps asked for are checked against the region; the dialog's own
    // preset runs as the window runs it.
    if (int code = CheckCapability(ref, program && args_.steps ? *args_.steps : std::vector<uint8_t>{})) return code;
    // A single command runs as a one-step list. Program runs --steps when given, else the preset
    // for the region's flags.
    const std::vector<uint8_t> steps = !program                  ? std::vector<uint8_t>{ActionOf(args_.command)}
                                       : args_.steps             ? *args_.steps
                                                                 : TProgramChain::Preset(true, region.flags).Steps();
    // The operations never change the image they are given; each gets a
    // copy all the same, as a Program's Read lands in it.
    std::vector<uint8_t> data;
    // Erase, blank-check and unlock carry no image, so data stays empty and nullptr goes to the
    // driver.
    if (takesImage)
      if (int code = LoadImage(region, name, data)) return code;
    // Guarded after the image is loaded, because the warning depends on its bytes, and before any
    // unlock reaches the region.
    if (int code = GuardShadow(steps, region, data)) return code;
    // The unlock command is not preceded by a second unlock.
    if (args_.command != TCommand::Unlock)
      if (int code = UnlockFirst(ref)) return code;
    if (!program) {
      const uint8_t action = ActionOf(args_.command);
      if (int code = RunAction(action, ref, takesImage ? data.data() : nullptr, region.size)) return code;
      // Only these three report bytes, taken from the engine's done count.
      if (action == Act::Write || action == Act::Verify || action == Act::BlankCheck)
        result_.Add("bytes", driver_.Operation().DoneBytes());
      return kExitOk;
    }

    std::vector<std::string> names;
    // Steps are named in the chain's order, not in the order --steps gave them.
    for (uint8_t s : TProgramChain::kOrder)
      if (std::find(steps.begin(), steps.end(), s) != steps.end()) {
        names.push_back(ActionTitle(s));
        // The record names them as --steps does, for scripts.
        facts_.steps.push_back(StepName(s));
      }
    result_.Add("steps", names);
    lastRef_ = ref;
    // SetSkipErased gets the opposite of args_.noSkip.
    driver_.SetSkipErased(!args_.noSkip);
    const TOutcome outcome = driver_.RunProgram(steps, ref, data.data(), region.size, Cancel);
    // The steps run in the chain's order, up to the one the sequence ended at.
    for (uint8_t s : TProgramChain::kOrder) {
      if (std::find(steps.begin(), steps.end(), s) == steps.end()) continue;
      const bool last = s == driver_.LastAction();
      // Example: with erase, write and verify failing at verify, erase and write count as
      // finished, and verify adds only its DoneBytes. The loop then stops.
      CountMoved(s, !last || outcome == TOutcome::Done, region.size);
      if (last) break;
    }
    // Write counts appear in the result only when the steps include a write.
    if (std::find(steps.begin(), steps.end(), Act::Write) != steps.end()) {
      const TTargetDriver::TWriteCounts& counts = driver_.LastWrite();
      result_.Add("sentBytes", counts.sentBytes);
      result_.Add("skippedBytes", counts.skippedBytes);
      result_.Add("skippedBlocks", counts.skippedBlocks);
    }
    if (outcome == TOutcome::Done) {
      Log(kProgrammingSucceeded);
      // Read runs last: what data holds now is what it read.
      return readTo ? Save(*readTo, in_.readToFormat, region, data, *facts_.readTo) : kExitOk;
    }
    if (outcome == TOutcome::Failed) Error(kProgrammingFailed);
    // Outcome judges by the action the sequence ended at, so a failed verify step still exits with
    // kExitVerify.
    return Outcome(outcome, driver_.LastAction());
  }

  int Info() {
    // With --target, Info needs the agent and the catalogue. Without it, the port is only opened
    // and the interface identified, bootloader mode allowed.
    if (int code = args_.target ? ConnectTarget() : OpenPort()) return code;
    if (!args_.target) return Identify(false);
    std::vector<TJson> devices;
    const auto& list = driver_.Catalogue().Devices();
    for (size_t d = 0; d < list.size(); ++d) {
      const std::string deviceName = NameText(list[d].record.name);
      console_.Text(target_.label, Format("Device %zu: %s", d, deviceName.c_str()));
      std::vector<TJson> regions;
      for (size_t r = 0; r < list[d].regions.size(); ++r) {
        const RegionRecord& region = list[d].regions[r];
        const std::string index = Format("%zu.%zu", d, r);
        const std::string name = NameText(region.name);
        const auto caps = CapabilityNames(region.flags);
        // The text line and the JSON object carry the same fields. The index takes the
        // "device.region" form that FindRegion reports.
        console_.Text(target_.label, Format("  %-7s %-24s %10u bytes  blocks read %u, write %u  %s", index.c_str(),
                                            name.c_str(), region.size, region.readChunk, region.writeChunk,
                                            Join(caps).c_str()));
        TJson j;
        j.Add("index", index);
        j.Add("name", name);
        j.Add("size", region.size);
        j.Add("readChunk", region.readChunk);
        j.Add("writeChunk", region.writeChunk);
        j.Add("flags", region.flags);
        j.Add("capabilities", caps);
        regions.push_back(j);
      }
      TJson device;
      device.Add("index", int(d));
      device.Add("name", deviceName);
      device.Add("regions", regions);
      devices.push_back(device);
    }
    result_.Add("devices", devices);
    return kExitOk;
  }

  int Backup() {
    // With several ports, each port gets a subfolder named by its label under the given path.
    const std::string folder = OutputPath(in_, target_);
    std::error_code ec;
    // ec receives the error instead of an exception. An existing folder raises no error, so
    // is_directory is what confirms a usable folder.
    fs::create_directories(folder, ec);
    // A failure outside the regions is told by a line of the job's own.
    jobLine_ = true;
    if (ec || !fs::is_directory(folder)) return Fail(kExitFile, "Cannot make the folder " + folder + ": " + ec.message());
    result_.Add("folder", folder);
    const std::string started = UtcNow();
    if (int code = ConnectTarget()) return code;
    // From here on, failures belong to regions and get region lines, unless the manifest fails.
    jobLine_ = false;

    int code = kExitOk;
    std::vector<TJson> entries;
    const auto& list = driver_.Catalogue().Devices();
    // Once the line is gone no further region can be read.
    bool gone = false;
    for (size_t d = 0; d < list.size() && !gone; ++d) {
      for (size_t r = 0; r < list[d].regions.size() && !gone; ++r) {
        const TRegionRef ref{uint8_t(d), uint8_t(r)};
        const RegionRecord& region = list[d].regions[r];
        const std::string name = RegionName(ref);
        if (!(region.flags & capRead)) {
          Log("Skipping " + name + ": it cannot be read");
          continue;
        }
        // File names start with the index, such as "0.1-", so regions with equal names still get
        // different files.
        const std::string file = Format("%zu.%zu-", d, r) + Slug(NameText(list[d].record.name)) + "-" +
                                 Slug(NameText(region.name)) + FormatExtension(in_.format);
        Log("Backing up " + name + " to " + file);
        const auto regionStart = std::chrono::steady_clock::now();
        // Each region line starts from the job's facts, with its own time, place and file.
        TRecordFacts line = facts_;
        line.time = UtcNow();
        line.device = TPlace{int(d), NameText(list[d].record.name)};
        line.region = TPlace{int(r), NameText(region.name)};
        line.file = FileAt((fs::path(folder) / file).string());
        // facts_.bytes.sent grows across regions; the difference gives this region's share.
        const uint64_t sentBefore = facts_.bytes.sent;
        const auto addLine = [&](int exit) {
          line.bytes.sent = facts_.bytes.sent - sentBefore;
          line.exit = exit;
          line.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - regionStart).count();
          lines_.push_back(RecordLine(line));
        };
        TJson entry;
        entry.Add("device", NameText(list[d].record.name));
        entry.Add("region", NameText(region.name));
        entry.Add("index", Format("%zu.%zu", d, r));
        entry.Add("file", file);
        entry.Add("size", region.size);
        // A region that stays locked until Unlock is unlocked for reading:
        // a backup that leaves one out is no backup.
        int step = kExitOk;
        // Cleared, so the error entry below sees only a Fail or Tell from this region.
        lastFailure_.clear();
        // A region that offers unlock is always unlocked first, with or without --unlock.
        if (region.flags & capUnlock) step = RunAction(Act::Unlock, ref, nullptr, region.size);
        std::vector<uint8_t> data;
        if (step == kExitOk) {
          TOutputFile out((fs::path(folder) / file).string());
          std::string reason;
          if (!out.Ready(reason)) {
            step = Fail(kExitFile, "Cannot write " + out.Path() + ": " + reason);
          } else {
            // Steps follow the same order as in Read: base check, memory, read, text and commit.
            // Each runs only if the one before passed.
            step = CheckSaveBase(region);
            if (step == kExitOk) step = Allocate(data, region.size);
            if (step == kExitOk) step = RunAction(Act::Read, ref, data.data(), region.size);
            std::string text;
            if (step == kExitOk) step = ImageText(in_.format, region, data, out.Path(), text);
            const bool raw = in_.format == TImageFormat::Binary;
            // bytes and size are computed even after a failure but used only while step is
            // kExitOk.
            const auto* bytes = raw ? data.data() : reinterpret_cast<const uint8_t*>(text.data());
            const size_t size = raw ? data.size() : text.size();
            if (step == kExitOk && !out.Commit(bytes, size, reason))
              step = Fail(kExitFile, "Cannot write " + out.Path() + ": " + reason);
            if (step == kExitOk) {
              line.file->size = size;
              line.file->sha256 = Sha256Hex(bytes, size);
              line.file->crc = driver_.Operation().BufferCrc();
            }
          }
        }
        // Every readable region gets a record line, whatever its step ended with.
        addLine(step);
        // A stop ends the backup at once: no further regions and no manifest.
        if (step == kExitInterrupted) return step;
        if (step == kExitOk) {
          entry.Add("crc32", Format("%08X", driver_.Operation().BufferCrc()));
          // Of the region's bytes, whatever the file's format, as the CRC-32.
          entry.Add("sha256", Sha256Hex(data.data(), data.size()));
          if (in_.format != TImageFormat::Binary) {
            entry.Add("format", FormatName(in_.format));
            entry.Add("base", BaseText(saveBase_));
          }
          entry.Add("time", UtcNow());
        } else {
          // A file or memory failure is no status of the device's.
          entry.Add("error", lastFailure_.empty() ? driver_.Operation().StatusText() : lastFailure_);
          // The highest failed region code becomes the job's, and the loop goes on to the next
          // region unless the line is gone.
          code = std::max(code, step);
          gone = port_.LineGone();
        }
        entries.push_back(entry);
      }
    }

    TJson manifest;
    manifest.Add("time", started);
    manifest.Add("port", target_.label);
    TJson interface;
    interface.Add("name", NameText(identity_.name));
    interface.Add("version", Format("%d.%d", identity_.versionMajor, identity_.versionMinor));
    manifest.Add("interface", interface);
    TJson agent;
    agent.Add("name", NameText(driver_.Agent().name));
    agent.Add("version", Format("%u.%u", driver_.Agent().versionMajor, driver_.Agent().versionMinor));
    manifest.Add("agent", agent);
    manifest.Add("regions", entries);
    // For people too: one field a line.
    const std::string text =
        QJsonDocument::fromJson(QByteArray::fromStdString(manifest.Text())).toJson(QJsonDocument::Indented).toStdString();
    TOutputFile out((fs::path(folder) / "manifest.json").string());
    std::string reason;
    if (!out.Commit(reinterpret_cast<const uint8_t*>(text.data()), text.size(), reason)) {
      // A manifest failure lies outside the regions, so the job line is written again.
      jobLine_ = true;
      return Fail(kExitFile, "Cannot write " + out.Path() + ": " + reason);
    }
    Log(Format("Backup of %zu regions in %s", entries.size(), folder.c_str()));
    result_.Add("regions", int(entries.size()));
    // The worst region code, or kExitOk when every region was read or skipped.
    return code;
  }

  int Update() {
    facts_.file = FileAt(args_.file);
    facts_.file->size = in_.update.size();
    facts_.file->sha256 = Sha256Hex(in_.update.data(), in_.update.size());
    if (int code = OpenPort()) return code;
    // Only whole pages count: a trailing part shorter than kFirmwarePageSize adds none.
    const int pages = int(in_.update.size() / kFirmwarePageSize);
    Log("Update file '" + in_.updateName + "' loaded");
    Log(Format("Page count %d", pages));
    std::atomic<bool> done{false};
    TProgramThread thread(port_, in_.update.data(), int32_t(in_.update.size()));
    thread.Start([this](const std::string& line) { Log(line); },
                 [this, pages](int n) {
                   TTargetDriver::TProgress p;
                   // Example: page 30 of 120 shows 25 percent. doneBytes and totalBytes carry page
                   // counts here, not bytes.
                   p.percent = n * 100 / pages;
                   p.doneBytes = uint32_t(n);
                   p.totalBytes = uint32_t(pages);
                   console_.Progress(target_.label, p, "Updating firmware, page");
                 },
                 [&done] { done = true; },
                 [this, pages] { Log(Format("All %d pages written", pages)); });
    bool told = false;
    // The main thread polls every 20 ms and passes a stop on to the update thread, which decides
    // for itself whether it can still stop.
    while (!done) {
      if (Interrupted()) {
        thread.Interrupt();
        // The warning is given once, and only after pages have started.
        if (!told && thread.PagesStarted()) {
          told = true;
          Error("The firmware pages are being written: the update runs to its end, as one cut short leaves "
                "the interface in its bootloader");
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    thread.WaitFor();
    const TUpdateResult& r = thread.Result();
    result_.Add("pages", pages);
    result_.Add("written", r.pagesWritten);
    // Bytes sent are the pages written times the page size.
    facts_.bytes.sent = uint64_t(r.pagesWritten) * kFirmwarePageSize;
    switch (r.end) {
      case TUpdateEnd::Running: {
        const std::string version = Format("%d.%d", r.identity.versionMajor, r.identity.versionMinor);
        result_.Add("version", version);
        // The interface as it came back, on its new firmware.
        facts_.iface = TNamed{NameText(r.identity.name), version};
        Log("Done: the interface runs firmware v" + version);
        return kExitOk;
      }
      case TUpdateEnd::Bootloader:
        return Tell(kExitUpdate, "The interface came back in its bootloader: the new firmware does not start; "
                                 "run 'ulvane update' again with a sound update file");
      case TUpdateEnd::NotBack:
        return Tell(kExitUpdate, "The interface did not come back after the reset; plug it in again and run "
                                 "'ulvane info' to see which firmware it runs");
      case TUpdateEnd::Stopped: {
        const char* left = r.leftIn == TLeftIn::Application
                               ? "was left in its application, unchanged; run 'ulvane update' again to update it"
                           : r.leftIn == TLeftIn::Bootloader
                               ? "was left in its bootloader; run 'ulvane update' again to finish"
                               : "may have gone to its bootloader; run 'ulvane update' again to finish";
        return Tell(kExitInterrupted, std::string("Interrupted before the first page: the interface ") + left);
      }
      case TUpdateEnd::NoBootloader:
      // Both fall through to the general failure below.
      case TUpdateEnd::PageFailed: break;
    }
    return Tell(kExitUpdate, "Firmware update failed");
  }

  int Stats() {
    if (int code = OpenPort()) return code;
    // The reply must carry InterfaceStats::kSize bytes of data; otherwise nothing usable answered.
    if (!port_.SendShort(Cmd::GetInterfaceStats) || !port_.ReplyHasData(InterfaceStats::kSize))
      return Fail(kExitInterface, "No device found on port " + target_.label + " (" + port_.StatusText() + ")");
    TJson counters;
    for (const TStatRow& row : StatRows(InterfaceStats::Decode(port_.Reply() + 2), port_.Counters)) {
      // A row made only of dashes is a separator: it is printed as it is and kept out of the JSON.
      const bool separator = row.label.find_first_not_of('-') == std::string::npos;
      console_.Text(target_.label, separator ? row.label : Format("%-14s %u", row.label.c_str(), row.value));
      if (!separator) counters.Add(row.label, row.value);
    }
    result_.Add("counters", counters);
    // Cleared after each look, as the statistics dialog does.
    port_.ClearStatistics();
    // The clear command is sent without checking its reply.
    port_.SendShort(Cmd::ClearInterfaceStats);
    return kExitOk;
  }

  // Borrowed from the caller of RunPortJob, which owns them for the whole job.
  const TJobInputs& in_;
  const TArguments& args_;
  const TPortTarget& target_;
  TConsole& console_;
  TDevicePort port_;
  // Declared after port_, so the driver is built on a port already constructed.
  TTargetDriver driver_{port_};
  TInterfaceIdentity identity_;
  // The region of the last action, for Outcome's unlock hint.
  TRegionRef lastRef_;
  uint32_t saveBase_ = 0;  // of the last text file made
  std::string lastFailure_;  // the text of the last Fail
  TJson result_;
  TRecordFacts facts_;              // the job's line in the record, as far as it came
  std::vector<std::string> lines_;  // backup's, one per region
  bool jobLine_ = false;            // backup: a failure outside the regions

};

}  // namespace

// A single port writes to the path given. With several, a backup gets a subfolder per port label
// and any other command a name that PortFileName derives from the label.
std::string OutputPath(const TJobInputs& inputs, const TPortTarget& target) {
  const std::string& file = inputs.args->file;
  if (!inputs.several) return file;
  if (inputs.args->command == TCommand::Backup) return (fs::path(file) / target.label).string();
  return PortFileName(file, target.label);
}

std::string ReadToPath(const TJobInputs& inputs, const TPortTarget& target) {
  const std::string& file = inputs.args->readTo;
  return inputs.several ? PortFileName(file, target.label) : file;
}

// Times Run alone. Close then ends the progress display and the port before the record, and Finish
// emits the result with the final code.
TJobResult RunPortJob(const TJobInputs& inputs, const TPortTarget& target, TConsole& console) {
  const auto start = std::chrono::steady_clock::now();
  TPortJob job(inputs, target, console);
  int code = job.Run();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  job.Close();
  const std::string& record = inputs.args->record;
  // WriteRecord's return replaces the code, so a failure to write the record can change the job's
  // exit.
  if (!record.empty()) code = WriteRecord(record, job.RecordLines(code, seconds), code, target.label, console);
  job.Finish(code, seconds);
  return {code, seconds};
}

// A record line for a job that ended before any TPortJob ran. It carries only time, host, port,
// command, exit and, where known, the file.
std::string EarlyRecordLine(const TJobInputs& inputs, const TPortTarget& target, const std::string& time, int code) {
  const TArguments& args = *inputs.args;
  TRecordFacts facts;
  facts.time = time;
  facts.host = inputs.host;
  facts.port = target.label;
  facts.command = CommandName(args.command);
  // Read names its per-port output path, backup names none, and other commands name the file
  // argument when one was given.
  if (args.command == TCommand::Read) facts.file = FileAt(OutputPath(inputs, target));
  else if (args.command != TCommand::Backup && !args.file.empty()) facts.file = FileAt(args.file);
  facts.exit = code;
  return RecordLine(facts);
}

}  // namespace ulvane::cli

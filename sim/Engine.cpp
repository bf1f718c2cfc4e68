#include "Engine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AgentImage.h"

namespace ulvane::sim {

namespace {

constexpr uint8_t kBootloaderMajor = 0;
constexpr uint8_t kBootloaderMinor = 3;
constexpr uint32_t kMaxBlock = 2048;

// Payload length of each command, code included; 0 for those of variable
// length, which are checked where they are handled.
int FixedLength(uint8_t code) {
  switch (code) {
    case Cmd::GetMode: case Cmd::GetName: case Cmd::GetVersion: case Cmd::ResetInterface:
    case Cmd::GetInterfaceStats: case Cmd::ClearInterfaceStats: case Cmd::EnterBootloader:
    case Cmd::ConnectAgent: case Cmd::PollErase:
      return 1;
    case Cmd::SetTargetPower: case Cmd::GetDevice: return 2;
    case Cmd::GetRegion: return 3;
    case Cmd::ReadMemory: case Cmd::BlankCheckMemory: return 7;
    case Cmd::ConnectTarget: return 17;
    case Cmd::StartOperation: return 72;
    case Cmd::WriteFirmwarePage: return 1 + int(kFirmwarePageSize);
    default: return 0;
  }
}

bool IsTargetCommand(uint8_t code) {
  return code == Cmd::SetTargetPower || code == Cmd::ConnectTarget || code == Cmd::AgentData ||
         code == Cmd::AgentDataPlain || (code >= Cmd::ConnectAgent && code <= Cmd::PollErase);
}

}  // namespace

TSimEngine::TSimEngine(TEngineConfig config)
    : config_(std::move(config)), running_(config_.version), firmware_(config_.version) {
  // Anything else would be compared past its end.
  if (!config_.agent.empty() && config_.agent.size() != kAgentSize) config_.agent.clear();
  for (const TDeviceSpec& device : config_.catalogue) {
    deviceNames_.push_back(device.name);
    auto& regions = devices_.emplace_back();
    for (const TRegionSpec& spec : device.regions) {
      auto& region = *regions.emplace_back(std::make_unique<TRegionMemory>(spec, config_.stateDir));
      // A shadow block as it leaves the factory: the record's password, the
      // device not censored, serial boot allowed.
      if ((spec.flags & capShadow) && spec.size >= kShadowRecordOffset + kShadowRecordSize &&
          (!region.FromState() || config_.factoryShadow)) {
        uint8_t record[kShadowRecordSize];
        std::memcpy(record, config_.password.data(), 8);
        PutBE16(record + 8, kShadowControlDefault);
        PutBE16(record + 10, kShadowControlDefault);
        region.Factory(kShadowRecordOffset, record, sizeof record);
      }
    }
  }
  Start();
}

void TSimEngine::Start() {
  receiver_.Restart();
  rawFrame_.clear();
  haveSequence_ = false;
  // The counters live in the interface's RAM.
  counters_.Clear();
  txOverruns_ = 0;
  down_ = false;
  // The bootloader runs first and starts the application only from a whole,
  // valid image, unless it was asked to stay.
  const auto app = firmware_.Application();
  if (app && !bootRequest_) {
    running_ = *app;
    mode_ = kModeApplication;
  } else {
    mode_ = kModeBootloader;
  }
  bootRequest_ = false;
  powered_ = false;
  DropAgent();
  if (trace_) trace_(mode_ == kModeApplication ? "-- interface started its application" : "-- interface in its bootloader");
}

void TSimEngine::PowerUp() {
  // What EnterBootloader left in the interface's RAM is gone with the power.
  bootRequest_ = false;
  Start();
}

void TSimEngine::Restart() { Start(); }

void TSimEngine::DropAgent() {
  loading_ = false;
  agentRunning_ = false;
  agent_.clear();
  opOpen_ = false;
  erasing_ = false;
  for (auto& regions : devices_)
    for (auto& r : regions) r->locked = r->Spec().lockedAtStart;
}

void TSimEngine::PowerUpTarget() {
  powered_ = true;
  // The target's boot code reads its shadow record once, as it comes out of
  // reset. Serial boot with the record's own password needs the serial boot
  // control word 0x55AA; anything else, an erased record too, leaves only
  // the public password and the flash disabled.
  std::vector<uint8_t> record(kShadowRecordSize, 0xFF);
  for (const auto& regions : devices_)
    for (const auto& r : regions)
      if ((r->Spec().flags & capShadow) && r->InRange(kShadowRecordOffset, kShadowRecordSize)) {
        record = r->Read(kShadowRecordOffset, kShadowRecordSize);
        break;
      }
  flashDisabled_ = GetBE16(&record[10]) != kShadowControlDefault;
  if (flashDisabled_) {
    bootPassword_ = config_.publicPassword;
  } else {
    std::copy(record.begin(), record.begin() + 8, bootPassword_.begin());
  }
  if (trace_)
    trace_(flashDisabled_ ? "-- target powered: serial boot not allowed, public password, flash disabled"
                          : "-- target powered: serial boot with the shadow record's password");
}

bool TSimEngine::Disabled(const TRegionMemory& region) const {
  return flashDisabled_ && region.Spec().kind == TMemoryKind::Flash && !(region.Spec().flags & capShadow);
}

uint32_t TSimEngine::EraseMs(const TRegionMemory& region) const {
  if (config_.eraseMs >= 0) return uint32_t(config_.eraseMs);
  if (config_.timing == TTiming::Real) return FlashEraseMilliseconds(region.Spec().size);
  return 200 + region.Spec().size / 65536 * 30;
}

std::vector<TOutput> TSimEngine::Receive(const uint8_t* data, size_t length) {
  std::vector<TOutput> out;
  for (size_t i = 0; i < length && !down_; ++i) {
    const uint8_t b = data[i];
    // A frame may come in several reads; the trace shows it whole.
    if (receiver_.State() == 0 && b == kFrameStart) rawFrame_.clear();
    if (receiver_.State() != 0 || b == kFrameStart) rawFrame_.push_back(b);
    // The host's sequence goes up by one a frame; a gap means frames lost on
    // the way. The first frame after power-up sets the count.
    uint8_t expected = static_cast<uint8_t>(lastSequence_ + 1);
    if (receiver_.State() == 1 && !haveSequence_) expected = b;
    const auto result = receiver_.Feed(b, expected, counters_);
    if (result == TFrameReceiver::TResult::None) continue;
    const uint8_t code = receiver_.Length() > 0 ? receiver_.Payload()[0] : 0;
    if (result == TFrameReceiver::TResult::BadChecksum) {
      Trace("<-", rawFrame_.data(), rawFrame_.size(), code, -2);
      continue;
    }
    haveSequence_ = true;
    lastSequence_ = receiver_.Sequence();
    Trace("<-", rawFrame_.data(), rawFrame_.size(), code, -1);
    if (receiver_.Length() == 0) continue;  // nothing to echo

    const uint32_t n = ++commands_;
    const TFaults& f = config_.faults;
    TReply reply;
    if (auto forced = f.forcedStatus.find(code); forced != f.forcedStatus.end())
      reply.status = forced->second;
    else
      reply = Handle(receiver_.Payload(), receiver_.Length());

    if (n == f.dropNth || (f.dropEvery && n % f.dropEvery == 0)) {
      ++txOverruns_;
      if (trace_) trace_("-- reply to command " + std::to_string(n) + " dropped");
      // The line goes even without the reply.
      if (reply.restart || n == f.disconnectAfter) out.emplace_back().delayMs = f.delayMs;
    } else {
      std::vector<uint8_t> payload;
      payload.reserve(2 + reply.data.size());
      payload.push_back(n == f.wrongCodeNth ? static_cast<uint8_t>(code ^ 0x40) : code);
      payload.push_back(reply.status);
      payload.insert(payload.end(), reply.data.begin(), reply.data.end());
      TOutput o;
      o.delayMs = f.delayMs;
      // What goes to the target crosses the CAN bus both ways.
      if (config_.timing == TTiming::Real && mode_ == kModeApplication && IsTargetCommand(code) &&
          code != Cmd::SetTargetPower)
        o.busyUs = CanMicroseconds(size_t(receiver_.Length()), 1 + reply.data.size()) + reply.workUs;
      // Stray bytes never look like a start byte, so the reply behind them
      // still arrives whole.
      for (uint32_t k = 0; k < f.noiseBytes; ++k) o.bytes.push_back(static_cast<uint8_t>(0xA5 ^ (k * 37)) | 0x80);
      const uint8_t sequence = f.noEcho ? 0 : lastSequence_;
      const size_t at = o.bytes.size();
      o.bytes.resize(at + payload.size() + kFrameOverhead);
      const size_t frame = FrameAssemble(&o.bytes[at], payload.size() + kFrameOverhead, sequence,
                                         payload.data(), payload.size(), nullptr, 0);
      o.bytes.resize(at + frame);
      if (n == f.corruptNth) o.bytes.back() ^= 0x5A;
      Bump(counters_.TxFrames);
      Bump(counters_.TxBytes, uint32_t(frame));
      Trace("->", &o.bytes[at], frame, payload[0], reply.status);
      if (n == f.unsolicitedNth) {
        // The target's late word on a command already answered: the same
        // sequence and code again, now with a timeout, right behind the reply.
        const uint8_t late[2] = {payload[0], St::TargetAnswerTimeout};
        const size_t from = o.bytes.size();
        o.bytes.resize(from + sizeof late + kFrameOverhead);
        const size_t extra = FrameAssemble(&o.bytes[from], sizeof late + kFrameOverhead, sequence, late,
                                           sizeof late, nullptr, 0);
        Bump(counters_.TxFrames);
        Bump(counters_.TxBytes, uint32_t(extra));
        if (trace_) trace_("-- a frame nobody asked for after command " + std::to_string(n));
        Trace("->", &o.bytes[from], extra, late[0], late[1]);
      }
      out.push_back(std::move(o));
    }
    if (reply.restart || n == f.disconnectAfter) {
      // Whatever follows went to a line that no longer exists.
      down_ = true;
      out.back().hangUp = true;
      out.back().restart = reply.restart && n != f.disconnectAfter;
      out.back().away = f.goneAfterReset && code == Cmd::ResetInterface;
      if (trace_ && out.back().away) trace_("-- the interface does not come back after its reset");
      if (trace_)
        trace_(out.back().restart ? "-- interface restarts after command " + std::to_string(n)
                                  : "-- line hung up after command " + std::to_string(n));
    }
  }
  return out;
}

void TSimEngine::FinishErase() {
  // The erase runs on the target whether or not anybody polls it.
  if (erasing_ && clock_() >= eraseDone_) {
    devices_[opDevice_][opRegion_]->Erase();
    erasing_ = false;
  }
}

TSimEngine::TReply TSimEngine::Handle(const uint8_t* p, int length) {
  const uint8_t code = p[0];
  FinishErase();
  if (!CommandName(code)) return {St::BadCommand, {}};
  const int fixed = FixedLength(code);
  if (fixed != 0 && length != fixed) return {St::BadPacketSize, {}};
  const bool boot = mode_ == kModeBootloader;

  switch (code) {
    case Cmd::GetMode: return {St::OK, {config_.faults.foreignMode.value_or(mode_)}};
    case Cmd::GetName: {
      std::string name = boot ? config_.name + " bootloader" : config_.name;
      std::vector<uint8_t> d(name.begin(), name.end());
      d.push_back(0);
      return {St::OK, d};
    }
    case Cmd::GetVersion:
      return boot ? TReply{St::OK, {kBootloaderMajor, kBootloaderMinor}}
                  : TReply{St::OK, {running_.major, running_.minor}};
    case Cmd::GetInterfaceStats: {
      // RX and TX are bytes on the host line. RX_OVR counts jumps in the
      // host's sequence, frames lost before they reached us; TX_OVR replies
      // that were not sent. A pseudo-terminal has no USB endpoint to
      // overflow, so USB_OVR stays 0. The HOST RX counters are those of
      // the receive state machine: oversize headers, bytes out of frame and
      // broken markers, bad checksums, and whole frames.
      InterfaceStats s;
      s.values = {counters_.RxBytes.load(), counters_.RxSequenceErrors.load(), counters_.TxBytes.load(),
                  txOverruns_, 0, counters_.RxOversize.load(), counters_.RxFramingErrors.load(),
                  counters_.RxChecksumErrors.load(), counters_.RxFrames.load()};
      std::vector<uint8_t> d(InterfaceStats::kSize);
      s.Encode(d.data());
      return {St::OK, d};
    }
    case Cmd::ClearInterfaceStats:
      counters_.Clear();
      txOverruns_ = 0;
      return {};
    case Cmd::EnterBootloader: {
      if (!boot) {
        // The reply goes out, then the interface restarts into its
        // bootloader on a fresh line; the host asks again there.
        bootRequest_ = true;
        return {St::NotReady, {}, true};
      }
      std::vector<uint8_t> d(BootloaderInfo::kSize);
      BootloaderInfo{kAppAreaStart, kAppAreaEnd, kFlashPageSize}.Encode(d.data());
      return {St::OK, d};
    }
    case Cmd::ResetInterface:
      // Answered, then restarted; without a valid application the
      // bootloader stays.
      return {St::OK, {}, true};
    case Cmd::WriteFirmwarePage:
      if (!boot) return {St::BadCommand, {}};
      return {firmware_.WritePage(p + 1), {}};
    default: break;
  }
  if (boot || !IsTargetCommand(code)) return {St::BadCommand, {}};
  if (code == Cmd::WriteMemory || code == Cmd::VerifyMemory) {
    if (length < 7 || length != int(7 + GetBE16(p + 5))) return {St::BadPacketSize, {}};
  }
  return HandleTarget(code, p, length);
}

TSimEngine::TReply TSimEngine::HandleTarget(uint8_t code, const uint8_t* p, int length) {
  switch (code) {
    case Cmd::SetTargetPower:
      if (p[1] == 0) {
        powered_ = false;
        DropAgent();
      } else if (!powered_) {
        PowerUpTarget();
      }
      return {};
    case Cmd::ConnectTarget: {
      DropAgent();
      // A target that is still powered keeps what it read at its power-up.
      if (!powered_) PowerUpTarget();
      if (GetBE32(p + 9) != kAgentLoadAddress || GetBE32(p + 13) != kAgentSize) return {St::BadParameter, {}};
      // A target with another password stays censored.
      if (std::memcmp(p + 1, bootPassword_.data(), 8) != 0) return {St::DeviceLocked, {}};
      loading_ = true;
      agent_.reserve(kAgentSize);
      return {};
    }
    case Cmd::AgentData:
    case Cmd::AgentDataPlain: {
      const uint32_t chunk = uint32_t(length - 1);
      if (chunk == 0 || chunk > kMaxBlock) return {St::BadPacketSize, {}};
      if (!loading_) return {St::DeviceNotOpen, {}};
      if (agent_.size() + chunk > kAgentSize) {
        loading_ = false;
        agent_.clear();
        return {St::BadParameter, {}};
      }
      agent_.insert(agent_.end(), p + 1, p + length);
      return {};
    }
    case Cmd::ConnectAgent: {
      if (agentRunning_) break;
      if (!loading_) return {St::DeviceNotOpen, {}};
      if (agent_.size() < kAgentSize) return {St::NotReady, {}};
      loading_ = false;
      // A damaged or reordered image crashes on the target: it never answers.
      const uint8_t* expected = config_.agent.empty() ? kAgentImage : config_.agent.data();
      if (std::memcmp(agent_.data(), expected, kAgentSize) != 0) {
        agent_.clear();
        return {St::TargetAnswerTimeout, {}};
      }
      agentRunning_ = true;
      break;
    }
    default: break;
  }
  if (!agentRunning_) return {St::DeviceNotOpen, {}};

  switch (code) {
    case Cmd::ConnectAgent: {
      AgentInfo info{"Ulvane flash agent", 1, 4, config_.deviceCount.value_or(uint32_t(devices_.size()))};
      std::vector<uint8_t> d(AgentInfo::kSize);
      info.Encode(d.data());
      return {St::OK, d};
    }
    case Cmd::GetDevice: {
      if (p[1] >= devices_.size()) return {St::DeviceNotFound, {}};
      uint32_t total = 0;
      for (const auto& r : devices_[p[1]]) total += r->Spec().size;
      const auto claim = config_.regionCounts.find(p[1]);
      const uint32_t regions =
          claim != config_.regionCounts.end() ? claim->second : uint32_t(devices_[p[1]].size());
      DeviceRecord rec{deviceNames_[p[1]], total, regions};
      std::vector<uint8_t> d(DeviceRecord::kSize);
      rec.Encode(d.data());
      return {St::OK, d};
    }
    case Cmd::GetRegion: {
      if (p[1] >= devices_.size()) return {St::DeviceNotFound, {}};
      if (p[2] >= devices_[p[1]].size()) return {St::BadParameter, {}};
      const TRegionSpec& s = devices_[p[1]][p[2]]->Spec();
      RegionRecord rec{s.name, s.flags, s.size, s.readChunk, s.writeChunk};
      std::vector<uint8_t> d(RegionRecord::kSize);
      rec.Encode(d.data());
      return {St::OK, d};
    }
    case Cmd::StartOperation: {
      if (erasing_) return {St::NotReady, {}};
      if (dirtyPending_) {
        const TRegionByte& at = *config_.faults.dirtyAfterWrite;
        devices_[at.device][at.region]->Clear(at.offset);
        dirtyPending_ = false;
      }
      opOpen_ = false;
      for (int i = 4; i < 72; ++i)
        if (p[i] != 0) return {St::BadParameter, {}};
      if (p[1] >= devices_.size()) return {St::DeviceNotFound, {}};
      if (p[2] >= devices_[p[1]].size()) return {St::BadParameter, {}};
      TRegionMemory& region = *devices_[p[1]][p[2]];
      uint32_t need = 0;
      switch (p[3]) {
        case Op::Read: case Op::Verify: case Op::BlankCheck: need = capRead; break;
        case Op::Write: need = capWrite; break;
        case Op::Erase: need = capErase; break;
        case Op::Unlock: need = capUnlock; break;
        default: return {St::BadParameter, {}};
      }
      if (!(region.Spec().flags & need)) return {St::BadParameter, {}};
      if (p[3] == Op::Unlock) {
        region.locked = false;
        return {};
      }
      if (region.locked) return {St::DeviceLocked, {}};
      opOpen_ = true;
      opDevice_ = p[1];
      opRegion_ = p[2];
      opCode_ = p[3];
      // Disabled flash answers every block, and an erase does not start.
      opDisabled_ = Disabled(region);
      if (opDisabled_ && opCode_ == Op::Erase) return {St::DeviceLocked, {}};
      if (const auto& dirty = config_.faults.dirtyAfterWrite;
          dirty && opCode_ == Op::Write && dirty->device == opDevice_ && dirty->region == opRegion_)
        dirtyPending_ = true;
      if (opCode_ == Op::Erase) {
        erasing_ = true;
        eraseDone_ = clock_() + std::chrono::milliseconds(EraseMs(region));
      }
      return {};
    }
    case Cmd::PollErase:
      if (!opOpen_ || opCode_ != Op::Erase) return {St::DeviceNotOpen, {}};
      if (opDisabled_) return {St::DeviceLocked, {}};
      return {erasing_ ? St::NotReady : St::OK, {}};
    default: return HandleBlock(code, p);
  }
}

TSimEngine::TReply TSimEngine::HandleBlock(uint8_t code, const uint8_t* p) {
  const uint32_t offset = GetBE32(p + 1);
  const uint32_t count = GetBE16(p + 5);
  uint8_t op = 0;
  switch (code) {
    case Cmd::ReadMemory: op = Op::Read; break;
    case Cmd::WriteMemory: op = Op::Write; break;
    case Cmd::VerifyMemory: op = Op::Verify; break;
    case Cmd::BlankCheckMemory: op = Op::BlankCheck; break;
    default: return {St::BadCommand, {}};
  }
  if (!opOpen_ || opCode_ != op) return {St::DeviceNotOpen, {}};
  if (opDisabled_) return {St::DeviceLocked, {}};
  TRegionMemory& region = *devices_[opDevice_][opRegion_];
  // The agent moves at most the block the catalogue announces, and never
  // more than its buffer holds.
  const uint32_t chunk = op == Op::Write ? region.Spec().writeChunk : region.Spec().readChunk;
  if (count > std::min(chunk, kMaxBlock) || !region.InRange(offset, count)) return {St::BadParameter, {}};
  std::vector<uint8_t> d;
  switch (code) {
    case Cmd::ReadMemory:
      return {St::OK, region.Read(offset, count)};
    case Cmd::WriteMemory: {
      if (const auto& lost = config_.faults.ignoreWrite; lost && lost->device == opDevice_ &&
                                                          lost->region == opRegion_ && lost->offset >= offset &&
                                                          lost->offset - offset < count)
        return {};
      TReply r{region.Write(offset, p + 7, count, config_.flashRule), {}};
      if (config_.timing == TTiming::Real && r.status == St::OK)
        r.workUs = region.Spec().kind == TMemoryKind::Flash ? FlashProgramMicroseconds(count)
                                                              : EepromWriteMicroseconds(offset, count);
      return r;
    }
    case Cmd::VerifyMemory: {
      const int64_t at = region.FirstDifference(offset, p + 7, count);
      if (at < 0) return {};
      d.resize(4);
      PutBE32(d.data(), uint32_t(at));
      return {St::CompareError, d};
    }
    default: {
      const int64_t at = region.FirstNonBlank(offset, count);
      if (at < 0) return {};
      d.resize(4);
      PutBE32(d.data(), uint32_t(at));
      return {St::NotBlank, d};
    }
  }
}

void TSimEngine::Trace(const char* direction, const uint8_t* frame, size_t length, uint8_t code, int status) {
  if (!trace_) return;
  std::string line = direction;
  char hex[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, " %02X", frame[i]);
    line += hex;
  }
  const char* name = CommandName(code);
  line += "  ";
  line += name ? name : ("command " + std::to_string(code)).c_str();
  if (status == -2) line += " (bad checksum)";
  if (status >= 0) line += ": " + StatusCodeText(uint8_t(status));
  trace_(line);
}

}  // namespace ulvane::sim

/*
 * Drives the agent transfer and the block memory operations with one port command per Step call.
 * BeginTransfer, or StartOperation followed by Begin, sets up the state. Step then dispatches on
 * action_ to the transfer, block or erase-poll path, and returns false once the action ends.
 * Record copies the port's status after every command. A skipping Write records its all-0xFF
 * blocks in skipped_; a Verify given those ranges defers matching blocks and blank-checks them in
 * a final phase. ResultLine and the counters report the outcome afterwards.
 */
#include "DeviceOperation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Stm32Crc.h"

namespace ulvane {

// Indexed by action code, so the order must follow the Act constants, with Act::Count entries.
const char* const actionTitles[Act::Count] = {
    "Idling",  "Initiating", "Sending agent", "Connecting",     "Programming",     "Reading",
    "Writing", "Verifying",  "Erasing",       "Blank-checking", "Calculating CRC", "Unlocking",
};

const char* ActionTitle(uint8_t action) { return action < Act::Count ? actionTitles[action] : ""; }

std::vector<uint8_t> ReadAgentImage(const std::string& path, const char* source, std::string& error) {
  namespace fs = std::filesystem;
  // Every failure returns an empty image with the reason in error; only success clears error.
  auto unreadable = [&](const std::string& why) {
    error = Format("Cannot read the agent image %s (%s): %s", path.c_str(), source, why.c_str());
    return std::vector<uint8_t>{};
  };
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec) return unreadable(ec.message());
  if (!fs::is_regular_file(status)) return unreadable("not a file");
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) return unreadable(ec.message());
  // A file larger or smaller than kAgentSize is refused before it is opened.
  if (size != kAgentSize) {
    error = Format("The agent image %s (%s) holds %ju bytes, not %u", path.c_str(), source, size, kAgentSize);
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return unreadable(std::strerror(errno));
  std::vector<uint8_t> image(kAgentSize);
  // A file cut short since its size was taken is as bad as a short one.
  if (!in.read(reinterpret_cast<char*>(image.data()), std::streamsize(image.size())))
    return unreadable("the file ended early");
  error.clear();
  return image;
}

double TransferSpeed(uint64_t bytes, uint64_t elapsedMs) {
  // 102400 bytes in 500 ms give 102400*1000/(500*1024) = 200 kB/s; 0 ms counts as 1.
  return double(bytes) * 1000.0 / (double(std::max<uint64_t>(elapsedMs, 1)) * 1024.0);
}

std::string Thousands(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit whose count of remaining digits is a multiple of 3: for
    // "1234567" that is before indices 1 and 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

TDeviceOperation::TDeviceOperation(TDevicePort& port) : port_(port) {
  // The default clock; SetClock can replace it, for instance with one stepped by hand.
  clock_ = [] {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
  };
}

bool TDeviceOperation::Record(bool ok) {
  status_ = port_.Status();
  // A failed send always leaves a nonzero status; make sure of it.
  if (!ok && status_ == St::OK) status_ = St::Error;
  return ok;
}

void TDeviceOperation::BeginTransfer(const TPassword& password, const uint8_t* image, uint32_t size) {
  targetPassword_ = password;
  // The image is copied, so the caller's buffer need not outlive the transfer.
  agentBuffer_.assign(image, image + size);
  agentSize_ = size;
  agentInfo_ = AgentInfo{};
  // The first Step then connects the target, and the following ones send the agent.
  action_ = Act::Initiate;
  status_ = St::OK;
  doneBytes_ = 0;
  movedBytes_ = 0;
  dataCursor_ = 0;
  startTick_ = lastTick_ = Now();
}

std::string TDeviceOperation::Refusal(uint8_t action, const RegionRecord& region, uint32_t bufferSize) {
  uint32_t chunk = 0;
  switch (action) {
    case Act::Read:
    case Act::Verify:
    case Act::BlankCheck: chunk = region.readChunk; break;
    case Act::Write: chunk = region.writeChunk; break;
    default: return {};
  }
  // An empty region is refused before its block size is looked at.
  if (region.size == 0) return "Operation refused: the region is empty";
  if (chunk == 0) return "Operation refused: the region's block size is 0";
  // The buffer is sized to the region; a buffer that could not be had is
  // empty, and moving a part of a region is never what the user meant.
  if (bufferSize != region.size)
    return Format("Operation refused: the buffer holds %u bytes, the region %u", bufferSize, region.size);
  return {};
}

uint64_t TDeviceOperation::EraseDeadlineMs(uint32_t regionSize) {
  // A 1 MiB region gives 20000 + 1048576*5000/131072 = 60000 ms; integer division drops a partial
  // 128 KiB.
  return 20000 + uint64_t(regionSize) * 5000 / (128 * 1024);
}

bool TDeviceOperation::StartOperation(uint8_t device, uint8_t region, uint8_t action) {
  // Kept so that a Verify's blank-check phase can start its own operation on the same region.
  device_ = device;
  region_ = region;
  const auto payload = StartOperationPayload(device, region, action);
  return Record(port_.SendCommand(payload.data(), uint16_t(payload.size())));
}

void TDeviceOperation::Begin(uint8_t action, const RegionRecord& region, uint8_t* data, uint32_t size) {
  action_ = action;
  switch (action) {
    case Act::Read:
    case Act::Verify:
    case Act::BlankCheck: chunkSize_ = region.readChunk; break;
    case Act::Write: chunkSize_ = region.writeChunk; break;
    default: break;
  }
  // A region with readChunk 2048 reads in 512-byte steps, but its deferred blank checks may reach
  // 2048 bytes.
  chunkSize_ = std::min(chunkSize_, kMaxStepBytes);
  blankChunk_ = std::min(region.readChunk, kMaxBlankBlock);
  eraseDeadlineMs_ = EraseDeadlineMs(region.size);
  data_ = data;
  totalBytes_ = size;
  offset_ = 0;
  doneBytes_ = 0;
  movedBytes_ = 0;
  dataCursor_ = 0;
  // The CRC starts at all ones and is folded only by a Read.
  bufferCrc_ = 0xFFFFFFFF;
  crcBytes_ = 0;
  skipErased_ = false;
  // Because of this clearing, SkipErasedBlocks and BlankCheckSkipped take effect only when called
  // after Begin.
  skipped_.clear();
  skippedAt_ = 0;
  skippedBytes_ = 0;
  skippedBlocks_ = 0;
  deferred_.clear();
  deferredAt_ = 0;
  blankPhase_ = false;
  blankCheckedBytes_ = 0;
  startTick_ = lastTick_ = Now();
}

void TDeviceOperation::BlankCheckSkipped(std::vector<TRange> skipped) {
  skipped_ = std::move(skipped);
  // Rewinds InSkipped's search so that it scans the new ranges from their start.
  skippedAt_ = 0;
}

bool TDeviceOperation::Step(int& percent, std::optional<double>& speed) {
  // Reset on every call, so a step that moves no data reports 0 and no speed.
  percent = 0;
  speed.reset();
  switch (action_) {
    case Act::Initiate:
    case Act::SendAgent:
    case Act::ConnectAgent: return TransferStep(percent, speed);
    case Act::Read:
    case Act::Write:
    case Act::Verify:
    case Act::BlankCheck: return BlockStep(percent, speed);
    case Act::Erase:
      Record(port_.SendShort(Cmd::PollErase));
      // Any status other than NotReady ends the erase: OK as success, anything else as failure.
      if (status_ != St::NotReady) return false;
      // A target whose erase never ends would keep both ends polling for
      // ever; past the deadline its flash is in no state to trust anyway.
      if (Now() - startTick_ >= eraseDeadlineMs_) {
        status_ = St::EraseTimeout;
        return false;
      }
      return true;
    default: return false;
  }
}

bool TDeviceOperation::TransferStep(int& percent, std::optional<double>& speed) {
  switch (action_) {
    case Act::Initiate: {
      if (events_.powerOn) events_.powerOn();
      const auto payload = ConnectTargetPayload(targetPassword_);
      if (!Record(port_.SendCommand(payload.data(), uint16_t(payload.size())))) return false;
      action_ = Act::SendAgent;
      if (events_.caption) events_.caption(action_);
      chunkSize_ = kAgentChunk;
      if (events_.log) events_.log("Sending agent to target...");
      return true;
    }
    case Act::SendAgent: {
      // An agent of 3000 bytes goes in steps of 1024, 1024 and 952.
      const uint32_t n = std::min(chunkSize_, agentSize_ - doneBytes_);
      if (!Record(port_.AgentData(agentBuffer_.data() + dataCursor_, uint16_t(n)))) return false;
      doneBytes_ += n;
      movedBytes_ += n;
      dataCursor_ += n;
      // The next Step then takes the default branch, which connects to the agent.
      if (doneBytes_ >= agentSize_) action_ = Act::ConnectAgent;
      percent = int(uint64_t(doneBytes_) * 100 / agentSize_);
      speed = TransferSpeed(doneBytes_, Now() - startTick_);
      return true;
    }
    default: {
      // This branch always ends the transfer; Status tells whether the agent info was decoded.
      if (events_.caption) events_.caption(Act::ConnectAgent);
      if (events_.log) events_.log("Connecting to agent");
      if (!Record(port_.SendShort(Cmd::ConnectAgent))) return false;
      if (!port_.ReplyHasData(AgentInfo::kSize)) {
        status_ = St::BadReplyLength;
        return false;
      }
      agentInfo_ = AgentInfo::Decode(port_.Reply() + 2);
      return false;
    }
  }
}

void TDeviceOperation::FoldCrc() {
  // Whole words only, carried across steps, so a block size that is not a
  // multiple of 4 still gives the CRC of the whole buffer.
  const uint32_t words = (dataCursor_ - crcBytes_) / 4;
  // With the cursor at 10 and crcBytes_ at 0, two words are folded, crcBytes_ becomes 8, and the
  // last 2 bytes wait for the next step.
  bufferCrc_ = Crc32Block(bufferCrc_, data_ + crcBytes_, int32_t(words));
  crcBytes_ += words * 4;
}

bool TDeviceOperation::AllErased(uint32_t offset, uint32_t length) const {
  return std::all_of(data_ + offset, data_ + offset + length, [](uint8_t b) { return b == 0xFF; });
}

bool TDeviceOperation::InSkipped(uint32_t offset, uint32_t length) {
  // Expects the ranges in ascending order with offset never going back, so skippedAt_ only moves
  // forward past ranges that lie wholly behind.
  while (skippedAt_ < skipped_.size() && skipped_[skippedAt_].offset + skipped_[skippedAt_].length <= offset)
    ++skippedAt_;
  if (skippedAt_ == skipped_.size()) return false;
  const TRange& r = skipped_[skippedAt_];
  // A block only partly inside a range does not count, so it is compared in full.
  return r.offset <= offset && offset + length <= r.offset + r.length;
}

bool TDeviceOperation::PassLeftOut() {
  const bool write = action_ == Act::Write && skipErased_;
  const bool verify = action_ == Act::Verify && !skipped_.empty();
  while (offset_ < totalBytes_) {
    const uint32_t n = std::min(chunkSize_, totalBytes_ - offset_);
    if (write && AllErased(offset_, n)) {
      // Touching ranges merge: two 512-byte blocks at 0 and 512 become one range {0, 1024}.
      if (!skipped_.empty() && skipped_.back().offset + skipped_.back().length == offset_)
        skipped_.back().length += n;
      else
        skipped_.push_back({offset_, n});
      skippedBytes_ += n;
      ++skippedBlocks_;
      // Skipped bytes count as done but not as moved; the cursor passes them below.
      doneBytes_ += n;
    } else if (verify && InSkipped(offset_, n) && AllErased(offset_, n)) {
      // Deferred ranges merge too, but stop at blankChunk_ so that each fits one BlankCheckMemory;
      // their bytes count as done only once checked.
      if (!deferred_.empty() && deferred_.back().offset + deferred_.back().length == offset_ &&
          deferred_.back().length + n <= blankChunk_)
        deferred_.back().length += n;
      else
        deferred_.push_back({offset_, n});
    } else {
      // offset_ now points at a block that must be sent.
      return true;
    }
    offset_ += n;
    dataCursor_ += n;
  }
  return false;
}

bool TDeviceOperation::BlockStep(int& percent, std::optional<double>& speed) {
  // A block size of 0 ends the action at once, without sending.
  if (chunkSize_ == 0) return false;
  if (blankPhase_) return DeferredStep(percent, speed);
  if (!PassLeftOut()) {
    // A Verify with nothing deferred ends here: every block it sent passed.
    if (deferred_.empty()) return false;
    // Only a Blank check operation takes BlankCheckMemory.
    blankPhase_ = true;
    if (events_.log) events_.log(Format("Blank-checking %s erased bytes left out of the write",
                                        Thousands(totalBytes_ - doneBytes_).c_str()));
    if (!StartOperation(device_, region_, Act::BlankCheck)) {
      // When the blank check cannot start, the failure is placed at the first deferred block.
      doneBytes_ = deferred_.front().offset;
      return false;
    }
    // This step moves no data, so no speed is reported.
    percent = int(uint64_t(doneBytes_) * 100 / totalBytes_);
    return true;
  }
  // The last block of a region that is not a multiple of the block size is
  // shorter, so nothing beyond the region or the buffer is touched.
  const uint16_t n = uint16_t(std::min(chunkSize_, totalBytes_ - offset_));
  if (events_.address) events_.address(offset_);
  bool ok = false;
  switch (action_) {
    case Act::Read: ok = port_.ReadMemory(offset_, n, data_ + dataCursor_); break;
    case Act::Write: ok = port_.WriteMemory(offset_, n, data_ + dataCursor_); break;
    case Act::Verify: ok = port_.VerifyMemory(offset_, n, data_ + dataCursor_); break;
    default: ok = port_.BlankCheckMemory(offset_, n); break;
  }
  if (!Record(ok)) {
    const bool located = (action_ == Act::Verify && status_ == St::CompareError) ||
                         (action_ == Act::BlankCheck && status_ == St::NotBlank);
    // A Verify's CompareError or a Blank check's NotBlank with 4 bytes of reply data reports the
    // agent's failure offset; any other failure reports the block's start.
    doneBytes_ = located && port_.ReplyHasData(4) ? port_.FailureOffset() : offset_;
    return false;
  }
  offset_ += n;
  doneBytes_ += n;
  movedBytes_ += n;
  // A Blank check touches no buffer data, so the cursor stays where it is.
  if (action_ != Act::BlankCheck) dataCursor_ += n;
  // Folded after the cursor moves, so the bytes just read are included.
  if (action_ == Act::Read) FoldCrc();
  // Blocks left out right after this one are done as soon as it is.
  const bool more = PassLeftOut() || !deferred_.empty();
  percent = int(uint64_t(doneBytes_) * 100 / totalBytes_);
  speed = TransferSpeed(movedBytes_, Now() - startTick_);
  return more;
}

bool TDeviceOperation::DeferredStep(int& percent, std::optional<double>& speed) {
  // These blocks carry no data and cost the wire a few bytes each: as many
  // as a few milliseconds take go in one step, so that a front end stepping
  // once a tick does not wait a whole tick for each of them.
  const uint64_t begun = Now();
  do {
    const TRange block = deferred_[deferredAt_];
    if (events_.address) events_.address(block.offset);
    if (!Record(port_.BlankCheckMemory(block.offset, uint16_t(block.length)))) {
      doneBytes_ = status_ == St::NotBlank && port_.ReplyHasData(4) ? port_.FailureOffset() : block.offset;
      return false;
    }
    doneBytes_ += block.length;
    blankCheckedBytes_ += block.length;
    ++deferredAt_;
  } while (deferredAt_ < deferred_.size() && Now() - begun < kDeferredStepMs);
  percent = int(uint64_t(doneBytes_) * 100 / totalBytes_);
  speed = TransferSpeed(movedBytes_, Now() - startTick_);
  // True while deferred blocks remain, so a later step goes on with them.
  return deferredAt_ < deferred_.size();
}

std::string TDeviceOperation::ResultLine() const {
  const bool ok = status_ == St::OK;
  const std::string why = StatusText();
  switch (action_) {
    case Act::Read:
      // After a failure doneBytes_ holds the failure offset, which is printed as six hex digits;
      // the CRC is printed as eight.
      return ok ? Format("Successfully read %u bytes, CRC32 = %.08X, speed %.1f kB/s", doneBytes_, bufferCrc_,
                         Speed())
                : Format("Read failed at offset %.06X (%s)", doneBytes_, why.c_str());
    case Act::Write:
      // Reports movedBytes_, so blocks left out as erased are not counted as written.
      return ok ? Format("Programming OK, %u bytes written, speed %.1f kB/s", movedBytes_, Speed())
                : Format("Write failed at offset %.06X (%s)", doneBytes_, why.c_str());
    case Act::Verify:
      // blankPhase_ is set only when a Verify had blocks deferred, so a failure here names the
      // phase it came from.
      if (blankPhase_)
        return ok ? Format("Verification OK, %u bytes compared, %u erased bytes blank-checked, speed %.1f kB/s",
                           movedBytes_, blankCheckedBytes_, Speed())
                  : Format("Verify failed at offset %.06X (%s, in a block left out as erased)", doneBytes_,
                           why.c_str());
      return ok ? Format("Verification OK, %u bytes compared, speed %.1f kB/s", movedBytes_, Speed())
                : Format("Verify failed at offset %.06X (%s)", doneBytes_, why.c_str());
    case Act::Erase:
      // For a timeout the status text alone makes the whole line.
      if (status_ == St::EraseTimeout) return why;
      return ok ? std::string("Erase OK") : Format("Erase failed (%s)", why.c_str());
    case Act::BlankCheck:
      return ok ? Format("Blank check OK, %u bytes checked, speed %.1f kB/s", doneBytes_, Speed())
                : Format("Blank check failed at offset %.06X (%s)", doneBytes_, why.c_str());
    case Act::Unlock: return ok ? std::string("Unlocking OK") : Format("Unlocking failed (%s)", why.c_str());
    default: return {};
  }
}

}  // namespace ulvane

// The step machine behind the agent transfer and the memory operations: one
// interface command per step, offsets, block sizes, the running CRC, speed
// and the result lines. It knows no widgets; whoever drives it hears about
// captions, addresses, log lines and target power through TEvents.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DevicePort.h"
#include "Protocol.h"

namespace ulvane {

// Action codes: the Tag of a device command, the operation byte of
// StartOperation and the index of actionTitles.
namespace Act {
constexpr uint8_t Idle = 0;
constexpr uint8_t Initiate = 1;
constexpr uint8_t SendAgent = 2;
constexpr uint8_t ConnectAgent = 3;
constexpr uint8_t Program = 4;
constexpr uint8_t Read = Op::Read;
constexpr uint8_t Write = Op::Write;
constexpr uint8_t Verify = Op::Verify;
constexpr uint8_t Erase = Op::Erase;
constexpr uint8_t BlankCheck = Op::BlankCheck;
constexpr uint8_t CalculateCrc = 10;
constexpr uint8_t Unlock = Op::Unlock;
constexpr uint8_t Count = 12;
}  // namespace Act

extern const char* const actionTitles[Act::Count];
// The title of an action code; "" for codes past the table.
const char* ActionTitle(uint8_t action);

// One command never carries more than this, whatever the catalogue says.
constexpr uint32_t kMaxStepBytes = 512;
constexpr uint32_t kAgentChunk = 1024;
// How long one step may go on blank-checking the blocks a write left out.
constexpr uint64_t kDeferredStepMs = 5;
// The longest block the interface takes. A blank check of blocks left out
// of a write carries no data, so its blocks run up to this and the
// region's read chunk rather than to kMaxStepBytes.
constexpr uint32_t kMaxBlankBlock = 2048;

// An agent image from a file, whole: exactly kAgentSize bytes. Empty, with
// the log line that says why in error, when the file cannot be read or has
// another size. source names where the path came from, for that line.
std::vector<uint8_t> ReadAgentImage(const std::string& path, const char* source, std::string& error);

// A region that answered "Device locked" and can be unlocked: the user is
// told to unlock it first.
inline bool UnlockWouldHelp(const RegionRecord& region, uint8_t status) {
  return status == St::DeviceLocked && (region.flags & capUnlock);
}

// kB/s with 1 kB = 1024 bytes. An interval shorter than one millisecond
// counts as one, so the figure stays finite.
double TransferSpeed(uint64_t bytes, uint64_t elapsedMs);

// A count with thousands separators: 1,048,576.
std::string Thousands(uint64_t n);

class TDeviceOperation {
 public:
  struct TEvents {
    std::function<void()> powerOn;                    // just before ConnectTarget
    std::function<void(uint8_t action)> caption;      // the transfer moved on
    std::function<void(const std::string&)> log;      // an event log line
    std::function<void(uint32_t offset)> address;     // region offset of the step
  };
  // Milliseconds of a monotonic clock.
  using TClock = std::function<uint64_t()>;

  explicit TDeviceOperation(TDevicePort& port);

  void SetEvents(TEvents events) { events_ = std::move(events); }
  void SetClock(TClock clock) { clock_ = std::move(clock); }

  // The agent transfer: copies the image, then the steps are ConnectTarget,
  // AgentData in 1024-byte chunks and ConnectAgent.
  void BeginTransfer(const TPassword& password, const uint8_t* image, uint32_t size);
  // The password of the last transfer begun: the one the target was connected with.
  const TPassword& TargetPassword() const { return targetPassword_; }
  const AgentInfo& Agent() const { return agentInfo_; }

  // Why a memory operation cannot run on this region and buffer; empty when
  // it can. Operations without blocks (Erase, Unlock) are never refused.
  static std::string Refusal(uint8_t action, const RegionRecord& region, uint32_t bufferSize);
  // How long an erase of a region this size may stay busy before it is
  // given up as "Erase timed out": 20 s, and 5 s for every 128 KiB.
  static uint64_t EraseDeadlineMs(uint32_t regionSize);

  // StartOperation with the selected indices and the action.
  bool StartOperation(uint8_t device, uint8_t region, uint8_t action);
  // Sets the block size and rewinds offset, buffer cursor, CRC and clock.
  // Begin also forgets the two settings below.
  void Begin(uint8_t action, const RegionRecord& region, uint8_t* data, uint32_t size);

  // Bytes [offset, offset + length) of the region.
  struct TRange {
    uint32_t offset = 0;
    uint32_t length = 0;
    bool operator==(const TRange&) const = default;
  };
  // For a Write into a region known to be erased: a block whose bytes are
  // all 0xFF is not sent, as leaving it erased gives the same memory.
  // Skipped() then holds the blocks left out, merged where they touch.
  void SkipErasedBlocks() { skipErased_ = true; }
  const std::vector<TRange>& Skipped() const { return skipped_; }
  // For the Verify after such a Write: a block that lies wholly in skipped
  // and is all 0xFF in the buffer is not compared. Those blocks are
  // blank-checked after the last compare instead, under a Blank check
  // operation of their own (a few bytes on the wire instead of a block).
  void BlankCheckSkipped(std::vector<TRange> skipped);

  // One step. False when the action has ended, by success or failure;
  // Status() tells which. speed stays empty for steps that move no data.
  bool Step(int& percent, std::optional<double>& speed);
  // Stops the clock of the action.
  void Finish() { lastTick_ = Now(); }

  // The last status of the action: the port's, or 253 for a success whose
  // reply lacked the promised data.
  uint8_t Status() const { return status_; }
  std::string StatusText() const { return StatusCodeText(status_); }

  uint8_t Action() const { return action_; }
  uint32_t ChunkSize() const { return chunkSize_; }
  uint32_t DoneBytes() const { return doneBytes_; }
  uint32_t BufferCrc() const { return bufferCrc_; }
  // Bytes that moved on the line, and of a skipping Write what was left
  // out. DoneBytes counts both.
  uint32_t MovedBytes() const { return movedBytes_; }
  uint32_t SkippedBytes() const { return skippedBytes_; }
  uint32_t SkippedBlocks() const { return skippedBlocks_; }
  // Of a Verify: the bytes confirmed by a blank check instead of a compare.
  uint32_t BlankCheckedBytes() const { return blankCheckedBytes_; }
  // Over the whole action, up to Finish, of the bytes that moved.
  double Speed() const { return TransferSpeed(movedBytes_, lastTick_ - startTick_); }

  // The log line after a device action ended without cancel.
  std::string ResultLine() const;

 private:
  uint64_t Now() const { return clock_(); }
  bool Record(bool ok);
  bool TransferStep(int& percent, std::optional<double>& speed);
  bool BlockStep(int& percent, std::optional<double>& speed);
  bool DeferredStep(int& percent, std::optional<double>& speed);
  // Moves offset_ past the blocks that are not sent; true while anything
  // is left to send.
  bool PassLeftOut();
  bool AllErased(uint32_t offset, uint32_t length) const;
  bool InSkipped(uint32_t offset, uint32_t length);
  void FoldCrc();

  TDevicePort& port_;
  TEvents events_;
  TClock clock_;

  uint8_t action_ = Act::Idle;
  uint8_t status_ = St::OK;
  uint32_t chunkSize_ = 0;
  uint32_t blankChunk_ = 0;  // the longest deferred blank check block
  uint32_t offset_ = 0;     // of the next block in the region
  uint32_t doneBytes_ = 0;  // sent, skipped or confirmed; the failure offset after a failure
  uint32_t movedBytes_ = 0;
  uint32_t totalBytes_ = 0;
  uint8_t* data_ = nullptr;
  uint32_t dataCursor_ = 0;
  uint32_t bufferCrc_ = 0xFFFFFFFF;
  uint32_t crcBytes_ = 0;
  uint64_t startTick_ = 0;
  uint64_t lastTick_ = 0;
  uint64_t eraseDeadlineMs_ = 0;
  uint8_t device_ = 0, region_ = 0;  // of the last StartOperation

  bool skipErased_ = false;
  std::vector<TRange> skipped_;  // a Write's blocks left out; a Verify's to leave out
  size_t skippedAt_ = 0;         // the first of skipped_ not wholly behind offset_
  uint32_t skippedBytes_ = 0;
  uint32_t skippedBlocks_ = 0;
  std::vector<TRange> deferred_;  // a Verify's blocks to blank-check
  size_t deferredAt_ = 0;
  bool blankPhase_ = false;      // deferred_ is being blank-checked
  uint32_t blankCheckedBytes_ = 0;

  TPassword targetPassword_{};
  std::vector<uint8_t> agentBuffer_;
  uint32_t agentSize_ = 0;
  AgentInfo agentInfo_;
};

}  // namespace ulvane

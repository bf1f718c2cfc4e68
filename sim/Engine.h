// The simulated interface without its port: bytes from the host go in,
// reply frames come out. It holds the interface's firmware and bootloader,
// the target with its agent and memories, and the faults the user asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Firmware.h"
#include "Frame.h"
#include "Memory.h"
#include "Protocol.h"

namespace ulvane::sim {

// Faults, each off by default. Command numbers count the well-formed frames
// received since start, from 1.
struct TFaults {
  uint32_t dropNth = 0;          // no reply to this command
  uint32_t dropEvery = 0;        // no reply to every n-th command
  uint32_t delayMs = 0;          // every reply this much later
  uint32_t corruptNth = 0;       // reply to this command with a wrong checksum
  uint32_t wrongCodeNth = 0;     // reply to this command echoes another code
  uint32_t noiseBytes = 0;       // this many stray bytes before every reply
  std::map<uint8_t, uint8_t> forcedStatus;  // command code -> status, no data
  uint32_t disconnectAfter = 0;  // hang up after replying to this command
  uint32_t unsolicitedNth = 0;   // after the reply to this command, a frame nobody asked for
  bool noEcho = false;           // every reply carries sequence 0, not the command's
};

struct TEngineConfig {
  TPassword password = kBuiltInPassword;
  std::string stateDir;
  TFirmwareVersion version{1, 0};
  std::string name = "Ulvane USB Interface";
  int eraseMs = -1;  // -1: by region size
  std::vector<TDeviceSpec> catalogue = DefaultCatalogue();
  std::optional<uint32_t> deviceCount;  // what the agent claims, when not the catalogue's size
  TFaults faults;
};

struct TOutput {
  std::vector<uint8_t> bytes;
  uint32_t delayMs = 0;
  bool hangUp = false;  // close the line after these bytes
};

class TSimEngine {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  // One line per frame; received frames start with "<-", sent with "->".
  using TTrace = std::function<void(const std::string&)>;

  explicit TSimEngine(TEngineConfig config);

  void SetTrace(TTrace trace) { trace_ = std::move(trace); }
  void SetClock(TClock clock) { clock_ = std::move(clock); }

  // Feeds bytes from the host; returns what to send back, in order.
  std::vector<TOutput> Receive(const uint8_t* data, size_t length);

  // The line came back after a hang-up: a freshly powered interface.
  void PowerUp();

  uint8_t Mode() const { return mode_; }
  const TLinkCounters& Counters() const { return counters_; }
  const TRegionMemory& Region(size_t device, size_t region) const { return *devices_[device][region]; }

 private:
  struct TReply {
    uint8_t status = St::OK;
    std::vector<uint8_t> data;
  };
  TReply Handle(const uint8_t* payload, int length);
  TReply HandleTarget(uint8_t code, const uint8_t* payload, int length);
  TReply HandleBlock(uint8_t code, const uint8_t* payload);
  void Trace(const char* direction, const uint8_t* frame, size_t length, uint8_t code, int status);
  void DropAgent();
  void FinishErase();
  uint32_t EraseMs(const TRegionMemory& region) const;

  TEngineConfig config_;
  TTrace trace_;
  TClock clock_ = [] { return std::chrono::steady_clock::now(); };

  TFrameReceiver receiver_;
  std::vector<uint8_t> raw_;  // the bytes of the frame being received, for the trace
  TLinkCounters counters_;
  uint32_t commands_ = 0;
  uint32_t txOverruns_ = 0;
  bool haveSequence_ = false;
  uint8_t lastSequence_ = 0;

  uint8_t mode_ = kModeApplication;
  TFirmwareVersion running_;
  TFirmwareFlash firmware_;

  // Target.
  bool powered_ = false;
  bool loading_ = false;  // ConnectTarget accepted, agent arriving
  bool agentRunning_ = false;
  std::vector<uint8_t> agent_;
  std::vector<std::vector<std::unique_ptr<TRegionMemory>>> devices_;
  std::vector<std::string> deviceNames_;

  // Selected operation.
  bool opOpen_ = false;
  uint8_t opDevice_ = 0, opRegion_ = 0, opCode_ = 0;
  bool erasing_ = false;
  std::chrono::steady_clock::time_point eraseDone_{};
};

}  // namespace ulvane::sim

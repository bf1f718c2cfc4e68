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
#include "Timing.h"

namespace ulvane::sim {

// Faults, each off by default. Command numbers count the well-formed frames
// received since start, from 1.
// One byte of region R of device D.
struct TRegionByte {
  uint32_t device = 0, region = 0, offset = 0;
};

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
  // GetMode reports this mode byte instead of the running one: another
  // maker's device on the port.
  std::optional<uint8_t> foreignMode;
  bool goneAfterReset = false;   // after ResetInterface the line goes and stays gone until SIGHUP
  // The WriteMemory whose block holds this byte answers OK and stores nothing.
  std::optional<TRegionByte> ignoreWrite;
  // Once a Write operation on the region is over (at the next
  // StartOperation), this byte reads 00: flash that lost its erased state.
  std::optional<TRegionByte> dirtyAfterWrite;
};

// What a target takes in serial boot when its shadow record does not allow
// serial boot with the record's own password.
constexpr TPassword kDefaultPublicPassword = {0xA5, 0x5A, 0x0F, 0xF0, 0xC3, 0x3C, 0x96, 0x69};

struct TEngineConfig {
  TPassword password = kBuiltInPassword;  // of the shadow block's factory record
  TPassword publicPassword = kDefaultPublicPassword;
  bool factoryShadow = false;  // put the factory shadow block back, whatever the state folder holds
  std::string stateDir;
  TFirmwareVersion version{1, 0};
  std::string name = "Ulvane USB Interface";
  int eraseMs = -1;  // -1: by region size and timing
  TTiming timing = TTiming::Fast;
  TFlashRule flashRule = TFlashRule::Ecc;
  std::vector<TDeviceSpec> catalogue = DefaultCatalogue();
  std::optional<uint32_t> deviceCount;  // what the agent claims, when not the catalogue's size
  std::map<uint32_t, uint32_t> regionCounts;  // device -> what its record claims, when not what it holds
  std::vector<uint8_t> agent;  // the only image the target starts, kAgentSize bytes; empty: the built-in one
  TFaults faults;
};

struct TOutput {
  std::vector<uint8_t> bytes;
  uint32_t delayMs = 0;  // the delay fault, counted from the command's arrival
  // What the interface and the target need before the reply can go,
  // counted from the moment the command was on the line.
  uint32_t busyUs = 0;
  // The line goes after these bytes: the cable pulled, or the interface
  // restarting (restart), which comes back through Restart.
  bool hangUp = false;
  bool restart = false;
  bool away = false;  // the line stays gone until the next unplug
};

class TSimEngine {
 public:
  using TClock = std::function<std::chrono::steady_clock::time_point()>;
  // One line per frame; received frames start with "<-", sent with "->".
  using TTrace = std::function<void(const std::string&)>;

  explicit TSimEngine(TEngineConfig config);

  void SetTrace(TTrace trace) { trace_ = std::move(trace); }
  void SetClock(TClock clock) { clock_ = std::move(clock); }

  // Feeds bytes from the host; returns what to send back, in order. After
  // an output that hangs up, nothing more is taken until the interface is
  // back through PowerUp or Restart.
  std::vector<TOutput> Receive(const uint8_t* data, size_t length);

  // Plugged in again: a freshly powered interface, its target unpowered.
  void PowerUp();
  // Back from the restart an output asked for: into the bootloader when
  // EnterBootloader asked for it, otherwise as from a power-up.
  void Restart();

  uint8_t Mode() const { return mode_; }
  const TLinkCounters& Counters() const { return counters_; }
  const TRegionMemory& Region(size_t device, size_t region) const { return *devices_[device][region]; }

 private:
  struct TReply {
    uint8_t status = St::OK;
    std::vector<uint8_t> data;
    bool restart = false;  // the interface restarts once the reply is out
    uint32_t workUs = 0;   // the target's time for the memory, under real timing
  };
  TReply Handle(const uint8_t* payload, int length);
  TReply HandleTarget(uint8_t code, const uint8_t* payload, int length);
  TReply HandleBlock(uint8_t code, const uint8_t* payload);
  void Trace(const char* direction, const uint8_t* frame, size_t length, uint8_t code, int status);
  void Start();
  void DropAgent();
  void PowerUpTarget();
  bool Disabled(const TRegionMemory& region) const;  // by the shadow record read at power-up
  void FinishErase();
  uint32_t EraseMs(const TRegionMemory& region) const;

  TEngineConfig config_;
  TTrace trace_;
  TClock clock_ = [] { return std::chrono::steady_clock::now(); };

  TFrameReceiver receiver_;
  std::vector<uint8_t> rawFrame_;  // the bytes of the frame being received, for the trace
  TLinkCounters counters_;
  uint32_t commands_ = 0;
  uint32_t txOverruns_ = 0;
  bool haveSequence_ = false;
  uint8_t lastSequence_ = 0;

  uint8_t mode_ = kModeApplication;
  TFirmwareVersion running_;
  TFirmwareFlash firmware_;
  bool bootRequest_ = false;  // what EnterBootloader leaves for the next restart
  bool down_ = false;         // hung up, until PowerUp or Restart

  // Target.
  bool powered_ = false;
  // Read from the shadow record at the target's power-up: the password
  // ConnectTarget must carry, and whether the flash is disabled.
  TPassword bootPassword_{};
  bool flashDisabled_ = false;
  bool loading_ = false;  // ConnectTarget accepted, agent arriving
  bool agentRunning_ = false;
  std::vector<uint8_t> agent_;
  std::vector<std::vector<std::unique_ptr<TRegionMemory>>> devices_;
  std::vector<std::string> deviceNames_;

  // Selected operation.
  bool opOpen_ = false;
  bool opDisabled_ = false;  // on flash the shadow record disabled
  uint8_t opDevice_ = 0, opRegion_ = 0, opCode_ = 0;
  bool dirtyPending_ = false;  // the dirty-after-write region is being written
  bool erasing_ = false;
  std::chrono::steady_clock::time_point eraseDone_{};
};

}  // namespace ulvane::sim

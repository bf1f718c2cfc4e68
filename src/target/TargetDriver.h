// One interface and the target behind it, as a front end drives them: open
// the port, identify the interface, send the agent, walk the catalogue and
// run operations over a buffer. Every step is one interface command, so the
// window can run one per tick of its progress dialog while the command line
// runs them back to back. It knows no widgets and reads no settings: the
// front end hands it the port, the password and the agent image, and hears
// about everything through TEvents.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Catalogue.h"
#include "DeviceOperation.h"
#include "DevicePort.h"
#include "ProgramChain.h"

namespace ulvane {

struct TInterfaceIdentity {
  bool answered = false;  // GetMode answered, at the first or the second try
  uint8_t mode = 0;
  std::string name;
  uint8_t versionMajor = 0;
  uint8_t versionMinor = 0;
  bool Application() const { return answered && mode == kModeApplication; }
  bool Bootloader() const { return answered && mode == kModeBootloader; }
};

// GetMode, once more when that fails, then GetName and GetVersion. A failed
// GetName leaves the name empty and a failed GetVersion gives 0.0; neither
// is asked when GetMode failed twice.
TInterfaceIdentity IdentifyInterface(TDevicePort& port);

// The texts that end a Program sequence.
extern const char* const kProgrammingFailed;
extern const char* const kProgrammingSucceeded;

class TTargetDriver {
 public:
  struct TProgress {
    uint8_t action = Act::Idle;
    int percent = 0;
    std::optional<double> speed;  // none for steps that move no data
    uint32_t doneBytes = 0;
    uint32_t totalBytes = 0;
  };
  struct TEvents {
    std::function<void(const std::string&)> log;
    std::function<void(const TProgress&)> progress;  // after every step that goes on
    std::function<void(uint32_t offset)> address;    // region offset of a block step
    std::function<void(uint8_t action)> caption;     // the agent transfer moved on
    std::function<void()> powerOn;                   // just before ConnectTarget
    std::function<void()> powerOff;                  // after SetTargetPower 0 was sent
  };
  // Asked before every step; true stops between two steps, except in an
  // erase, which runs to its end first.
  using TCancel = std::function<bool()>;

  enum class TOutcome { Done, Failed, Canceled };

  explicit TTargetDriver(TDevicePort& port);
  TTargetDriver(const TTargetDriver&) = delete;
  TTargetDriver& operator=(const TTargetDriver&) = delete;

  void SetEvents(TEvents events);
  TDevicePort& Port() { return port_; }
  TDeviceOperation& Operation() { return operation_; }
  const TDeviceOperation& Operation() const { return operation_; }
  TCatalogue& Catalogue() { return catalogue_; }
  const TCatalogue& Catalogue() const { return catalogue_; }
  TProgramChain& Chain() { return chain_; }
  const AgentInfo& Agent() const { return operation_.Agent(); }

  // One step of whatever was begun: the agent transfer or an operation.
  bool Step(int& percent, std::optional<double>& speed);

  // The agent transfer. End logs its result and switches the target's power
  // off after a failure or a cancel.
  void BeginConnect(const TPassword& password, const uint8_t* image, uint32_t size);
  TOutcome EndConnect(bool canceled);
  TOutcome Connect(const TPassword& password, const uint8_t* image, uint32_t size, const TCancel& cancel);

  // The catalogue's walks, as many as the agent and each device claim. A
  // walk that comes short logs how far it came and why, and is returned.
  std::optional<TCatalogue::TShortfall> LoadDevices() { return Told(catalogue_.LoadDevices(port_, Agent().deviceCount)); }
  std::optional<TCatalogue::TShortfall> LoadRegions(size_t device) { return Told(catalogue_.LoadRegions(port_, device)); }
  // Every device, then the regions of each.
  std::optional<TCatalogue::TShortfall> LoadCatalogue() { return Told(catalogue_.LoadAll(port_, Agent().deviceCount)); }

  // A memory operation on the region at ref of the catalogue (or the record
  // given) over data[0, size). Begin logs and sends StartOperation. End logs
  // the result line, or "Canceled", and after a Write the line that names
  // the password a shadow record written with it asks for.
  enum class TStart {
    Started,
    Refused,  // the region or the buffer rules it out; nothing was sent (the reason is logged)
    Failed,   // StartOperation failed; Operation().Status() says why (logged)
  };
  // programStep: the operation is a step of a Program sequence, whose
  // Write may skip erased blocks and whose Verify then checks them.
  TStart BeginOperation(uint8_t action, TRegionRef ref, const RegionRecord& region, uint8_t* data, uint32_t size,
                        bool programStep = false);
  TOutcome EndOperation(bool canceled);
  TOutcome Run(uint8_t action, TRegionRef ref, uint8_t* data, uint32_t size, const TCancel& cancel);

  // A Program sequence back to back: the chosen steps in the chain's order,
  // ending at the first step that fails or is cancelled. The verdict line
  // (kProgrammingSucceeded or kProgrammingFailed) is left to the caller,
  // which shows it as its kind of front end does.
  TOutcome RunProgram(const std::vector<uint8_t>& steps, TRegionRef ref, uint8_t* data, uint32_t size,
                      const TCancel& cancel);

  // A Program's Write into a region known to be erased in this connection
  // (by an Erase that succeeded or a Blank check that passed, with no Write
  // to it since) leaves out the blocks that are all 0xFF, and its Verify
  // blank-checks them. Off until switched on.
  void SetSkipErased(bool on) { skipErased_ = on; }
  bool SkipErased() const { return skipErased_; }
  struct TWriteCounts {
    uint32_t sentBytes = 0;
    uint32_t skippedBytes = 0;
    uint32_t skippedBlocks = 0;
  };
  // Of the last Write that started; zeros until one has.
  const TWriteCounts& LastWrite() const { return lastWrite_; }
  // "Skipped 1,048,576 erased bytes in 4,096 blocks"
  static std::string SkippedText(const TWriteCounts& counts);

  // The action Run was last asked for, whether it started or not: the step
  // a Program sequence ended at.
  uint8_t LastAction() const { return lastAction_; }

  // SetTargetPower 0; its reply is not examined. After a stop the port
  // asks for, it is sent all the same, with a short wait for the reply.
  void PowerOff();
  // The target's power went on with a connect and has not been switched
  // off since.
  bool Powered() const { return powered_; }
  // False while an erase is under way: stopped half-way, an erase of a
  // shadow block leaves a target that no longer lets anybody in.
  bool Stoppable() const { return !erasing_; }

  // Run's pause between two PollErase commands. Back to back, an erase
  // would flood the line with polls while the flash is busy anyway.
  void SetErasePollPause(std::chrono::milliseconds pause) { erasePollPause_ = pause; }

 private:
  // Steps until the begun action ends; true when cancel stopped it.
  bool RunSteps(const TCancel& cancel);
  TOutcome RunStep(uint8_t action, TRegionRef ref, uint8_t* data, uint32_t size, const TCancel& cancel,
                   bool programStep);
  static uint16_t Key(TRegionRef ref) { return uint16_t(ref.device << 8 | ref.region); }
  std::optional<TCatalogue::TShortfall> Told(std::optional<TCatalogue::TShortfall> shortfall) {
    if (shortfall) Log(catalogue_.ShortfallText(*shortfall));
    return shortfall;
  }
  void Log(const std::string& line) {
    if (events_.log) events_.log(line);
  }

  TDevicePort& port_;
  TDeviceOperation operation_;
  TCatalogue catalogue_;
  TProgramChain chain_;
  TEvents events_;
  RegionRecord region_;   // of the operation begun, with its buffer
  TRegionRef ref_;
  uint8_t* data_ = nullptr;
  uint32_t total_ = 0;
  uint8_t lastAction_ = Act::Idle;
  std::chrono::milliseconds erasePollPause_{0};
  bool powered_ = false;
  bool erasing_ = false;
  bool skipErased_ = false;
  std::set<uint16_t> erased_;  // regions known to be erased, by Key
  // The blocks a Program's Write left out, for the Verify that follows it.
  std::optional<TRegionRef> skippedRef_;
  std::vector<TDeviceOperation::TRange> skipped_;
  TWriteCounts lastWrite_;
};

// The reply wait PowerOff allows itself after a stop.
constexpr std::chrono::milliseconds kStoppedPowerOffWait{300};

}  // namespace ulvane

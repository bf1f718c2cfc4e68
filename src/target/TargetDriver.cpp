/*
 * Drives one target through the interface port: a connect that sends the agent image, single
 * device operations, and Program sequences run as a chain of those operations. Each run has a
 * Begin part that checks and starts it, RunSteps, which polls the operation until it ends or a
 * cancel stops it, and an End part that logs the outcome. Between runs the driver remembers which
 * regions are known to be erased and which blocks the last Write skipped, so that a later Write or
 * Verify in a Program sequence can use them.
 */
#include "TargetDriver.h"

#include <algorithm>
#include <thread>

#include "ShadowGuard.h"

namespace ulvane {

const char* const kProgrammingFailed = "Programming failed";
const char* const kProgrammingSucceeded = "Programming successfull";

TInterfaceIdentity IdentifyInterface(TDevicePort& port) {
  TInterfaceIdentity id;
  // The mode query is tried twice, so one lost reply does not count as no interface; name and
  // version are asked only after an answer.
  id.answered = port.GetMode() || port.GetMode();
  if (!id.answered) return id;
  id.mode = port.Mode();
  port.GetName();
  id.name = port.InterfaceName();
  port.GetVersion();
  id.versionMajor = port.VersionMajor();
  id.versionMinor = port.VersionMinor();
  return id;
}

TTargetDriver::TTargetDriver(TDevicePort& port) : port_(port), operation_(port) {}

void TTargetDriver::SetEvents(TEvents events) {
  events_ = std::move(events);
  operation_.SetEvents({.powerOn =
                            [this] {
                              powered_ = true;
                              if (events_.powerOn) events_.powerOn();
                            },
                        .caption = events_.caption,
                        .log = events_.log,
                        .address = events_.address});
}

// Progress is reported only while the operation goes on. SendAgent and ConnectAgent both report as
// SendAgent, so the agent transfer shows as one action over total_ bytes.
bool TTargetDriver::Step(int& percent, std::optional<double>& speed) {
  const bool more = operation_.Step(percent, speed);
  if (more && events_.progress) {
    const uint8_t action = operation_.Action();
    const bool transfer = action == Act::SendAgent || action == Act::ConnectAgent;
    events_.progress({transfer ? Act::SendAgent : action, percent, speed, operation_.DoneBytes(), total_});
  }
  return more;
}

bool TTargetDriver::RunSteps(const TCancel& cancel) {
  int percent = 0;
  std::optional<double> speed;
  bool stop = false;
  for (bool first = true;; first = false) {
    if (!first && operation_.Action() == Act::Erase && erasePollPause_.count() > 0)
      std::this_thread::sleep_for(erasePollPause_);
    // cancel is asked until it first answers yes. An operation that Stoppable allows ends here at
    // once; otherwise stop is set, stepping goes on until the operation ends, and the run still
    // returns canceled.
    if (!stop && cancel && cancel()) {
      if (Stoppable()) return true;
      stop = true;
    }
    // A reply wait the stop cut short ends the action as a cancel does.
    if (!Step(percent, speed)) return stop || operation_.Status() == St::Stopped;
  }
}

void TTargetDriver::BeginConnect(const TPassword& password, const uint8_t* image, uint32_t size) {
  Log("Initiating agent transfer");
  // What was erased belongs to the last connection: the target may have
  // been changed or written by anybody since.
  erased_.clear();
  skippedRef_.reset();
  skipped_.clear();
  total_ = size;
  operation_.BeginTransfer(password, image, size);
}

TTargetDriver::TOutcome TTargetDriver::EndConnect(bool canceled) {
  operation_.Finish();
  if (canceled) {
    PowerOff();
    Log("Canceled");
    return TOutcome::Canceled;
  }
  if (operation_.Status() != St::OK) {
    Log(Format("Send failed (%s)", operation_.StatusText().c_str()));
    PowerOff();
    return TOutcome::Failed;
  }
  Log(Format("Agent successfully sent, speed %.1f kB/s", operation_.Speed()));
  const AgentInfo& agent = operation_.Agent();
  Log(Format("Agent: %s, v%u.%u", agent.name.c_str(), agent.versionMajor, agent.versionMinor));
  return TOutcome::Done;
}

TTargetDriver::TOutcome TTargetDriver::Connect(const TPassword& password, const uint8_t* image, uint32_t size,
                                                 const TCancel& cancel) {
  BeginConnect(password, image, size);
  // RunSteps returns whether the run was canceled; EndConnect turns that into a power-off and the
  // Canceled outcome.
  return EndConnect(RunSteps(cancel));
}

std::string TTargetDriver::SkippedText(const TWriteCounts& counts) {
  return "Skipped " + Thousands(counts.skippedBytes) + " erased bytes in " + Thousands(counts.skippedBlocks) +
         (counts.skippedBlocks == 1 ? " block" : " blocks");
}

TTargetDriver::TStart TTargetDriver::BeginOperation(uint8_t action, TRegionRef ref, const RegionRecord& region,
                                                      uint8_t* data, uint32_t size, bool programStep) {
  // The blocks a Write left out are for the step right after it alone.
  const bool checkSkipped = programStep && action == Act::Verify && skippedRef_ && *skippedRef_ == ref;
  // The skipped list is taken and cleared before any refusal, so even a refused or failed step
  // leaves nothing for a later Verify.
  std::vector<TDeviceOperation::TRange> skipped = std::move(skipped_);
  skipped_.clear();
  skippedRef_.reset();
  const std::string refusal = TDeviceOperation::Refusal(action, region, size);
  if (!refusal.empty()) {
    Log(refusal);
    return TStart::Refused;
  }
  Log("Starting operation");
  if (!operation_.StartOperation(ref.device, ref.region, action)) {
    Log(Format("Error: %s", operation_.StatusText().c_str()));
    return TStart::Failed;
  }
  total_ = size;
  region_ = region;
  ref_ = ref;
  data_ = data;
  erasing_ = action == Act::Erase;
  operation_.Begin(action, region, data, size);
  if (action == Act::Write) {
    lastWrite_ = {};
    // Erased blocks are skipped only inside a Program sequence with skipErased_ set, and only when
    // an Erase or Blank check of this region ended OK with no Write since.
    if (programStep && skipErased_ && erased_.count(Key(ref))) operation_.SkipErasedBlocks();
    // Written to, even if only in part: no longer known to be erased.
    erased_.erase(Key(ref));
  }
  // Only a Verify that comes right after a Write of the same region, in the same sequence, gets
  // the blocks that Write skipped.
  if (checkSkipped) operation_.BlankCheckSkipped(std::move(skipped));
  Log(std::string(ActionTitle(action)) + " device...");
  return TStart::Started;
}

TTargetDriver::TOutcome TTargetDriver::EndOperation(bool canceled) {
  operation_.Finish();
  // erasing_ is read and reset here, so an Erase's result line is logged at most once, ahead of
  // any Canceled line.
  const bool erase = erasing_;
  erasing_ = false;
  // An erase that ended tells how, even when a stop waited for it.
  const bool ended = operation_.Status() != St::NotReady;
  if (erase && (!canceled || ended)) Log(operation_.ResultLine());
  // A flash that never finished erasing is in no state to be driven on.
  if (operation_.Status() == St::EraseTimeout) PowerOff();
  if (canceled) Log("Canceled");
  else if (!erase) Log(operation_.ResultLine());
  // Only a run that was not canceled and ended OK lets an Erase or Blank check mark the region as
  // erased.
  const bool ok = !canceled && operation_.Status() == St::OK;
  if (ok && (operation_.Action() == Act::Erase || operation_.Action() == Act::BlankCheck)) erased_.insert(Key(ref_));
  if (operation_.Action() == Act::Write) {
    lastWrite_ = {operation_.MovedBytes(), operation_.SkippedBytes(), operation_.SkippedBlocks()};
    if (lastWrite_.skippedBlocks > 0) Log(SkippedText(lastWrite_));
    if (ok && !operation_.Skipped().empty()) {
      skippedRef_ = ref_;
      skipped_ = operation_.Skipped();
    }
  }
  // Also after a Write cut short: what reached the record counts at the
  // next power-up.
  if (operation_.Action() == Act::Write) {
    const std::string line = ShadowPasswordLine(region_, data_, total_, operation_.DoneBytes(),
                                                operation_.TargetPassword());
    if (!line.empty()) Log(line);
  }
  if (canceled) return TOutcome::Canceled;
  return operation_.Status() == St::OK ? TOutcome::Done : TOutcome::Failed;
}

TTargetDriver::TOutcome TTargetDriver::Run(uint8_t action, TRegionRef ref, uint8_t* data, uint32_t size,
                                             const TCancel& cancel) {
  return RunStep(action, ref, data, size, cancel, false);
}

TTargetDriver::TOutcome TTargetDriver::RunStep(uint8_t action, TRegionRef ref, uint8_t* data, uint32_t size,
                                                 const TCancel& cancel, bool programStep) {
  lastAction_ = action;
  // The region must be in the catalogue before anything is sent; an unknown ref fails without
  // touching the port.
  if (!catalogue_.Holds(ref)) {
    Log("Operation refused: no such region");
    return TOutcome::Failed;
  }
  if (cancel && cancel()) {
    Log("Canceled");
    return TOutcome::Canceled;
  }
  if (BeginOperation(action, ref, catalogue_.Region(ref), data, size, programStep) != TStart::Started)
    return TOutcome::Failed;
  return EndOperation(RunSteps(cancel));
}

TTargetDriver::TOutcome TTargetDriver::RunProgram(const std::vector<uint8_t>& steps, TRegionRef ref,
                                                    uint8_t* data, uint32_t size, const TCancel& cancel) {
  // Start orders and deduplicates the steps; an empty or unknown set leaves the chain idle and the
  // run fails.
  chain_.Start(steps);
  if (!chain_.Running()) return TOutcome::Failed;
  while (true) {
    const TOutcome step = RunStep(chain_.Current(), ref, data, size, cancel, true);
    // Only Done lets the chain go on. A chain that fails reports Canceled when the step that ended
    // it was canceled.
    switch (chain_.StepEnded(step == TOutcome::Done)) {
      case TProgramChain::TNext::Continue: break;
      case TProgramChain::TNext::Succeeded: return TOutcome::Done;
      case TProgramChain::TNext::Failed: return step == TOutcome::Canceled ? TOutcome::Canceled : TOutcome::Failed;
    }
  }
}

void TTargetDriver::PowerOff() {
  // While a stop is being asked for, the power-off reply wait is cut to at most
  // kStoppedPowerOffWait, and the stop check is lifted so the command is not cut short; both are
  // restored afterwards.
  const TDevicePort::TStopCheck check = port_.StopCheck();
  const auto timeout = port_.ReplyTimeout();
  if (check && check()) port_.SetReplyTimeout(std::min(timeout, kStoppedPowerOffWait));
  port_.SetStopCheck(nullptr);
  port_.SendShort(Cmd::SetTargetPower, 0);
  port_.SetStopCheck(check);
  port_.SetReplyTimeout(timeout);
  powered_ = false;
  if (events_.powerOff) events_.powerOff();
}

}  // namespace ulvane

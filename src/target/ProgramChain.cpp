/*
 * Builds the Program dialog's preset from the enabled commands and keeps a sequence's pending
 * steps as a queue in kOrder order. The queue loses its front step on each success and is emptied
 * on the first failure.
 */
#include "ProgramChain.h"

#include <algorithm>

#include "Capabilities.h"

namespace ulvane {

std::vector<uint8_t> TProgramPreset::Steps() const {
  std::vector<uint8_t> steps;
  if (erase) steps.push_back(Act::Erase);
  if (blankCheck) steps.push_back(Act::BlankCheck);
  if (write) steps.push_back(Act::Write);
  if (verify) steps.push_back(Act::Verify);
  if (read) steps.push_back(Act::Read);
  return steps;
}

TProgramPreset TProgramChain::Preset(bool portOpen, uint32_t flags) {
  const TCommandStates enabled = EnabledCommands(portOpen, flags);
  TProgramPreset p;
  p.eraseEnabled = p.erase = enabled.erase;
  p.blankCheckEnabled = enabled.blankCheck;
  // Blank check starts ticked only when Erase can also run, so it is offered after an erase by
  // default.
  p.blankCheck = enabled.blankCheck && enabled.erase;
  // Verify follows Write, not the Verify command: what was written is checked.
  p.write = p.verify = enabled.write;
  p.readEnabled = enabled.read;
  p.read = false;
  return p;
}

void TProgramChain::Start(const std::vector<uint8_t>& steps) {
  pending_.clear();
  // Walking kOrder instead of steps fixes the order and drops duplicates: steps {Write, Erase,
  // Write} become Erase, Write.
  for (uint8_t code : kOrder)
    if (std::find(steps.begin(), steps.end(), code) != steps.end()) pending_.push_back(code);
}

TProgramChain::TNext TProgramChain::StepEnded(bool ok) {
  if (pending_.empty()) return TNext::Failed;
  if (!ok) {
    pending_.clear();
    return TNext::Failed;
  }
  pending_.pop_front();
  return pending_.empty() ? TNext::Succeeded : TNext::Continue;
}

}  // namespace ulvane

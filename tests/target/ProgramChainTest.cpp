/*
 * Checks TProgramChain through its public calls. Preset turns an open or closed port plus a
 * region's capability flags into the Program steps offered and ticked. Start sorts a requested set
 * of actions into one fixed order. StepEnded then walks that order, answering Continue, Succeeded
 * or Failed. The tests drive the chain the way a caller would: Start once, then read Current and
 * call StepEnded in a loop until the answer is no longer Continue.
 */
#include <gtest/gtest.h>

#include "ProgramChain.h"

namespace ulvane {
namespace {

using TNext = TProgramChain::TNext;

// Each case pairs a port state and a flag set with the preset expected. For example, capRead |
// capWrite without capErase leaves erase neither offered nor ticked, and offers blank check
// without ticking it. Read is never ticked in any case, so the loop checks it with EXPECT_FALSE
// instead of comparing it against the table.
TEST(ProgramChainTest, PresetFollowsTheRegionsCapabilities) {
  const struct {
    const char* what;
    bool open;
    uint32_t flags;
    TProgramPreset preset;
  } cases[] = {
      // eraseEnabled, erase, blankCheckEnabled, blankCheck, write, verify, readEnabled, read
      {"erasable flash", true, capRead | capWrite | capErase, {true, true, true, true, true, true, true, false}},
      {"no erase: blank check offered, not ticked", true, capRead | capWrite,
       {false, false, true, false, true, true, true, false}},
      {"erase without read", true, capWrite | capErase, {true, true, false, false, true, true, false, false}},
      {"read only", true, capRead, {false, false, true, false, false, false, true, false}},
      {"port closed", false, capRead | capWrite | capErase | capUnlock,
       {false, false, false, false, false, false, false, false}},
      {"unlock and shadow bits change nothing", true, capWrite | capUnlock | capShadow,
       {false, false, false, false, true, true, false, false}},
  };
  for (const auto& c : cases) {
    const TProgramPreset p = TProgramChain::Preset(c.open, c.flags);
    // Labels any failing expectation with the case's name, so a mismatch points at its row.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(p.eraseEnabled, c.preset.eraseEnabled);
    EXPECT_EQ(p.erase, c.preset.erase);
    EXPECT_EQ(p.blankCheckEnabled, c.preset.blankCheckEnabled);
    EXPECT_EQ(p.blankCheck, c.preset.blankCheck);
    EXPECT_EQ(p.write, c.preset.write);
    EXPECT_EQ(p.verify, c.preset.verify);
    EXPECT_EQ(p.readEnabled, c.preset.readEnabled);
    EXPECT_FALSE(p.read);
  }
  // Steps lists only the ticked steps, in chain order. The erasable-flash preset ticks erase,
  // blank check, write and verify but leaves read unticked, so four codes come back.
  EXPECT_EQ(TProgramChain::Preset(true, capRead | capWrite | capErase).Steps(),
            (std::vector<uint8_t>{Act::Erase, Act::BlankCheck, Act::Write, Act::Verify}));
}

// Eight requested codes become five pending ones. Read appears twice but is kept once, Unlock and
// Program are left out, and the order is Erase, BlankCheck, Write, Verify, Read whatever the input
// order was.
TEST(ProgramChainTest, StepsRunInTheFixedOrderEachOnce) {
  TProgramChain chain;
  chain.Start({Act::Read, Act::Verify, Act::Unlock, Act::Write, Act::Erase, Act::Read, Act::Program,
               Act::BlankCheck});
  EXPECT_EQ(chain.Pending(),
            (std::deque<uint8_t>{Act::Erase, Act::BlankCheck, Act::Write, Act::Verify, Act::Read}));

  std::vector<uint8_t> ran;
  TNext next = TNext::Continue;
  while (next == TNext::Continue) {
    // Current is read before StepEnded, because a successful StepEnded moves on to the next step.
    // After the last step the chain answers Succeeded, stops running and reports Idle.
    ran.push_back(chain.Current());
    next = chain.StepEnded(true);
  }
  EXPECT_EQ(next, TNext::Succeeded);
  EXPECT_EQ(ran, (std::vector<uint8_t>{Act::Erase, Act::BlankCheck, Act::Write, Act::Verify, Act::Read}));
  EXPECT_FALSE(chain.Running());
  EXPECT_EQ(chain.Current(), Act::Idle);
}

TEST(ProgramChainTest, AFailedOrCancelledStepEndsTheChainWhereverItIs) {
  // For failing = 0, 1, 2, the steps before it succeed and step number failing fails. Either way
  // the chain ends with Failed and stays Failed.
  for (size_t failing = 0; failing < 3; ++failing) {
    TProgramChain chain;
    chain.Start({Act::Write, Act::Verify, Act::Read});
    // ASSERT stops this case if an earlier step already ended the chain.
    for (size_t i = 0; i < failing; ++i) ASSERT_EQ(chain.StepEnded(true), TNext::Continue);
    EXPECT_EQ(chain.StepEnded(false), TNext::Failed) << "step " << failing;
    EXPECT_FALSE(chain.Running());
    // Nothing is left to run, so nothing more can succeed.
    EXPECT_EQ(chain.StepEnded(true), TNext::Failed);
  }
}

}  // namespace
}  // namespace ulvane

// The window against a simulator that misbehaves on purpose: whatever the
// link does, the window keeps going, counts what it saw and identifies the
// interface again once the port is reopened.
#include <QComboBox>
#include <QTest>
#include <QPushButton>

#include "GuiSupport.h"
#include "SelectPortD.h"
#include "SimProcess.h"

namespace ulvane::test {
namespace {

struct TFaultCase {
  const char* name;
  std::vector<std::string> options;
  // Identified at start despite the fault (the first question is asked
  // twice, so one lost reply is borne).
  bool identifiedAtStart;
  // The link counter that must show the fault, and its least value.
  std::atomic<uint32_t> TLinkCounters::*counter;
  uint32_t least;
};

class SimFaultTest : public TGuiTest {
 protected:
  void TearDown() override {
    if (!savedRuntime_.isEmpty()) qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    TGuiTest::TearDown();
  }
  void UseRuntimeOf(const TSimProcess& sim) {
    if (savedRuntime_.isEmpty()) savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(sim.RuntimeDir()));
  }
  // Opens the simulator's port again through the port dialog, as a user
  // would after a fault. While the interface is away (unplugged, or
  // restarting) the dialog does not list it: the user cancels, and this
  // returns false.
  bool Reopen(TMainForm& form) {
    bool listed = false;
    answerer->OnDialog([&listed](QDialog* d) {
      auto* dialog = static_cast<TSelectPortDialog*>(d);
      const int i = dialog->cb->findText("Ulvane interface simulator (port)");
      listed = i >= 0;
      if (!listed) return d->reject();
      dialog->cb->setCurrentIndex(i);
      dialog->btnOk->click();
    });
    form.cmOptionsPort->trigger();
    return listed;
  }
  QByteArray savedRuntime_;
};

TEST_F(SimFaultTest, TheWindowBearsLinkFaultsAndWorksAgainAfterReopening) {
  const TFaultCase cases[] = {
      {"noise between frames", {"--noise", "20"}, true, &TLinkCounters::RxFramingErrors, 20},
      {"first reply dropped", {"--drop-reply", "1"}, true, &TLinkCounters::TxFrames, 4},
      {"first reply late but in time", {"--delay", "100"}, true, &TLinkCounters::RxFrames, 3},
      {"corrupted checksum", {"--corrupt-checksum", "1"}, true, &TLinkCounters::RxChecksumErrors, 1},
      {"mismatched command code", {"--wrong-code", "1"}, true, &TLinkCounters::CommandMismatches, 1},
      {"the question answered with Not ready", {"--status", "GetMode=4"}, false, &TLinkCounters::RxFrames, 2},
      {"every reply dropped", {"--drop-every", "1"}, false, &TLinkCounters::TxFrames, 2},
  };
  for (const TFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    answerer->boxes.clear();
    answerer->dialogsSeen = 0;
    TSimProcess sim(c.options);
    ASSERT_TRUE(sim.Running());
    UseRuntimeOf(sim);
    SavePort(5, sim.Link());
    auto form = MakeForm(std::chrono::milliseconds(400));

    EXPECT_GE((form->Port().Counters.*(c.counter)).load(), c.least);
    EXPECT_TRUE(form->Port().IsOpen());
    if (c.identifiedAtStart) {
      EXPECT_TRUE(answerer->boxes.empty());
      EXPECT_EQ(form->StatusText(1), "Ulvane USB Interface");
    } else {
      ASSERT_EQ(answerer->boxes.size(), 1u);
      EXPECT_EQ(answerer->boxes[0].text, "No device found on port COM5");
      EXPECT_EQ(form->StatusText(1), "");
    }
    // The window still answers: a buffer command runs as usual.
    form->AllocateBuffer(8);
    form->cmBufferFill->trigger();
    EXPECT_EQ(form->Buffer().Data()[0], 0xFF);

    // Only the first commands misbehave (or all, for the last cases): a
    // reopened port is identified again when the simulator answers.
    answerer->boxes.clear();
    EXPECT_TRUE(Reopen(*form));
    EXPECT_EQ(answerer->dialogsSeen, 1);
    if (c.options[0] == "--drop-every" || c.options[0] == "--status") {
      ASSERT_EQ(answerer->boxes.size(), 1u);
      EXPECT_EQ(answerer->boxes[0].text, QStringLiteral("No device found on port COM%1").arg(form->PortNumber()));
    } else {
      EXPECT_TRUE(answerer->boxes.empty());
      EXPECT_EQ(form->StatusText(1), "Ulvane USB Interface");
      EXPECT_EQ(form->StatusText(2), "v1.0");
    }
    EXPECT_TRUE(form->Port().IsOpen());
  }
}

TEST_F(SimFaultTest, AnInterfaceThatHangsUpIsFoundAgainAfterReopening) {
  // Hangs up right after answering the first question; the name and version
  // questions find the port gone.
  TSimProcess sim({"--disconnect-after", "1"});
  ASSERT_TRUE(sim.Running());
  UseRuntimeOf(sim);
  SavePort(5, sim.Link());
  auto form = MakeForm(std::chrono::milliseconds(400));
  EXPECT_EQ(form->StatusText(1), "");
  EXPECT_EQ(form->StatusText(2), "v0.0");
  QTest::qWait(300);  // the end notice of the reader arrives on the event loop

  // The simulator comes back on the same link; opening it again works.
  bool identified = false;
  for (int attempt = 0; attempt < 20 && !identified; ++attempt) {
    answerer->boxes.clear();
    identified = Reopen(*form) && form->StatusText(1) == "Ulvane USB Interface";
    if (!identified) QTest::qWait(200);
  }
  EXPECT_TRUE(identified);
  EXPECT_EQ(form->StatusText(2), "v1.0");
  EXPECT_TRUE(answerer->boxes.empty());
}

}  // namespace
}  // namespace ulvane::test

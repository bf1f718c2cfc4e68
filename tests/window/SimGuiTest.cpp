// The window against the interface simulator, as a user would meet it.
#include <QComboBox>
#include <QPushButton>

#include "GuiSupport.h"
#include "SelectPortD.h"
#include "SimProcess.h"

namespace ulvane::test {
namespace {

class SimGuiTest : public TGuiTest {
 protected:
  // The port dialog looks for announcements in the simulator's runtime folder.
  void UseRuntimeOf(const TSimProcess& sim) {
    // Saves the old value so TearDown can put it back after the simulator's folder has been used.
    savedRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(sim.RuntimeDir()));
  }
  void TearDown() override {
    if (!savedRuntime_.isEmpty()) qputenv("XDG_RUNTIME_DIR", savedRuntime_);
    TGuiTest::TearDown();
  }
  QByteArray savedRuntime_;
};

TEST_F(SimGuiTest, ThePortChosenInTheDialogIsIdentifiedAndReopenedNextTime) {
  TSimProcess sim({"--firmware", "2.3"});
  ASSERT_TRUE(sim.Running());
  UseRuntimeOf(sim);
  // Set from the dialog to the port number it gives the simulator's entry, and read again after
  // the form is gone.
  int chosen = 0;
  {
    // The block destroys the form, which is when the port number is written to the settings, as
    // the check after the block relies on.
    auto form = MakeForm(std::chrono::milliseconds(2000));
    ASSERT_EQ(answerer->boxes.size(), 1u);  // nothing on COM1 yet
    answerer->boxes.clear();
    answerer->OnDialog([&](QDialog* d) {
      auto* dialog = static_cast<TSelectPortDialog*>(d);
      const int i = dialog->cb->findText("Ulvane interface simulator (port)");
      ASSERT_GE(i, 0) << dialog->cb->currentText().toStdString();
      dialog->cb->setCurrentIndex(i);
      chosen = dialog->SelectedPort();
      dialog->btnOk->click();
    });
    form->cmOptionsPort->trigger();
    ASSERT_GT(chosen, 0);
    EXPECT_TRUE(answerer->boxes.empty());
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Ulvane Programmer - [COM%1]").arg(chosen));
    EXPECT_EQ(form->StatusText(1), "Ulvane USB Interface");
    EXPECT_EQ(form->StatusText(2), "v2.3");
    EXPECT_TRUE(form->cmDeviceConnect->isEnabled());
    EXPECT_TRUE(form->cmFirmwareUpdate->isEnabled());
  }
  EXPECT_EQ(Settings()->value("SerialPort").toInt(), chosen);
  // A second form opens the saved port at start and identifies the simulator with no dialog and no
  // box.
  auto again = MakeForm(std::chrono::milliseconds(2000));
  EXPECT_TRUE(answerer->boxes.empty());
  EXPECT_EQ(again->StatusText(1), "Ulvane USB Interface");
  EXPECT_EQ(again->windowTitle(), QStringLiteral("Ulvane Programmer - [COM%1]").arg(chosen));
}

TEST_F(SimGuiTest, ASimulatorThatNeverAnswersIsNoDevice) {
  // The simulator drops every reply, so identification fails, but the port stays open and the
  // title still names COM5.
  TSimProcess sim({"--drop-every", "1"});
  ASSERT_TRUE(sim.Running());
  SavePort(5, sim.Link());
  auto form = MakeForm(std::chrono::milliseconds(300));
  ASSERT_EQ(answerer->boxes.size(), 1u);
  EXPECT_EQ(answerer->boxes[0].text, "No device found on port COM5");
  EXPECT_TRUE(form->Port().IsOpen());
  EXPECT_EQ(form->windowTitle(), "Ulvane Programmer - [COM5]");
}

}  // namespace
}  // namespace ulvane::test

/*
 * Tests the statistics dialog that the Stats command opens. Show runs the command with a dialog
 * hook that checks the title and headers, copies each counter row, reads the PC port's byte
 * counters while the dialog is up, and closes the dialog with Escape. The first test compares
 * labels and values against a simulator link, then shows the dialog again to prove that closing
 * cleared the counters on both ends. The other tests expect an empty list for a closed or silent
 * port, and check that values print as unsigned decimals.
 */
#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "GuiSupport.h"
#include "SimProcess.h"
#include "StatD.h"

namespace ulvane::test {
namespace {

using Rows = std::vector<std::pair<QString, QString>>;

class StatDialogTest : public TGuiTest {
 protected:
  // Runs the command; the rows it showed, and the PC side's counters as
  // they stood while it was shown.
  Rows Show(TMainForm& form, uint32_t* txBytes = nullptr, uint32_t* rxBytes = nullptr) {
    Rows rows;
    bool seen = false;
    answerer->OnDialog([&](QDialog* d) {
      seen = true;
      auto* s = qobject_cast<TStatDialog*>(d);
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->windowTitle(), "Statistics");
      EXPECT_EQ(s->lvCounter->headerItem()->text(0), "Counter:");
      EXPECT_EQ(s->lvCounter->headerItem()->text(1), "Value:");
      EXPECT_FALSE(s->lvCounter->header()->sectionsClickable());
      for (int i = 0; i < s->lvCounter->topLevelItemCount(); ++i)
        rows.emplace_back(s->lvCounter->topLevelItem(i)->text(0), s->lvCounter->topLevelItem(i)->text(1));
      // Read here, while the dialog is still open, because closing it clears the PC side's
      // counters; read after cmHelpStatsClick they would already be reset.
      if (txBytes) *txBytes = form.Port().Counters.TxBytes;
      if (rxBytes) *rxBytes = form.Port().Counters.RxBytes;
      QTest::keyClick(s, Qt::Key_Escape);
      EXPECT_FALSE(s->isVisible());
    });
    form.cmHelpStatsClick();
    // Without this flag, a command that returned without opening any dialog would pass the
    // empty-list test for the wrong reason.
    EXPECT_TRUE(seen);
    return rows;
  }
  // A linear search where the first row with the label wins; a missing label records a failure and
  // returns an empty string, so the caller's comparison fails instead of crashing.
  static QString Value(const Rows& rows, const QString& label) {
    for (const auto& [l, v] : rows)
      if (l == label) return v;
    ADD_FAILURE() << "no row " << label.toStdString();
    return {};
  }
};

TEST_F(StatDialogTest, ShowsBothEndsAndClearsThemWhenClosed) {
  TSimProcess sim;
  SavePort(2, sim.Link());
  auto form = MakeForm();
  ASSERT_TRUE(form->Port().IsOpen());
  ASSERT_TRUE(answerer->boxes.empty());

  uint32_t txBytes = 0, rxBytes = 0;
  const Rows first = Show(*form, &txBytes, &rxBytes);
  ASSERT_EQ(first.size(), 15u);
  const QStringList labels{"RX", "RX_OVR", "TX", "TX_OVR", "USB_OVR", "HOST RX OVER", "HOST RX SYNC",
                           "HOST RX CSUM", "HOST RX PKT", "-------------------------", "COM TX PKT",
                           "COM RX PKT", "COM TX ERR", "COM RX ERR", "CMD MISMATCH"};
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].first, labels[int(i)]);
  // Identification (mode, name, version) and the request itself.
  EXPECT_EQ(Value(first, "COM TX PKT"), "4");
  EXPECT_EQ(Value(first, "COM RX PKT"), "4");
  EXPECT_EQ(Value(first, "HOST RX PKT"), "4");
  // What one end sent the other received, byte for byte; the interface
  // counted its reply to the request only after answering.
  EXPECT_EQ(Value(first, "RX"), QString::number(txBytes));
  // The PC received one frame more than the interface had counted as sent: the stats reply, which
  // carries InterfaceStats::kSize bytes of payload, frame overhead and two further bytes.
  EXPECT_EQ(Value(first, "TX").toUInt() + kFrameOverhead + 2 + InterfaceStats::kSize, rxBytes);
  for (const char* zero : {"RX_OVR", "TX_OVR", "USB_OVR", "HOST RX OVER", "HOST RX SYNC", "HOST RX CSUM",
                           "-------------------------", "COM TX ERR", "COM RX ERR", "CMD MISMATCH"})
    EXPECT_EQ(Value(first, zero), "0") << zero;

  // Cleared on both ends: only the clear command and the new request count.
  const Rows second = Show(*form);
  ASSERT_EQ(second.size(), 15u);
  EXPECT_EQ(Value(second, "COM TX PKT"), "2");
  EXPECT_EQ(Value(second, "COM RX PKT"), "2");
  EXPECT_EQ(Value(second, "HOST RX PKT"), "1");
  EXPECT_TRUE(answerer->boxes.empty());
}

TEST_F(StatDialogTest, AnEmptyListWhenThePortIsClosedOrSilent) {
  {
    auto form = MakeForm();
    ASSERT_FALSE(form->Port().IsOpen());
    answerer->boxes.clear();
    EXPECT_TRUE(Show(*form).empty());
    EXPECT_TRUE(answerer->boxes.empty());
  }
  TSimProcess sim({"--drop-every", "1"});
  SavePort(2, sim.Link());
  // Every reply is dropped, so the reply wait is cut to 150 ms to keep the timed-out requests
  // short.
  auto form = MakeForm(std::chrono::milliseconds(150));
  ASSERT_TRUE(form->Port().IsOpen());
  answerer->boxes.clear();
  EXPECT_TRUE(Show(*form).empty());
  EXPECT_TRUE(answerer->boxes.empty());
  // Closing still cleared the PC side; the clear command itself went out.
  EXPECT_EQ(form->Port().Counters.TxFrames.load(), 1u);
}

TEST_F(StatDialogTest, ValuesAreUnsignedDecimal) {
  TStatDialog dialog;
  // 2147483648 is above the signed 32-bit maximum and 4294967295 is the unsigned maximum, so a
  // signed conversion would print both as negative numbers.
  dialog.AddRows({{"A", 0}, {"B", 2147483648u}, {"C", 4294967295u}});
  ASSERT_EQ(dialog.lvCounter->topLevelItemCount(), 3);
  EXPECT_EQ(dialog.lvCounter->topLevelItem(1)->text(1), "2147483648");
  EXPECT_EQ(dialog.lvCounter->topLevelItem(2)->text(1), "4294967295");
}

}  // namespace
}  // namespace ulvane::test

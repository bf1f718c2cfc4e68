/*
 * Drives the serial port dialog and the main window's port command against pseudo-terminal peers
 * announced under descriptions. The dialog lists ports as "description (node)", or as the bare
 * node when there is no description, in the order it is given them. Each entry carries a number
 * kept in the settings under Ports/N: a known path reuses its number and a new path takes the
 * lowest free one. PortChangeTest numbers two fake interfaces, makes the second current and opens
 * the form on it. It then checks what cancelling, confirming or changing the port does to the open
 * port, the title and the saved settings.
 */
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "GuiSupport.h"
#include "SelectPortD.h"

namespace ulvane::test {
namespace {

class PortDialogTest : public TGuiTest {
 protected:
  // Entries show only the last path component, so /dev/ttyUSB3 appears as ttyUSB3.
  static QString Node(const std::string& path) { return QFileInfo(QString::fromStdString(path)).fileName(); }
  // Builds the text the dialog writes for a port and finds its entry; the result is -1 when the
  // port is absent.
  static int IndexOf(const TSelectPortDialog& d, const std::string& path, const QString& description) {
    return d.cb->findText(QStringLiteral("%1 (%2)").arg(description, Node(path)));
  }
};

TEST_F(PortDialogTest, ListsPresentPortsUnderDescriptionAndNodeWithStableNumbers) {
  TPtyPeer a, b;
  Announce(a.Path(), "Ulvane simulator A");
  Announce(b.Path(), "Ulvane simulator B");
  // The first dialog is gone before the settings are read and a second one is built, so the
  // numbers checked afterwards come from the settings.
  int numberA = 0, numberB = 0;
  {
    TSelectPortDialog d;
    EXPECT_EQ(d.windowTitle(), "Select port");
    EXPECT_EQ(d.Label1->text(), "Serial ports:");
    EXPECT_EQ(d.btnOk->text(), "Open");
    EXPECT_EQ(d.btnCancel->text(), "Cancel");
    EXPECT_TRUE(d.btnOk->isDefault());
    const int ia = IndexOf(d, a.Path(), "Ulvane simulator A");
    const int ib = IndexOf(d, b.Path(), "Ulvane simulator B");
    ASSERT_GE(ia, 0);
    ASSERT_GE(ib, 0);
    // The first entry starts selected, and Open is enabled while the list is not empty.
    EXPECT_EQ(d.cb->currentIndex(), 0);
    EXPECT_TRUE(d.btnOk->isEnabled());
    numberA = d.cb->itemData(ia).toInt();
    numberB = d.cb->itemData(ib).toInt();
    EXPECT_GT(numberA, 0);
    EXPECT_GT(numberB, 0);
    EXPECT_NE(numberA, numberB);
  }
  // The numbers are kept in the settings and given again next time.
  EXPECT_EQ(Settings()->value(QStringLiteral("Ports/%1").arg(numberA)).toString().toStdString(), a.Path());
  TSelectPortDialog again;
  EXPECT_EQ(again.cb->itemData(IndexOf(again, a.Path(), "Ulvane simulator A")).toInt(), numberA);
  EXPECT_EQ(again.cb->itemData(IndexOf(again, b.Path(), "Ulvane simulator B")).toInt(), numberB);
}

TEST_F(PortDialogTest, NewPathsTakeTheLowestFreeNumber) {
  auto s = Settings();
  s->setValue("Ports/1", "/dev/ttyUSB0");
  s->setValue("Ports/3", "/dev/ttyUSB1");
  // Ports/3 already names ttyUSB1 and keeps it; ttyUSB2 takes 2, the lowest free number, and
  // ttyUSB3 takes 4 because 1, 2 and 3 are then in use.
  TSelectPortDialog d({{"A", "/dev/ttyUSB1"}, {"B", "/dev/ttyUSB2"}, {"C", "/dev/ttyUSB3"}}, nullptr);
  EXPECT_EQ(d.cb->itemData(0).toInt(), 3);
  EXPECT_EQ(d.cb->itemData(1).toInt(), 2);
  EXPECT_EQ(d.cb->itemData(2).toInt(), 4);
  // A saved number whose path is not present stays in the settings.
  EXPECT_EQ(s->value("Ports/1").toString(), "/dev/ttyUSB0");
}

TEST_F(PortDialogTest, EntriesKeepTheSystemsOrderAndAnEmptyListDisablesOpen) {
  // With no entries, Open is disabled and SelectedPort reports 0.
  TSelectPortDialog none({}, nullptr);
  EXPECT_EQ(none.cb->count(), 0);
  EXPECT_FALSE(none.btnOk->isEnabled());
  EXPECT_EQ(none.SelectedPort(), 0);

  TSelectPortDialog some({{"USB UART", "/dev/ttyUSB3"}, {"", "/dev/ttyS1"}, {"Modem", "/dev/ttyACM0"}}, nullptr);
  ASSERT_EQ(some.cb->count(), 3);
  EXPECT_EQ(some.cb->itemText(0), "USB UART (ttyUSB3)");
  // An empty description gives the bare node with no brackets.
  EXPECT_EQ(some.cb->itemText(1), "ttyS1");
  EXPECT_EQ(some.cb->itemText(2), "Modem (ttyACM0)");
  // With empty settings, numbers start at 1 in list order.
  EXPECT_EQ(some.cb->itemData(0).toInt(), 1);
  EXPECT_EQ(some.cb->itemData(1).toInt(), 2);
  EXPECT_EQ(some.cb->itemData(2).toInt(), 3);
  EXPECT_TRUE(some.btnOk->isEnabled());
  EXPECT_EQ(some.SelectedPort(), 1);
  // SelectPort succeeds only for a listed number, and a failed call keeps the previous choice.
  EXPECT_TRUE(some.SelectPort(3));
  EXPECT_EQ(some.SelectedPort(), 3);
  EXPECT_FALSE(some.SelectPort(9));
  EXPECT_EQ(some.SelectedPort(), 3);
}

// A saved port number whose path leads to a device now is listed, although
// no discovery reports that path (a by-id link made the saved port from a
// shell), under the description of the device it leads to; numbers whose
// path leads nowhere, or to no device, are not.
TEST_F(PortDialogTest, SavedNumbersWhosePathsLeadToADeviceAreListed) {
  TPtyPeer adapter;
  QTemporaryDir links;
  const QString byId = links.filePath("usb-Maker_Adapter_A1-if00-port0");
  ASSERT_TRUE(QFile::link(QString::fromStdString(adapter.Path()), byId));
  // dangling links to a path never created, and plain is an ordinary file rather than a device.
  ASSERT_TRUE(QFile::link(links.filePath("unplugged"), links.filePath("dangling")));
  {
    QFile plain(links.filePath("plain"));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  }
  auto s = Settings();
  s->setValue("Ports/2", byId);
  s->setValue("Ports/4", links.filePath("dangling"));
  s->setValue("Ports/5", links.filePath("plain"));
  s->setValue("Ports/6", links.filePath("missing"));
  s->sync();
  // The adapter's discovered path is new and takes 1; ttyS7 takes 3 because 2 is saved. The saved
  // link is appended with 2 under the adapter's description, while 4, 5 and 6 lead to a dangling
  // link, a plain file and nothing, and are dropped.
  TSelectPortDialog d({{"USB UART", QString::fromStdString(adapter.Path())}, {"", "/dev/ttyS7"}}, nullptr);
  QStringList texts;
  QList<int> numbers;
  for (int i = 0; i < d.cb->count(); ++i) {
    texts << d.cb->itemText(i);
    numbers << d.cb->itemData(i).toInt();
  }
  EXPECT_EQ(texts, (QStringList{"USB UART (" + Node(adapter.Path()) + ")", "ttyS7",
                                "USB UART (usb-Maker_Adapter_A1-if00-port0)"}));
  EXPECT_EQ(numbers, (QList<int>{1, 3, 2}));
  // The entry built from the link can be chosen by its saved number.
  EXPECT_TRUE(d.SelectPort(2));
}

class PortChangeTest : public PortDialogTest {
 protected:
  void SetUp() override {
    PortDialogTest::SetUp();
    Announce(first.Path(), "Ulvane simulator 1");
    Announce(second.Path(), "Ulvane simulator 2");
    TSelectPortDialog numbering;  // assigns the numbers
    firstNumber = numbering.cb->itemData(IndexOf(numbering, first.Path(), "Ulvane simulator 1")).toInt();
    secondNumber = numbering.cb->itemData(IndexOf(numbering, second.Path(), "Ulvane simulator 2")).toInt();
    // Making the second port current means the form opens it when built, so second shows one count
    // and first none.
    Settings()->setValue("SerialPort", secondNumber);
    form = MakeForm();
    ASSERT_TRUE(answerer->boxes.empty());
    ASSERT_EQ(second.GetModeCount(), 1);
  }
  // Each fake interface answers with its name, which the form shows in status field 1.
  TFakeInterface first{{.name = "FIRST"}};
  TFakeInterface second{{.name = "SECOND"}};
  int firstNumber = 0, secondNumber = 0;
  std::unique_ptr<TMainForm> form;
};

TEST_F(PortChangeTest, CancelChangesNothing) {
  int preselected = 0;
  // The dialog preselects the form's current port; rejecting it must leave the port, the status
  // and both counts as they were.
  answerer->OnDialog([&](QDialog* d) {
    preselected = static_cast<TSelectPortDialog*>(d)->SelectedPort();
    d->reject();
  });
  form->cmOptionsPort->trigger();
  EXPECT_EQ(answerer->dialogsSeen, 1);
  EXPECT_EQ(preselected, secondNumber);
  EXPECT_TRUE(answerer->boxes.empty());
  EXPECT_EQ(second.GetModeCount(), 1);
  EXPECT_EQ(first.GetModeCount(), 0);
  EXPECT_EQ(form->PortNumber(), secondNumber);
  EXPECT_EQ(form->StatusText(1), "SECOND");
  EXPECT_TRUE(form->Port().IsOpen());
}

TEST_F(PortChangeTest, ConfirmingTheSamePortReopensAndIdentifiesAgain) {
  // Accepting without changing the selection reopens the same port: the count rises to 2, and the
  // region flags and the read command are cleared.
  answerer->OnDialog([](QDialog* d) { d->accept(); });
  form->SetRegionFlags(capRead);
  form->cmOptionsPort->trigger();
  EXPECT_EQ(second.GetModeCount(), 2);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Ulvane Programmer - [COM%1]").arg(secondNumber));
  EXPECT_EQ(form->RegionFlags(), 0u);
  EXPECT_FALSE(form->cmDeviceRead->isEnabled());
  EXPECT_TRUE(answerer->boxes.empty());
}

TEST_F(PortChangeTest, ChoosingAnotherPortOpensItAndIsSavedAtExit) {
  // Choosing another number and clicking Open switches ports; the setting is checked after the
  // form is destroyed.
  answerer->OnDialog([&](QDialog* d) {
    auto* dialog = static_cast<TSelectPortDialog*>(d);
    ASSERT_TRUE(dialog->SelectPort(firstNumber));
    dialog->btnOk->click();
  });
  form->cmOptionsPort->trigger();
  EXPECT_EQ(first.GetModeCount(), 1);
  EXPECT_EQ(form->PortNumber(), firstNumber);
  EXPECT_EQ(form->StatusText(1), "FIRST");
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Ulvane Programmer - [COM%1]").arg(firstNumber));
  form.reset();
  EXPECT_EQ(Settings()->value("SerialPort").toInt(), firstNumber);
}

TEST_F(PortChangeTest, ACurrentPortMissingFromTheListLeavesTheFirstEntrySelected) {
  answerer->OnDialog([](QDialog* d) { d->reject(); });
  form->cmOptionsPort->trigger();  // settle
  // Make the current port a number no present port has.
  Settings()->setValue("Ports/77", "/nonexistent/tty");
  // Port 77 leads nowhere, so the new form raises one box but keeps 77 as its port number.
  Settings()->setValue("SerialPort", 77);
  answerer->boxes.clear();
  form = MakeForm();
  ASSERT_EQ(answerer->boxes.size(), 1u);
  int index = -1;
  // With 77 absent from the list, the dialog falls back to the first entry.
  answerer->OnDialog([&](QDialog* d) {
    index = static_cast<TSelectPortDialog*>(d)->cb->currentIndex();
    d->reject();
  });
  form->cmOptionsPort->trigger();
  EXPECT_EQ(index, 0);
  EXPECT_EQ(form->PortNumber(), 77);
}

// The saved port, opened at start through a link that no discovery
// reports, is the entry chosen when the dialog opens, not the first port
// found; Open keeps it.
TEST_F(PortDialogTest, TheSavedPortStaysChosenWhenOnlyItsLinkLeadsToIt) {
  // found is discovered by the system, while saved is reachable only through a link stored as port
  // 7.
  TFakeInterface found{{.name = "FOUND"}};
  Announce(found.Path(), "Ulvane simulator");
  TFakeInterface saved{{.name = "SAVED"}};
  QTemporaryDir links;
  const QString link = links.filePath("usb-Maker_Adapter_A1-if00-port0");
  ASSERT_TRUE(QFile::link(QString::fromStdString(saved.Path()), link));
  SavePort(7, link.toStdString());
  auto form = MakeForm();
  ASSERT_EQ(form->StatusText(1), "SAVED");
  int chosen = 0;
  // The dialog must still list the discovered port but preselect 7; clicking Open reopens saved,
  // raising its count to 2, and never touches found.
  answerer->OnDialog([&](QDialog* d) {
    auto* dialog = static_cast<TSelectPortDialog*>(d);
    EXPECT_GE(IndexOf(*dialog, found.Path(), "Ulvane simulator"), 0);
    chosen = dialog->SelectedPort();
    dialog->btnOk->click();
  });
  form->cmOptionsPort->trigger();
  EXPECT_EQ(chosen, 7);
  EXPECT_EQ(form->PortNumber(), 7);
  EXPECT_EQ(saved.GetModeCount(), 2);
  EXPECT_EQ(found.GetModeCount(), 0);
  EXPECT_TRUE(answerer->boxes.empty());
}

}  // namespace
}  // namespace ulvane::test

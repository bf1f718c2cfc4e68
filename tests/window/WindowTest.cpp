// The main window's layout, command table, hints, log and message boxes.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QTime>
#include <QToolButton>

#include <stdexcept>

#include "GuiSupport.h"
#include "LogList.h"
#include "MessageBoxes.h"
#include "PowerShape.h"
#include "ToolbarPictures.h"

namespace ulvane::test {
namespace {

// InClient maps a widget's origin into the central widget's coordinates, so every rectangle is
// compared against the client-area layout however deeply the widget is nested.
class WindowTest : public TShownFormTest {
 protected:
  QRect InClient(QWidget* w) { return QRect(w->mapTo(form->centralWidget(), QPoint(0, 0)), w->size()); }
  // Matches the menu-bar title exactly, mnemonic included ("&File"), and lists only visible
  // actions, with separators as "-"; an unknown title yields an empty list, so the comparison
  // fails instead of crashing.
  QStringList MenuItems(const QString& title) {
    for (QAction* m : form->menuBar()->actions())
      if (m->text() == title) {
        QStringList items;
        for (QAction* a : m->menu()->actions())
          if (a->isVisible()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return items;
      }
    return {};
  }
};

TEST_F(WindowTest, BandsFillTheFixedClientArea) {
  EXPECT_EQ(form->centralWidget()->size(), QSize(610, 536));
  // Equal minimum and maximum sizes fix the window's size.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  // The bands stack vertically: 62+49+3+287+3+113+19 = 536, the client height; inside the dump
  // panel, pbDump and sb split the width, 590+20 = 610.
  const std::pair<QWidget*, QRect> bands[] = {
      {form->ToolBar1, {0, 0, 610, 62}},    {form->pCaption, {0, 62, 610, 49}},
      {form->Bevel1, {0, 111, 610, 3}},     {form->pDump, {0, 114, 610, 287}},
      {form->Bevel2, {0, 401, 610, 3}},     {form->lvLog, {0, 404, 610, 113}},
      {form->StatusBar, {0, 517, 610, 19}}, {form->pbDump, {0, 114, 590, 287}},
      {form->sb, {590, 114, 20, 287}},      {form->eDummy, {56, 160, 121, 21}},
  };
  for (const auto& [w, rect] : bands) EXPECT_EQ(InClient(w), rect) << w->objectName().toStdString();
  // The hidden field lies behind the dump panel.
  EXPECT_EQ(form->centralWidget()->childAt(100, 170), static_cast<QWidget*>(form->pbDump));
  EXPECT_EQ(form->sb->focusPolicy(), Qt::NoFocus);
}

TEST_F(WindowTest, CaptionPanelControls) {
  struct TControl {
    const char* name;
    QPoint at;
    QString text;
  };
  // Labels and the checkbox are checked by their text and combos by their current text; for any
  // other type, such as shPower, the text stays empty.
  const TControl controls[] = {
      {"Label1", {8, 8}, "Device:"},       {"cbDevice", {52, 4}, ""},      {"Label2", {168, 8}, "Region:"},
      {"cbRegion", {211, 4}, ""},          {"Label5", {400, 8}, "View as:"}, {"cbViewMode", {448, 4}, "Bytes"},
      {"cbSwapBytes", {520, 6}, "Swap bytes"}, {"Label3", {8, 32}, "Buffer size:"}, {"mBufferSize", {72, 32}, "n/a"},
      {"Label4", {456, 30}, "TARGET POWERED:"}, {"shPower", {568, 27}, ""},
  };
  for (const TControl& c : controls) {
    auto* w = form->pCaption->findChild<QWidget*>(QLatin1String(c.name));
    ASSERT_NE(w, nullptr) << c.name;
    EXPECT_EQ(w->pos(), c.at) << c.name;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<QCheckBox*>(w)) text = b->text();
    if (auto* cb = qobject_cast<QComboBox*>(w)) text = cb->currentText();
    EXPECT_EQ(text, c.text) << c.name;
  }
  EXPECT_EQ(form->cbDevice->width(), 109);
  EXPECT_EQ(form->cbRegion->width(), 177);
  EXPECT_EQ(form->cbViewMode->width(), 65);
  EXPECT_EQ(form->shPower->size(), QSize(18, 18));
  QStringList modes;
  for (int i = 0; i < form->cbViewMode->count(); ++i) modes << form->cbViewMode->itemText(i);
  EXPECT_EQ(modes, (QStringList{"Bytes", "Words", "DWords"}));
  EXPECT_FALSE(form->cbSwapBytes->isChecked());
  EXPECT_EQ(form->mBufferSize->palette().color(QPalette::WindowText), QColor(0, 0, 128));
  EXPECT_FALSE(form->cbViewMode->isEditable());
  EXPECT_FALSE(form->cbDevice->isEditable());
}

TEST_F(WindowTest, MenusShowTheCommandTableWithTheHiddenItemsHidden) {
  EXPECT_EQ(MenuItems("&File"), (QStringList{"&Open...", "Save...", "-", "E&xit"}));
  EXPECT_EQ(MenuItems("&Buffer"), (QStringList{"Swap bytes", "Fill", "Shadow editor..."}));
  EXPECT_EQ(MenuItems("&Device"), (QStringList{"Connect...", "Program", "-", "&Read", "&Write", "&Verify", "&Erase",
                                               "&Blank check", "-", "&Unlock"}));
  EXPECT_EQ(MenuItems("&Options"), (QStringList{"&Port...", "Skip erased blocks", "Firmware update..."}));
  EXPECT_TRUE(form->cmOptionsSkipErased->isCheckable());
  EXPECT_EQ(MenuItems("&Help"), (QStringList{"Stats...", "About..."}));
  // Each device action carries an integer tag in its data(); the tags are not consecutive (Unlock
  // has 11).
  const std::pair<QAction*, int> tags[] = {{form->cmDeviceConnect, 3}, {form->cmDeviceProgram, 4},
                                           {form->cmDeviceRead, 5},    {form->cmDeviceWrite, 6},
                                           {form->cmDeviceVerify, 7},  {form->cmDeviceErase, 8},
                                           {form->cmDeviceBlankCheck, 9}, {form->cmDeviceUnlock, 11}};
  for (const auto& [a, tag] : tags) EXPECT_EQ(a->data().toInt(), tag) << a->objectName().toStdString();
  // Without an interface: closed-state commands.
  EXPECT_FALSE(form->cmDeviceConnect->isEnabled());
  EXPECT_FALSE(form->cmFirmwareUpdate->isEnabled());
  EXPECT_FALSE(form->cmShadowEditor->isEnabled());
  for (QAction* a : {form->cmFileOpen, form->cmFileSave, form->cmFileExit, form->cmBufferSwap, form->cmBufferFill,
                     form->cmOptionsPort, form->cmOptionsSkipErased, form->cmHelpStats, form->cmHelpAbout})
    EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
  // These menu actions have no status tip of their own; the toolbar buttons carry the hints
  // checked below.
  for (QAction* a : {form->cmFileOpen, form->cmDeviceRead, form->cmOptionsPort}) EXPECT_TRUE(a->statusTip().isEmpty());
}

TEST_F(WindowTest, ToolbarButtonsWithTheirHintsPicturesAndSeparators) {
  struct TButton {
    QToolButton* button;
    int left;
    const char* hint;
  };
  // Buttons are 71 wide, but Program starts at 158 rather than 142, and Read at 245 rather than
  // 229: 16-pixel gaps that hold the separators after Save and after Program.
  const TButton buttons[] = {
      {form->btnOpen, 0, "Load file into buffer"},
      {form->btnSave, 71, "Save buffer into file"},
      {form->btnProgram, 158, "Erase, blank-check, write and verify device"},
      {form->btnRead, 245, "Read device into buffer"},
      {form->btnWrite, 316, "Write buffer to device"},
      {form->btnVerify, 387, "Verify device against buffer"},
      {form->btnErase, 458, "Erase device"},
      {form->btnBlankCheck, 529, "Blank check device"},
  };
  for (const TButton& b : buttons) {
    SCOPED_TRACE(b.button->objectName().toStdString());
    EXPECT_EQ(b.button->geometry().left(), b.left);
    EXPECT_EQ(b.button->size(), QSize(71, 54));
    EXPECT_EQ(b.button->iconSize(), QSize(64, 48));
    EXPECT_EQ(b.button->statusTip(), QLatin1String(b.hint));
    // The hint goes only to the status bar, never to a tooltip.
    EXPECT_TRUE(b.button->toolTip().isEmpty());
    EXPECT_TRUE(b.button->autoRaise());
    EXPECT_TRUE(b.button->text().isEmpty());
    const QIcon icon = b.button->icon();
    // The normal and disabled pixmaps must differ, so the icon has its own disabled picture
    // instead of one derived from the normal one.
    EXPECT_NE(icon.pixmap(64, 48, QIcon::Normal).toImage(), icon.pixmap(64, 48, QIcon::Disabled).toImage());
  }
}

// Each picture is built enabled and disabled, and every image is compared with all the earlier
// ones, so all 2 × kToolbarPictureCount images must be distinct. A disabled image must then be
// grey at every pixel (red = green = blue), and its enabled form must have at least one coloured
// pixel.
TEST(ToolbarPictures, SixteenDistinctPicturesWithGreyDisabledOnes) {
  std::vector<QImage> seen;
  for (int i = 0; i < kToolbarPictureCount; ++i) {
    for (bool enabled : {true, false}) {
      const QImage image = ToolbarImage(i, enabled);
      EXPECT_EQ(image.size(), QSize(64, 48));
      for (const QImage& other : seen) EXPECT_NE(image, other) << i << enabled;
      seen.push_back(image);
    }
    // The greyed picture has no colour, the enabled one has.
    const QImage off = ToolbarImage(i, false);
    const QImage on = ToolbarImage(i, true);
    bool coloured = false;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const QRgb p = off.pixel(x, y);
        // The ASSERT ends the test at the first coloured pixel instead of reporting each of the
        // 3072 pixels.
        ASSERT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p)) << i << " at " << x << "," << y;
        const QRgb q = on.pixel(x, y);
        coloured = coloured || qRed(q) != qGreen(q) || qGreen(q) != qBlue(q);
      }
    EXPECT_TRUE(coloured) << i;
  }
}

TEST_F(WindowTest, HintsGoToPanelZeroWithALeadingSpace) {
  const std::pair<QWidget*, QString> hinted[] = {
      {form->btnOpen, " Load file into buffer"},
      {form->btnErase, " Erase device"},
      {form->cbRegion, " Device selection"},
      {form->cbDevice, " Device selection"},
      {form->pbDump, " Buffer window"},
  };
  for (const auto& [w, text] : hinted) {
    // The enter and leave events are sent straight to each widget without moving the mouse; the
    // hint appears in panel 0 with a leading space, and leaving resets the panel to a single
    // space.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(w, &enter);
    EXPECT_EQ(form->StatusText(0), text) << w->objectName().toStdString();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
    EXPECT_EQ(form->StatusText(0), " ") << w->objectName().toStdString();
  }
  // Only the part after "|" is shown, so "short|the long part" becomes " the long part".
  form->ShowHintInStatus("short|the long part");
  EXPECT_EQ(form->StatusText(0), " the long part");
}

TEST_F(WindowTest, StatusBarPanelsAndTimers) {
  // Five panels, StatusPanel0 to StatusPanel4, with these fixed widths.
  const int widths[] = {300, 80, 35, 50, 50};
  for (int i = 0; i < 5; ++i) {
    auto* panel = form->StatusBar->findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(i));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), widths[i]) << i;
  }
  EXPECT_EQ(form->StatusText(3), "");
  EXPECT_EQ(form->StatusText(4), "");
  // The action timer is idle at start with a 100 ms interval, while the power timer is already
  // running every 500 ms.
  EXPECT_FALSE(form->tmrAction->isActive());
  EXPECT_EQ(form->tmrAction->interval(), 100);
  EXPECT_TRUE(form->tmpPower->isActive());
  EXPECT_EQ(form->tmpPower->interval(), 500);
}

// Counts the paint events a widget gets and what they cover.
class TPaintSpy : public QObject {
 public:
  // The spy filters the widget's events from construction until destruction; the destructor uses
  // w_, so the spy must not outlive the widget.
  explicit TPaintSpy(QWidget* w) : w_(w) { w->installEventFilter(this); }
  ~TPaintSpy() override { w_->removeEventFilter(this); }
  int paints = 0;
  QRegion painted;

 protected:
  // Returning false passes every event on, so the widget still paints normally; paint regions
  // build up as a union.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++paints;
      painted += static_cast<QPaintEvent*>(e)->region();
    }
    return false;
  }

 private:
  QWidget* w_;
};

TEST_F(WindowTest, TheLogAppendsTimedRowsAndShowsTheNewest) {
  TLogList* log = form->lvLog;
  EXPECT_EQ(log->model()->headerData(0, Qt::Horizontal).toString(), "Time:");
  EXPECT_EQ(log->model()->headerData(1, Qt::Horizontal).toString(), "Message:");
  EXPECT_EQ(log->columnWidth(0), 60);
  EXPECT_EQ(log->columnWidth(1), 500);
  EXPECT_FALSE(log->header()->sectionsClickable());
  EXPECT_EQ(log->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(log->selectionBehavior(), QAbstractItemView::SelectRows);

  const int before = log->RowCount();
  const QTime start = QTime::currentTime();
  // With 200 lines the log overflows its 113-pixel height, so the newest row can be in view only
  // if the log scrolls.
  for (int i = 0; i < 200; ++i) form->LogMessage(QStringLiteral("line %1").arg(i));
  ASSERT_EQ(log->RowCount(), before + 200);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(log->Text(before + i, 1), QStringLiteral("line %1").arg(i));

  // An empty line still gets its row, on screen before LogMessage returns,
  // with nothing of the event loop in between.
  const int last = before + 200;
  // The spy is installed after the 200 lines, so it counts only paints caused by the following
  // call; no event loop runs between the call and the checks.
  TPaintSpy spy(log->viewport());
  form->LogMessage(QString());
  ASSERT_EQ(log->RowCount(), last + 1);
  EXPECT_EQ(log->Text(last, 1), "");
  const QRect row = log->visualRect(log->model()->index(last, 1));
  EXPECT_GE(spy.paints, 1);
  EXPECT_TRUE(spy.painted.contains(row)) << row.y();
  // The newest row is wholly in view.
  EXPECT_TRUE(log->viewport()->rect().contains(row)) << row.y();
  const QString time = log->Text(last, 0);
  const QRegularExpression shape(QStringLiteral("^ \\d\\d:\\d\\d:\\d\\d $"));
  EXPECT_TRUE(shape.match(time).hasMatch()) << time.toStdString();
  // The time is padded with a space on each side, so it is trimmed before parsing; start is cut to
  // whole seconds because the log shows none smaller, and otherwise a line logged in the same
  // second would compare earlier.
  const QTime logged = QTime::fromString(time.trimmed(), QStringLiteral("HH:mm:ss"));
  EXPECT_TRUE(logged >= QTime(start.hour(), start.minute(), start.second()) && logged <= QTime::currentTime())
      << time.toStdString();

  // A click selects the whole row, and only that row.
  const QRect older = log->visualRect(log->model()->index(last - 2, 1));
  QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, older.center());
  EXPECT_TRUE(log->selectionModel()->isRowSelected(last - 2, {}));
  // Two indexes are the two columns of the single selected row.
  EXPECT_EQ(log->selectionModel()->selectedIndexes().size(), 2);
  QTest::mouseClick(log->viewport(), Qt::LeftButton, {}, log->visualRect(log->model()->index(last, 0)).center());
  EXPECT_TRUE(log->selectionModel()->isRowSelected(last, {}));
  EXPECT_FALSE(log->selectionModel()->isRowSelected(last - 2, {}));
}

TEST_F(WindowTest, MessageBoxesHaveTheirCaptionsIconsAndButtons) {
  // Error and info boxes need no answer, while AnswerNext queues the button for the next box;
  // "<close>" closes the box without a button, which AskYesNo counts as no. The seven recorded
  // boxes, in order: error, info, three questions, two application errors.
  ShowError("Programming failed");
  ShowInfo("Programming successfull");
  answerer->AnswerNext("&Yes");
  EXPECT_TRUE(AskYesNo("Erase device?"));
  answerer->AnswerNext("&No");
  EXPECT_FALSE(AskYesNo("Write device?"));
  answerer->AnswerNext("<close>");
  EXPECT_FALSE(AskYesNo("Write device?"));
  ShowApplicationError("Cannot open file \"x\". Access denied");
  ShowApplicationError("Already a sentence.");
  ASSERT_EQ(answerer->boxes.size(), 7u);
  const auto& b = answerer->boxes;
  EXPECT_EQ(b[0].caption, "Error");
  EXPECT_EQ(b[0].icon, QMessageBox::Critical);
  EXPECT_EQ(b[0].buttons, QStringList{"OK"});
  EXPECT_EQ(b[1].caption, "Information");
  EXPECT_EQ(b[1].icon, QMessageBox::Information);
  EXPECT_EQ(b[1].text, "Programming successfull");
  EXPECT_EQ(b[2].caption, "Confirm");
  EXPECT_EQ(b[2].icon, QMessageBox::Question);
  EXPECT_EQ(b[2].buttons, (QStringList{"&Yes", "&No"}));
  EXPECT_EQ(b[5].caption, "Ulvane Programmer");
  EXPECT_EQ(b[5].icon, QMessageBox::Critical);
  // A full stop is added to text that lacks one; text already ending in one is left as it is.
  EXPECT_EQ(b[5].text, "Cannot open file \"x\". Access denied.");
  EXPECT_EQ(b[6].text, "Already a sentence.");
}

TEST_F(WindowTest, AnErrorACommandDoesNotHandleEndsInTheGeneralErrorBox) {
  QTimer failing;
  failing.setSingleShot(true);
  // The exception is thrown from a slot inside the event loop and must land in the
  // application-wide box, with a full stop added; QTRY_COMPARE spins the loop until that box is
  // recorded.
  QObject::connect(&failing, &QTimer::timeout, [] { throw std::runtime_error("Disk gone"); });
  failing.start(0);
  QTRY_COMPARE(answerer->boxes.size(), size_t(1));
  EXPECT_EQ(answerer->boxes[0].caption, "Ulvane Programmer");
  EXPECT_EQ(answerer->boxes[0].text, "Disk gone.");
  // The run goes on.
  form->LogMessage("still here");
  EXPECT_EQ(LastLogLine(*form), "still here");
}

TEST_F(WindowTest, ExitClosesTheWindow) {
  ASSERT_TRUE(form->isVisible());
  // Triggering Exit hides the window.
  form->cmFileExit->trigger();
  EXPECT_FALSE(form->isVisible());
}

}  // namespace
}  // namespace ulvane::test

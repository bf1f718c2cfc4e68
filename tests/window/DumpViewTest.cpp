#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QWheelEvent>

#include "GuiSupport.h"
#include "LogList.h"

namespace ulvane::test {
namespace {

class DumpViewTest : public TShownFormTest {
 protected:
  void Fill(uint32_t size, uint8_t value) {
    form->AllocateBuffer(size);
    std::fill_n(form->Buffer().Data(), size, value);
    form->RepaintDump();
  }
  // The pixel in the middle of character cell (column, row).
  QPoint Cell(int column, int row) {
    return QPoint(column * form->CharWidth() + form->CharWidth() / 2, row * form->CharHeight() + form->CharHeight() / 2);
  }
  void Wheel(QWidget* over, int delta) {
    const QPoint local(over->width() / 2, over->height() / 2);
    QWheelEvent e(local, over->mapToGlobal(local), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(over, &e);
  }
  void Key(int key, const QString& text = QString()) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : form.get();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
  }
  void Type(const QString& text) {
    for (QChar ch : text) Key(0, QString(ch));
  }
};

TEST_F(DumpViewTest, MetricsFitTheDrawingArea) {
  EXPECT_GT(form->CharWidth(), 0);
  EXPECT_GT(form->CharHeight(), 0);
  EXPECT_EQ(form->VisibleRows(), 287 / form->CharHeight());
  EXPECT_EQ(form->CharsPerLine(), 590 / form->CharWidth());
  EXPECT_GE(form->CharsPerLine(), 77);
  // Drawn text must advance exactly one cell per character, or the caret
  // and the mouse would miss the digits.
  const QFontMetricsF fm(form->pbDump->font());
  EXPECT_DOUBLE_EQ(fm.horizontalAdvance(QString(77, QLatin1Char('0'))), 77.0 * form->CharWidth());
  EXPECT_DOUBLE_EQ(fm.horizontalAdvance(QString(16, QChar(0x0416))), 16.0 * form->CharWidth());
}

TEST_F(DumpViewTest, ViewModeAndSwapBytesChangeTheShownRows) {
  form->AllocateBuffer(32);
  uint8_t* d = form->Buffer().Data();
  d[0] = 0x12;
  d[1] = 0x34;
  d[2] = 0x56;
  d[3] = 0x78;
  for (int i = 0; i < 16; ++i) d[16 + i] = uint8_t(i);
  form->RepaintDump();
  const QString pad(form->CharsPerLine() - 77, QLatin1Char(' '));
  EXPECT_EQ(form->pbDump->RowText(1),
            " 000010 | 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F | ................" + pad);
  struct TCase {
    int mode;
    bool swap;
    const char* start;
  };
  const TCase cases[] = {
      {1, false, " 000000 | 3412 7856 0000 "}, {1, true, " 000000 | 1234 5678 0000 "},
      {2, false, " 000000 | 78563412 00000000  "}, {2, true, " 000000 | 12345678 00000000  "},
      {0, true, " 000000 | 12 34 56 78 00 "},
  };
  for (const TCase& c : cases) {
    form->cbViewMode->setCurrentIndex(c.mode);
    emit form->cbViewMode->activated(c.mode);
    if (form->cbSwapBytes->isChecked() != c.swap) form->cbSwapBytes->click();
    EXPECT_TRUE(form->pbDump->RowText(0).startsWith(QLatin1String(c.start)))
        << c.mode << c.swap << " " << form->pbDump->RowText(0).toStdString();
  }
  // Only the view changed.
  EXPECT_EQ(d[0], 0x12);
}

TEST_F(DumpViewTest, ScrollRangeEndsOnTheLastRow) {
  const int rows = form->VisibleRows();
  Fill(16 * 100, 0x41);
  EXPECT_EQ(form->sb->minimum(), 0);
  EXPECT_EQ(form->sb->maximum(), 100 - rows);
  form->sb->setValue(form->sb->maximum());
  EXPECT_TRUE(form->pbDump->RowText(rows - 1).startsWith(QString::asprintf(" %.06X | 41 41", 99 * 16)))
      << form->pbDump->RowText(rows - 1).toStdString();
  form->AllocateBuffer(16 * 100);
  EXPECT_EQ(form->sb->value(), 0);
}

TEST_F(DumpViewTest, ASmallBufferShowsNothingOfAnEarlierOneAndNothingPastItsEnd) {
  Fill(16 * 100, 0x77);
  form->sb->setValue(30);
  Fill(20, 0x22);
  EXPECT_EQ(form->sb->maximum(), 0);
  EXPECT_EQ(form->sb->value(), 0);
  EXPECT_TRUE(form->pbDump->RowText(0).startsWith(" 000000 | 22 22"));
  EXPECT_TRUE(form->pbDump->RowText(1).startsWith(" 000010 | 22 22 22 22    "));
  EXPECT_EQ(form->pbDump->RowText(2), "");
  // Every pixel below the two rows is plain background.
  const QImage shot = form->pbDump->grab().toImage();
  const QColor aqua(0, 255, 255);
  for (int y = 2 * form->CharHeight(); y < shot.height(); y += 3)
    for (int x = 0; x < shot.width(); x += 3)
      ASSERT_EQ(shot.pixelColor(x, y), aqua) << x << "," << y;
  // The byte past the end of the partial row shows nothing.
  for (int y = form->CharHeight(); y < 2 * form->CharHeight(); ++y)
    for (int x = 23 * form->CharWidth(); x < 58 * form->CharWidth(); ++x)
      ASSERT_EQ(shot.pixelColor(x, y), aqua) << x << "," << y;
}

TEST_F(DumpViewTest, TheWheelMovesFourRowsAndStaysInRange) {
  Fill(16 * 100, 0);
  const int max = form->sb->maximum();
  struct TCase {
    int start, delta, after;
  };
  const TCase cases[] = {{2, 120, 0}, {2, -120, 6}, {10, 15, 6}, {10, -480, 14}, {max - 1, -120, max}, {7, 0, 7}};
  for (const TCase& c : cases) {
    form->sb->setValue(c.start);
    Wheel(form->pbDump, c.delta);
    EXPECT_EQ(form->sb->value(), c.after) << c.start << " " << c.delta;
  }
  form->sb->setValue(5);
  Wheel(form->sb, -120);
  EXPECT_EQ(form->sb->value(), 9) << "over the scroll bar";

  // Elsewhere the window eats the wheel: neither the dump nor the log moves.
  for (int i = 0; i < 50; ++i) form->LogMessage(QStringLiteral("line %1").arg(i));
  const int logPosition = form->lvLog->verticalScrollBar()->value();
  Wheel(form->lvLog->viewport(), 120);
  EXPECT_EQ(form->sb->value(), 9);
  EXPECT_EQ(form->lvLog->verticalScrollBar()->value(), logPosition);

  form->EnterEditMode();
  Wheel(form->pbDump, 120);
  EXPECT_EQ(form->sb->value(), 9) << "while editing";
}

TEST_F(DumpViewTest, DoubleClickStartsEditingAtTheDigitUnderThePointer) {
  Fill(16 * 100, 0);
  QTest::mouseDClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(39, 3));  // low digit of byte 9
  ASSERT_TRUE(form->Editing());
  EXPECT_EQ(form->Caret(), (TCaret{39, 3}));
  EXPECT_FALSE(form->sb->isEnabled());
  EXPECT_FALSE(form->cbDevice->isEnabled());
  EXPECT_FALSE(form->cbViewMode->isEnabled());
  EXPECT_TRUE(form->cbRegion->isEnabled());
  EXPECT_TRUE(form->cbSwapBytes->isEnabled());
  EXPECT_TRUE(form->pbDump->CaretShown());

  Key(Qt::Key_Escape);
  EXPECT_FALSE(form->Editing());
  EXPECT_TRUE(form->sb->isEnabled());
  EXPECT_TRUE(form->cbDevice->isEnabled());
  EXPECT_TRUE(form->cbViewMode->isEnabled());
  EXPECT_FALSE(form->pbDump->CaretShown());

  QTest::mouseDClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(65, 5));  // text column
  ASSERT_TRUE(form->Editing());
  EXPECT_EQ(form->Caret(), (TCaret{10, 0}));

  // While editing a click moves the caret only onto digits, and only with
  // the left button.
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(13, 2));
  EXPECT_EQ(form->Caret(), (TCaret{13, 2}));
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(12, 4));
  EXPECT_EQ(form->Caret(), (TCaret{13, 2}));
  QTest::mouseClick(form->pbDump, Qt::RightButton, Qt::NoModifier, Cell(20, 4));
  EXPECT_EQ(form->Caret(), (TCaret{13, 2}));
  // The strip below the last whole row is no row.
  const int strip = form->VisibleRows() * form->CharHeight();
  if (strip < form->pbDump->height()) {
    QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, QPoint(Cell(20, 0).x(), strip + 1));
    EXPECT_EQ(form->Caret(), (TCaret{13, 2}));
  }
}

TEST_F(DumpViewTest, CursorKeysMoveTheCaretWithinTheRowsOnScreen) {
  Fill(16 * 100, 0);
  form->EnterEditMode();
  const int last = form->VisibleRows() - 1;
  struct TCase {
    TCaret from;
    int key;
    TCaret to;
  };
  const TCase cases[] = {
      {{10, 0}, Qt::Key_Left, {10, 0}},       {{13, 2}, Qt::Key_Left, {11, 2}},
      {{35, 2}, Qt::Key_Left, {32, 2}},       {{57, 2}, Qt::Key_Right, {10, 3}},
      {{57, last}, Qt::Key_Right, {57, last}}, {{32, 1}, Qt::Key_Right, {35, 1}},
      {{20, 4}, Qt::Key_Home, {10, 4}},       {{20, 4}, Qt::Key_End, {57, 4}},
      {{20, 0}, Qt::Key_Up, {20, 0}},         {{20, 4}, Qt::Key_Up, {20, 3}},
      {{20, last}, Qt::Key_Down, {20, last}}, {{20, 4}, Qt::Key_Down, {20, 5}},
      {{20, 4}, Qt::Key_PageDown, {20, 4}},   {{20, 4}, Qt::Key_Tab, {20, 4}},
  };
  for (const TCase& c : cases) {
    QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(c.from.column, c.from.row));
    ASSERT_EQ(form->Caret(), c.from);
    Key(c.key);
    EXPECT_EQ(form->Caret(), c.to) << "key " << c.key << " from " << c.from.column << "," << c.from.row;
    EXPECT_EQ(form->sb->value(), 0) << "editing never scrolls";
  }
}

TEST_F(DumpViewTest, TypedDigitsOverwriteNibblesAndMoveRight) {
  Fill(16 * 100, 0);
  const auto lines = LogLines(*form).size();
  form->sb->setValue(2);
  form->EnterEditMode();
  Type("A5");
  EXPECT_EQ(form->Buffer().Data()[32], 0xA5);
  EXPECT_EQ(form->Caret(), (TCaret{13, 0}));
  EXPECT_TRUE(form->pbDump->RowText(0).startsWith(" 000020 | A5 00"));

  // Characters that are not hex digits change nothing and do not move.
  Type("g Z-");
  EXPECT_EQ(form->Buffer().Data()[33], 0x00);
  EXPECT_EQ(form->Caret(), (TCaret{13, 0}));

  // The last digit of the last row on screen takes the digit and keeps the caret.
  const int last = form->VisibleRows() - 1;
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(57, last));
  Type("c");
  EXPECT_EQ(form->Buffer().Data()[(2 + last) * 16 + 15], 0x0C);
  EXPECT_EQ(form->Caret(), (TCaret{57, last}));
  Type("7");
  EXPECT_EQ(form->Buffer().Data()[(2 + last) * 16 + 15], 0x07);
  EXPECT_EQ(LogLines(*form).size(), lines) << "edits are not logged";
}

// From 16 MiB on a row's offset has 7 digits and the rest of the row stands
// one column further right; the mouse, the caret and typed digits follow
// each row's own columns, also when the caret moves between such rows.
TEST_F(DumpViewTest, RowsWithLongerOffsetsKeepMouseCaretAndDigitsTogether) {
  Fill(0x1001000, 0);
  const uint32_t top = 0x1000000 / 16 - 2;
  form->sb->setValue(int(top));
  ASSERT_TRUE(form->pbDump->RowText(1).startsWith(" FFFFF0 | 00")) << form->pbDump->RowText(1).toStdString();
  ASSERT_TRUE(form->pbDump->RowText(2).startsWith(" 1000000 | 00")) << form->pbDump->RowText(2).toStdString();
  form->EnterEditMode();
  uint8_t* d = form->Buffer().Data();
  const QPoint cell(form->CharWidth(), form->CharHeight());
  for (const int row : {1, 2, 3}) {
    const int shift = row >= 2 ? 1 : 0;
    for (const int byte : {0, 7, 8, 15}) {
      SCOPED_TRACE(testing::Message() << "row " << row << " byte " << byte);
      const int high = byte < 8 ? 10 + 3 * byte : 11 + 3 * byte;
      const uint32_t offset = (top + uint32_t(row)) * 16 + uint32_t(byte);
      QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(high + shift, row));
      EXPECT_EQ(form->Caret(), (TCaret{high, row}));
      EXPECT_EQ(form->pbDump->CaretRect().topLeft(), QPoint((high + shift) * cell.x(), row * cell.y()));
      Type("A5");
      EXPECT_EQ(d[offset], 0xA5);
      EXPECT_EQ(d[offset + 1], 0x00);
      EXPECT_EQ(form->pbDump->RowText(row).mid(high + shift, 2), "A5");
      d[offset] = 0;
    }
  }
  // The low digit of the last byte of a 7-digit row, then to the next row.
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(58, 2));
  EXPECT_EQ(form->Caret(), (TCaret{57, 2}));
  Type("C");
  EXPECT_EQ(d[(top + 2) * 16 + 15], 0x0C);
  EXPECT_EQ(form->pbDump->CaretRect().topLeft(), QPoint(11 * cell.x(), 3 * cell.y()));
  // Up onto a 6-digit row keeps the byte and the digit.
  Key(Qt::Key_Up);
  Key(Qt::Key_Up);
  EXPECT_EQ(form->pbDump->CaretRect().topLeft(), QPoint(10 * cell.x(), 1 * cell.y()));
  Type("7");
  EXPECT_EQ(d[(top + 1) * 16], 0x70);
  // Where a 6-digit row has its first digit, a 7-digit row has a space.
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(10, 4));
  EXPECT_EQ(form->Caret(), (TCaret{11, 1}));
}

// Every byte value takes exactly one cell of the text column as drawn: a
// character drawn narrower or wider shifts what follows it in its row.
TEST_F(DumpViewTest, EveryByteTakesOneCellOfTheTextColumn) {
  // Row b: the byte b, a space, then the same 14 characters in every row.
  Fill(256 * 16, '#');
  uint8_t* d = form->Buffer().Data();
  for (int b = 0; b < 256; ++b) {
    d[b * 16] = uint8_t(b);
    d[b * 16 + 1] = ' ';
  }
  form->RepaintDump();
  const int w = form->CharWidth(), h = form->CharHeight();
  const QRect rest((DumpTextColumn(TViewMode::Bytes) + 2) * w, 0, (form->CharsPerLine() - 63) * w, h);
  const QImage reference = form->pbDump->grab().toImage().copy(rest);
  const int rows = form->VisibleRows();
  for (int top = 0; top < 256; top += rows) {
    form->sb->setValue(std::min(top, form->sb->maximum()));
    const QImage shot = form->pbDump->grab().toImage();
    for (int r = 0; r < rows; ++r) {
      const int b = form->sb->value() + r;
      EXPECT_TRUE(shot.copy(rest.translated(0, r * h)) == reference) << "byte " << QString::number(b, 16).toStdString();
    }
  }
}

TEST_F(DumpViewTest, DigitsOnRowsPastTheEndChangeNothing) {
  Fill(20, 0x11);
  form->EnterEditMode();
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(22, 1));  // byte 20: past the end
  ASSERT_EQ(form->Caret(), (TCaret{22, 1}));
  Type("FF");
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(10, 5));
  Type("FFFF");
  ASSERT_EQ(form->Buffer().Size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(form->Buffer().Data()[i], 0x11) << i;
  // Inside the partial row it still works.
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(19, 1));  // byte 19 high digit
  Type("9");
  EXPECT_EQ(form->Buffer().Data()[19], 0x91);
}

TEST_F(DumpViewTest, NoKeyReachesAnotherControlWhileEditing) {
  Fill(64, 0);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  form->cbSwapBytes->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->cbSwapBytes));
  // Browsing: the key goes to the focused check box as usual.
  QTest::keyClick(form->cbSwapBytes, Qt::Key_Space);
  EXPECT_TRUE(form->cbSwapBytes->isChecked());

  form->EnterEditMode();
  QTest::keyClick(form->cbSwapBytes, Qt::Key_Space);
  EXPECT_TRUE(form->cbSwapBytes->isChecked());
  QTest::keyClick(form->cbSwapBytes, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->cbSwapBytes));
  QTest::keyClick(form->cbSwapBytes, Qt::Key_1);
  EXPECT_EQ(form->Buffer().Data()[0], 0x10);
}

TEST_F(DumpViewTest, AClickGivesTheFocusToTheHiddenField) {
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->cbSwapBytes));
  QTest::mouseClick(form->pbDump, Qt::LeftButton, Qt::NoModifier, Cell(3, 3));
  EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(form->eDummy));
  EXPECT_FALSE(form->Editing());
}

}  // namespace
}  // namespace ulvane::test

// The dump view: scrolling, the wheel, and the overwrite editor.
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QWheelEvent>

#include "DumpView.h"
#include "MainForm.h"

namespace ulvane {

void TMainForm::RepaintDump() {
  pbDump->SetView(uint32_t(sb->value()), TViewMode(cbViewMode->currentIndex()), cbSwapBytes->isChecked());
  pbDump->repaint();
}

void TMainForm::cbViewModeSelect() { RepaintDump(); }

void TMainForm::pbDumpClick() { eDummy->setFocus(Qt::MouseFocusReason); }

void TMainForm::pbDumpDblClick() {
  if (!editing) EnterEditMode();
}

void TMainForm::EnterEditMode() {
  sb->setEnabled(false);
  cbDevice->setEnabled(false);
  cbViewMode->setEnabled(false);
  caret = TCaret{};
  PlaceCaret();
  pbDump->ShowCaret(true);
  editing = true;
}

void TMainForm::LeaveEditMode() {
  pbDump->ShowCaret(false);
  editing = false;
  sb->setEnabled(true);
  cbDevice->setEnabled(true);
  cbViewMode->setEnabled(true);
}

void TMainForm::PlaceCaret() { pbDump->SetCaret(caret); }

void TMainForm::pbDumpMouseDown(QPoint pos, Qt::MouseButton button) {
  if (!editing || button != Qt::LeftButton || pos.x() < 0 || pos.y() < 0) return;
  const int row = pos.y() / charHeight;
  // The strip below the last whole row on screen is no row.
  if (row >= visibleRows) return;
  // A row whose offset is wider than 6 digits stands further right.
  const int column = pos.x() / charWidth - pbDump->RowShift(row);
  if (!IsDigitColumn(column)) return;
  caret = TCaret{column, row};
  PlaceCaret();
}

bool TMainForm::FormKeyDown(QKeyEvent* key) {
  if (!editing) return false;
  switch (key->key()) {
    case Qt::Key_Escape:
      LeaveEditMode();
      return true;
    case Qt::Key_Home:
      caret.column = kFirstDigitColumn;
      break;
    case Qt::Key_End:
      caret.column = kLastDigitColumn;
      break;
    case Qt::Key_Left:
      caret = CaretLeft(caret);
      break;
    case Qt::Key_Right:
      caret = CaretRight(caret, visibleRows);
      break;
    case Qt::Key_Up:
      caret = CaretUp(caret);
      break;
    case Qt::Key_Down:
      caret = CaretDown(caret, visibleRows);
      break;
    default:
      // Tab, paging and the rest move nothing; characters are typed digits.
      if (key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab && !key->text().isEmpty())
        FormKeyPress(key->text().at(0));
      return true;
  }
  PlaceCaret();
  return true;
}

void TMainForm::FormKeyPress(QChar ch) {
  const int v = ch.isDigit() || (ch >= QLatin1Char('a') && ch <= QLatin1Char('f')) ||
                        (ch >= QLatin1Char('A') && ch <= QLatin1Char('F'))
                    ? QString(ch).toInt(nullptr, 16)
                    : -1;
  if (v < 0 || ch.unicode() > 0x7F) return;
  const uint64_t offset = (uint64_t(sb->value()) + uint64_t(caret.row)) * kBytesPerRow + DigitByte(caret.column);
  // A caret on a row past the end of the buffer changes nothing.
  if (offset < buffer.Size()) {
    buffer.SetDigit(uint32_t(offset), IsHighDigit(caret.column), uint8_t(v));
    pbDump->ShowCaret(false);
    RepaintDump();
    pbDump->ShowCaret(true);
  }
  caret = CaretRight(caret, visibleRows);
  PlaceCaret();
}

bool TMainForm::WheelOverDump(QWheelEvent* wheel) {
  const int delta = wheel->angleDelta().y();
  if (delta == 0 || editing) return false;
  const QPoint at = pDump->mapFromGlobal(wheel->globalPosition().toPoint());
  if (!pDump->rect().contains(at)) return false;
  // One step of 4 rows per message, whatever its size; the scroll bar keeps
  // the position within its range.
  sb->setValue(sb->value() + (delta > 0 ? -4 : 4));
  return true;
}

}  // namespace ulvane

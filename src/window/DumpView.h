// The dump's drawing area: rows of text on aqua and the block caret of the
// editor. What it shows is set by the main window.
#pragma once

#include <QTimer>
#include <QWidget>

#include "DataBuffer.h"
#include "DumpLayout.h"

namespace ulvane {

class TDumpView : public QWidget {
  Q_OBJECT
 public:
  explicit TDumpView(QWidget* parent = nullptr);

  int CharWidth() const { return charWidth_; }
  int CharHeight() const { return charHeight_; }
  int VisibleRows() const { return height() / charHeight_; }
  int CharsPerLine() const { return width() / charWidth_; }

  void SetBuffer(const TDataBuffer* buffer) { buffer_ = buffer; }
  void SetView(uint32_t topRow, TViewMode mode, bool swap);
  void SetCaret(TCaret caret);
  void ShowCaret(bool on);
  bool CaretShown() const { return caretShown_; }
  // The cell the caret covers, on the digit it edits in its row.
  QRect CaretRect() const;
  // Columns by which row r on screen stands right of the 6-digit layout.
  int RowShift(int r) const;

  // The text of row r on screen as painted, or "" for a row with no bytes.
  QString RowText(int r) const;

 signals:
  void MouseDown(QPoint pos, Qt::MouseButton button);
  void Clicked();
  void DoubleClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  const TDataBuffer* buffer_ = nullptr;
  uint32_t topRow_ = 0;
  TViewMode mode_ = TViewMode::Bytes;
  bool swap_ = false;
  int charWidth_ = 8;
  int charHeight_ = 12;
  int ascent_ = 10;
  TCaret caret_;
  bool caretShown_ = false;
  bool caretOn_ = false;
  QTimer blink_;
};

// The colour under the dump text.
QColor DumpBackground();

}  // namespace ulvane

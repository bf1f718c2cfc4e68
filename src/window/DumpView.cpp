#include "DumpView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace ulvane {

QColor DumpBackground() { return QColor(0, 255, 255); }

TDumpView::TDumpView(QWidget* parent) : QWidget(parent) {
  QFont f(QStringLiteral("Courier New"));
  f.setPixelSize(12);
  f.setStyleHint(QFont::TypeWriter);
  // A glyph from another font could have another width and shift the
  // columns the caret relies on.
  f.setStyleStrategy(QFont::NoFontMerging);
  f.setHintingPreference(QFont::PreferFullHinting);
  // Where glyphs advance by a fraction of a pixel (scaled screens, unhinted
  // fonts), spacing makes every cell exactly charWidth wide, so that a line
  // drawn in one call stays on the grid of the caret and the mouse.
  const qreal advance = QFontMetricsF(f).horizontalAdvance(QLatin1Char('A'));
  charWidth_ = std::max(1, qRound(advance));
  if (!qFuzzyCompare(advance, qreal(charWidth_))) f.setLetterSpacing(QFont::AbsoluteSpacing, charWidth_ - advance);
  setFont(f);
  const QFontMetrics fm(f);
  charHeight_ = std::max(1, fm.height());
  ascent_ = fm.ascent();

  QPalette p = palette();
  p.setColor(QPalette::Window, DumpBackground());
  setPalette(p);
  setAutoFillBackground(true);
  setAttribute(Qt::WA_OpaquePaintEvent);

  const int flash = QApplication::cursorFlashTime();
  blink_.setInterval(flash > 0 ? flash / 2 : 500);
  connect(&blink_, &QTimer::timeout, this, [this] {
    caretOn_ = !caretOn_;
    update(CaretRect());
  });
}

void TDumpView::SetView(uint32_t topRow, TViewMode mode, bool swap) {
  topRow_ = topRow;
  mode_ = mode;
  swap_ = swap;
}

void TDumpView::SetCaret(TCaret caret) {
  const QRect old = CaretRect();
  caret_ = caret;
  caretOn_ = true;
  if (caretShown_) {
    update(old);
    update(CaretRect());
    if (blink_.isActive()) blink_.start();
  }
}

void TDumpView::ShowCaret(bool on) {
  if (on == caretShown_) return;
  caretShown_ = on;
  caretOn_ = on;
  if (on && QApplication::cursorFlashTime() > 0) blink_.start();
  else blink_.stop();
  update(CaretRect());
}

QRect TDumpView::CaretRect() const {
  return QRect((caret_.column + RowShift(caret_.row)) * charWidth_, caret_.row * charHeight_, charWidth_,
               charHeight_);
}

int TDumpView::RowShift(int r) const {
  return ColumnShift((uint64_t(topRow_) + uint64_t(std::max(r, 0))) * kBytesPerRow);
}

QString TDumpView::RowText(int r) const {
  if (!buffer_ || r < 0 || r >= VisibleRows()) return {};
  const uint64_t offset = (uint64_t(topRow_) + uint64_t(r)) * kBytesPerRow;
  if (offset >= buffer_->Size()) return {};
  const std::string line =
      DumpLine(buffer_->Data(), buffer_->Size(), uint32_t(offset), mode_, swap_, CharsPerLine());
  QString text;
  text.reserve(int(line.size()));
  for (char c : line) text += QChar(DumpCharacter(static_cast<uint8_t>(c)));
  return text;
}

void TDumpView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QColor aqua = DumpBackground();
  p.setPen(palette().color(QPalette::WindowText));
  p.setBackgroundMode(Qt::OpaqueMode);
  p.setBackground(aqua);
  // Only the rows on screen are built; the rest of the area is the plain
  // background, so no row of an earlier, larger buffer survives.
  const int rows = VisibleRows();
  int r = 0;
  for (; r < rows; ++r) {
    const QString text = RowText(r);
    if (text.isEmpty()) break;
    p.fillRect(0, r * charHeight_, width(), charHeight_, aqua);
    p.drawText(0, r * charHeight_ + ascent_, text);
  }
  p.fillRect(0, r * charHeight_, width(), height() - r * charHeight_, aqua);
  if (caretShown_ && caretOn_) {
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.fillRect(CaretRect(), Qt::white);
  }
}

void TDumpView::mousePressEvent(QMouseEvent* event) { emit MouseDown(event->position().toPoint(), event->button()); }

void TDumpView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Clicked();
}

void TDumpView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
  // The press that belongs to the double-click comes after it, so that a
  // double-click places the caret on the digit under the pointer.
  emit MouseDown(event->position().toPoint(), event->button());
}

}  // namespace ulvane

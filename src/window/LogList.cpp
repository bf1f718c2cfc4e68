/*
 * Shows a two-column log of time and message lines through a custom QAbstractItemView over a flat,
 * append-only model. Every row has the same height, measured once and measured again after a font
 * or style change. So a row's place is its number times that height, the vertical scroll bar
 * counts rows and the horizontal one counts pixels across the header's width. The header sits in a
 * top viewport margin and follows the horizontal offset. updateGeometries and rowsInserted keep
 * the scroll ranges in step, and Append scrolls to the newest row and paints it at once.
 */
#include "LogList.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyleOptionViewItem>
#include <algorithm>

namespace ulvane {

// ---- TLogModel ------------------------------------------------------------

int TLogModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

// Two columns at the top level and none under any index, so the model is a flat table.
int TLogModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

QVariant TLogModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= rows_.size()) return {};
  const TRow& row = rows_[size_t(index.row())];
  // Any column other than 0 gives the message.
  return index.column() == 0 ? row.time : row.message;
}

QVariant TLogModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return section == 0 ? QStringLiteral("Time:") : QStringLiteral("Message:");
}

Qt::ItemFlags TLogModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void TLogModel::Append(const QString& time, const QString& message) {
  const int row = int(rows_.size());
  // The insert is announced around the push, so attached views, TLogList's rowsInserted among
  // them, see the new row count.
  beginInsertRows({}, row, row);
  rows_.push_back({time, message});
  endInsertRows();
}

// ---- TLogList -------------------------------------------------------------

TLogList::TLogList(QWidget* parent)
    : QAbstractItemView(parent), model_(new TLogModel(this)), header_(new QHeaderView(Qt::Horizontal, this)) {
  setModel(model_);
  header_->setModel(model_);
  header_->setSectionsClickable(false);
  header_->setHighlightSections(false);
  header_->setStretchLastSection(false);
  header_->setSectionResizeMode(QHeaderView::Interactive);
  header_->setFocusPolicy(Qt::NoFocus);
  header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Widening a column changes the header's length and with it the horizontal range, and the whole
  // viewport has to be drawn again.
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    updateGeometries();
    viewport()->update();
  });
  connect(header_, &QHeaderView::geometriesChanged, this, &TLogList::updateGeometries);
  // The scroll bar counts rows: the top row is always whole.
  setVerticalScrollMode(ScrollPerItem);
  setHorizontalScrollMode(ScrollPerPixel);
  setSelectionBehavior(SelectRows);
  setSelectionMode(SingleSelection);
  setEditTriggers(NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
}

void TLogList::Append(const QString& time, const QString& message) {
  model_->Append(time, message);
  // Scrolls before the repaint, so the repaint shows the rows in their new places.
  scrollTo(model_->index(model_->rowCount() - 1, 0), PositionAtBottom);
  // The caller may go on working on this thread before the event loop runs
  // again; the line must be on screen now.
  viewport()->repaint();
}

int TLogList::RowCount() const { return model_->rowCount(); }

QString TLogList::Text(int row, int column) const { return model_->index(row, column).data().toString(); }

int TLogList::columnWidth(int column) const { return header_->sectionSize(column); }

void TLogList::setColumnWidth(int column, int width) { header_->resizeSection(column, width); }

int TLogList::RowHeight() const {
  // Measured on first use once a row exists, since the delegate needs an index; until then the
  // font height is returned without being kept.
  if (rowHeight_ == 0 && model_->rowCount() > 0) {
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // The time column always holds text; the message may be empty.
    rowHeight_ = std::max(itemDelegate()->sizeHint(option, model_->index(0, 0)).height(), fontMetrics().height());
  }
  return rowHeight_ ? rowHeight_ : fontMetrics().height();
}

QRect TLogList::RowsRect(int top, int bottom) const {
  const int h = RowHeight();
  // Spans the header's whole length from the content's left edge, shifted by both offsets; rows 2
  // to 4 at height 16, scrolled down one row, start at y = 16 and are 48 high.
  return QRect(-horizontalOffset(), top * h - verticalOffset(), header_->length(), (bottom - top + 1) * h);
}

QRect TLogList::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model_) return {};
  const int h = RowHeight();
  return QRect(header_->sectionViewportPosition(index.column()), index.row() * h - verticalOffset(),
               header_->sectionSize(index.column()), h);
}

void TLogList::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  // rowsInserted and updateGeometries keep the range up to date.
  QScrollBar* bar = verticalScrollBar();
  const int shown = bar->pageStep();
  const int row = index.row();
  switch (hint) {
    case PositionAtTop: bar->setValue(row); break;
    // With row 50 and 10 rows to a page, row 41 goes to the top and row 50 is the last whole row;
    // setValue clamps the value to the bar's range.
    case PositionAtBottom: bar->setValue(row - shown + 1); break;
    case PositionAtCenter: bar->setValue(row - shown / 2); break;
    case EnsureVisible:
      if (row < bar->value()) bar->setValue(row);
      else if (row >= bar->value() + shown) bar->setValue(row - shown + 1);
      break;
  }
}

QModelIndex TLogList::indexAt(const QPoint& point) const {
  const int y = point.y() + verticalOffset();
  // The header maps x to a column, allowing for its own offset; a point past the last column gives
  // -1 and no index.
  const int column = header_->logicalIndexAt(point.x());
  if (y < 0 || column < 0) return {};
  return model_->index(y / RowHeight(), column);
}

QModelIndex TLogList::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int rows = model_->rowCount();
  if (rows == 0) return {};
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? current.row() : 0;
  // A page is the number of whole rows in the viewport, at least one.
  const int page = std::max(1, viewport()->height() / RowHeight());
  int to = row;
  switch (action) {
    case MoveUp: case MovePrevious: to = row - 1; break;
    case MoveDown: case MoveNext: to = row + 1; break;
    case MovePageUp: to = row - page; break;
    case MovePageDown: to = row + page; break;
    case MoveHome: to = 0; break;
    case MoveEnd: to = rows - 1; break;
    default: break;
  }
  // Moves are clamped to the first and last rows and keep the current column.
  return model_->index(std::clamp(to, 0, rows - 1), current.isValid() ? current.column() : 0);
}

int TLogList::horizontalOffset() const { return horizontalScrollBar()->value(); }

// The bar's value is a row number, so the pixel offset is that number times the row height.
int TLogList::verticalOffset() const { return verticalScrollBar()->value() * RowHeight(); }

bool TLogList::isIndexHidden(const QModelIndex&) const { return false; }

void TLogList::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
  const int rows = model_->rowCount();
  if (rows == 0) return;
  const QRect r = rect.normalized();
  const int h = RowHeight();
  const int top = std::clamp((r.top() + verticalOffset()) / h, 0, rows - 1);
  const int bottom = std::clamp((r.bottom() + verticalOffset()) / h, 0, rows - 1);
  // Whole rows are selected, both columns, from the row under the rectangle's top edge to the row
  // under its bottom edge.
  selectionModel()->select(QItemSelection(model_->index(top, 0), model_->index(bottom, 1)), flags);
}

QRegion TLogList::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  for (const QItemSelectionRange& range : selection) region += RowsRect(range.top(), range.bottom());
  return region;
}

void TLogList::UpdateScrollRanges() {
  const QSize size = viewport()->size();
  // Rows wholly on screen.
  const int shown = std::max(1, size.height() / RowHeight());
  QScrollBar* v = verticalScrollBar();
  v->setSingleStep(1);
  v->setPageStep(shown);
  // The bar stops where the last row is at the bottom, so 30 rows with 10 shown give a maximum of
  // 20.
  const int maximum = std::max(0, model_->rowCount() - shown);
  {
    // The scroll area answers each range change with a queued call that
    // shows or hides the bar. While the log grows past its page the answer
    // stays the same, and a long command that logs line after line without
    // returning to the event loop would queue one call a line: every event
    // posted later must be filed past all of them.
    const bool grows = maximum >= v->maximum() && v->maximum() > 0;
    // Signals are blocked only while a nonzero maximum holds or grows; a first range or a
    // shrinking one is still signalled.
    const QSignalBlocker quiet(grows ? v : nullptr);
    v->setRange(0, maximum);
  }
  QScrollBar* hBar = horizontalScrollBar();
  hBar->setSingleStep(20);
  hBar->setPageStep(size.width());
  // The horizontal range is the amount by which the columns' total width exceeds the viewport, and
  // zero when they fit.
  hBar->setRange(0, std::max(0, header_->length() - size.width()));
}

void TLogList::updateGeometries() {
  const int headerHeight = header_->isHidden() ? 0 : header_->sizeHint().height();
  // The header's height is kept as a top margin, and the header is placed in it just above the
  // viewport.
  setViewportMargins(0, headerHeight, 0, 0);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
  header_->setOffset(horizontalOffset());
  UpdateScrollRanges();
  QAbstractItemView::updateGeometries();
}

void TLogList::scrollContentsBy(int dx, int dy) {
  if (dx) header_->setOffset(horizontalOffset());
  // dy comes in rows, as the vertical bar counts rows, so it is turned into pixels here.
  viewport()->scroll(dx, dy * RowHeight());
}

void TLogList::rowsInserted(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  // Runs after the base class, so the new row count sets the scroll range before Append scrolls.
  UpdateScrollRanges();
}

void TLogList::paintEvent(QPaintEvent* event) {
  const int rows = model_->rowCount();
  if (rows == 0) return;
  QPainter painter(viewport());
  const int h = RowHeight();
  const QRect area = event->rect();
  // Only rows that meet the rectangle to repaint are drawn; a rectangle from y 0 to 15 at offset
  // 32 with height 16 covers row 2 only.
  const int first = std::max(0, (area.top() + verticalOffset()) / h);
  const int last = std::min(rows - 1, (area.bottom() + verticalOffset()) / h);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QModelIndex current = currentIndex();
  const bool focus = hasFocus();
  for (int row = first; row <= last; ++row) {
    for (int column = 0; column < 2; ++column) {
      const QModelIndex index = model_->index(row, column);
      QStyleOptionViewItem cell = option;
      cell.rect = visualRect(index);
      // Cells outside the area are skipped, such as a column scrolled out of view.
      if (!cell.rect.intersects(area)) continue;
      if (selectionModel()->isSelected(index)) cell.state |= QStyle::State_Selected;
      if (focus && index == current) cell.state |= QStyle::State_HasFocus;
      itemDelegate()->paint(&painter, cell, index);
    }
  }
}

void TLogList::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    // A new font or style can change the row height, so the height is measured again on next use
    // and the ranges are worked out again now.
    rowHeight_ = 0;
    updateGeometries();
  }
  QAbstractItemView::changeEvent(event);
}

}  // namespace ulvane

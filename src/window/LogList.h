// The event log's list: a time and a message a row, rows only ever added at
// the end and never removed. A tree view lays out all its rows again for
// every row added, so appending grew slower with the log; here a row's place
// follows from its number, and adding one costs the same at any length.
#pragma once

#include <QAbstractItemView>
#include <QAbstractTableModel>
#include <QString>
#include <vector>

class QHeaderView;

namespace ulvane {

class TLogModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void Append(const QString& time, const QString& message);

 private:
  struct TRow {
    QString time;
    QString message;
  };
  std::vector<TRow> rows_;
};

class TLogList : public QAbstractItemView {
  Q_OBJECT
 public:
  explicit TLogList(QWidget* parent = nullptr);

  // Adds a row at the end, scrolls it wholly into view and repaints the list
  // before returning.
  void Append(const QString& time, const QString& message);

  int RowCount() const;
  QString Text(int row, int column) const;
  QHeaderView* header() const { return header_; }
  int columnWidth(int column) const;
  void setColumnWidth(int column, int width);

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex& index) const override;
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int RowHeight() const;
  void UpdateScrollRanges();
  QRect RowsRect(int top, int bottom) const;

  TLogModel* model_;
  QHeaderView* header_;
  // Every row is as high as the first; 0 until it is known.
  mutable int rowHeight_ = 0;
};

}  // namespace ulvane

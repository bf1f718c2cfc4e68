// The round target power indicator beside "TARGET POWERED:".
#pragma once

#include <QColor>
#include <QWidget>

namespace ulvane {

class TPowerShape : public QWidget {
  Q_OBJECT
 public:
  explicit TPowerShape(QWidget* parent = nullptr) : QWidget(parent) {}
  void SetBrush(const QColor& c) {
    brush_ = c;
    update();
  }
  QColor Brush() const { return brush_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QColor brush_ = Qt::white;
};

}  // namespace ulvane

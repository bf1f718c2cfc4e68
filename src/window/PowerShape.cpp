/*
 * Paints the indicator as an antialiased circle with a one-pixel black outline, filled with the
 * colour SetBrush last stored, white at first.
 */
#include "PowerShape.h"

#include <QPainter>

namespace ulvane {

void TPowerShape::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(brush_);
  // The half-pixel inset keeps the outline's stroke inside the widget rather than clipped at its
  // edges.
  p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace ulvane

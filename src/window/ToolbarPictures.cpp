/*
 * Draws each toolbar picture in two passes. The pictogram and its caption are painted onto a
 * transparent 64 x 48 image, then composited onto a tile that is light grey when enabled and dark
 * grey when disabled. For a disabled picture, every visible pixel of the first image is recoloured
 * to a light grey of the same opacity beforehand. Pictogram builds each of the eight pictures from
 * shared parts: a left sign, a middle connector and a right sign, placed on one row by the layout
 * constants.
 */
#include "ToolbarPictures.h"

#include <QPainter>
#include <QPainterPath>

namespace ulvane {

namespace {

// Width and height of every picture in pixels.
constexpr int kW = 64;
constexpr int kH = 48;

// Left sign, connector and right sign share one row of the tile.
constexpr int kLeftX = 5;
constexpr int kMidX = 25;
constexpr int kRightX = 43;
// The signs take about 24 rows from here, ending above the caption rows 35 to 46.
constexpr int kSignTop = 7;

const QColor kCyan(0, 200, 230);
const QColor kCyanDark(0, 90, 140);
const QColor kOrange(245, 130, 20);
const QColor kChip(120, 120, 128);
const QColor kPin(135, 135, 142);

// The buffer: a cyan block with a grid of dots.
void Buffer(QPainter& p, int x) {
  // A 16 x 20 block two rows below the sign top. The dots form 3 columns by 4 rows, 4 pixels
  // apart.
  const QRect r(x, kSignTop + 2, 16, 20);
  p.fillRect(r, kCyan);
  p.setPen(kCyanDark);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 3; ++col) p.fillRect(x + 3 + col * 4, kSignTop + 5 + row * 4, 2, 2, kCyanDark);
}

// The erased state: a cyan block marked FF.
void Erased(QPainter& p, int x) {
  const QRect r(x, kSignTop + 2, 16, 20);
  p.fillRect(r, kCyan);
  p.setPen(kCyanDark);
  p.drawRect(r.adjusted(0, 0, -1, -1));
  // The font is requested by family name, and Qt substitutes another family when this one is not
  // installed.
  QFont f(QStringLiteral("Liberation Sans"));
  f.setPixelSize(8);
  f.setBold(true);
  p.setFont(f);
  p.drawText(r, Qt::AlignCenter, QStringLiteral("FF"));
}

// A grey chip with pins on both sides.
void Chip(QPainter& p, int x) {
  // There are five pins per side, 4 pixels apart. The 11-pixel body sits between the pin columns,
  // from x+3 to x+13.
  const int top = kSignTop + 1;
  for (int i = 0; i < 5; ++i) {
    p.fillRect(x, top + 2 + i * 4, 3, 2, kPin);
    p.fillRect(x + 14, top + 2 + i * 4, 3, 2, kPin);
  }
  const QRect body(x + 3, top, 11, 22);
  p.fillRect(body, kChip);
  p.setPen(QColor(60, 60, 66));
  p.drawRect(body.adjusted(0, 0, -1, -1));
  p.setBrush(QColor(60, 60, 66));
  p.drawEllipse(QRect(x + 6, top + 2, 3, 3));
  // The brush is reset so nothing drawn afterwards with this painter gets filled.
  p.setBrush(Qt::NoBrush);
}

// The orange arrow, pointing right or left, between the two signs.
void Arrow(QPainter& p, bool right) {
  const int y = kSignTop + 12;
  // With kMidX 25 the arrow spans x 23 to 40 on row 19. Pointing right, the 12-pixel shaft starts
  // at 23 and the head's tip sits at 40. Pointing left, the shaft starts at 29 and the tip sits at
  // 23.
  const int x0 = kMidX - 2, x1 = kMidX + 15;
  p.fillRect(QRect(x0 + (right ? 0 : 6), y - 2, 12, 5), kOrange);
  QPainterPath head;
  if (right) {
    head.moveTo(x1, y + 0.5);
    head.lineTo(x1 - 7, y - 5.5);
    head.lineTo(x1 - 7, y + 6.5);
  } else {
    head.moveTo(x0, y + 0.5);
    head.lineTo(x0 + 7, y - 5.5);
    head.lineTo(x0 + 7, y + 6.5);
  }
  head.closeSubpath();
  // Antialiasing is switched on only for the slanted head. The painter is shared, so it is
  // switched off again and the rectangles drawn next keep hard edges.
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(head, kOrange);
  p.setRenderHint(QPainter::Antialiasing, false);
}

void EqualsSign(QPainter& p) {
  p.fillRect(kMidX + 1, kSignTop + 8, 12, 3, QColor(40, 40, 40));
  p.fillRect(kMidX + 1, kSignTop + 14, 12, 3, QColor(40, 40, 40));
}

void Bolt(QPainter& p) {
  QPainterPath bolt;
  const double x = kMidX, y = kSignTop;
  bolt.moveTo(x + 9, y);
  bolt.lineTo(x + 2, y + 13);
  bolt.lineTo(x + 7, y + 13);
  bolt.lineTo(x + 4, y + 24);
  bolt.lineTo(x + 13, y + 9);
  bolt.lineTo(x + 8, y + 9);
  bolt.lineTo(x + 12, y);
  bolt.closeSubpath();
  // As in Arrow, antialiasing covers only this path and is turned off again afterwards.
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillPath(bolt, QColor(255, 215, 0));
  p.setPen(QPen(QColor(150, 110, 0), 1));
  p.drawPath(bolt);
  p.setRenderHint(QPainter::Antialiasing, false);
}

// A green document with a folded corner.
void Document(QPainter& p, int x) {
  QPainterPath page;
  page.moveTo(x + 1, kSignTop + 1);
  page.lineTo(x + 11, kSignTop + 1);
  page.lineTo(x + 16, kSignTop + 6);
  page.lineTo(x + 16, kSignTop + 23);
  page.lineTo(x + 1, kSignTop + 23);
  page.closeSubpath();
  p.fillPath(page, QColor(90, 190, 80));
  p.setPen(QColor(30, 100, 30));
  p.drawPath(page);
  // These two lines draw the crease of the folded corner, where the outline cuts in at x+11.
  p.drawLine(x + 11, kSignTop + 1, x + 11, kSignTop + 6);
  p.drawLine(x + 11, kSignTop + 6, x + 16, kSignTop + 6);
  for (int i = 0; i < 4; ++i) p.drawLine(x + 4, kSignTop + 10 + i * 3, x + 13, kSignTop + 10 + i * 3);
}

// A blue floppy disk.
void Floppy(QPainter& p, int x) {
  const QRect body(x, kSignTop + 3, 18, 18);
  p.fillRect(body, QColor(40, 80, 200));
  p.setPen(QColor(20, 40, 110));
  p.drawRect(body.adjusted(0, 0, -1, -1));
  p.fillRect(x + 4, kSignTop + 3, 10, 6, QColor(210, 210, 220));
  p.fillRect(x + 10, kSignTop + 4, 2, 4, QColor(40, 80, 200));
  p.fillRect(x + 3, kSignTop + 12, 12, 9, Qt::white);
}

void Word(QPainter& p, const QString& word, const QColor& colour) {
  QFont f(QStringLiteral("Liberation Sans"));
  f.setPixelSize(9);
  f.setBold(true);
  p.setFont(f);
  p.setPen(colour);
  // The caption is centred across the full width in rows 35 to 46, below the signs.
  p.drawText(QRect(0, 35, kW, 12), Qt::AlignHCenter | Qt::AlignVCenter, word);
}

// Each case draws a left sign, a connector and a right sign, in the same index order as kWords.
// Any other index draws nothing.
void Pictogram(QPainter& p, int index) {
  switch (index) {
    case 0: Document(p, kLeftX); Arrow(p, true); Buffer(p, kRightX); break;
    // The floppy is 18 pixels wide, two more than a block, so it starts one pixel further left and
    // spans 42 to 59.
    case 1: Buffer(p, kLeftX); Arrow(p, true); Floppy(p, kRightX - 1); break;
    case 2: Buffer(p, kLeftX); Bolt(p); Chip(p, kRightX); break;
    case 3: Buffer(p, kLeftX); Arrow(p, false); Chip(p, kRightX); break;
    case 4: Buffer(p, kLeftX); Arrow(p, true); Chip(p, kRightX); break;
    case 5: Buffer(p, kLeftX); EqualsSign(p); Chip(p, kRightX); break;
    case 6: Erased(p, kLeftX); Arrow(p, true); Chip(p, kRightX); break;
    case 7: Erased(p, kLeftX); EqualsSign(p); Chip(p, kRightX); break;
    default: break;
  }
}

const char* const kWords[kToolbarPictureCount] = {"OPEN",   "SAVE",   "PROGRAM", "READ",
                                                   "WRITE",  "VERIFY", "ERASE",   "BLANK?"};

}  // namespace

QImage ToolbarImage(int index, bool enabled) {
  QImage signs(kW, kH, QImage::Format_ARGB32);
  signs.fill(Qt::transparent);
  {
    // The painter lives only in this block, so it has finished with signs before the pixel loop
    // below reads and rewrites it.
    QPainter p(&signs);
    Pictogram(p, index);
    // An index outside 0..7 gets an empty caption, leaving only the tile.
    Word(p, QLatin1String(index >= 0 && index < kToolbarPictureCount ? kWords[index] : ""), QColor(30, 30, 30));
  }
  QImage out(kW, kH, QImage::Format_ARGB32);
  out.fill(Qt::transparent);
  QPainter p(&out);
  // The tile leaves a 1-pixel transparent margin. With the -1 adjustment and a 1-pixel pen, the
  // outlined rectangle covers 62 x 46 pixels overall.
  const QRect tile(1, 1, kW - 2, kH - 2);
  p.setPen(enabled ? QColor(150, 150, 150) : QColor(40, 40, 40));
  p.setBrush(enabled ? QColor(226, 226, 226) : QColor(88, 88, 88));
  p.drawRect(tile.adjusted(0, 0, -1, -1));
  if (!enabled) {
    // The same drawing in greys: light parts stay light on the dark tile.
    for (int y = 0; y < kH; ++y) {
      // Format_ARGB32 holds one QRgb per pixel, so each scan line is read as kW QRgb values.
      auto* line = reinterpret_cast<QRgb*>(signs.scanLine(y));
      for (int x = 0; x < kW; ++x) {
        const QRgb c = line[x];
        const int a = qAlpha(c);
        // Fully transparent pixels are skipped and alpha is kept, so antialiased edges still blend
        // into the tile.
        if (!a) continue;
        // Grey runs from 145 for black to 145 + 255 * 80 / 255 = 225 for white, so even black
        // strokes stay light on the dark disabled tile.
        const int g = 145 + qGray(c) * 80 / 255;
        line[x] = qRgba(g, g, g, a);
      }
    }
  }
  p.drawImage(0, 0, signs);
  return out;
}

// The same picture, converted for widgets that take a QPixmap.
QPixmap ToolbarPicture(int index, bool enabled) { return QPixmap::fromImage(ToolbarImage(index, enabled)); }

}  // namespace ulvane

// The editor tool bar's eight images, drawn as vector shapes at start so
// that they stay sharp at any size: new, open, save, insert, remove, move up,
// move down, options.
#include "editor/studio_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace sondrel {

namespace {

// Shared palette for every image; the drawing functions use darker() or lighter() variants of
// these colours rather than new values.
const QColor kInk(0x30, 0x3a, 0x48);
const QColor kPaper(0xfa, 0xfb, 0xfc);
const QColor kFolder(0xf0, 0xb8, 0x40);
const QColor kDisk(0x3c, 0x6e, 0xb4);
const QColor kGo(0x2f, 0x9e, 0x5a);
const QColor kStop(0xd0, 0x40, 0x3c);
const QColor kLayer(0x7a, 0x8c, 0xc8);

// Each image is drawn on a 16 x 16 grid, scaled to the pixmap.
void DrawPage(QPainter& p) {
  // The outline runs on half-pixel coordinates, so at 16 px each 1-wide pen line falls on a pixel
  // centre and stays crisp.
  QPainterPath page;
  page.moveTo(3.5, 1.5);
  page.lineTo(9.5, 1.5);
  page.lineTo(12.5, 4.5);
  page.lineTo(12.5, 14.5);
  page.lineTo(3.5, 14.5);
  page.closeSubpath();
  p.setPen(QPen(kInk, 1));
  p.setBrush(kPaper);
  p.drawPath(page);
  // Drawn with no brush, so only the two fold lines appear over the page corner.
  QPainterPath fold;
  fold.moveTo(9.5, 1.5);
  fold.lineTo(9.5, 4.5);
  fold.lineTo(12.5, 4.5);
  p.setBrush(Qt::NoBrush);
  p.drawPath(fold);
  // A spark: the page is new.
  p.setPen(QPen(kFolder, 1.4, Qt::SolidLine, Qt::RoundCap));
  // The spark reaches x = 16, the right edge of the grid.
  p.drawLine(QPointF(13.5, 9), QPointF(13.5, 14));
  p.drawLine(QPointF(11, 11.5), QPointF(16, 11.5));
}

void DrawFolder(QPainter& p) {
  // The darker back is painted first and the front flap after it, so the flap covers the back's
  // lower part.
  p.setPen(QPen(kInk.darker(110), 1));
  p.setBrush(kFolder.darker(115));
  QPainterPath back;
  back.moveTo(1.5, 3.5);
  back.lineTo(6, 3.5);
  back.lineTo(7.5, 5);
  back.lineTo(13.5, 5);
  back.lineTo(13.5, 13.5);
  back.lineTo(1.5, 13.5);
  back.closeSubpath();
  p.drawPath(back);
  p.setBrush(kFolder);
  QPainterPath front;
  front.moveTo(1.5, 13.5);
  front.lineTo(4, 7.5);
  front.lineTo(15.5, 7.5);
  front.lineTo(13.5, 13.5);
  front.closeSubpath();
  p.drawPath(front);
}

void DrawDisk(QPainter& p) {
  p.setPen(QPen(kInk, 1));
  p.setBrush(kDisk);
  QPainterPath body;
  body.moveTo(1.5, 1.5);
  body.lineTo(12.5, 1.5);
  body.lineTo(14.5, 3.5);
  body.lineTo(14.5, 14.5);
  body.lineTo(1.5, 14.5);
  body.closeSubpath();
  p.drawPath(body);
  p.setBrush(kPaper);
  // The lighter lower rectangle is painted after the body so that it sits on top of the blue.
  p.drawRect(QRectF(4.5, 1.5, 7, 4.5));
  p.setBrush(kDisk.lighter(150));
  p.drawRect(QRectF(3.5, 9, 9, 5.5));
  p.setPen(QPen(kInk, 1.2));
  p.drawLine(QPointF(9.5, 2.5), QPointF(9.5, 5));
}

void DrawLayers(QPainter& p, const QColor& top) {
  p.setPen(QPen(kInk, 1));
  // Counts down so the back sheet (i = 2, y = 11.5) is painted first and the top sheet (i = 0, y =
  // 6.5) last, on top; the lower sheets get lighter(140) and lighter(120).
  for (int i = 2; i >= 0; --i) {
    QPainterPath sheet;
    const double y = 6.5 + i * 2.5;
    sheet.moveTo(1.5, y);
    sheet.lineTo(7, y - 3);
    sheet.lineTo(12.5, y);
    sheet.lineTo(7, y + 3);
    sheet.closeSubpath();
    p.setBrush(i == 0 ? top : kLayer.lighter(100 + 20 * i));
    p.drawPath(sheet);
  }
}

void DrawBadge(QPainter& p, const QColor& colour, bool plus) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  // The circle spans 8.5 to 15.5, centred at (12, 12), where both strokes cross.
  p.drawEllipse(QRectF(8.5, 8.5, 7, 7));
  p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(10.3, 12), QPointF(13.7, 12));
  if (plus) p.drawLine(QPointF(12, 10.3), QPointF(12, 13.7));
}

void DrawArrow(QPainter& p, bool up) {
  QPainterPath arrow;
  // Swapping tip and tail mirrors the arrow across y = 8; the head spans x = 2 to 14 and the shaft
  // x = 5.5 to 10.5.
  const double tip = up ? 1.5 : 14.5;
  const double base = up ? 8 : 8;
  const double tail = up ? 14.5 : 1.5;
  arrow.moveTo(8, tip);
  arrow.lineTo(14, base);
  arrow.lineTo(10.5, base);
  arrow.lineTo(10.5, tail);
  arrow.lineTo(5.5, tail);
  arrow.lineTo(5.5, base);
  arrow.lineTo(2, base);
  arrow.closeSubpath();
  p.setPen(QPen(kGo.darker(140), 1));
  p.setBrush(kGo);
  p.drawPath(arrow);
}

void DrawOptions(QPainter& p) {
  // A gear: a ring of teeth around a hub.
  QPainterPath gear;
  const int teeth = 8;
  // Sixteen points, π/8 apart: even i sit at radius 7 (a tooth), odd i at 5.2 (a gap). Each point
  // becomes a flat edge from angle − π/17.6 to angle + π/17.6.
  for (int i = 0; i < teeth * 2; ++i) {
    const double angle = i * M_PI / teeth;
    const double radius = (i % 2 == 0) ? 7.0 : 5.2;
    const double a0 = angle - M_PI / (teeth * 2.2);
    const double a1 = angle + M_PI / (teeth * 2.2);
    const QPointF p0(8 + radius * std::cos(a0), 8 + radius * std::sin(a0));
    const QPointF p1(8 + radius * std::cos(a1), 8 + radius * std::sin(a1));
    if (i == 0) {
      gear.moveTo(p0);
    } else {
      gear.lineTo(p0);
    }
    gear.lineTo(p1);
  }
  gear.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(QPointF(8, 8), 2.2, 2.2);
  p.setPen(QPen(kInk, 1));
  p.setBrush(QColor(0x8a, 0x94, 0xa4));
  // Subtracting the hub circle leaves a hole that shows the transparent background.
  p.drawPath(gear.subtracted(hole));
}

QPixmap Draw(int index, int size) {
  QPixmap pixmap(size, size);
  // A new QPixmap has undefined contents, so it is cleared before painting.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Maps the 16 × 16 grid onto the pixmap; at size 24 each unit becomes 1.5 px.
  p.scale(size / 16.0, size / 16.0);
  switch (index) {
    case 0:
      DrawPage(p);
      break;
    case 1:
      DrawFolder(p);
      break;
    case 2:
      DrawDisk(p);
      break;
    case 3:
      DrawLayers(p, kLayer);
      DrawBadge(p, kGo, true);
      break;
    case 4:
      DrawLayers(p, kLayer);
      DrawBadge(p, kStop, false);
      break;
    case 5:
      DrawArrow(p, true);
      break;
    case 6:
      DrawArrow(p, false);
      break;
    // Every index other than 0 to 6, negative ones included, draws the gear.
    default:
      DrawOptions(p);
      break;
  }
  return pixmap;
}

}  // namespace

QIcon StudioIcon(int index) {
  QIcon icon;
  // Draws each image at four sizes, so QIcon can choose the closest pixmap instead of scaling a
  // single bitmap.
  for (int size : {16, 24, 32, 48}) icon.addPixmap(Draw(index, size));
  return icon;
}

}  // namespace sondrel

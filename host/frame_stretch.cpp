#include "host/frame_stretch.h"

#include <QImage>
#include <QPainter>

#include "bitmap/dib.h"

namespace sondrel {

bool SmoothStretch(int32_t smoothScaling, int32_t renderWidth, int32_t renderHeight,
                   int32_t windowWidth, int32_t windowHeight) {
  return smoothScaling != 0 && (renderWidth < windowWidth || renderHeight < windowHeight);
}

void PaintFrame(QPainter& painter, const CDib& frame, int32_t width, int32_t height, bool smooth) {
  SondrelSize size{};
  if (frame.Bits() == nullptr || frame.GetDimensions(&size)->cx <= 0 || size.cy <= 0) return;
  const QImage image(static_cast<const uchar*>(frame.Bits()), size.cx, size.cy, size.cx * 4,
                     QImage::Format_RGB32);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  // Rows are bottom-up: the image is drawn mirrored top to bottom.
  painter.translate(0, height);
  painter.scale(static_cast<qreal>(width) / size.cx, -static_cast<qreal>(height) / size.cy);
  painter.drawImage(QPointF(0, 0), image);
  painter.restore();
}

}  // namespace sondrel

#include "host/frame_stretch.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QTransform>
#include <QWidget>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bitmap/dib.h"
#include "platform/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace sondrel {

namespace {

// The frame's 0x00RRGGBB words become opaque pixels of a 32-bit image.
constexpr uint32_t kOpaque = 0xFF000000u;
// Columns whose source column is worked out at once; wider windows are
// stretched in strips this wide, so the table stays on the stack.
constexpr int32_t kStripColumns = 4096;

// How far ahead of the pixel being copied its source is fetched: a page.
// The frame is read bottom row first, an order in which the processor's own
// prefetching falls behind (measured: a plain copy took 2.2 x memcpy's time
// at 4K, 1.4 x with this).
constexpr int32_t kFetchAhead = 1024;
constexpr int32_t kPixelsPerLine = 16;

// Writes `count` pixels of `from` made opaque to `to`, fetching ahead in
// `from` and then in `next`, the row read after it (or null).
void StoreRow(uint32_t* to, const uint32_t* from, const uint32_t* next, int32_t count) {
  int32_t x = 0;
#if defined(__SSE2__)
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(kOpaque));
  for (; x + kPixelsPerLine <= count; x += kPixelsPerLine) {
    const int32_t ahead = x + kFetchAhead;
    if (ahead < count) {
      __builtin_prefetch(from + ahead);
    } else if (next != nullptr && ahead - count < count) {
      __builtin_prefetch(next + (ahead - count));
    }
    for (int32_t k = 0; k < kPixelsPerLine; k += 4) {
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x + k), _mm_or_si128(pixels, opaque));
    }
  }
#else
  (void)next;
#endif
  for (; x < count; ++x) to[x] = from[x] | kOpaque;
}

// One row sampled through `columns` (the source column of each pixel),
// made opaque.
void GatherRow(uint32_t* to, const uint32_t* from, const int32_t* columns, int32_t count) {
  int32_t x = 0;
  for (; x + 4 <= count; x += 4) {
    const uint32_t a = from[columns[x]], b = from[columns[x + 1]];
    const uint32_t c = from[columns[x + 2]], d = from[columns[x + 3]];
    to[x] = a | kOpaque;
    to[x + 1] = b | kOpaque;
    to[x + 2] = c | kOpaque;
    to[x + 3] = d | kOpaque;
  }
  for (; x < count; ++x) to[x] = from[columns[x]] | kOpaque;
}

// Pixels a vector gather fills at once.
constexpr int32_t kBlock = 8;

#if defined(__x86_64__) || defined(__i386__)

// GatherRow by blocks of eight pixels: where a block's sources lie within
// eight pixels of its first (a stretch up, or one to one), one load and one
// permute fill it. `offsets` holds each pixel's source less its block's
// first; blocks that do not fit, and the tail, go pixel by pixel.
__attribute__((target("avx2"))) void GatherRowAvx2(uint32_t* to, const uint32_t* from,
                                                   int32_t fromWidth, const int32_t* columns,
                                                   const int32_t* offsets, int32_t count) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(kOpaque));
  int32_t x = 0;
  for (; x + kBlock <= count; x += kBlock) {
    const int32_t first = columns[x];
    if (first + kBlock > fromWidth || columns[x + kBlock - 1] - first >= kBlock) break;
    if (x % kPixelsPerLine == 0)
      __builtin_prefetch(from + std::min(first + kFetchAhead, fromWidth - 1));
    const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + first));
    const __m256i index = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offsets + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x),
                        _mm256_or_si256(_mm256_permutevar8x32_epi32(pixels, index), opaque));
  }
  GatherRow(to + x, from, columns + x, count - x);
}
#endif

// The source index whose centre is nearest to destination pixel `at` of
// `to` pixels over `from` source pixels: the one under the pixel's centre.
int32_t NearestSource(int32_t at, int32_t to, int32_t from) {
  return static_cast<int32_t>((int64_t{2} * at + 1) * from / (int64_t{2} * to));
}

// The 32-bit image under `painter` and where (0, 0) of the painter lies on
// it, when the painter draws straight onto such an image (a widget's backing
// store, a QImage) with no scale, no clip of its own and full opacity.
QImage* DirectTarget(QPainter& painter, QPoint* origin) {
  QPaintEngine* engine = painter.paintEngine();
  if (engine == nullptr || engine->type() != QPaintEngine::Raster) return nullptr;
  QPaintDevice* device = engine->paintDevice();
  if (device == nullptr || device->devType() != QInternal::Image) return nullptr;
  auto* image = static_cast<QImage*>(device);
  const QImage::Format format = image->format();
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied) {
    return nullptr;
  }
  const QTransform transform = painter.deviceTransform();
  if (transform.type() > QTransform::TxTranslate || painter.hasClipping() ||
      painter.opacity() != 1.0) {
    return nullptr;
  }
  const QPointF offset(transform.dx(), transform.dy());
  if (offset.x() != static_cast<int>(offset.x()) || offset.y() != static_cast<int>(offset.y())) {
    return nullptr;
  }
  *origin = offset.toPoint();
  return image;
}

// Nearest-sampled stretch of a bottom-up frame of frameWidth × frameHeight
// over `area` of `image`, whose top left is `origin` (the stretch spans
// width × height from there). Only pixels inside `area` are written.
void StretchInto(QImage& image, QPoint origin, const QRect& area, const uint32_t* frame,
                 int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height) {
  uchar* const bits = image.bits();
  const qsizetype stride = image.bytesPerLine();
  const bool oneToOne = frameWidth == width;
#if defined(__x86_64__) || defined(__i386__)
  const bool avx2 = ChosenSimd() >= SimdLevel::kAvx2;
#endif
  int32_t columns[kStripColumns];
  int32_t offsets[kStripColumns];
  for (int32_t left = area.left(); left <= area.right(); left += kStripColumns) {
    const int32_t count = std::min(kStripColumns, area.right() + 1 - left);
    const int32_t firstColumn = left - origin.x();
    if (!oneToOne) {
      for (int32_t x = 0; x < count; ++x) {
        columns[x] = NearestSource(firstColumn + x, width, frameWidth);
        offsets[x] = columns[x] - columns[x - x % kBlock];
      }
    }
    int32_t sampledRow = -1;
    const uint32_t* sampled = nullptr;  // the last row gathered, for the rows that repeat it
    for (int32_t y = area.top(); y <= area.bottom(); ++y) {
      auto* to = reinterpret_cast<uint32_t*>(bits + y * stride) + left;
      // Rows are bottom-up: the top of the window shows the frame's last row.
      const int32_t row = frameHeight - 1 - NearestSource(y - origin.y(), height, frameHeight);
      const uint32_t* from = frame + static_cast<ptrdiff_t>(row) * frameWidth;
      if (oneToOne) {
        const uint32_t* next = nullptr;
        if (y < area.bottom()) {
          const int32_t nextRow =
              frameHeight - 1 - NearestSource(y + 1 - origin.y(), height, frameHeight);
          next = frame + static_cast<ptrdiff_t>(nextRow) * frameWidth + firstColumn;
        }
        StoreRow(to, from + firstColumn, next, count);
        continue;
      }
      if (row == sampledRow) {
        std::memcpy(to, sampled, static_cast<size_t>(count) * sizeof(uint32_t));
        continue;
      }
#if defined(__x86_64__) || defined(__i386__)
      if (avx2) {
        GatherRowAvx2(to, from, frameWidth, columns, offsets, count);
      } else {
        GatherRow(to, from, columns, count);
      }
#else
      GatherRow(to, from, columns, count);
#endif
      sampledRow = row;
      sampled = to;
    }
  }
}

}  // namespace

bool SmoothStretch(int32_t smoothScaling, int32_t renderWidth, int32_t renderHeight,
                   int32_t windowWidth, int32_t windowHeight) {
  return smoothScaling != 0 && (renderWidth < windowWidth || renderHeight < windowHeight);
}

void PaintFrame(QPainter& painter, const CDib& frame, int32_t width, int32_t height, bool smooth) {
  SondrelSize size{};
  if (frame.Bits() == nullptr || frame.GetDimensions(&size)->cx <= 0 || size.cy <= 0) return;
  if (width <= 0 || height <= 0) return;
  QPoint origin;
  QImage* target = smooth ? nullptr : DirectTarget(painter, &origin);
  if (target != nullptr) {
    // Straight into the device's pixels: no image, no transform, one read
    // of each source row and one write of each window pixel.
    QRegion area(QRect(origin, QSize(width, height)) & target->rect());
    const QRegion clip = painter.paintEngine()->systemClip();
    if (!clip.isEmpty()) area &= clip;
    for (const QRect& rect : area) {
      StretchInto(*target, origin, rect, static_cast<const uint32_t*>(frame.Bits()), size.cx,
                  size.cy, width, height);
    }
    return;
  }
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

void StandardPresenter::Present(const CDib* frame, int32_t, int32_t, bool smooth) {
  QPainter painter(window_);
  if (frame != nullptr) PaintFrame(painter, *frame, window_->width(), window_->height(), smooth);
}

void BlankPresenter::Present(const CDib*, int32_t, int32_t, bool) {
  QPainter painter(window_);
  painter.fillRect(window_->rect(), Qt::black);
}

}  // namespace sondrel

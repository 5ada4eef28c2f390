// How the "Standard" draw method puts a frame on the window: the frame's own
// pixels, rows turned the right way up, stretched over the whole window with
// nearest sampling or, when smooth, bilinear filtering.
#pragma once

#include <cstdint>

#include "host/presenter.h"

class QPainter;
class QWidget;

namespace sondrel {

class CDib;

// Whether a frame of renderWidth × renderHeight is stretched smoothly over a
// window of windowWidth × windowHeight: "Smooth Scaling" on and the frame
// smaller than the window in either direction.
bool SmoothStretch(int32_t smoothScaling, int32_t renderWidth, int32_t renderHeight,
                   int32_t windowWidth, int32_t windowHeight);

// Draws `frame` (32-bit, bottom-up rows) over 0, 0, width × height of
// `painter`'s device, replacing what is there. Draws nothing for a frame
// without pixels or with a zero dimension. Allocates nothing: the image wraps
// the frame's memory.
void PaintFrame(QPainter& painter, const CDib& frame, int32_t width, int32_t height, bool smooth);

// The "Standard" draw method: PaintFrame over the whole window, in the
// window's own paint. The window outlives it.
class StandardPresenter final : public Presenter {
 public:
  explicit StandardPresenter(QWidget* window) : window_(window) {}
  void Present(const CDib* frame, int32_t renderWidth, int32_t renderHeight, bool smooth) override;

 private:
  QWidget* window_;
};

// What a draw method the control does not know shows: the window painted
// black, whatever the frame.
class BlankPresenter final : public Presenter {
 public:
  explicit BlankPresenter(QWidget* window) : window_(window) {}
  void Present(const CDib* frame, int32_t renderWidth, int32_t renderHeight, bool smooth) override;

 private:
  QWidget* window_;
};

}  // namespace sondrel

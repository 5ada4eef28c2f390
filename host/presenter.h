// A draw method: how the control puts each frame on its window. The control
// keeps one presenter for its method, made on the first paint that needs it
// and dropped whenever the render size or the method changes.
#pragma once

#include <cstdint>

class QWidget;

namespace sondrel {

class CDib;

// Called on the window's thread only, from the window's paint.
class Presenter {
 public:
  virtual ~Presenter() = default;

  // Shows `frame` (32-bit, bottom-up rows, renderWidth × renderHeight) over
  // the whole window, nearest sampled or, when `smooth`, filtered
  // bilinearly. A null frame shows nothing new.
  virtual void Present(const CDib* frame, int32_t renderWidth, int32_t renderHeight,
                       bool smooth) = 0;

  // The widget that shows the frames when it is not the window itself (it
  // lies over the whole window, so what of it can be seen is what of the
  // window can be seen); null when the window shows them.
  virtual QWidget* Surface() const { return nullptr; }
};

}  // namespace sondrel

// The "DirectX" draw method on OpenGL: a surface over the control's window
// that shows each frame as a texture of the render size, stretched to the
// window with nearest sampling, or bilinear filtering when asked. Made on the first such paint, its texture
// made again whenever the window moves on the screen or the render size
// changes; where no OpenGL context can be had the method shows nothing.
#pragma once

#include <QObject>
#include <QRect>

#include <cstdint>

#include "host/presenter.h"

class QWidget;

namespace sondrel {

class CDib;
class PresenterSurface;

// Owned by the control, used on the window's thread only.
class DirectDrawPresenter final : public Presenter {
 public:
  // A presenter for `window` with nothing made yet.
  explicit DirectDrawPresenter(QWidget* window);
  // The chain of creation, once: with a window and a working OpenGL context,
  // a surface covering the window (mouse events pass through to it). It
  // stops silently at the first failure and is not retried. Not while the
  // window paints: the first Present before it asks for it once the paint
  // is over, and for the window's next paint.
  void Build();
  // Removes the surface from the window.
  ~DirectDrawPresenter() override;
  DirectDrawPresenter(const DirectDrawPresenter&) = delete;
  DirectDrawPresenter& operator=(const DirectDrawPresenter&) = delete;

  // Shows `frame` (render size renderWidth × renderHeight, bottom-up rows)
  // stretched over the window, filtered bilinearly when `smooth`. Nothing
  // before Build, when the chain failed, before the surface has its OpenGL
  // context, when the size has a zero dimension or the frame does not match
  // it.
  void Present(const CDib* frame, int32_t renderWidth, int32_t renderHeight,
               bool smooth = false) override;

  // Whether the surface exists (the chain got that far).
  bool HasSurface() const { return surface_ != nullptr; }
  // The surface widget, for the visibility test; null without one.
  QWidget* Surface() const override;
  // How many textures were made, for tests.
  int32_t TexturesMade() const { return texturesMade_; }

 private:
  QWidget* window_ = nullptr;
  bool built_ = false;
  bool buildAsked_ = false;
  // The context of the queued Build: it goes with the presenter, and a
  // queued call whose context is gone never runs.
  QObject queue_;
  PresenterSurface* surface_ = nullptr;  // a child of window_, deleted with us
  QRect screenRect_;
  int32_t surfaceWidth_ = 0;
  int32_t surfaceHeight_ = 0;
  int32_t texturesMade_ = 0;
};

}  // namespace sondrel

// The "DirectX" draw method on OpenGL: a native window over the control's
// window that shows each frame as a texture of the render size, stretched to
// the window with nearest sampling, or bilinear filtering when asked, with
// the window's line over the picture drawn above it. Made on the first such
// paint, its texture made again whenever the window moves on the screen or
// the render size changes; where no OpenGL context can be had the method
// shows nothing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>

#include "host/presenter.h"

class QPainter;
class QWidget;

namespace sondrel {

class CDib;
class DisplayNotice;
class PresenterSurface;

// Owned by the control, used on the window's thread only.
class DirectDrawPresenter final : public Presenter {
 public:
  // A presenter for `window` with nothing made yet; `notice`, the window's
  // line over the picture, if any, is drawn over the frames.
  explicit DirectDrawPresenter(QWidget* window, DisplayNotice* notice = nullptr);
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
  // How many frames the surface has drawn, for tests and the benchmark.
  int32_t FramesDrawn() const;

 private:
  QWidget* window_ = nullptr;
  bool built_ = false;
  bool buildAsked_ = false;
  // The context of the queued Build: it goes with the presenter, and a
  // queued call whose context is gone never runs.
  QObject queue_;

  void FollowNotice();
  // Whether `painter`, begun on the window, paints on a device other than
  // its backing store (the window is being grabbed).
  bool PaintingElsewhere(QPainter& painter) const;
  // The native window the frames are drawn in, and the widget that holds
  // it in window_ (a child of window_, deleted with us; it owns surface_).
  PresenterSurface* surface_ = nullptr;
  QWidget* container_ = nullptr;
  // The window's line over the picture, drawn by the surface, and what of
  // it the surface has now.
  QPointer<DisplayNotice> notice_;
  QString overlayText_;
  QRect overlayPlace_;
  QRect screenRect_;
  int32_t surfaceWidth_ = 0;
  int32_t surfaceHeight_ = 0;
  int32_t texturesMade_ = 0;
};

}  // namespace sondrel

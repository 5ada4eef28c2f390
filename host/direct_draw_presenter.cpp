#include "host/direct_draw_presenter.h"

#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWindow>
#include <QBackingStore>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <memory>

#include "bitmap/dib.h"
#include "host/display_notice.h"
#include "host/frame_stretch.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace sondrel {

// The surface: a native OpenGL window inside the control's window that
// draws one texture over its whole area, and the line over the picture
// above it. Being a window of its own, it swaps straight to the screen: an
// OpenGL widget would be composed with the rest of the top-level window,
// which uploads the window's whole backing store as a texture every frame
// (at 4K, 33 MB a frame and more CPU than the frame's own upload). Texture
// uploads happen between paints with its context made current; paintGL
// only draws.
class PresenterSurface final : public QOpenGLWindow, protected QOpenGLFunctions {
 public:
  PresenterSurface() : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate) {
    // Clicks fall through to the control's window below.
    setFlag(Qt::WindowTransparentForInput);
  }

  ~PresenterSurface() override {
    if (!isValid()) return;
    makeCurrent();
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    if (overlayTexture_ != 0) glDeleteTextures(1, &overlayTexture_);
    program_.reset();
    doneCurrent();
  }

  // Makes a texture of width × height. False when no context is there.
  bool MakeTexture(int32_t width, int32_t height) {
    if (!isValid()) return false;
    makeCurrent();
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    texture_ = NewTexture();
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    const bool made = glGetError() == GL_NO_ERROR;
    doneCurrent();
    if (!made) texture_ = 0;
    return made;
  }

  // Copies the frame's pixels into the texture: 0x00RRGGBB words are BGRA
  // bytes, and bottom-up rows are what a texture's origin expects.
  void Upload(const void* pixels, int32_t width, int32_t height, bool smooth) {
    if (texture_ == 0 || !isValid()) return;
    makeCurrent();
    glBindTexture(GL_TEXTURE_2D, texture_);
    const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    doneCurrent();
    update();
  }

  // The line drawn over the picture: `image` (premultiplied, top row
  // first) at `place` in the surface's pixels; a null image draws none.
  void SetOverlay(const QImage& image, const QRect& place) {
    overlayPlace_ = image.isNull() ? QRect() : place;
    if (image.isNull() || !isValid()) return;
    makeCurrent();
    if (overlayTexture_ == 0) overlayTexture_ = NewTexture();
    glBindTexture(GL_TEXTURE_2D, overlayTexture_);
    // A texture's first row is its bottom one.
    const QImage rows = image.mirrored();
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, rows.width(), rows.height(), 0, GL_BGRA,
                 GL_UNSIGNED_BYTE, rows.constBits());
    doneCurrent();
  }

  // How many frames paintGL drew, for the benchmark.
  int32_t FramesDrawn() const { return framesDrawn_; }

 protected:
  void initializeGL() override {
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    // `area` is where the quad lies, in clip units: left, bottom, right, top.
    program_->addShaderFromSourceCode(
        QOpenGLShader::Vertex,
        "attribute highp vec2 corner;\n"
        "uniform highp vec4 area;\n"
        "varying highp vec2 place;\n"
        "void main() {\n"
        "  place = (corner + 1.0) * 0.5;\n"
        "  gl_Position = vec4(mix(area.xy, area.zw, place), 0.0, 1.0);\n"
        "}\n");
    // The frame is opaque whatever its top byte; the line keeps its alpha.
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                      "uniform sampler2D frame;\n"
                                      "uniform lowp float opaque;\n"
                                      "varying highp vec2 place;\n"
                                      "void main() {\n"
                                      "  lowp vec4 texel = texture2D(frame, place);\n"
                                      "  gl_FragColor = mix(texel, vec4(texel.rgb, 1.0), opaque);\n"
                                      "}\n");
    program_->bindAttributeLocation("corner", 0);
    if (!program_->link()) program_.reset();
  }

  void paintGL() override {
    const qreal ratio = devicePixelRatio();
    glViewport(0, 0, static_cast<GLsizei>(width() * ratio), static_cast<GLsizei>(height() * ratio));
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (texture_ == 0 || program_ == nullptr) return;
    program_->bind();
    glActiveTexture(GL_TEXTURE0);
    program_->setUniformValue("frame", 0);
    program_->enableAttributeArray(0);
    program_->setAttributeArray(0, GL_FLOAT, kCorners, 2);
    glBindTexture(GL_TEXTURE_2D, texture_);
    program_->setUniformValue("area", -1.0f, -1.0f, 1.0f, 1.0f);
    program_->setUniformValue("opaque", 1.0f);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    if (overlayTexture_ != 0 && overlayPlace_.isValid() && width() > 0 && height() > 0) {
      const QRect& p = overlayPlace_;
      const auto clipX = [this](int x) { return 2.0f * static_cast<float>(x) / width() - 1.0f; };
      const auto clipY = [this](int y) { return 1.0f - 2.0f * static_cast<float>(y) / height(); };
      glEnable(GL_BLEND);
      glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glBindTexture(GL_TEXTURE_2D, overlayTexture_);
      program_->setUniformValue("area", clipX(p.left()), clipY(p.top() + p.height()),
                                clipX(p.left() + p.width()), clipY(p.top()));
      program_->setUniformValue("opaque", 0.0f);
      glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
      glDisable(GL_BLEND);
    }
    program_->disableAttributeArray(0);
    program_->release();
    ++framesDrawn_;
  }

 private:
  static constexpr GLfloat kCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};

  // A new texture, bound, sampled nearest and clamped at its edges.
  GLuint NewTexture() {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
  }

  GLuint texture_ = 0;
  GLuint overlayTexture_ = 0;
  QRect overlayPlace_;
  int32_t framesDrawn_ = 0;
  std::unique_ptr<QOpenGLShaderProgram> program_;
};

namespace {

// Whether an OpenGL context can be made on this display at all. Asked before
// any OpenGL widget exists, so a platform without OpenGL prints nothing.
bool OpenGLAvailable() {
  // Qt warns when its platform has no OpenGL; this method fails silently.
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  QOpenGLContext probe;
  const bool available = probe.create() && probe.isValid();
  qInstallMessageHandler(previous);
  return available;
}

}  // namespace

DirectDrawPresenter::DirectDrawPresenter(QWidget* window, DisplayNotice* notice)
    : window_(window), notice_(notice) {}

void DirectDrawPresenter::Build() {
  if (built_) return;
  built_ = true;
  if (window_ == nullptr || !OpenGLAvailable()) return;
  surface_ = new PresenterSurface();
  // The container owns the surface from here on.
  container_ = QWidget::createWindowContainer(surface_, window_);
  container_->setAttribute(Qt::WA_TransparentForMouseEvents);
  container_->setFocusPolicy(Qt::NoFocus);
  container_->setGeometry(window_->rect());
  container_->show();
}

DirectDrawPresenter::~DirectDrawPresenter() { delete container_; }

QWidget* DirectDrawPresenter::Surface() const { return container_; }

int32_t DirectDrawPresenter::FramesDrawn() const {
  return surface_ != nullptr ? surface_->FramesDrawn() : 0;
}

bool DirectDrawPresenter::PaintingElsewhere(QPainter& painter) const {
  QBackingStore* store = window_->backingStore();
  const QPaintEngine* engine = painter.paintEngine();
  return store != nullptr && engine != nullptr && engine->paintDevice() != nullptr &&
         engine->paintDevice() != store->paintDevice();
}

void DirectDrawPresenter::FollowNotice() {
  // The line lies under the surface in the window: the surface draws it.
  const bool shown = notice_ != nullptr && notice_->isVisible();
  const QString text = shown ? notice_->Text() : QString();
  const QRect place = shown ? notice_->geometry() : QRect();
  if (text == overlayText_ && place == overlayPlace_) return;
  overlayText_ = text;
  overlayPlace_ = place;
  if (!shown || place.isEmpty()) {
    surface_->SetOverlay(QImage(), QRect());
    return;
  }
  QImage image(place.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  notice_->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
  surface_->SetOverlay(image, place);
}

void DirectDrawPresenter::Present(const CDib* frame, int32_t renderWidth, int32_t renderHeight,
                                  bool smooth) {
  if (surface_ != nullptr && window_ != nullptr && frame != nullptr &&
      window_->testAttribute(Qt::WA_WState_InPaintEvent)) {
    // A grab of the window (QWidget::grab, render) paints it into a device
    // of its own, which the surface never reaches: the frame the surface
    // shows is painted there as the Standard method paints it.
    QPainter painter(window_);
    if (PaintingElsewhere(painter)) {
      PaintFrame(painter, *frame, window_->width(), window_->height(), smooth);
      return;
    }
  }
  if (!built_ && !buildAsked_ && window_ != nullptr) {
    buildAsked_ = true;
    // The surface changes how the window is composed, which must not happen
    // in the middle of a paint.
    QMetaObject::invokeMethod(
        &queue_,
        [this] {
          Build();
          if (window_ != nullptr) window_->update();
        },
        Qt::QueuedConnection);
  }
  if (surface_ == nullptr || window_ == nullptr) return;
  if (!surface_->isValid()) {
    surface_->update();  // its first paint makes the context
    return;
  }
  if (container_->geometry() != window_->rect()) container_->setGeometry(window_->rect());
  const QRect screenRect(window_->mapToGlobal(QPoint(0, 0)), window_->size());
  if (screenRect != screenRect_ || renderWidth != surfaceWidth_ || renderHeight != surfaceHeight_) {
    if (renderWidth <= 0 || renderHeight <= 0) return;
    if (!surface_->MakeTexture(renderWidth, renderHeight)) return;
    ++texturesMade_;
    surfaceWidth_ = renderWidth;
    surfaceHeight_ = renderHeight;
    screenRect_ = screenRect;
  }
  if (frame == nullptr || frame->Bits() == nullptr || frame->Header() == nullptr) return;
  SondrelSize size{};
  frame->GetDimensions(&size);
  if (size.cx != surfaceWidth_ || size.cy != surfaceHeight_) return;
  FollowNotice();
  surface_->Upload(frame->Bits(), surfaceWidth_, surfaceHeight_, smooth);
}

}  // namespace sondrel

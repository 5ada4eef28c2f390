#include "host/direct_draw_presenter.h"

#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QWidget>

#include <memory>

#include "bitmap/dib.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace sondrel {

// The surface: a child OpenGL widget that draws one texture over its whole
// area. Texture uploads happen between paints with the widget's context made
// current; paintGL only draws.
class PresenterSurface final : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  explicit PresenterSurface(QWidget* parent) : QOpenGLWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

  ~PresenterSurface() override {
    if (!isValid()) return;
    makeCurrent();
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    program_.reset();
    doneCurrent();
  }

  // Makes a texture of width × height. False when no context is there.
  bool MakeTexture(int32_t width, int32_t height) {
    if (!isValid()) return false;
    makeCurrent();
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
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

 protected:
  void initializeGL() override {
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    program_->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                      "attribute highp vec2 corner;\n"
                                      "varying highp vec2 place;\n"
                                      "void main() {\n"
                                      "  place = (corner + 1.0) * 0.5;\n"
                                      "  gl_Position = vec4(corner, 0.0, 1.0);\n"
                                      "}\n");
    program_->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                      "uniform sampler2D frame;\n"
                                      "varying highp vec2 place;\n"
                                      "void main() {\n"
                                      "  gl_FragColor = vec4(texture2D(frame, place).rgb, 1.0);\n"
                                      "}\n");
    program_->bindAttributeLocation("corner", 0);
    if (!program_->link()) program_.reset();
  }

  void paintGL() override {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (texture_ == 0 || program_ == nullptr) return;
    static const GLfloat kCorners[] = {-1, -1, 1, -1, -1, 1, 1, 1};
    program_->bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    program_->setUniformValue("frame", 0);
    program_->enableAttributeArray(0);
    program_->setAttributeArray(0, GL_FLOAT, kCorners, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->disableAttributeArray(0);
    program_->release();
  }

 private:
  GLuint texture_ = 0;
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

DirectDrawPresenter::DirectDrawPresenter(QWidget* window) : window_(window) {}

void DirectDrawPresenter::Build() {
  if (built_) return;
  built_ = true;
  if (window_ == nullptr || !OpenGLAvailable()) return;
  surface_ = new PresenterSurface(window_);
  surface_->setGeometry(window_->rect());
  surface_->show();
}

DirectDrawPresenter::~DirectDrawPresenter() { delete surface_; }

QWidget* DirectDrawPresenter::Surface() const { return surface_; }

void DirectDrawPresenter::Present(const CDib* frame, int32_t renderWidth, int32_t renderHeight,
                                  bool smooth) {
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
  if (surface_->geometry() != window_->rect()) surface_->setGeometry(window_->rect());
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
  surface_->Upload(frame->Bits(), surfaceWidth_, surfaceHeight_, smooth);
}

}  // namespace sondrel

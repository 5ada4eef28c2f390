// What putting a 3840 x 2160 frame on the screen costs the CPU, by each draw
// method, beside memcpy of the frame. Runs on a real X server, e.g.
//   xvfb-run -a -s "-screen 0 3840x2160x24" build/bench/bench_present
//
// Our own work and the window system's are told apart stage by stage:
//   Standard/paint     the painter's stretch of the frame into a 4K image
//                      (PaintFrame alone: all of it is ours)
//   Standard/window    a window's whole paint: our stretch into Qt's backing
//                      store and Qt's flush of it to the X server
//   DirectX/upload     DirectDrawPresenter::Present alone: the texture upload.
//                      Under Xvfb Mesa's llvmpipe copies the pixels into its
//                      texture on this thread; on a graphics card the same
//                      call hands them to the driver's DMA
//   DirectX/bare upload  glTexSubImage2D of the frame into a texture of our
//                      own, as the presenter makes it and as three other
//                      layouts: the driver's copy with nothing of ours
//                      around it
//   DirectX/window     a window that presents in its paint, as the control
//                      does, then the surface's paint: the window's own
//                      (empty) paint and flush, the upload, llvmpipe drawing
//                      the quad on its own threads and the swap
// Figures are the median CPU time of the whole process (Qt and llvmpipe have
// threads of their own) per frame, and x the median memcpy of one frame,
// taken in turn with the frames on the same clock; the "wall ms" counter is
// elapsed time, which the machine's load moves.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/dib.h"
#include "engine/display_quality.h"
#include "host/direct_draw_presenter.h"
#include "host/frame_stretch.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNSIGNED_INT_8_8_8_8_REV
#define GL_UNSIGNED_INT_8_8_8_8_REV 0x8367
#endif

namespace {

constexpr int32_t kWidth = 3840;
constexpr int32_t kHeight = 2160;
constexpr int32_t kQualityNormal = 3;

double ProcessSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// memcpy of one 4K frame, the measure every stage is set against.
class FrameCopy {
 public:
  FrameCopy() : from_(kBytes, 1), to_(kBytes, 2) {}
  void Run() {
    std::memcpy(to_.data(), from_.data(), kBytes);
    benchmark::DoNotOptimize(to_.data());
    benchmark::ClobberMemory();
  }

 private:
  static constexpr size_t kBytes = size_t{kWidth} * kHeight * 4;
  std::vector<uint8_t> from_, to_;
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// A frame of noise over a gradient, so no stage can take a short cut.
std::unique_ptr<sondrel::CDib> NoiseFrame(int32_t width, int32_t height) {
  auto frame = std::make_unique<sondrel::CDib>(width, height, 32);
  auto* pixels = static_cast<uint32_t*>(frame->CreateSection());
  uint32_t state = 12345;
  for (int64_t i = 0; i < int64_t{width} * height; ++i) {
    state = state * 1664525u + 1013904223u;
    pixels[i] = (state >> 8) & 0xFFFFFFu;
  }
  return frame;
}

// A stage's median process CPU seconds per frame and the median of the
// memcpys taken in turn with its frames, for the closing table.
struct Result {
  double seconds = 0, memcpySeconds = 0;
};
std::map<std::string, Result>& Results() {
  static std::map<std::string, Result> results;
  return results;
}

// Runs `frame` once a iteration, timed on the process's CPU clock, with a
// memcpy of a 4K frame after each, timed alike: the ratio of their medians
// holds while the machine's load moves both.
template <typename Frame>
void Timed(benchmark::State& state, const std::string& name, Frame frame) {
  FrameCopy copy;
  frame();  // the first frame makes what later frames keep
  copy.Run();
  std::vector<double> frames, copies;
  double wall = 0, own = 0;
  for (auto _ : state) {
    const double cpuStart = ProcessSeconds(), wallStart = WallSeconds(), ownStart = ThreadSeconds();
    frame();
    const double spent = ProcessSeconds() - cpuStart;
    own += ThreadSeconds() - ownStart;
    wall += WallSeconds() - wallStart;
    frames.push_back(spent);
    state.SetIterationTime(spent);
    const double copyStart = ProcessSeconds();
    copy.Run();
    copies.push_back(ProcessSeconds() - copyStart);
  }
  const double count = static_cast<double>(std::max<size_t>(frames.size(), 1));
  const Result result{Median(frames), Median(copies)};
  state.counters["x_memcpy"] = result.seconds / result.memcpySeconds;
  state.counters["wall_ms"] = wall / count * 1e3;
  state.counters["window_thread_ms"] = own / count * 1e3;
  Results()[name] = result;
}

// ===== Standard ==============================================================

void StandardPaint(benchmark::State& state, int32_t quality, bool smooth) {
  const sondrel::RenderSize size = sondrel::RenderSizeFor(kWidth, kHeight, quality);
  const auto frame = NoiseFrame(size.width, size.height);
  QImage window(kWidth, kHeight, QImage::Format_RGB32);
  const std::string name = "Standard/paint " + std::to_string(size.width) + "x" +
                           std::to_string(size.height) + (smooth ? " smooth" : "");
  Timed(state, name, [&] {
    QPainter painter(&window);
    sondrel::PaintFrame(painter, *frame, kWidth, kHeight, smooth);
  });
}

// A top-level window of the frame's size that paints as the control does:
// with the Standard method, or by presenting through `presenter` when set.
class Window final : public QWidget {
 public:
  explicit Window(const sondrel::CDib& frame) : frame_(frame) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(0, 0, kWidth, kHeight);
  }
  void UsePresenter(sondrel::DirectDrawPresenter* presenter) { presenter_ = presenter; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (presenter_ != nullptr) {
      presenter_->Present(&frame_, kWidth, kHeight);
      return;
    }
    QPainter painter(this);
    sondrel::PaintFrame(painter, frame_, width(), height(), false);
  }

 private:
  const sondrel::CDib& frame_;
  sondrel::DirectDrawPresenter* presenter_ = nullptr;
};

bool Shown(QWidget& window) {
  window.show();
  for (int i = 0; i < 200 && !window.isVisible(); ++i) QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  return window.isVisible();
}

void StandardWindow(benchmark::State& state) {
  const auto frame = NoiseFrame(kWidth, kHeight);
  Window window(*frame);
  if (!Shown(window)) {
    state.SkipWithError("no window on this display");
    return;
  }
  Timed(state, "Standard/window (paint and flush)", [&] {
    window.repaint();
    QCoreApplication::processEvents();
  });
}

// ===== DirectX ===============================================================

// A presenter over a shown window, past its first frame. Null without OpenGL.
std::unique_ptr<sondrel::DirectDrawPresenter> ReadyPresenter(Window& window,
                                                             const sondrel::CDib& frame) {
  if (!Shown(window)) return nullptr;
  auto presenter = std::make_unique<sondrel::DirectDrawPresenter>(&window);
  presenter->Build();
  for (int i = 0; i < 500 && presenter->TexturesMade() == 0; ++i) {
    presenter->Present(&frame, kWidth, kHeight);
    QCoreApplication::processEvents();
  }
  if (presenter->TexturesMade() == 0) return nullptr;
  return presenter;
}

// Runs the event loop until the surface has drawn (and swapped) one more
// frame, so that llvmpipe's threads and the swap are counted.
void DrawnOnce(const sondrel::DirectDrawPresenter& presenter) {
  const int32_t before = presenter.FramesDrawn();
  for (int i = 0; i < 1000 && presenter.FramesDrawn() == before; ++i) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  }
}

void DirectXUpload(benchmark::State& state) {
  const auto frame = NoiseFrame(kWidth, kHeight);
  Window window(*frame);
  const auto presenter = ReadyPresenter(window, *frame);
  if (presenter == nullptr) {
    state.SkipWithError("no OpenGL on this display");
    return;
  }
  Timed(state, "DirectX/upload (Present)",
        [&] { presenter->Present(frame.get(), kWidth, kHeight); });
  QCoreApplication::processEvents();
}

void DirectXSurface(benchmark::State& state) {
  const auto frame = NoiseFrame(kWidth, kHeight);
  Window window(*frame);
  const auto presenter = ReadyPresenter(window, *frame);
  if (presenter == nullptr) {
    state.SkipWithError("no OpenGL on this display");
    return;
  }
  Timed(state, "DirectX/surface (upload, draw, swap)", [&] {
    presenter->Present(frame.get(), kWidth, kHeight);
    DrawnOnce(*presenter);
  });
}

void DirectXWindow(benchmark::State& state) {
  const auto frame = NoiseFrame(kWidth, kHeight);
  Window window(*frame);
  const auto presenter = ReadyPresenter(window, *frame);
  if (presenter == nullptr) {
    state.SkipWithError("no OpenGL on this display");
    return;
  }
  window.UsePresenter(presenter.get());
  Timed(state, "DirectX/window (paint, upload, draw, swap)", [&] {
    window.repaint();
    DrawnOnce(*presenter);
  });
}

// glTexSubImage2D of the frame with nothing of ours around it, by pixel layout.
void BareUpload(benchmark::State& state, GLenum internal, GLenum format, GLenum type,
                const std::string& name) {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) {
    state.SkipWithError("no OpenGL on this display");
    return;
  }
  QOpenGLFunctions* gl = context.functions();
  GLuint texture = 0;
  gl->glGenTextures(1, &texture);
  gl->glBindTexture(GL_TEXTURE_2D, texture);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internal), kWidth, kHeight, 0, format, type,
                   nullptr);
  const auto frame = NoiseFrame(kWidth, kHeight);
  Timed(state, "DirectX/bare upload " + name, [&] {
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, format, type, frame->Bits());
    gl->glFinish();
  });
  gl->glDeleteTextures(1, &texture);
  context.doneCurrent();
}

void Memcpy(benchmark::State& state) {
  FrameCopy copy;
  Timed(state, "memcpy", [&] { copy.Run(); });
}

void Register() {
  auto add = [](const std::string& name, auto&& function) {
    benchmark::RegisterBenchmark(name.c_str(), function)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  };
  add("Present/memcpy", Memcpy);
  add("Present/Standard/paint/quality 5", [](benchmark::State& s) { StandardPaint(s, 5, false); });
  add("Present/Standard/paint/quality 3",
      [](benchmark::State& s) { StandardPaint(s, kQualityNormal, false); });
  add("Present/Standard/paint/quality 3 smooth",
      [](benchmark::State& s) { StandardPaint(s, kQualityNormal, true); });
  add("Present/Standard/window", StandardWindow);
  add("Present/DirectX/upload", DirectXUpload);
  // The texture the presenter makes (unsized GL_RGBA from BGRA bytes) lets
  // the driver keep the frame's own layout; a sized GL_RGBA8 makes Mesa
  // convert every pixel. RGBA bytes into GL_RGBA8 is the driver's plain copy
  // (with red and blue swapped for our frames), for comparison.
  add("Present/DirectX/bare upload/RGBA from BGRA bytes", [](benchmark::State& s) {
    BareUpload(s, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE, "RGBA from BGRA bytes (ours)");
  });
  add("Present/DirectX/bare upload/RGBA8 from BGRA 8888_REV", [](benchmark::State& s) {
    BareUpload(s, GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, "RGBA8 from BGRA 8888_REV");
  });
  add("Present/DirectX/bare upload/RGBA8 from BGRA bytes", [](benchmark::State& s) {
    BareUpload(s, GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, "RGBA8 from BGRA bytes");
  });
  add("Present/DirectX/bare upload/RGBA8 from RGBA bytes", [](benchmark::State& s) {
    BareUpload(s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, "RGBA8 from RGBA bytes (plain copy)");
  });
  add("Present/DirectX/surface", DirectXSurface);
  add("Present/DirectX/window", DirectXWindow);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!Results().empty()) {
    std::printf("\nCPU time a frame (median), beside memcpy of a %d x %d frame taken in turn\n",
                kWidth, kHeight);
    std::printf("%-56s %10s %10s %10s\n", "presenting a 4K frame", "CPU ms", "memcpy ms",
                "x memcpy");
    for (const auto& [name, result] : Results()) {
      std::printf("%-56s %10.2f %10.2f %10.2f\n", name.c_str(), result.seconds * 1e3,
                  result.memcpySeconds * 1e3, result.seconds / result.memcpySeconds);
    }
  }
  return 0;
}

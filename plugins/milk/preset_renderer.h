// One playing preset: its values and compiled equations, its feedback
// picture, and the frame it draws from them and the music, in the order the
// preset format defines: per-frame equations, the warp mesh and its
// per-vertex equations, the warp of the previous frame, motion vectors,
// custom shapes, custom waves, the built-in wave, borders, then the output
// pass (video echo, gamma, the colour operations), which is not fed back.
//
// Sections: the music of a frame; the renderer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expr/compile_error.h"
#include "plugins/fxkit/row_bands.h"
#include "plugins/milk/canvas.h"

namespace sondrel::milk {

// ===========================================================================
// The music of a frame
// ===========================================================================

inline constexpr int32_t kWaveSamples = 512;

// One frame's sound as the preset's code sees it.
struct FrameAudio {
  std::array<float, kWaveSamples> left{};  // waveform, -1 to 1
  std::array<float, kWaveSamples> right{};
  std::array<float, kWaveSamples> leftSpectrum{};  // 0 to 1, low to high
  std::array<float, kWaveSamples> rightSpectrum{};

  // From the reader's 1024 samples (pairs averaged) and 512-bin spectra; all
  // zero for null.
  static FrameAudio FromBlocks(const int8_t* first, const int8_t* second,
                               const uint8_t* firstSpectrum, const uint8_t* secondSpectrum);
};

// ===========================================================================
// The renderer
// ===========================================================================

// A block that did not compile: its property name and why. The block then
// draws as if empty; the rest of the preset plays.
struct BlockError {
  std::string block;
  CompileError error;
};

class PresetState;

// Not thread-safe: one thread draws at a time. Load and Render allocate;
// nothing else does.
class PresetRenderer {
 public:
  static constexpr int32_t kDefaultMeshWidth = 48;
  static constexpr int32_t kDefaultMeshHeight = 36;
  static constexpr int32_t kMaxMeshSide = 256;

  PresetRenderer();
  ~PresetRenderer();
  PresetRenderer(const PresetRenderer&) = delete;
  PresetRenderer& operator=(const PresetRenderer&) = delete;

  // Takes a preset: (name, value) pairs of its values and equation blocks,
  // names compared without regard to case, unknown names kept as variables
  // when numeric. Compiles every block, runs the init code, and restarts time
  // at 0; the feedback picture is kept. The mesh is meshWidth x meshHeight
  // cells, each held to 1 to kMaxMeshSide.
  void Load(const std::vector<std::pair<std::string, std::string>>& properties, int32_t meshWidth,
            int32_t meshHeight);
  const std::vector<BlockError>& Errors() const { return errors_; }

  // Draws the next frame of width x height pixels (the feedback picture is
  // remade, black, when the size changes) and writes the part [x0, x0 + w) x
  // [y0, y0 + h) of its output to `target`, the address of that part's top
  // left pixel, rows `stride` pixels apart (negative for bottom-up memory).
  // `fps` is the frame rate the time advances by. The warp and the output
  // pass are drawn in `bands` of rows (the engine's render threads where it
  // offers them), to the same pixels however they are split.
  void Render(const FrameAudio& audio, double fps, int32_t width, int32_t height, uint32_t* target,
              int64_t stride, int32_t x0, int32_t y0, int32_t w, int32_t h,
              const fx::RowBands& bands = {});

  // The feedback picture after the latest frame (before the output pass).
  const Canvas& Picture() const { return *previous_; }
  // Bytes held by the pictures and tables, for the memory check.
  size_t MemoryBytes() const;

 private:
  void Present(uint32_t* target, int64_t stride, int32_t x0, int32_t y0, int32_t w, int32_t h,
               const fx::RowBands& bands);

  std::unique_ptr<PresetState> state_;
  std::vector<BlockError> errors_;
  Canvas pictures_[2];
  Canvas* previous_ = &pictures_[0];
  Canvas* current_ = &pictures_[1];
  std::vector<float> mesh_;
  std::vector<int32_t> echoColumns_;
};

}  // namespace sondrel::milk

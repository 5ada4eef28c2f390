// FrameDriver: a visualization drawn on simulated time through the whole
// path, as the display draws it: the player's side publishes each frame's
// blocks, the engine's reader refreshes at the frame's tick, RenderFrame
// draws into the root buffer. The one frame loop of every subcommand that
// draws (render, its videos, measure, flashcheck, milkcheck).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/visualization.h"
#include "feed/play_source.h"
#include "feed/player_link.h"
#include "feed/track_info.h"

namespace sondrel::kxvtool {

// The tick of the first frame; frame k is drawn at kStartTick + k x 1000 / fps.
inline constexpr uint32_t kFrameStartTick = 100000;

// What a run says it plays, as the player would: an audio file's tags, the
// test signal's fields when neither `audio` nor `raw` is given, and the file
// name alone for raw blocks.
TrackInfo RunTrackInfo(const char* audio, const char* raw);

// The engine's reader over the shared blocks, on the clock `now`, answering
// the eleven track fields of `track` as the player's automation objects
// would (kxvtool has no player window to ask). Destroyed through Destroy(1).
::PlayDataReader* NewRunReader(std::function<uint32_t()> now, const TrackInfo& track);

// The run's shared blocks and refresh event under this process's private
// names, so that a running player's stay untouched; the names are removed
// when the RunLink goes, on every way out of a command. One thread.
class RunLink {
 public:
  RunLink() = default;
  ~RunLink();
  RunLink(const RunLink&) = delete;
  RunLink& operator=(const RunLink&) = delete;

  // False with the reason in *why; nothing is kept.
  bool Open(std::string* why);
  PlayerLink& Link() { return link_; }

 private:
  PlayerLink link_;
  bool privateNames_ = false;
};

// One process's run: start it, then draw frames 0, 1, ... in order. Not
// copyable; one thread.
class FrameDriver {
 public:
  // Called with frame k and its tick after the frame's blocks are published
  // and before it is drawn (render --cycle loads the next file there).
  using BeforeDraw = std::function<void(uint64_t k, uint32_t tick)>;

  FrameDriver();
  // The visualization and its reader go before the blocks do.
  ~FrameDriver();
  FrameDriver(const FrameDriver&) = delete;
  FrameDriver& operator=(const FrameDriver&) = delete;

  // Opens the blocks, writes the track text of `track` and makes the
  // visualization (nothing loaded), its reader answering `track`'s fields.
  // Frames follow `source` at `fps`. False with the shared memory's
  // failure in *why.
  bool Start(std::unique_ptr<PlaySource> source, double fps, const TrackInfo& track,
             std::string* why);

  // Start with `audio` (null: the built-in test signal) and load `file`.
  // False with *what and *why for `kxvtool: WHAT: WHY`.
  bool Open(const char* file, const char* audio, double fps, std::string* what, std::string* why);

  void SetBeforeDraw(BeforeDraw beforeDraw) { beforeDraw_ = std::move(beforeDraw); }

  // Draws frame k: publishes its blocks (silence after the end of the
  // music), moves the clock to its tick and draws into `rect` with
  // RenderFrame's `flags`. Returns RenderFrame's result.
  int32_t Render(uint64_t k, const PixelRect& rect, int32_t flags = 0);

  // The tick of the frame drawn last (kFrameStartTick before any).
  uint32_t Now() const { return now_; }
  // How long the last RenderFrame took, in seconds of real time.
  double DrawSeconds() const { return drawSeconds_; }

  // The root buffer's current pixels (0x00RRGGBB, rows bottom-up) and size;
  // null before anything was drawn.
  const uint32_t* Pixels(int32_t* width, int32_t* height);

  Visualization& GetVisualization() { return *visualization_; }

 private:
  RunLink link_;
  double fps_ = 60;
  uint32_t now_ = kFrameStartTick;
  double drawSeconds_ = 0;
  BeforeDraw beforeDraw_;
  std::unique_ptr<PlaySource> source_;
  std::unique_ptr<Visualization> visualization_;
};

}  // namespace sondrel::kxvtool

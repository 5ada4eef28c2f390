// Visualization: one loaded visualization file turned into a live tree of
// layers that draws one frame each time the host asks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/component_catalogue.h"
#include "engine/compositing.h"
#include "engine/layer.h"
#include "engine/layer_list.h"
#include "engine/render_threads.h"
#include "format/xml_document.h"
#include "sondrel/play_data_reader.h"

namespace sondrel {

struct FileInfo;

// Every operation holds the object's recursive lock for its whole duration,
// so the host's frames and the editor's commands may come from any thread; a
// reload inside a frame re-enters the lock on the same thread.
class Visualization {
 public:
  static constexpr uint32_t kCheckIntervalMs = 500;
  // Frames narrower or lower than this draw nothing.
  static constexpr int32_t kMinimumFrameSize = 4;
  // InsertLayer's index for a new empty group.
  static constexpr int32_t kNewGroup = -100;

  // Makes the reader on the first frame drawn; owned by the Visualization
  // and destroyed through its slot 0.
  using ReaderFactory = std::function<::PlayDataReader*()>;

  struct Options {
    // Folder of the component plug-in libraries; empty: the engine's own.
    std::string componentFolder;
    // Play data for the frames; empty: the engine's reader of the player's
    // shared memory.
    ReaderFactory readerFactory;
  };

  // An empty visualization; every plug-in library is loaded at once.
  Visualization();
  explicit Visualization(Options options);
  ~Visualization();
  Visualization(const Visualization&) = delete;
  Visualization& operator=(const Visualization&) = delete;

  // Deletes every layer, forgets the layout and destroys the reader.
  void Clear();
  // Replaces the tree with the file at `path`. 0, or -1 (left empty) when the
  // file is missing or is not a visualization. A file that is refused or
  // cannot be read (not a regular file, over kMaxReadBytes, unreadable) is
  // -1 with the tree and the stored path left as they were. A ".milk" file
  // is a preset: one layer of the MilkDrop component (visualization_milk.h).
  int32_t Load(const std::string& path);
  // Why the last Load failed: the XML engine's message, "root element is
  // not KXV", "version is not 1.0" or "no such file"; empty after success.
  const std::string& LoadError() const { return loadError_; }
  // Whether the last Load failed on a file that was read whole but holds no
  // visualization: it does not parse, or its root or version is another.
  bool LoadFoundNoVisualization() const { return foundNoVisualization_; }
  // Sets the stored path without touching the file.
  void SetPath(const std::string& path);
  const std::string& Path() const { return path_; }
  // Writes the tree to `path` (empty: the stored path, else it becomes the
  // stored path); to a ".milk" path, the preset of the tree's first MilkDrop
  // layer. 0, or -1 when the file could not be written whole; the old file
  // is then left as it was.
  int32_t Save(const std::string& path);
  // Why the last Save failed, for tools; empty after success.
  const std::string& SaveError() const { return saveError_; }
  // Reloads the file when it changed on disk since the last load or check.
  // A changed file that does not parse, after a good load, may be a save
  // caught half-way: the last good tree stays until the file changes again,
  // or is loaded as it is (emptying the tree) when the next check finds it
  // unchanged.
  void CheckForChange();
  // Counts the Loads that failed, reloads on a change included, since the
  // object was made. Any thread.
  uint64_t FailedLoads() const { return failedLoads_.load(std::memory_order_acquire); }

  // Lays the tree out for a frame of `rect` (window pixels); a rectangle
  // with no width or height is ignored.
  void SetFrameRect(const PixelRect& rect);
  // Draws one frame into the root buffer; with `showFps` non-zero the
  // frame rate is drawn into its top right corner, for this frame only: the
  // pixels under it are put back before the next frame's layers draw, so
  // no layer ever reads the text. 0.
  int32_t RenderFrame(const PixelRect& rect, int32_t showFps);
  // (RenderFrame is -1 instead when it drew no layer because a failed load
  // emptied the tree or the reader's refresh failed; a frame too small to
  // draw, or one without a reader, is 0.)
  // The reader's value `index`, 0 when there is no reader.
  int32_t GetPlayValue(int32_t index);

  // Enter and leave the lock, so that the editor can walk and change the tree
  // between frames. LockLayers returns the root layer.
  Layer* LockLayers();
  void UnlockLayers();

  // Inserts a component layer of catalogue entry `index`, or a new group for
  // kNewGroup, after `after` (see the layer tree rules). 1 when inserted.
  int32_t InsertLayer(int32_t index, Layer* after);
  // Moves `layer` one place down (direction > 0) or up in the tree. 1 when moved.
  int32_t MoveLayer(Layer* layer, int32_t direction);

  // Called after every successful Load, under the lock; the editor rebuilds
  // its layer tree from it. Empty by default.
  void SetLoadObserver(std::function<void()> observer);

  // The threads that draw each frame, the caller's included: 0 means one per
  // core, 1 (the default) draws on the caller's thread alone. The pixels are
  // the same whatever the count. Any thread; waits for a pass that runs.
  void SetRenderThreads(int32_t count) { threads_.Resize(count); }
  // The pool the frame's passes split their rows over; any thread.
  RenderThreads& Threads() { return threads_; }

  // A component layer that takes longer than `ms` to draw, on any frame but
  // its first, is isolated (Layer::Isolated). 0 or less, the default: no
  // limit. The host passes the "Layer Time Limit MS" setting.
  void SetLayerTimeLimitMs(double ms);
  double LayerTimeLimitMs() const { return layerTimeLimitMs_; }
  // Called, under the lock and inside the frame, once for each layer as it
  // becomes isolated, so that a tool can say so; it must not change the
  // tree, which the frame is walking. Empty by default.
  void SetIsolationObserver(std::function<void(Layer&)> observer);
  // A layer of this tree has just isolated itself.
  void LayerIsolated(Layer& layer);

  // Counts the times the tree was replaced (every Clear, so every Load, good
  // or failed). Whoever keeps pointers into the tree compares it to know
  // when they went stale, whatever replaced the tree.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

  // The accessors below take no lock. Call them from the thread that draws
  // the frames (the display's window thread, a tool's main thread) between
  // frames, or between LockLayers and UnlockLayers; the tree they return
  // changes under any other caller.
  ComponentCatalogue& Catalogue() { return catalogue_; }
  Layer& Root() { return *root_; }
  LayerList& RootList() { return *root_->List(); }
  // The root buffer: what the host presents after each frame.
  FrameBuffer& RootBuffer() { return root_->List()->Buffer(); }
  const PixelRect& FrameRect() const { return frameRect_; }

 private:
  void DestroyReader();
  void DrawFrameRate();
  // Puts back the root buffer's pixels that the frame-rate text covered,
  // when that bitmap is still in the ring at the same size; forgets them.
  void RestoreUnderFrameRate();
  // Load; with `keepLastGood`, a text that does not parse leaves a good tree
  // of the same file in place (see CheckForChange).
  int32_t LoadFile(const std::string& path, bool keepLastGood);
  // Parses the text of a file (a .kxv into the document, dropping its zero
  // bytes; a .milk only to check it); why it holds no visualization, empty
  // when it does.
  std::string CheckFileText(std::string& text, bool milk);
  // The file last loaded or checked: its time and size, and the check's tick.
  void NoteFileTime(const FileInfo& info);
  // Counts a failed load; -1.
  int32_t LoadFailed();

  // Made first and destroyed last: every layer may hold on to its service.
  RenderThreads threads_;
  ComponentCatalogue catalogue_;
  std::string path_;
  int64_t fileTime_ = 0;  // nanoseconds, full resolution
  uint64_t fileSize_ = 0;
  uint32_t lastCheckTick_ = 0;
  int32_t laidOut_ = 0;
  XmlDocument document_;
  PixelRect frameRect_;
  std::recursive_mutex lock_;
  std::unique_ptr<Layer> root_;
  ::PlayDataReader* reader_ = nullptr;
  ReaderFactory readerFactory_;
  std::function<void()> loadObserver_;
  std::function<void(Layer&)> isolationObserver_;
  double layerTimeLimitMs_ = 0;
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> failedLoads_{0};
  bool lastLoadGood_ = false;      // the tree is what the last Load read
  bool unsettled_ = false;         // the file changed to text that does not parse
  bool emptiedByFailure_ = false;  // a failed Load left the tree empty
  std::string loadError_;
  bool foundNoVisualization_ = false;
  std::string saveError_;
  // The pixels under the last frame-rate text (rows top to bottom), the
  // bitmap they came from and where in it they lie; empty when none wait.
  std::vector<uint32_t> underRate_;
  const void* underRateBits_ = nullptr;
  SondrelSize underRateSize_{};
  SondrelRect underRateBox_{};
};

}  // namespace sondrel

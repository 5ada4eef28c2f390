// The display's frame clock: a worker thread that waits for the player's
// refresh event and invalidates the control's window each time the player
// signals new play data, with a fallback repaint about once a second when the
// player is silent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/thread.h"

namespace sondrel {

// A window as the refresh thread sees it from its own thread. Implementations
// must make all three calls safe from any thread for as long as the handle is
// held, also after the window itself is gone.
class RefreshWindow {
 public:
  // Whether the window still exists.
  virtual bool Exists() = 0;
  // The visibility test: 0 when the window is gone or fully covered, 1 when
  // fully visible, -1 when partly covered (counts as visible).
  virtual int32_t VisibilityTest() = 0;
  // Marks the whole window for repainting on its own thread, without erasing
  // and without painting now. Several invalidations before the paint give
  // one paint.
  virtual void Invalidate() = 0;

 protected:
  ~RefreshWindow() = default;
};

using RefreshWindowHandle = std::shared_ptr<RefreshWindow>;

// The refresh thread's operations, in their slot order.
class IRefreshThread {
 public:
  // Stops the thread first.
  virtual ~IRefreshThread() = default;
  // Runs the thread on `window` (invalidated and tested) at `priority`, one
  // of the THREAD_PRIORITY_ values.
  virtual void Start(RefreshWindowHandle window, int32_t priority) = 0;
  // Asks the thread to end and waits for it, dispatching the calling thread's
  // events meanwhile.
  virtual void Stop() = 0;
  // The window whose existence and visibility decide whether to invalidate.
  virtual void SetTestWindow(RefreshWindowHandle window) = 0;
  // Non-zero: skip the visibility test.
  virtual void SetAlwaysRedraw(int32_t alwaysRedraw) = 0;
};

class RefreshThread final : public IRefreshThread {
 public:
  static constexpr uint32_t kWaitSliceMs = 100;
  static constexpr uint32_t kFallbackMs = 1000;
  static constexpr uint32_t kSleepSliceMs = 10;
  static constexpr int kSleepSlices = 10;
  static constexpr int kDispatchRounds = 10;

  // Dispatches every event waiting for the calling thread; Stop runs it while
  // it waits. The default dispatches Qt's posted events when the caller is
  // the application's thread, and does nothing otherwise.
  using EventPump = std::function<void()>;

  RefreshThread();
  explicit RefreshThread(EventPump pump);
  ~RefreshThread() override;
  RefreshThread(const RefreshThread&) = delete;
  RefreshThread& operator=(const RefreshThread&) = delete;

  void Start(RefreshWindowHandle window, int32_t priority) override;
  void Stop() override;
  void SetTestWindow(RefreshWindowHandle window) override;
  void SetAlwaysRedraw(int32_t alwaysRedraw) override;

  // Whether a thread runs (the thread clears this as its last act).
  bool Running() const { return running_.load(); }
  // 1 when the last wait ended on the event, 0 when on the fallback.
  int32_t Signalled() const { return signalled_.load(); }

 private:
  void Run();
  RefreshWindowHandle TestWindow();

  RefreshWindowHandle invalidateWindow_;
  std::mutex testWindowLock_;
  RefreshWindowHandle testWindow_;
  std::atomic<int32_t> stopRequested_{0};
  std::atomic<bool> running_{false};
  std::atomic<int32_t> signalled_{0};
  std::atomic<int32_t> alwaysRedraw_{0};
  EventPump pump_;
  Thread thread_;
};

}  // namespace sondrel

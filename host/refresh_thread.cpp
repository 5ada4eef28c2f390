/*
 * Start runs Run on a worker thread. The worker waits on the player's named refresh event in
 * slices of kWaitSliceMs and invalidates the window when the event is signalled, as long as the
 * test window exists and is visible or always-redraw is set. After kFallbackMs without a signal it
 * invalidates once with no visibility test. Stop raises stopRequested_ and pumps the caller's
 * events until the worker clears running_, then joins. The test window sits behind a mutex because
 * SetTestWindow may replace it while Run reads it; invalidateWindow_ is written only in Start,
 * before the worker starts.
 */
#include "host/refresh_thread.h"

#include <sched.h>

#include <QCoreApplication>
#include <QThread>

#include "platform/clock.h"
#include "platform/named_event.h"
#include "sondrel/play_data_reader.h"

namespace sondrel {
namespace {

void DispatchApplicationEvents() {
  QCoreApplication* application = QCoreApplication::instance();
  // With no application, or when called off the application's thread, this returns without
  // dispatching, so Stop's wait there is a plain spin.
  if (application == nullptr || QThread::currentThread() != application->thread()) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

RefreshThread::RefreshThread() : RefreshThread(DispatchApplicationEvents) {}

RefreshThread::RefreshThread(EventPump pump) : pump_(std::move(pump)) {}

RefreshThread::~RefreshThread() { Stop(); }

void RefreshThread::Start(RefreshWindowHandle window, int32_t priority) {
  if (running_.load()) return;
  // Reaps a worker that already cleared running_ by itself, so that the Thread object can start
  // again.
  thread_.Join();  // an earlier run that ended by itself
  invalidateWindow_ = window;
  SetTestWindow(std::move(window));
  stopRequested_.store(0);
  running_.store(true);
  // A failed start puts running_ back, so Stop only joins and a later Start can try again.
  if (!thread_.Start([this] { Run(); }, priority)) running_.store(false);
}

void RefreshThread::Stop() {
  if (!running_.load()) {
    thread_.Join();
    return;
  }
  stopRequested_.store(1);
  // The worker ends within one of its waits (100 ms at most); the caller's
  // events keep flowing meanwhile, as they would in a message loop.
  while (running_.load()) {
    // Pumps events in batches of kDispatchRounds between checks of running_.
    for (int round = 0; round < kDispatchRounds; ++round) {
      if (pump_) pump_();
    }
  }
  thread_.Join();
}

void RefreshThread::SetTestWindow(RefreshWindowHandle window) {
  std::lock_guard<std::mutex> guard(testWindowLock_);
  testWindow_ = std::move(window);
}

void RefreshThread::SetAlwaysRedraw(int32_t alwaysRedraw) { alwaysRedraw_.store(alwaysRedraw); }

RefreshWindowHandle RefreshThread::TestWindow() {
  std::lock_guard<std::mutex> guard(testWindowLock_);
  return testWindow_;
}

void RefreshThread::Run() {
  // Creating opens the player's event when the player made it first. A
  // failure leaves only the fallback repaints.
  NamedEvent event;
  event.Open(kPlayRefreshEventName, false);

  while (stopRequested_.load() == 0) {
    // The fallback is timed from here; the unsigned difference below stays right across a wrap of
    // the tick count.
    const uint32_t start = GetTickCount();
    while (stopRequested_.load() == 0) {
      if (event.Wait(kWaitSliceMs) == WaitResult::kSignaled) {
        event.Reset();
        signalled_.store(1);
        break;
      }
      // Without an open event, the loop paces itself with a slice of sleep, so the fallback still
      // comes after about ten slices.
      if (!event.IsOpen()) Sleep(kWaitSliceMs);
      if (GetTickCount() - start > kFallbackMs) {
        signalled_.store(0);
        RefreshWindowHandle test = TestWindow();
        if (test != nullptr && test->Exists() && invalidateWindow_ != nullptr) {
          invalidateWindow_->Invalidate();
        }
        break;
      }
    }
    if (stopRequested_.load() != 0) break;

    if (signalled_.load() != 0) {
      RefreshWindowHandle test = TestWindow();
      if (test != nullptr && test->Exists() &&
          (alwaysRedraw_.load() != 0 || test->VisibilityTest() != 0) &&
          invalidateWindow_ != nullptr) {
        invalidateWindow_->Invalidate();
      }
      sched_yield();
    } else {
      // After a fallback repaint, it pauses ten 10 ms slices and checks for stop between them, so
      // Stop waits at most one slice here.
      for (int slice = 0; slice < kSleepSlices && stopRequested_.load() == 0; ++slice) {
        Sleep(kSleepSliceMs);
      }
    }
  }
  event.Close();
  running_.store(false);
}

}  // namespace sondrel

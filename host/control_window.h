// The control's window: a QWidget that hands each window event to its
// RAVevUdared as the window message it stands for, keeps the control's two
// timers, and lets the refresh thread test and invalidate it safely.
#pragma once

#include <QBasicTimer>
#include <QEvent>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

#include "host/refresh_thread.h"

namespace sondrel {

class RAVevUdared;

// The window as the refresh thread holds it. The window's thread keeps the
// visibility and detaches the link before the window goes; the refresh
// thread may call in at any time, before or after. Invalidations travel
// through an event counter (eventfd) that the window's event loop watches,
// so the refresh thread never touches a Qt object.
class ControlWindowLink final : public RefreshWindow {
 public:
  ControlWindowLink();
  ~ControlWindowLink();
  ControlWindowLink(const ControlWindowLink&) = delete;
  ControlWindowLink& operator=(const ControlWindowLink&) = delete;

  bool Exists() override;
  int32_t VisibilityTest() override { return visibility_.load(); }
  // Counts one invalidation for the window; nothing once detached.
  void Invalidate() override;

  // The descriptor that becomes readable when invalidations are pending;
  // -1 when the counter could not be made (nothing is then invalidated).
  int Descriptor() const { return counter_; }
  // The invalidations counted since the last call. Window thread only.
  uint64_t TakeInvalidations();

  // Window thread only.
  void SetVisibility(int32_t visibility) { visibility_.store(visibility); }
  void Detach();

 private:
  std::mutex lock_;
  bool attached_ = true;
  int counter_ = -1;
  std::atomic<int32_t> visibility_{0};
};

class CRAVevUdaredWindow final : public QWidget {
 public:
  // A child of `parent`, created for `control` (WM_CREATE reaches it once
  // the window is set up).
  CRAVevUdaredWindow(RAVevUdared* control, QWidget* parent);
  // WM_DESTROY reaches the control first, however the window goes.
  ~CRAVevUdaredWindow() override;

  const std::shared_ptr<ControlWindowLink>& Link() const { return link_; }

  // Window timers: setting a running timer restarts it.
  void SetTimer(int id, int milliseconds);
  void KillTimer(int id);
  bool TimerActive(int id) const;

  // Updates the visibility the refresh thread reads; the window's thread.
  void NoteVisibility();

  // How many invalidations arrived from the refresh thread, for tests.
  int32_t Invalidations() const { return invalidations_; }

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  QBasicTimer* Timer(int id);
  void TakeInvalidations();

  RAVevUdared* control_;  // null once WM_DESTROY has run
  std::shared_ptr<ControlWindowLink> link_;
  QSocketNotifier* invalidationNotifier_ = nullptr;  // a child of this window
  QBasicTimer resizeTimer_;
  QBasicTimer cycleTimer_;
  int32_t invalidations_ = 0;
};

}  // namespace sondrel

#include "host/control_window.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimerEvent>

#include <algorithm>

#include "host/ravevudared.h"
#include "host/window_message.h"

namespace sondrel {

// ===== ControlWindowLink ====================================================

bool ControlWindowLink::Exists() {
  std::lock_guard<std::mutex> guard(lock_);
  return window_ != nullptr;
}

void ControlWindowLink::Invalidate() {
  std::lock_guard<std::mutex> guard(lock_);
  // Under the lock the window cannot finish detaching, so it is alive while
  // the event is queued; Qt drops queued events of a destroyed object.
  if (window_ != nullptr) {
    QCoreApplication::postEvent(window_, new QEvent(CRAVevUdaredWindow::kInvalidateEvent));
  }
}

void ControlWindowLink::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  window_ = nullptr;
  visibility_.store(0);
}

// ===== CRAVevUdaredWindow ===================================================

CRAVevUdaredWindow::CRAVevUdaredWindow(RAVevUdared* control, QWidget* parent)
    : QWidget(parent), control_(control), link_(std::make_shared<ControlWindowLink>(this)) {
  // The frame covers the whole window: nothing to erase (WM_ERASEBKGND).
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(false);
  SetWindowClassName(this, QString::fromLatin1(RAVevUdared::kWindowText));
}

CRAVevUdaredWindow::~CRAVevUdaredWindow() {
  link_->Detach();
  QCoreApplication::removePostedEvents(this);
  resizeTimer_.stop();
  cycleTimer_.stop();
  if (RAVevUdared* control = std::exchange(control_, nullptr)) control->OnDestroy();
}

QBasicTimer* CRAVevUdaredWindow::Timer(int id) {
  switch (id) {
    case RAVevUdared::kResizeTimer:
      return &resizeTimer_;
    case RAVevUdared::kCycleTimer:
      return &cycleTimer_;
    default:
      return nullptr;
  }
}

void CRAVevUdaredWindow::SetTimer(int id, int milliseconds) {
  // As window timers do, a period below the minimum becomes the minimum.
  constexpr int kMinimumPeriodMs = 10;
  if (QBasicTimer* timer = Timer(id)) {
    timer->start(std::max(milliseconds, kMinimumPeriodMs), Qt::PreciseTimer, this);
  }
}

void CRAVevUdaredWindow::KillTimer(int id) {
  if (QBasicTimer* timer = Timer(id)) timer->stop();
}

bool CRAVevUdaredWindow::TimerActive(int id) const {
  switch (id) {
    case RAVevUdared::kResizeTimer:
      return resizeTimer_.isActive();
    case RAVevUdared::kCycleTimer:
      return cycleTimer_.isActive();
    default:
      return false;
  }
}

void CRAVevUdaredWindow::NoteVisibility() {
  link_->SetVisibility(control_ != nullptr ? control_->VisibilityTest() : 0);
}

bool CRAVevUdaredWindow::event(QEvent* event) {
  if (event->type() == kInvalidateEvent) {
    ++invalidations_;
    update();
    return true;
  }
  if (event->type() == kWindowMessageEvent) {
    auto* message = static_cast<WindowMessageEvent*>(event);
    if (control_ != nullptr) {
      message->SetResult(control_->OnMessage(message->Message(), message->WParam(), message->LParam()));
    }
    return true;
  }
  return QWidget::event(event);
}

void CRAVevUdaredWindow::paintEvent(QPaintEvent*) {
  if (control_ != nullptr) control_->OnPaint();
}

void CRAVevUdaredWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (control_ == nullptr) return;
  control_->OnSize(width(), height());
  NoteVisibility();
}

void CRAVevUdaredWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  NoteVisibility();
}

void CRAVevUdaredWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  NoteVisibility();
}

void CRAVevUdaredWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  link_->SetVisibility(0);
}

void CRAVevUdaredWindow::mousePressEvent(QMouseEvent* event) {
  if (control_ != nullptr && event->button() == Qt::LeftButton) control_->OnLButtonDown();
}

void CRAVevUdaredWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (control_ != nullptr && event->button() == Qt::RightButton) {
    control_->OnRButtonUp(event->position().toPoint());
  }
}

void CRAVevUdaredWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  if (control_ != nullptr && event->button() == Qt::LeftButton) control_->OnLButtonDblClk();
}

void CRAVevUdaredWindow::timerEvent(QTimerEvent* event) {
  if (control_ == nullptr) return;
  if (event->timerId() == resizeTimer_.timerId()) {
    control_->OnTimer(RAVevUdared::kResizeTimer);
  } else if (event->timerId() == cycleTimer_.timerId()) {
    control_->OnTimer(RAVevUdared::kCycleTimer);
  } else {
    QWidget::timerEvent(event);
  }
}

}  // namespace sondrel

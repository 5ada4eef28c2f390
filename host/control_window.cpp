#include "host/control_window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimerEvent>

#include <algorithm>

#include "host/ravevudared.h"
#include "host/window_message.h"

namespace sondrel {

// ===== ControlWindowLink ====================================================

ControlWindowLink::ControlWindowLink() : counter_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ControlWindowLink::~ControlWindowLink() {
  if (counter_ >= 0) ::close(counter_);
}

bool ControlWindowLink::Exists() {
  std::lock_guard<std::mutex> guard(lock_);
  return attached_;
}

void ControlWindowLink::Invalidate() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!attached_ || counter_ < 0) return;
  const uint64_t one = 1;
  // A full counter (never in practice) loses nothing that matters: the
  // window is already due for a paint.
  [[maybe_unused]] const ssize_t written = ::write(counter_, &one, sizeof one);
}

uint64_t ControlWindowLink::TakeInvalidations() {
  uint64_t count = 0;
  if (counter_ < 0 || ::read(counter_, &count, sizeof count) != sizeof count) return 0;
  return count;
}

void ControlWindowLink::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  attached_ = false;
  visibility_.store(0);
}

// ===== CRAVevUdaredWindow ===================================================

CRAVevUdaredWindow::CRAVevUdaredWindow(RAVevUdared* control, QWidget* parent)
    : QWidget(parent), control_(control), link_(std::make_shared<ControlWindowLink>()) {
  if (link_->Descriptor() >= 0) {
    invalidationNotifier_ = new QSocketNotifier(link_->Descriptor(), QSocketNotifier::Read, this);
    QObject::connect(invalidationNotifier_, &QSocketNotifier::activated, this,
                     [this] { TakeInvalidations(); });
  }
  // The frame covers the whole window: nothing to erase (WM_ERASEBKGND).
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(false);
  SetWindowClassName(this, QString::fromLatin1(RAVevUdared::kWindowText));
}

CRAVevUdaredWindow::~CRAVevUdaredWindow() {
  link_->Detach();
  delete invalidationNotifier_;
  invalidationNotifier_ = nullptr;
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
  const QBasicTimer* timer = const_cast<CRAVevUdaredWindow*>(this)->Timer(id);
  return timer != nullptr && timer->isActive();
}

void CRAVevUdaredWindow::NoteVisibility() {
  link_->SetVisibility(control_ != nullptr ? control_->VisibilityTest() : 0);
}

void CRAVevUdaredWindow::TakeInvalidations() {
  const uint64_t count = link_->TakeInvalidations();
  if (count == 0 || control_ == nullptr) return;
  invalidations_ += static_cast<int32_t>(count);
  // A window that a sibling came to cover gets no event of its own; each
  // invalidation refreshes what the refresh thread tests next.
  NoteVisibility();
  update();
}

bool CRAVevUdaredWindow::event(QEvent* event) {
  if (event->type() == kWindowMessageEvent) {
    auto* message = static_cast<WindowMessageEvent*>(event);
    if (control_ != nullptr) {
      message->SetResult(
          control_->OnMessage(message->Message(), message->WParam(), message->LParam()));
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

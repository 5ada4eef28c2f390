#include "player/foreign_window.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <utility>

namespace sondrel::player {

bool ChooseForeignTarget(const PlayerOptions& options, const char* environment,
                         ForeignTarget* target, std::string* error) {
  *target = ForeignTarget();
  if (options.windowId != 0) {
    *target = {true, options.windowId};
    return true;
  }
  const bool otherWindow =
      options.fullScreen || !options.edit.empty() || options.printMenu || !options.choose.empty();
  if (environment != nullptr && *environment != '\0' && !otherWindow) {
    uint64_t id = 0;
    if (!ParseWindowId(environment, &id)) {
      *error = std::string(kScreensaverWindowVariable) + ": not an X window id: " + environment;
      return false;
    }
    *target = {true, id};
    return true;
  }
  if (options.root) *target = {true, 0};
  return true;
}

ForeignWindow::ForeignWindow(QWidget* widget, std::function<void()> gone)
    : widget_(widget), gone_(std::move(gone)) {}

ForeignWindow::~ForeignWindow() {
  delete timer_;
  // The player's window leaves the foreign one before that is let go, so
  // that no native window of ours outlives its Qt parent.
  if (widget_ != nullptr && widget_->windowHandle() != nullptr)
    widget_->windowHandle()->setParent(nullptr);
}

bool ForeignWindow::Attach(uint64_t id, std::string* error) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    *error = "drawing into another window needs X11 (the platform is " +
             QGuiApplication::platformName().toStdString() + ")";
    return false;
  }
  if (id == 0) {
    // The root window: a window of our own over the whole primary screen,
    // above the window manager's, is what is seen there.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
      *error = "there is no screen";
      return false;
    }
    widget_->setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    widget_->setGeometry(screen->geometry());
    QObject::connect(screen, &QScreen::geometryChanged, widget_.data(),
                     [widget = widget_](const QRect& geometry) {
                       if (widget != nullptr) widget->setGeometry(geometry);
                     });
    size_ = screen->geometry().size();
    return true;
  }
  id_ = id;
  size_ = AskSize();
  if (size_.isEmpty()) {
    *error = QStringLiteral("there is no X window 0x%1").arg(id, 0, 16).toStdString();
    return false;
  }
  foreign_.reset(QWindow::fromWinId(static_cast<WId>(id)));
  if (foreign_ == nullptr) {
    *error = "the platform cannot draw into another program's window";
    return false;
  }
  widget_->winId();
  widget_->windowHandle()->setParent(foreign_.get());
  widget_->setGeometry(QRect(QPoint(0, 0), size_));
  timer_ = new QTimer();
  timer_->setInterval(kFollowIntervalMs);
  QObject::connect(timer_, &QTimer::timeout, [this] { Follow(); });
  timer_->start();
  return true;
}

QSize ForeignWindow::AskSize() const {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  // A grab of a window that does not exist is null; the first row and
  // column have the window's width and height.
  const QPixmap row = screen->grabWindow(static_cast<WId>(id_), 0, 0, -1, 1);
  const QPixmap column = screen->grabWindow(static_cast<WId>(id_), 0, 0, 1, -1);
  if (row.isNull() || column.isNull()) return {};
  return QSize(qRound(row.deviceIndependentSize().width()),
               qRound(column.deviceIndependentSize().height()));
}

void ForeignWindow::Follow() {
  if (widget_ == nullptr) return;
  const QSize size = AskSize();
  if (size.isEmpty()) {
    timer_->stop();
    if (gone_) gone_();
    return;
  }
  if (size == size_) return;
  size_ = size;
  widget_->setGeometry(QRect(QPoint(0, 0), size_));
}

}  // namespace sondrel::player

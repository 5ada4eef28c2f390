// Drawing into a window that another program made: the window a screensaver
// daemon hands to its screensavers (XScreenSaver names it with -window-id or
// in XSCREENSAVER_WINDOW, with -root), or over the root window itself.
//
// Qt's X11 platform plug-in wraps a foreign window without reporting its size
// or its end, so the size is asked of the X server every kFollowIntervalMs
// (through QScreen::grabWindow of one row and one column, a few round trips):
// the player's window follows a new size, and a window that no longer exists
// ends the run.
//
// UI thread only.
#pragma once

#include <QPointer>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "player/player_options.h"

class QTimer;
class QWidget;
class QWindow;

namespace sondrel::player {

// How often the foreign window's size and existence are asked, milliseconds.
inline constexpr int kFollowIntervalMs = 250;
// The environment variable in which XScreenSaver names its window.
inline constexpr char kScreensaverWindowVariable[] = "XSCREENSAVER_WINDOW";

// The window the command line and the environment send the display into.
struct ForeignTarget {
  bool wanted = false;  // false: the player's own window, as usual
  uint64_t id = 0;      // 0: the root window
};

// From --window-id, then `environment` (XSCREENSAVER_WINDOW's value, or
// null), then -root (the root window). The variable alone counts unless the
// command line asks for another kind of window (--fullscreen, --edit,
// --print-menu, --choose). False with `error` when the variable is set but
// names no window.
bool ChooseForeignTarget(const PlayerOptions& options, const char* environment,
                         ForeignTarget* target, std::string* error);

class ForeignWindow {
 public:
  // `widget` is a top-level that is not shown yet; it must outlive this.
  // `gone` is called once, from the event loop, when the foreign window no
  // longer exists.
  ForeignWindow(QWidget* widget, std::function<void()> gone);
  ~ForeignWindow();
  ForeignWindow(const ForeignWindow&) = delete;
  ForeignWindow& operator=(const ForeignWindow&) = delete;

  // Makes `widget` a child of window `id`, filling it, and starts following
  // it. With `id` 0, `widget` covers the primary screen above the window
  // manager's windows and follows the screen's size. False with `error` when
  // there is no such window or the platform is not X11.
  bool Attach(uint64_t id, std::string* error);
  // The foreign window's size in pixels as last asked; empty before Attach.
  QSize Size() const { return size_; }

 private:
  // The size of window id_ now; empty when it no longer exists.
  QSize AskSize() const;
  void Follow();

  QPointer<QWidget> widget_;
  std::function<void()> gone_;
  std::unique_ptr<QWindow> foreign_;
  QTimer* timer_ = nullptr;
  uint64_t id_ = 0;
  QSize size_;
};

}  // namespace sondrel::player

// The window service on Qt: top-level widgets found by their window class
// name, messages sent to them as WindowMessageEvents. With it installed, the
// engine's automation link reaches a player's frame window in this process.
#pragma once

#include "platform/window_service.h"

namespace sondrel {

// A handle is the QWidget* of a top-level window. Lookups, sends and posts run
// on the application's thread: a call from another thread waits for it there
// (a post waits only for the look-up, never for the message's handler).
// Without a QApplication nothing is found, sends answer 0 and posts fail.
class QtWindowService final : public WindowService {
 public:
  WindowHandle FindWindowByClass(const std::string& className) override;
  // This process's id for a live top-level widget, else 0.
  pid_t WindowProcessId(WindowHandle window) override;
  // 0 when `window` is not a live top-level widget.
  intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                       intptr_t lParam) override;
  // Queues a WindowMessageEvent for `window`; false when it is not a live
  // top-level widget.
  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                   intptr_t lParam) override;
};

// Installs the process's one Qt window service unless some service is
// installed already (a player may install its own first). Any thread.
void EnsureQtWindowService();

}  // namespace sondrel

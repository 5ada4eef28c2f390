// The abstract window service: how code below the host finds and messages a
// top-level window without seeing a window system. The host installs the real
// one at start-up; headless programs run without one, which behaves as "no
// such window".
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sondrel {

// A top-level window as the installed service knows it; null means none.
using WindowHandle = void*;

// Implemented by the host (and by tests). Calls come from any thread that
// holds a handle; SendMessage runs the handler synchronously and returns its
// result, as a message sent to a window of the same process does; PostMessage
// queues the message for the window's thread and never waits for its handler.
class WindowService {
 public:
  virtual ~WindowService() = default;

  // The first top-level window whose class name is `className`, any title;
  // null when there is none.
  virtual WindowHandle FindWindowByClass(const std::string& className) = 0;
  // The process that owns `window`; 0 when unknown.
  virtual pid_t WindowProcessId(WindowHandle window) = 0;
  // Delivers `message` to `window` and returns the handler's result (0 when
  // the window does not handle it).
  virtual intptr_t SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                               intptr_t lParam) = 0;
  // Queues `message` for `window`; true when it was queued, false when the
  // window is unknown. A service that cannot post keeps this default, which
  // posts nothing.
  virtual bool PostMessage(WindowHandle /*window*/, uint32_t /*message*/, uintptr_t /*wParam*/,
                           intptr_t /*lParam*/) {
    return false;
  }
};

// Installs `service` for the whole process (null uninstalls). The caller keeps
// ownership and uninstalls before destroying it. Any thread.
void InstallWindowService(WindowService* service);
// The installed service, or null.
WindowService* InstalledWindowService();

// Through the installed service; with none installed, nothing is found, the
// owner is 0, a sent message answers 0 and a posted one is not queued (false).
// A null window is never passed on.
WindowHandle FindWindowByClass(const std::string& className);
pid_t WindowProcessId(WindowHandle window);
intptr_t SendWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                           intptr_t lParam);
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// Registered window messages: the same name always gives the same number in
// this process, numbers from 0xC000 up in order of first registration; 0 when
// the name is empty or all numbers up to 0xFFFF are taken. Any thread.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;
uint32_t RegisterWindowMessage(const std::string& name);

}  // namespace sondrel

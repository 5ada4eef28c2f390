#include "host/qt_window_service.h"

#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include <future>
#include <mutex>

#include "host/window_message.h"

namespace sondrel {
namespace {

// Runs `work` on the application's thread and returns its result; the default
// value without an application.
template <typename Result, typename Work>
Result OnApplicationThread(Work work) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return Result{};
  if (QThread::currentThread() == application->thread()) return work();
  // The answer comes back through a promise, a hand-off that the thread
  // checkers see as well as the compiler does.
  std::promise<Result> answer;
  std::future<Result> answered = answer.get_future();
  QMetaObject::invokeMethod(
      application, [&] { answer.set_value(work()); }, Qt::QueuedConnection);
  try {
    return answered.get();
  } catch (const std::future_error&) {
    return Result{};  // the application went away before answering
  }
}

// The live top-level widget behind a handle, or null. Application thread.
QWidget* LiveTopLevel(WindowHandle window) {
  if (window == nullptr || qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    return nullptr;
  }
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget == window) return widget;
  }
  return nullptr;
}

}  // namespace

WindowHandle QtWindowService::FindWindowByClass(const std::string& className) {
  return OnApplicationThread<WindowHandle>([&]() -> WindowHandle {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return nullptr;
    const QString wanted = QString::fromStdString(className);
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (WindowClassName(widget).compare(wanted, Qt::CaseInsensitive) == 0) return widget;
    }
    return nullptr;
  });
}

pid_t QtWindowService::WindowProcessId(WindowHandle window) {
  return OnApplicationThread<pid_t>(
      [&]() -> pid_t { return LiveTopLevel(window) != nullptr ? ::getpid() : 0; });
}

intptr_t QtWindowService::SendMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                                      intptr_t lParam) {
  return OnApplicationThread<intptr_t>([&]() -> intptr_t {
    QWidget* widget = LiveTopLevel(window);
    return widget != nullptr ? SendWidgetMessage(widget, message, wParam, lParam) : 0;
  });
}

bool QtWindowService::PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                                  intptr_t lParam) {
  // The look-up and the post happen together on the application's thread, so
  // the widget cannot go away between them.
  return OnApplicationThread<bool>([&]() -> bool {
    QWidget* widget = LiveTopLevel(window);
    if (widget == nullptr) return false;
    PostWidgetMessage(widget, message, wParam, lParam);
    return true;
  });
}

void EnsureQtWindowService() {
  // Uninstalls itself when this library goes away, so the engine never keeps
  // a pointer into an unloaded library.
  struct ProcessService {
    QtWindowService service;
    ~ProcessService() {
      if (InstalledWindowService() == &service) InstallWindowService(nullptr);
    }
  };
  static ProcessService process;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  if (InstalledWindowService() == nullptr) InstallWindowService(&process.service);
}

}  // namespace sondrel

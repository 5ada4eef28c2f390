// Shared pieces of the host tests: a private registry and shared-object
// namespace per test, a parent widget that records the messages it gets, and
// waiting on the application's thread while events flow.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/window_message.h"
#include "platform/registry.h"
#include "platform/tests/temp_folder.h"

namespace sondrel::testing {

// The source tree's fixtures for these tests.
inline std::string HostFixture(const std::string& name) {
  return std::string(SONDREL_TEST_SOURCE_DIR) + "/host/tests/fixtures/" + name;
}

// The bundle's module folder, ending with "/".
inline std::string BundleModuleFolder() {
  const char* bundle = ::getenv("SONDREL_BUNDLE_DIR");
  return std::string(bundle != nullptr ? bundle : "") + "/Visualizations/Glimworks/";
}

// A fresh registry store and shared-object names for one test.
class PrivateEnvironment {
 public:
  explicit PrivateEnvironment(bool makeDisplayKey = true) : folder_("sondrel-host") {
    ::setenv("SONDREL_REGISTRY", folder_.Path().c_str(), 1);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string prefix = "sondrel-host-" + std::to_string(::getpid()) + "-" +
                               info->test_suite_name() + "-" + info->name() + "-";
    ::setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
    if (makeDisplayKey) {
      RegistryKey key;
      key.Create(HKEY_CURRENT_USER, "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display");
    }
  }
  const TempFolder& Folder() const { return folder_; }

 private:
  TempFolder folder_;
};

// Runs the application's events until `done` holds or `timeoutMs` passes.
// The default is generous: on a loaded machine (two cores compiling beside
// the tests) a file's tags or a child's first frame can take seconds, and a
// wait that holds returns as soon as it does.
inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(2);
  }
  return true;
}

// Runs the application's events for `ms` milliseconds.
inline void Pump(int ms) {
  WaitFor([] { return false; }, ms);
}

// A window message as a parent received it.
struct ReceivedMessage {
  uint32_t message;
  uintptr_t wParam;
  intptr_t lParam;
};

// A player's widget: it takes a window class name and records every window
// message posted or sent to it.
class RecordingParent : public QWidget {
 public:
  explicit RecordingParent(const QString& className = QString()) {
    if (!className.isNull()) SetWindowClassName(this, className);
  }
  std::vector<ReceivedMessage> messages;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == kWindowMessageEvent) {
      auto* message = static_cast<WindowMessageEvent*>(event);
      messages.push_back({message->Message(), message->WParam(), message->LParam()});
      return true;
    }
    return QWidget::event(event);
  }
};

}  // namespace sondrel::testing

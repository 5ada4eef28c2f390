// The Qt window service and the window-message event: top-level windows found
// by class name, messages sent with a result from the window's own thread or
// from another one, posted messages, and nothing found without a window.
#include "host/qt_window_service.h"

#include <unistd.h>

#include <QWidget>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/tests/host_test_support.h"
#include "host/window_message.h"
#include "platform/window_service.h"

namespace sondrel {
namespace {

// A frame window that answers one message with a fixed result.
class AnsweringFrame : public QWidget {
 public:
  // The reply is kAnswer plus the message's WParam, so one result shows both that the frame
  // answered and which WParam arrived; WParam 2 gives 0x5EED + 2.
  static constexpr intptr_t kAnswer = 0x5EED;
  // The number of the last message handled, 0 until one arrives.
  uint32_t answered = 0;

 protected:
  bool event(QEvent* event) override {
    // Only the window-message event is consumed and answered; every other event goes on to
    // QWidget::event so the widget keeps its normal behaviour.
    if (event->type() == kWindowMessageEvent) {
      auto* message = static_cast<WindowMessageEvent*>(event);
      answered = message->Message();
      message->SetResult(kAnswer + static_cast<intptr_t>(message->WParam()));
      return true;
    }
    return QWidget::event(event);
  }
};

TEST(QtWindowService, FindsTopLevelWindowsByClassName) {
  QtWindowService service;
  AnsweringFrame frame;
  // The frame is top-level with a class name; the child has a class name but a parent; plain has
  // none, so each lookup below tests one rule.
  SetWindowClassName(&frame, QStringLiteral("KXFrame"));
  QWidget child(&frame);
  SetWindowClassName(&child, QStringLiteral("KXChild"));
  QWidget plain;

  EXPECT_EQ(service.FindWindowByClass("KXFrame"), &frame);
  EXPECT_EQ(service.FindWindowByClass("kxframe"), &frame);   // class names ignore case
  EXPECT_EQ(service.FindWindowByClass("KXChild"), nullptr);  // top-level windows only
  EXPECT_EQ(service.FindWindowByClass("Nothing"), nullptr);
  // A top-level window gives the test's own process id; a child, or a pointer that is no widget
  // such as 0x10, gives 0.
  EXPECT_EQ(service.WindowProcessId(&frame), ::getpid());
  EXPECT_EQ(service.WindowProcessId(&child), 0);
  EXPECT_EQ(service.WindowProcessId(reinterpret_cast<void*>(0x10)), 0);

  // The frame must report this same number in answered after the send.
  const uint32_t message = RegisterWindowMessage("Sondrel get automation interface");
  EXPECT_EQ(service.SendMessage(&frame, message, 2, 0), AnsweringFrame::kAnswer + 2);
  EXPECT_EQ(frame.answered, message);
  // plain does not handle the event, so the send yields 0, as does a handle that is no widget.
  EXPECT_EQ(service.SendMessage(&plain, message, 0, 0), 0);
  EXPECT_EQ(service.SendMessage(reinterpret_cast<void*>(0x10), message, 0, 0), 0);
}

// A call from another thread runs on the application's thread and waits.
TEST(QtWindowService, AnswersCallsFromAnotherThread) {
  QtWindowService service;
  AnsweringFrame frame;
  SetWindowClassName(&frame, QStringLiteral("KXFrame"));
  std::atomic<bool> done{false};
  WindowHandle found = nullptr;
  intptr_t answer = 0;
  pid_t owner = 0;
  // The caller thread does the lookup, the process-id query and the send; done tells the main
  // thread when all three have returned.
  std::thread caller([&] {
    found = service.FindWindowByClass("KXFrame");
    owner = service.WindowProcessId(found);
    answer = service.SendMessage(found, 0xC123, 1, 0);
    done = true;
  });
  EXPECT_TRUE(testing::WaitFor([&] { return done.load(); }));
  // The results are read only after join, which orders the caller's writes to found, owner and
  // answer before the checks.
  caller.join();
  EXPECT_EQ(found, &frame);
  EXPECT_EQ(owner, ::getpid());
  EXPECT_EQ(answer, AnsweringFrame::kAnswer + 1);
}

// A post is queued for a live top-level widget only and handled later on its
// thread; a post from another thread lands there too.
TEST(QtWindowService, PostsToLiveTopLevelWindowsOnly) {
  QtWindowService service;
  testing::RecordingParent frame(QStringLiteral("KXFrame"));
  testing::RecordingParent child(QStringLiteral("KXChild"));
  child.setParent(&frame);
  // gone points at a widget already deleted, so a post to it must be refused as not live.
  auto* closed = new QWidget;
  const WindowHandle gone = closed;
  delete closed;
  const uint32_t command = RegisterWindowMessage("Sondrel player command");

  EXPECT_TRUE(service.PostMessage(&frame, command, 7, 0));
  // Right after the post nothing has arrived, since a post only queues; the WaitFor below lets the
  // queued message be delivered.
  EXPECT_TRUE(frame.messages.empty());  // queued, not sent
  EXPECT_FALSE(service.PostMessage(&child, command, 7, 0));
  EXPECT_FALSE(service.PostMessage(gone, command, 7, 0));
  EXPECT_FALSE(service.PostMessage(nullptr, command, 7, 0));
  ASSERT_TRUE(testing::WaitFor([&] { return !frame.messages.empty(); }));

  std::atomic<bool> done{false};
  bool posted = false;
  std::thread caller([&] {
    // An lParam of -1 checks that a negative value survives the trip from another thread.
    posted = service.PostMessage(&frame, command, 8, -1);
    done = true;
  });
  EXPECT_TRUE(testing::WaitFor([&] { return done.load(); }));
  caller.join();
  EXPECT_TRUE(posted);
  ASSERT_TRUE(testing::WaitFor([&] { return frame.messages.size() == 2; }));
  // After both posts arrived, a short pump gives any extra delivery time to show up before the
  // exact count of 2 is checked.
  testing::Pump(20);

  ASSERT_EQ(frame.messages.size(), 2u);
  EXPECT_EQ(frame.messages[0].message, command);
  EXPECT_EQ(frame.messages[0].wParam, 7u);
  EXPECT_EQ(frame.messages[0].lParam, 0);
  EXPECT_EQ(frame.messages[1].wParam, 8u);
  EXPECT_EQ(frame.messages[1].lParam, -1);
  EXPECT_TRUE(child.messages.empty());
}

TEST(QtWindowService, TheControlInstallsOneServiceUnlessThereIsOne) {
  // The installed service is process-wide, so the one found here is put back at the end.
  WindowService* before = InstalledWindowService();
  InstallWindowService(nullptr);
  // With none installed, EnsureQtWindowService installs one; the second call below keeps that same
  // one.
  EnsureQtWindowService();
  WindowService* installed = InstalledWindowService();
  ASSERT_NE(installed, nullptr);
  EnsureQtWindowService();
  EXPECT_EQ(InstalledWindowService(), installed);

  QtWindowService players;
  // A service already installed, here one owned by the test, is left in place.
  InstallWindowService(&players);
  EnsureQtWindowService();
  EXPECT_EQ(InstalledWindowService(), &players);
  InstallWindowService(before);
}

TEST(WindowMessage, PostedAndSentMessagesReachTheWidget) {
  testing::RecordingParent receiver;
  // A post is recorded only later, once events are processed; the WaitFor below allows that.
  PostWidgetMessage(&receiver, 0xC001, 7, -3);
  EXPECT_TRUE(receiver.messages.empty());
  EXPECT_TRUE(testing::WaitFor([&] { return !receiver.messages.empty(); }));
  ASSERT_EQ(receiver.messages.size(), 1u);
  EXPECT_EQ(receiver.messages[0].message, 0xC001u);
  EXPECT_EQ(receiver.messages[0].wParam, 7u);
  EXPECT_EQ(receiver.messages[0].lParam, -3);

  // A send is delivered at once, so the count is 2 straight after; RecordingParent sets no result,
  // so the send returns 0.
  EXPECT_EQ(SendWidgetMessage(&receiver, 0xC002, 0, 0), 0);  // recorded, no result
  EXPECT_EQ(receiver.messages.size(), 2u);
  // A null widget is neither sent nor posted to, and has an empty class name.
  EXPECT_EQ(SendWidgetMessage(nullptr, 0xC002, 0, 0), 0);
  PostWidgetMessage(nullptr, 0xC002, 0, 0);
  EXPECT_EQ(WindowClassName(nullptr), QString());
}

}  // namespace
}  // namespace sondrel

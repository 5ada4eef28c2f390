#include "platform/window_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace sondrel {
namespace {

// Registered messages: stable per name, distinct across names, from 0xC000.
TEST(RegisterWindowMessageTest, GivesOneNumberPerName) {
  const uint32_t first = RegisterWindowMessage("window service test: first");
  const uint32_t second = RegisterWindowMessage("window service test: second");
  EXPECT_GE(first, kFirstRegisteredMessage);
  EXPECT_LE(first, kLastRegisteredMessage);
  EXPECT_NE(first, second);
  EXPECT_EQ(RegisterWindowMessage("window service test: first"), first);
  EXPECT_EQ(RegisterWindowMessage("window service test: second"), second);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

// A service with one window of class "Probe" that answers message + wParam.
class ProbeService final : public WindowService {
 public:
  WindowHandle FindWindowByClass(const std::string& className) override {
    return className == "Probe" ? &window_ : nullptr;
  }
  pid_t WindowProcessId(WindowHandle window) override { return window == &window_ ? 42 : 0; }
  intptr_t SendMessage(WindowHandle, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    return static_cast<intptr_t>(message + wParam) + lParam;
  }

 private:
  int window_ = 0;
};

// Without a service nothing is found; with one, the calls reach it.
TEST(WindowServiceTest, ForwardsToTheInstalledServiceOnly) {
  ASSERT_EQ(InstalledWindowService(), nullptr);
  EXPECT_EQ(FindWindowByClass("Probe"), nullptr);

  ProbeService service;
  InstallWindowService(&service);
  const WindowHandle window = FindWindowByClass("Probe");
  EXPECT_NE(window, nullptr);
  EXPECT_EQ(FindWindowByClass("Other"), nullptr);
  EXPECT_EQ(WindowProcessId(window), 42);
  EXPECT_EQ(SendWindowMessage(window, 0xC000, 2, 1), 0xC003);
  EXPECT_EQ(SendWindowMessage(nullptr, 0xC000, 2, 1), 0);
  InstallWindowService(nullptr);

  EXPECT_EQ(FindWindowByClass("Probe"), nullptr);
  EXPECT_EQ(WindowProcessId(window), 0);
  EXPECT_EQ(SendWindowMessage(window, 0xC000, 2, 1), 0);
}

// A service that posts to its one window and records what it queued.
class PostingService final : public WindowService {
 public:
  struct Posted {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
  };
  std::vector<Posted> posted;

  WindowHandle FindWindowByClass(const std::string& className) override {
    return className == "Probe" ? &window_ : nullptr;
  }
  pid_t WindowProcessId(WindowHandle) override { return 0; }
  intptr_t SendMessage(WindowHandle, uint32_t, uintptr_t, intptr_t) override { return 0; }
  bool PostMessage(WindowHandle window, uint32_t message, uintptr_t wParam,
                   intptr_t lParam) override {
    if (window != &window_) return false;
    posted.push_back({message, wParam, lParam});
    return true;
  }

 private:
  int window_ = 0;
};

// A post reaches only an installed service that posts, and only for a window;
// a service that keeps the default posts nothing.
TEST(WindowServiceTest, PostsThroughTheInstalledServiceOnly) {
  ASSERT_EQ(InstalledWindowService(), nullptr);
  int someWindow = 0;
  EXPECT_FALSE(PostWindowMessage(&someWindow, 0xC000, 7, 0));

  ProbeService probe;
  InstallWindowService(&probe);
  EXPECT_FALSE(PostWindowMessage(FindWindowByClass("Probe"), 0xC000, 7, 0));

  PostingService service;
  InstallWindowService(&service);
  const WindowHandle window = FindWindowByClass("Probe");
  EXPECT_TRUE(PostWindowMessage(window, 0xC001, 7, -2));
  EXPECT_FALSE(PostWindowMessage(&someWindow, 0xC001, 1, 0));  // the service does not know it
  EXPECT_FALSE(PostWindowMessage(nullptr, 0xC001, 2, 0));      // never passed on
  InstallWindowService(nullptr);
  EXPECT_FALSE(PostWindowMessage(window, 0xC001, 3, 0));

  ASSERT_EQ(service.posted.size(), 1u);
  EXPECT_EQ(service.posted[0].message, 0xC001u);
  EXPECT_EQ(service.posted[0].wParam, 7u);
  EXPECT_EQ(service.posted[0].lParam, -2);
}

}  // namespace
}  // namespace sondrel

// The host tests' main: one QApplication for the whole program, on the
// offscreen platform unless the environment names another.
#include <stdlib.h>

#include <cstring>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  if (::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
#ifdef SONDREL_NEEDS_X_SERVER
  // These tests need a real window system: under xvfb-run, X11.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
#else
  // Without OpenGL, whatever display the developer has.
  ::setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
#endif
  // Listing the tests needs no window system.
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}

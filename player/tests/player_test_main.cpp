// The player tests' main: one QApplication for the whole program, on the
// offscreen platform without OpenGL unless built for a real X server.
#include <stdlib.h>

#include <cstring>

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
#ifdef SONDREL_NEEDS_X_SERVER
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
#else
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ::setenv("QT_QPA_OFFSCREEN_NO_GLX", "1", 1);
#endif
  bool listing = false;
  for (int i = 1; i < argc; ++i)
    listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
  ::testing::InitGoogleTest(&argc, argv);
  if (listing) return RUN_ALL_TESTS();
  QApplication application(argc, argv);
  return RUN_ALL_TESTS();
}

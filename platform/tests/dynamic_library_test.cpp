#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include "platform/file.h"

namespace sondrel {
namespace {

TEST(DynamicLibrary, LoadsFindsAndUnloads) {
  DynamicLibrary library;
  ASSERT_TRUE(library.Load(SONDREL_TEST_LIBRARY)) << library.Error();
  EXPECT_EQ(library.Path(), SONDREL_TEST_LIBRARY);
  auto answer = library.FindFunction<int (*)()>("SondrelTestAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(ModulePathOf(answer), SONDREL_TEST_LIBRARY);

  DynamicLibrary moved = std::move(library);
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
  moved.Unload();
  EXPECT_FALSE(moved.IsLoaded());
  EXPECT_EQ(moved.Find("SondrelTestAnswer"), nullptr);
}

// Every failure is clean and leaves the loader's reason for tools to show.
TEST(DynamicLibrary, FailuresCarryAReason) {
  DynamicLibrary library;
  EXPECT_FALSE(library.Load("/nonexistent/zfx_missing.so"));
  EXPECT_NE(library.Error().find("zfx_missing.so"), std::string::npos) << library.Error();
  EXPECT_FALSE(library.IsLoaded());

  // Only full paths: a bare name would be looked up on the library path.
  EXPECT_FALSE(library.Load("libm.so.6"));
  EXPECT_NE(library.Error().find("not a full path"), std::string::npos) << library.Error();
  EXPECT_FALSE(library.Load(""));

  // A file that is not a library.
  EXPECT_FALSE(library.Load(SONDREL_TEST_SOURCE));
  EXPECT_FALSE(library.Error().empty());

  ASSERT_TRUE(library.Load(SONDREL_TEST_LIBRARY));
  EXPECT_EQ(library.Find("NoSuchExport"), nullptr);
  EXPECT_NE(library.Error().find("NoSuchExport"), std::string::npos) << library.Error();
}

}  // namespace
}  // namespace sondrel

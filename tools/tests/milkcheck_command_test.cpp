// kxvtool milkcheck over a folder of presets of our own, and the other
// commands on a .milk file.
#include <gtest/gtest.h>

#include <string>

#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

using testing::RunKxvtool;

const std::string kFolder = std::string(SONDREL_TEST_SOURCE_DIR) + "/tools/tests/fixtures/milk";

// Each preset has one fault or none: a block that does not compile (the rest
// still draws), a preset dark by design, a truncated file, pixel shaders (left
// out, the rest draws), a custom wave in a folder below.
TEST(MilkcheckCommand, ListsEachFailureThenTheSummary) {
#ifndef SONDREL_HAVE_MILK_COMPONENT
  GTEST_SKIP() << "the MilkDrop component is not part of this build";
#endif
  const auto run = RunKxvtool({"milkcheck", kFolder});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            kFolder + "/bad_equation.milk: compile: per_frame: line 2 column 13: unexpected ';'\n" +
                kFolder + "/black.milk: black\n" + kFolder +
                "/truncated.milk: load: no [preset00] section\n" +
                "milkcheck: 6 presets, 5 load, 4 compile, 4 lit, 1 with shaders\n");
}

TEST(MilkcheckCommand, ArgumentsAndFolders) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  };
  const Case cases[] = {
      {{"milkcheck"}, 2, "kxvtool: milkcheck: no DIR to check (try kxvtool milkcheck --help)\n"},
      {{"milkcheck", "/nonexistent-folder"}, 1, "kxvtool: /nonexistent-folder: no such folder\n"},
      {{"milkcheck", kFolder + "/border.milk"},
       1,
       "kxvtool: " + kFolder + "/border.milk: no such folder\n"},
      {{"milkcheck", "--fast", kFolder},
       2,
       "kxvtool: milkcheck: unknown option --fast (try kxvtool milkcheck --help)\n"},
  };
  for (const Case& c : cases) {
    const auto run = RunKxvtool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.err;
    EXPECT_EQ(run.err, c.err);
  }
}

// render, dump and flashcheck take a .milk as they take a .kxv; render says
// once that the preset's shaders are left out.
TEST(MilkcheckCommand, OtherCommandsTakeAPreset) {
  const std::string shaders = kFolder + "/shaders.milk";
  const auto dump = RunKxvtool({"dump", shaders});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_NE(dump.out.find("MilkDrop Preset"), std::string::npos) << dump.out;

  const auto render = RunKxvtool({"render", shaders, "--frames", "3", "--format", "none"});
  EXPECT_EQ(render.exitCode, 0) << render.err;
  const std::string note = "kxvtool: " + shaders + ": the preset's pixel shaders are left out\n";
  const size_t at = render.err.find(note);
  EXPECT_NE(at, std::string::npos) << render.err;
  EXPECT_EQ(render.err.find(note, at + 1), std::string::npos) << render.err;

  const auto plain =
      RunKxvtool({"render", kFolder + "/border.milk", "--frames", "3", "--format", "none"});
  EXPECT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err.find("shaders"), std::string::npos) << plain.err;

  const auto flashes = RunKxvtool({"flashcheck", kFolder + "/border.milk", "--seconds", "0.5"});
  EXPECT_EQ(flashes.exitCode, 0) << flashes.err;

  // .milk -> .kxv -> .milk through the component keeps every byte.
  testing::TempFolder temp("milk-resave");
  ASSERT_EQ(RunKxvtool({"resave", shaders, temp.File("a.kxv")}).exitCode, 0);
  ASSERT_EQ(RunKxvtool({"resave", temp.File("a.kxv"), temp.File("b.milk")}).exitCode, 0);
  EXPECT_EQ(testing::TempFolder::Read(temp.File("b.milk")), testing::TempFolder::Read(shaders));

  const auto truncated = RunKxvtool({"render", kFolder + "/truncated.milk", "--frames", "1"});
  EXPECT_EQ(truncated.exitCode, 1);
  EXPECT_EQ(truncated.err, "kxvtool: " + kFolder + "/truncated.milk: no [preset00] section\n");
}

}  // namespace
}  // namespace sondrel

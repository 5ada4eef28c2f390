// docs/components.md is the output of `kxvtool components --markdown`: the
// page must change whenever a component's properties do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

constexpr char kPage[] = SONDREL_DOCS_DIR "/components.md";

std::string ReadWhole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first line where the two texts differ, counted from 1, with both forms.
std::string FirstDifference(const std::string& committed, const std::string& generated) {
  std::istringstream a(committed), b(generated);
  std::string lineA, lineB;
  for (int number = 1;; ++number) {
    const bool moreA = static_cast<bool>(std::getline(a, lineA));
    const bool moreB = static_cast<bool>(std::getline(b, lineB));
    if (!moreA && !moreB) return "none";
    if (!moreA) lineA = "(end of file)";
    if (!moreB) lineB = "(end of output)";
    if (!moreA || !moreB || lineA != lineB) {
      return "line " + std::to_string(number) + "\n  committed: " + lineA +
             "\n  generated: " + lineB;
    }
  }
}

TEST(ComponentsPageTest, TheCommittedPageIsTheGeneratedOne) {
  const auto run = testing::RunKxvtool({"components", "--markdown"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string committed = ReadWhole(kPage);
  ASSERT_FALSE(committed.empty()) << kPage << " is missing or empty";
  EXPECT_TRUE(committed == run.out)
      << "docs/components.md is not what the component catalogue gives; regenerate it from "
         "the source folder with\n  BUILD/bundle/bin/kxvtool components --markdown > "
         "docs/components.md\nand commit it. First difference at "
      << FirstDifference(committed, run.out);
}

// The page names every type that the plain list names, and each once.
TEST(ComponentsPageTest, EveryTypeOfTheListHasItsSection) {
  const auto list = testing::RunKxvtool({"components"});
  const auto page = testing::RunKxvtool({"components", "--markdown"});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  ASSERT_EQ(page.exitCode, 0) << page.err;
  std::istringstream lines(list.out);
  int types = 0;
  for (std::string line; std::getline(lines, line); ++types) {
    // INDEX CATEGORY GUID NAME: the GUID is the third field.
    const size_t guidStart = line.find(' ', line.find(' ') + 1) + 1;
    const std::string guid = line.substr(guidStart, line.find(' ', guidStart) - guidStart);
    const std::string name = line.substr(line.find(' ', guidStart) + 1);
    const std::string heading = "\n### " + name + "\n\n`GUID=\"" + guid + "\"`";
    const size_t at = page.out.find(heading);
    EXPECT_NE(at, std::string::npos) << name;
    EXPECT_EQ(page.out.find(heading, at + 1), std::string::npos) << name << " twice";
  }
  EXPECT_GT(types, 0);
}

// Without plug-ins the page still describes the layers and groups, and no type.
TEST(ComponentsPageTest, AFolderWithoutPlugInsDescribesLayersOnly) {
  const std::string folder = ::testing::TempDir() + "kxvtool_components_page_empty";
  std::filesystem::create_directories(folder);
  const auto run = testing::RunKxvtool({"components", "--markdown", "--folder", folder});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\n| Every 3rd Frame | `on=if(t<1,1,0);t=(t+1)%3;` |\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\n| OutputMode | `0` (shown as `Replace`) | list or typed | `Replace` = "
                         "`0`, `Blend (50 / 50)` = `1`, `Add` = `2` |\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("\n### "), std::string::npos) << run.out;
  // A repeated --markdown is a usage error, like every repeated option.
  const auto twice = testing::RunKxvtool({"components", "--markdown", "--markdown"});
  EXPECT_EQ(twice.exitCode, 2);
  EXPECT_EQ(twice.out, "");
}

}  // namespace
}  // namespace sondrel

// kxvtool components, run as the bundle's program: its output is read by
// external conformance tests and must stay exactly so.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

using testing::RunKxvtool;

// The module folder of the bundle whose kxvtool runs.
std::string ModuleFolder() {
  const std::string tool = testing::KxvtoolPath();
  return tool.substr(0, tool.rfind("/bin/")) + "/Visualizations/Glimworks";
}

using testing::OutputLines;

TEST(ComponentsCommandTest, ListsTheBundlesTypesInCatalogueOrder) {
  const auto run = RunKxvtool({"components"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = OutputLines(run.out);

  // zfx_basic's six types, consecutive, in the library's order; the indices
  // count up from 0 across the whole list.
  const std::vector<std::string> basic = {
      "0 {3B8E5F2A-91C4-4D7E-B6A1-0C5D2E8F4A17} Spectrum Analyser",
      "0 {7D2C4A91-5E3B-4F86-A0D9-8B1E6C3F2A54} Oscilloscope",
      "0 {C41F8B3E-2A6D-4E95-8F07-D3B5A9E1C628} Track Text",
      "1 {5A9D3E7C-0B2F-4A81-9C64-E7F1B8D2A395} Fade Out",
      "1 {E2B76C14-8F3A-4D59-A1E8-4C9D0B6F7E23} Blur",
      "2 {94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E} Clear Screen",
  };
  size_t first = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(std::to_string(i) + " ", 0), 0u) << lines[i];
    if (lines[i] == std::to_string(i) + " " + basic[0]) {
      first = i;
    }
  }
  ASSERT_LE(first + basic.size(), lines.size()) << run.out;
  for (size_t k = 0; k < basic.size(); ++k) {
    EXPECT_EQ(lines[first + k], std::to_string(first + k) + " " + basic[k]);
  }

  // Naming the module folder gives the same list.
  const auto named = RunKxvtool({"components", "--folder", ModuleFolder()});
  EXPECT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(named.out, run.out);
}

TEST(ComponentsCommandTest, AFolderWithoutPlugInsListsNothing) {
  const std::string folder = ::testing::TempDir() + "kxvtool_components_empty";
  std::filesystem::create_directories(folder);
  const auto run = RunKxvtool({"components", "--folder", folder});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(ComponentsCommandTest, BadArgumentsFailWithAMessage) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* message;
  } cases[] = {
      {{"components", "--folder", "/no/such/folder"},
       1,
       "kxvtool: components: /no/such/folder: no such folder\n"},
      {{"components", "--folder"}, 2, "usage: kxvtool components [--folder DIR]\n"},
      {{"components", "--bogus"}, 2, "usage: kxvtool components [--folder DIR]\n"},
      {{"components", "--folder", "/tmp", "--folder", "/tmp"},
       2,
       "usage: kxvtool components [--folder DIR]\n"},
  };
  for (const auto& c : cases) {
    const auto run = RunKxvtool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back();
    EXPECT_EQ(run.err, c.message) << c.args.back();
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace sondrel

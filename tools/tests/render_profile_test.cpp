// kxvtool render --profile, and the layers render stops when they keep
// throwing or take longer than the display's layer time limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::RunKxvtool;
using testing::ScopedVariable;
using testing::ToolRun;

constexpr char kDisplayKey[] = "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display";
using testing::kClearScreen;
constexpr char kFadeOut[] = "{5A9D3E7C-0B2F-4A81-9C64-E7F1B8D2A395}";
constexpr char kBlur[] = "{E2B76C14-8F3A-4D59-A1E8-4C9D0B6F7E23}";
// The engine's test plug-in: Fill (with "Sleep") and Thrower.
constexpr char kFill[] = "{7E57F111-0000-4000-8000-000000000001}";
constexpr char kThrower[] = "{7E57F111-0000-4000-8000-000000000002}";

std::string Component(const char* guid, const std::string& properties = "") {
  return std::string("<Component GUID=\"") + guid + "\"><Properties>" + properties +
         "</Properties></Component>";
}

using testing::OutputLines;

// Digits, a point, then exactly `decimals` digits.
bool IsDecimal(const std::string& text, size_t decimals) {
  const size_t point = text.find('.');
  if (point == std::string::npos || point == 0 || text.size() - point - 1 != decimals) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i != point && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// "profile PATH MEAN WORST NAME" into PATH, MEAN, WORST and NAME (which may
// hold blanks but not start with one); false when the line has another form.
bool SplitProfileLine(const std::string& line, std::vector<std::string>* parts) {
  const std::string prefix = "profile ";
  if (line.rfind(prefix, 0) != 0) return false;
  parts->clear();
  size_t at = prefix.size();
  for (int k = 0; k < 3; ++k) {
    const size_t blank = line.find(' ', at);
    if (blank == std::string::npos || blank == at) return false;
    parts->push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  if (at >= line.size() || line[at] == ' ') return false;
  parts->push_back(line.substr(at));
  return IsDecimal((*parts)[1], 3) && IsDecimal((*parts)[2], 3);
}

class RenderProfileTest : public ::testing::Test {
 protected:
  // The registry of this test alone: no limit unless a test sets one.
  RenderProfileTest() : registry_("SONDREL_REGISTRY", temp_.File("registry")) {}

  std::string WriteFile(const std::string& layers) {
    return temp_.Write("vis.kxv", "<KXV Version=\"1.0\">" + layers + "</KXV>");
  }

  // kxvtool over a module folder of its own holding the bundle's engine and
  // the engine's test plug-in, so that its components are the catalogue's.
  ToolRun RunWithTestPlugins(const std::vector<std::string>& args) {
    const fs::path modules = temp_.File("Glimworks");
    if (!fs::exists(modules)) {
      fs::create_directories(modules);
      const fs::path bundle = fs::path(testing::KxvtoolPath()).parent_path().parent_path();
      fs::create_symlink(bundle / "Visualizations" / "Glimworks" / "libsondrel-engine.so",
                         modules / "libsondrel-engine.so");
      fs::create_symlink(SONDREL_ENGINE_TEST_PLUGIN, modules / "zfx_engine_test.so");
    }
    // Found before the program's own run path; the catalogue looks beside it.
    ScopedVariable libraries("LD_LIBRARY_PATH", modules.string());
    return RunKxvtool(args);
  }

  std::vector<std::string> Render(const std::string& file, const char* frames) {
    return {"render", file, "--frames", frames, "--size", "64x48", "--format", "none"};
  }

  testing::TempFolder temp_{"kxvtool-profile"};
  ScopedVariable registry_;
};

TEST_F(RenderProfileTest, ProfileLinesFollowTheTree) {
  const std::string file = WriteFile(
      Component(kClearScreen) + "<Layer><Properties><OutputMode>Add</OutputMode></Properties>" +
      Component(kFadeOut) + "<Layer>" + Component(kBlur) + "</Layer></Layer>" +
      "<Component GUID=\"{gone}\" Name=\"Gone Away\"><Properties></Properties></Component>" +
      Component(kClearScreen, "<OnEquation>on=0</OnEquation>"));
  std::vector<std::string> args = Render(file, "5");
  ToolRun run = RunKxvtool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find("profile"), std::string::npos) << "only when asked";

  args.push_back("--profile");
  run = RunKxvtool(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0].rfind("5 frames of 64x48", 0), 0u) << "the summary first: " << lines[0];
  struct Expected {
    const char* path;
    const char* name;
  };
  const Expected expected[] = {
      {"0", "Clear Screen"}, {"1", "Layer"},    {"1.0", "Fade Out"},
      {"1.1", "Layer"},      {"1.1.0", "Blur"}, {"2", "(missing) Gone Away"},
      {"3", "Clear Screen"},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    // "profile PATH MEAN WORST NAME", the times with three decimals.
    std::vector<std::string> parts;
    ASSERT_TRUE(SplitProfileLine(lines[i + 1], &parts)) << lines[i + 1];
    EXPECT_EQ(parts[0], expected[i].path);
    EXPECT_EQ(parts[3], expected[i].name);
    const double mean = std::stod(parts[1]);
    const double worst = std::stod(parts[2]);
    EXPECT_LE(mean, worst) << lines[i + 1];
    if (i >= 5) {
      // A layer that never draws has no time.
      EXPECT_EQ(parts[1] + " " + parts[2], "0.000 0.000") << lines[i + 1];
    }
  }
}

TEST_F(RenderProfileTest, ALayerThatKeepsThrowingIsNamedOnceOnStderr) {
  const std::string file = WriteFile(Component(kFill) + "<Layer>" + Component(kThrower) +
                                     "</Layer>" + Component(kThrower, "<Every>2</Every>"));
  std::vector<std::string> args = Render(file, "8");
  args.push_back("--profile");
  const ToolRun run = RunWithTestPlugins(args);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err,
            "kxvtool: render: layer 1.0 (Thrower) stopped: threw on 3 frames in a row: a component "
            "that fails to draw\n")
      << "the one throwing every other frame goes on";
  const std::vector<std::string> lines = OutputLines(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  EXPECT_EQ(lines[1].rfind("profile 0 ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[3].rfind("profile 1.0 ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4].substr(lines[4].size() - 8), " Thrower") << lines[4];
}

TEST_F(RenderProfileTest, TheDisplaysTimeLimitStopsASlowLayer) {
  const std::string file =
      WriteFile(Component(kFill) + Component(kFill, "<Sleep>50</Sleep><Color>0x00FF00</Color>"));
  // No limit set: every frame is drawn, however slow.
  ToolRun run = RunWithTestPlugins(Render(file, "2"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");

  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kDisplayKey), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("Layer Time Limit MS", 5), ERROR_SUCCESS);
  run = RunWithTestPlugins(Render(file, "3"));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The first frame is exempt, the second stops it; the sleep is a floor.
  const std::string before = "kxvtool: render: layer 1 (Fill) stopped: took ";
  const std::string after = " ms, over the 5 ms limit\n";
  ASSERT_GT(run.err.size(), before.size() + after.size()) << run.err;
  ASSERT_EQ(run.err.substr(0, before.size()), before) << run.err;
  ASSERT_EQ(run.err.substr(run.err.size() - after.size()), after) << run.err;
  const std::string ms =
      run.err.substr(before.size(), run.err.size() - before.size() - after.size());
  ASSERT_TRUE(IsDecimal(ms, 1)) << run.err;
  EXPECT_GE(std::stod(ms), 50.0);
}

}  // namespace
}  // namespace sondrel

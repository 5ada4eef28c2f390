// kxvtool render --profile, and the layers render stops when they keep
// throwing or take longer than the display's layer time limit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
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
constexpr char kClearScreen[] = "{94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E}";
constexpr char kFadeOut[] = "{5A9D3E7C-0B2F-4A81-9C64-E7F1B8D2A395}";
constexpr char kBlur[] = "{E2B76C14-8F3A-4D59-A1E8-4C9D0B6F7E23}";
// The engine's test plug-in: Fill (with "Sleep") and Thrower.
constexpr char kFill[] = "{7E57F111-0000-4000-8000-000000000001}";
constexpr char kThrower[] = "{7E57F111-0000-4000-8000-000000000002}";


std::string Component(const char* guid, const std::string& properties = "") {
  return std::string("<Component GUID=\"") + guid + "\"><Properties>" + properties +
         "</Properties></Component>";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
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
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 8u) << run.out;
  EXPECT_EQ(lines[0].rfind("5 frames of 64x48", 0), 0u) << "the summary first: " << lines[0];
  struct Expected {
    const char* path;
    const char* name;
  };
  const Expected expected[] = {
      {"0", "Clear Screen"}, {"1", "Layer"},     {"1.0", "Fade Out"},        {"1.1", "Layer"},
      {"1.1.0", "Blur"},     {"2", "(missing) Gone Away"}, {"3", "Clear Screen"},
  };
  const std::regex line(R"(profile (\S+) (\d+\.\d{3}) (\d+\.\d{3}) ([^ ].*))");
  for (size_t i = 0; i < std::size(expected); ++i) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[i + 1], parts, line)) << lines[i + 1];
    EXPECT_EQ(parts[1].str(), expected[i].path);
    EXPECT_EQ(parts[4].str(), expected[i].name);
    const double mean = std::stod(parts[2].str());
    const double worst = std::stod(parts[3].str());
    EXPECT_LE(mean, worst) << lines[i + 1];
    if (i >= 5) {
      // A layer that never draws has no time.
      EXPECT_EQ(parts[2].str() + " " + parts[3].str(), "0.000 0.000") << lines[i + 1];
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
  const std::vector<std::string> lines = Lines(run.out);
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
  std::smatch parts;
  const std::regex message(
      R"(kxvtool: render: layer 1 \(Fill\) stopped: took (\d+\.\d) ms, over the 5 ms limit\n)");
  ASSERT_TRUE(std::regex_match(run.err, parts, message)) << run.err;
  EXPECT_GE(std::stod(parts[1].str()), 50.0);
}

}  // namespace
}  // namespace sondrel

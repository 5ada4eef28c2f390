// kxvtool dump, resave and render, run as the user runs them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::RunKxvtool;

using testing::kClearScreen;

class FileCommandsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    return temp_.Write(name, text);
  }
  static std::string Read(const fs::path& path) { return testing::TempFolder::Read(path.string()); }
  testing::TempFolder temp_{"kxvtool-files"};
  const fs::path folder_ = temp_.Path();
};

TEST_F(FileCommandsTest, DumpPrintsTheTree) {
  const std::string file = Write(
      "tree.kxv", std::string("<KXV Version=\"1.0\"><Layer><Properties><OutputMode>Add</OutputMode>"
                              "</Properties><Component GUID=\"") +
                      kClearScreen +
                      "\"><Properties><Color>0x102030</Color></Properties></Component></Layer>"
                      "<Component GUID=\"{gone}\" Name=\"Gone\"><Properties><OnEquation>on=0"
                      "</OnEquation><Speed>3</Speed></Properties></Component></KXV>");
  const auto run = RunKxvtool({"dump", file});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, std::string("Layer\n"
                                 "  OnEquation = on=1\n"
                                 "  ClearEachFrame = 0\n"
                                 "  OutputMode = 2\n"
                                 "  Rectangle = 0,0,1,1\n"
                                 "  TransparentColor = 0xFFFFFFFF\n"
                                 "  Component Clear Screen ") +
                         kClearScreen +
                         "\n"
                         "    OnEquation = on=1\n"
                         "    Color = 0x102030\n"
                         "Component (missing) {gone}\n"
                         "  OnEquation = on=0\n"
                         "  Speed = 3\n");
}

TEST_F(FileCommandsTest, FilesThatDoNotLoadSayWhy) {
  struct Case {
    std::string text;  // empty: no file at all
    std::string reason;
  };
  const Case cases[] = {
      {"", "no such file"},
      {"<kxv Version=\"1.0\"/>", "root element is not KXV"},
      {"<KXV Version=\"2.0\"/>", "version is not 1.0"},
      {"<KXV Version=\"1.0\"><Layer></KXV>", "End tag does not correspond to Layer"},
  };
  for (const Case& c : cases) {
    const std::string file =
        c.text.empty() ? (folder_ / "absent.kxv").string() : Write("bad.kxv", c.text);
    const std::vector<std::vector<std::string>> commands = {
        {"dump", file},
        {"resave", file, (folder_ / "out.kxv").string()},
        {"render", file, "--frames", "1", "--out", (folder_ / "frames").string()},
    };
    for (const auto& command : commands) {
      const auto run = RunKxvtool(command);
      EXPECT_EQ(run.exitCode, 1) << command[0];
      // render says first what a file that reads but holds none is.
      const std::string reason = command[0] == "render" && !c.text.empty()
                                     ? "not a visualization file (" + c.reason + ")"
                                     : c.reason;
      EXPECT_EQ(run.err, "kxvtool: " + file + ": " + reason + "\n") << command[0];
    }
  }
}

// Every shipped visualization is already in the form the engine writes.
TEST_F(FileCommandsTest, ShippedVisualizationsRoundTripUnchanged) {
  const char* source = SONDREL_TEST_SOURCE_DIR;
  int count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(source) / "visualizations")) {
    if (entry.path().extension() != ".kxv") continue;
    ++count;
    const fs::path out = folder_ / entry.path().filename();
    const auto run = RunKxvtool({"resave", entry.path().string(), out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Read(out), Read(entry.path())) << entry.path();
  }
  EXPECT_GE(count, 6);
}

TEST_F(FileCommandsTest, RenderWritesFrames) {
  const std::string file =
      Write("clear.kxv",
            std::string("<KXV Version=\"1.0\"><Component GUID=\"") + kClearScreen + "\"/></KXV>");
  const fs::path png = folder_ / "png";
  auto run =
      RunKxvtool({"render", file, "--frames", "3", "--size", "64x48", "--out", png.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("3 frames of 64x48"), std::string::npos) << run.out;
  EXPECT_EQ(Read(png / "frame-00003.png").substr(1, 3), "PNG");
  EXPECT_FALSE(fs::exists(png / "frame-00004.png"));

  const fs::path bmp = folder_ / "bmp";
  run = RunKxvtool({"render", file, "--frames", "1", "--size", "640x480", "--quality", "1",
                    "--format", "bmp", "--out", bmp.string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("(rendered at 213x160)"), std::string::npos) << run.out;
  const std::string bitmap = Read(bmp / "frame-00001.bmp");
  ASSERT_GE(bitmap.size(), 54u + 640u * 480u * 4u);
  EXPECT_EQ(bitmap.substr(0, 2), "BM");

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"render", file, "--size", "0x10"},
        {"render", file, "--format", "gif"},
        {"render", file, "--quality", "6"},
        {"render", file, "--frames"},
        {"render"}}) {
    EXPECT_EQ(RunKxvtool(bad).exitCode, 2) << bad.back();
  }
}

}  // namespace
}  // namespace sondrel

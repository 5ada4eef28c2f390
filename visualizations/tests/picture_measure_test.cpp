// Every shipped visualization judged by the picture measure with the built-in
// test signal at 480 x 270, frames from 2 s to 8 s at 60 a second: it lights
// the picture, moves, answers the beat, shows no flat field of one colour and
// stays under three flashes a second. Over the whole set, at least half fill
// the screen with moving colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "feed/play_source.h"
#include "tools/kxvtool/picture_measure.h"

namespace sondrel::kxvtool {
namespace {

namespace fs = std::filesystem;

// Every .kxv under visualizations/, as "Folder/name.kxv", sorted.
std::vector<std::string> ShippedFiles() {
  const fs::path root = fs::path(SONDREL_TEST_SOURCE_DIR) / "visualizations";
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".kxv") {
      files.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string RowName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// A shipped file's path, built by appending: GCC 12 sees a false overflow in
// the moves of a chain of string additions at -O1.
std::string ShippedPath(const std::string& name) {
  std::string path = SONDREL_TEST_SOURCE_DIR;
  path += "/visualizations/";
  path += name;
  return path;
}

class PictureMeasureTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() { UsePrivateIpcNames(); }
};

TEST_P(PictureMeasureTest, KeepsEveryRule) {
  const std::string file = ShippedPath(GetParam());
  MeasureRun run;
#ifdef SONDREL_SANITIZED
  // The sanitizer trees draw every frame of the run through the measure at a
  // quarter of the pixels, for their memory and behaviour checks alone: the
  // rules judge content, and the plain tree judges it at the full size.
  run.width /= 2;
  run.height /= 2;
#endif
  PictureFigures figures;
  std::string what, why;
  ASSERT_TRUE(MeasurePicture(file.c_str(), run, &figures, &what, &why)) << what << ": " << why;
#ifndef SONDREL_SANITIZED
  EXPECT_TRUE(JudgePicture(figures).All()) << GetParam() << ": " << DescribeFigures(figures);
#endif
}

// Pictures the measure must reject, drawn from inline files over a short run:
// a still field of one grey (lit everywhere, one colour over all of it, no
// motion, no beat), and black.
TEST(PictureMeasureRulesTest, RejectsStillAndFlatPictures) {
  UsePrivateIpcNames();
  const struct {
    const char* name;
    const char* color;
    double lit, flatField;
  } cases[] = {
      {"grey field", "0x808080", 1, 1},
      {"black", "0x000000", 0, 0},
  };
  MeasureRun run;
  run.width = 64;
  run.height = 36;
  run.firstSecond = 0.5;
  run.lastSecond = 1.5;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file =
        fs::temp_directory_path() / ("picture-measure-" + std::string(c.color) + ".kxv");
    {
      std::ofstream out(file);
      out << "<KXV Version=\"1.0\">\n<Component GUID=\"{94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E}\" "
             "Name=\"Clear Screen\">\n<Properties>\n<OnEquation>on=1</OnEquation>\n<Color>"
          << c.color << "</Color>\n</Properties>\n</Component>\n</KXV>\n";
    }
    PictureFigures figures;
    std::string what, why;
    ASSERT_TRUE(MeasurePicture(file.c_str(), run, &figures, &what, &why)) << what << ": " << why;
    fs::remove(file);
    EXPECT_DOUBLE_EQ(figures.lit, c.lit);
    EXPECT_DOUBLE_EQ(figures.flatField, c.flatField);
    EXPECT_DOUBLE_EQ(figures.motion, 0);
    EXPECT_DOUBLE_EQ(figures.beat, 0);
    EXPECT_DOUBLE_EQ(figures.flashes, 0);
    const RuleResults rules = JudgePicture(figures);
    EXPECT_EQ(rules.lit, c.lit > 0);
    EXPECT_EQ(rules.flatField, c.flatField == 0);
    EXPECT_FALSE(rules.motion);
    EXPECT_FALSE(rules.beat);
    EXPECT_FALSE(rules.All());
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, PictureMeasureTest, ::testing::ValuesIn(ShippedFiles()), RowName);

// A judgement of the set's content alone: the rows above already draw every
// file under the sanitizers, so their trees leave this second pass out.
TEST(PictureMeasureSetTest, HalfFillTheScreenWithMovingColour) {
#ifdef SONDREL_SANITIZED
  GTEST_SKIP() << "content only; the plain tree judges the set";
#endif
  UsePrivateIpcNames();
  const std::vector<std::string> files = ShippedFiles();
  const MeasureRun run;
  std::string filled, notFilled;
  int32_t count = 0;
  for (const std::string& name : files) {
    const std::string file = ShippedPath(name);
    PictureFigures figures;
    std::string what, why;
    ASSERT_TRUE(MeasurePicture(file.c_str(), run, &figures, &what, &why)) << what << ": " << why;
    const bool fills = FillsWithMovingColour(figures);
    count += fills ? 1 : 0;
    (fills ? filled : notFilled) += "\n  " + name + ": " + DescribeFigures(figures);
  }
  EXPECT_GE(count * 2, static_cast<int32_t>(files.size()))
      << count << " of " << files.size() << " fill the screen\nfilled:" << filled
      << "\nnot filled:" << notFilled;
}

}  // namespace
}  // namespace sondrel::kxvtool

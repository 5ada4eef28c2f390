// kxvtool xml: the exact listing that other tools read, and its failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace {

namespace fs = std::filesystem;
using sondrel::testing::RunKxvtool;
using sondrel::testing::ToolRun;

class XmlCommand : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    return temp_.Write(name, text);
  }

  sondrel::testing::TempFolder temp_{"kxvtool-xml"};
  const fs::path dir_ = temp_.Path();
};

// One line per element: two blanks per depth, the name, each asked attribute
// that is not empty, then the text when there is one; quoted values escape
// backslash, double quote, line feed, carriage return and tab.
TEST_F(XmlCommand, Listing) {
  struct Case {
    const char* file;
    std::vector<std::string> options;
    const char* listing;
  };
  const Case cases[] = {
      {"<?xml version=\"1.0\"?>\r\n<KXV Version=\"1.0\">\r\n"
       "<Component GUID=\"{1}\" Name=\"Bars\">\r\n<Properties>\r\n"
       "<OnEquation>on=if(t&lt;1,1,0)</OnEquation>\r\n</Properties>\r\n</Component>\r\n"
       "<Layer/>\r\n</KXV>\r\n",
       {"--attr", "GUID", "--attr", "Name", "--attr", "Version"},
       "KXV Version=\"1.0\"\n"
       "  Component GUID=\"{1}\" Name=\"Bars\"\n"
       "    Properties\n"
       "      OnEquation = \"on=if(t<1,1,0)\"\n"
       "  Layer\n"},
      // Escapes in text and in attribute values; empty values are left out.
      {"<a k=\"x&quot;y\\z\" e=\"\">line1\r\n\tline2 \"q\" \\</a>",
       {"--attr", "e", "--attr", "k", "--attr", "none"},
       "a k=\"x\\\"y\\\\z\" = \"line1\\r\\n\\tline2 \\\"q\\\" \\\\\"\n"},
      // CDATA is listed as it stands; an element with children has no text.
      {"<a>x<b><![CDATA[&amp;]]></b><c>&amp;</c>y</a>", {}, "a\n  b = \"&amp;\"\n  c = \"&\"\n"},
      {"<a><b><c><d/></c></b><e/></a>", {}, "a\n  b\n    c\n      d\n  e\n"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("case.xml", c.file);
    std::vector<std::string> args = {"xml", path};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const ToolRun result = RunKxvtool(args);
    EXPECT_EQ(result.exitCode, 0) << c.file << result.err;
    EXPECT_EQ(result.out, c.listing) << c.file;
    EXPECT_EQ(result.err, "") << c.file;
  }
}

// A file that does not parse: the engine's message, nothing listed, exit 1.
TEST_F(XmlCommand, Failures) {
  struct Case {
    const char* file;
    const char* message;
  };
  const Case cases[] = {
      {"<a><b></a>", "End tag does not correspond to b"},
      {"<a>text", "End tag of a element not found"},
      {"", "Element tag not found"},
      {"<a></", "End tag not completed for element a"},
  };
  for (const Case& c : cases) {
    const std::string path = Write("bad.xml", c.file);
    const ToolRun result = RunKxvtool({"xml", path});
    EXPECT_EQ(result.exitCode, 1) << c.file;
    EXPECT_EQ(result.out, "") << c.file;
    EXPECT_EQ(result.err, "kxvtool: " + path + ": " + c.message + "\n") << c.file;
  }

  const std::string missing = (dir_ / "missing.xml").string();
  const ToolRun result = RunKxvtool({"xml", missing});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err.rfind("kxvtool: " + missing + ": ", 0), 0u) << result.err;

  EXPECT_EQ(RunKxvtool({"xml"}).exitCode, 2);
  EXPECT_EQ(RunKxvtool({"xml", Write("ok.xml", "<a/>"), "--attr"}).exitCode, 2);
}

}  // namespace

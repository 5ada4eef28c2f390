/*
 * Drives the kxvtool reg command against a settings store kept in a temporary folder, then checks
 * what it wrote by reading the same store through RegistryKey. Each test runs the tool as a
 * separate process and compares its exit code and output: 0 on success, 1 for a missing key or
 * value or one the store refuses, and 2 for a usage error. The fixture points SONDREL_REGISTRY at
 * the folder before each test, so the tool and the in-process RegistryKey share one store. The
 * round-trip test builds on its own earlier steps, so its calls must stay in order.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::RunKxvtool;
using testing::ToolRun;

// The full hive name, while other calls use the HKCU short form, so both spellings are shown to
// reach the same key.
constexpr char kKey[] =
    "HKEY_CURRENT_USER\\Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display";

// The store lives in a temporary folder, so no test reads or changes the user's real settings.
class RegCommandTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so folder_ already holds the folder's path; each spawned
  // tool inherits the variable.
  void SetUp() override { ::setenv("SONDREL_REGISTRY", folder_.c_str(), 1); }
  void TearDown() override { ::unsetenv("SONDREL_REGISTRY"); }
  testing::TempFolder temp_{"sondrel-kxvtool-reg"};
  // Declared after temp_, so temp_ is constructed first; swapping the two members would read the
  // path of a folder not yet made.
  const std::string folder_ = temp_.Path();
};

TEST_F(RegCommandTest, SetGetListDeleteRoundTrip) {
  ToolRun run = RunKxvtool({"reg", "set", kKey, "Script Cycle MS", "--dword", "10000"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A trailing backslash on the key is accepted and names the same key as kKey.
  EXPECT_EQ(RunKxvtool({"reg", "set",
                        "HKCU\\Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display\\",
                        "Current Script", "--sz", "/opt/vis/*.*"})
                .exitCode,
            0);
  // A hexadecimal DWORD value; get and list later print it in decimal as 4294967295.
  EXPECT_EQ(RunKxvtool({"reg", "set", kKey, "Mask", "--dword", "0xFFFFFFFF"}).exitCode, 0);
  // An empty value name sets the key's default value, which list shows as @.
  EXPECT_EQ(RunKxvtool({"reg", "set", kKey, "", "--sz", "default"}).exitCode, 0);

  // What the tool wrote, the store reads.
  RegistryKey key;
  // Opened with an all-lowercase path, which only succeeds because key names match without regard
  // to case.
  ASSERT_EQ(
      key.Open(HKEY_CURRENT_USER, "software\\corvane\\vorsang\\1.0\\sondrel\\plugins\\display"),
      ERROR_SUCCESS);
  RegistryValue value;
  ASSERT_EQ(key.GetValue("Script Cycle MS", &value), ERROR_SUCCESS);
  EXPECT_EQ(value.type, REG_DWORD);
  // 10000 is 0x2710, stored little-endian as the bytes 10 27 00 00.
  EXPECT_EQ(value.data, (std::vector<uint8_t>{0x10, 0x27, 0, 0}));
  // Written through the store rather than the tool, to check how get and list print a REG_BINARY
  // value.
  ASSERT_EQ(key.SetValue("State", REG_BINARY, "\x01\xab", 2), ERROR_SUCCESS);

  // get: a number in decimal, a text as it is, each on one line.
  struct Get {
    const char* name;
    const char* out;
  } gets[] = {
      {"Script Cycle MS", "10000\n"},
      {"script cycle ms", "10000\n"},
      {"Current Script", "/opt/vis/*.*\n"},
      {"Mask", "4294967295\n"},
      {"", "default\n"},
      {"State", "01 ab\n"},
  };
  for (const Get& get : gets) {
    run = RunKxvtool({"reg", "get", kKey, get.name});
    EXPECT_EQ(run.exitCode, 0) << get.name << ": " << run.err;
    EXPECT_EQ(run.out, get.out) << get.name;
  }

  // Creates a subkey, so list has a key to show before the values.
  ASSERT_EQ(RunKxvtool({"reg", "set", std::string(kKey) + "\\Sub", "x", "--dword", "1"}).exitCode,
            0);
  run = RunKxvtool({"reg", "list", kKey});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // List puts subkeys first with a trailing backslash, then values in the order they were written,
  // the default value as @.
  EXPECT_EQ(run.out,
            "Sub\\\n"
            "\"Script Cycle MS\" = REG_DWORD 10000\n"
            "\"Current Script\" = REG_SZ /opt/vis/*.*\n"
            "\"Mask\" = REG_DWORD 4294967295\n"
            "@ = REG_SZ default\n"
            "\"State\" = REG_BINARY 01 ab\n");

  EXPECT_EQ(RunKxvtool({"reg", "delete", kKey, "Mask"}).exitCode, 0);
  EXPECT_EQ(RunKxvtool({"reg", "get", kKey, "Mask"}).exitCode, 1);
  // Deleting a key also removes everything below it, so HKCU\Software is left empty.
  EXPECT_EQ(RunKxvtool({"reg", "delete", "HKCU\\Software\\Corvane"}).exitCode, 0);
  run = RunKxvtool({"reg", "list", "HKCU\\Software"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");
}

// Missing keys and values exit 1, usage errors 2, each with one message.
// "HKCU\k\k..." with `levels` names below the hive.
std::string DeepKey(int levels) {
  // For example, DeepKey(2) gives "HKCU\k\k".
  std::string key = "HKCU";
  for (int i = 0; i < levels; ++i) key += "\\k";
  return key;
}

TEST_F(RegCommandTest, FailuresExitWithAMessage) {
  // Creates HKCR\CLSID, so the rows below can tell a missing value from a missing key.
  ASSERT_EQ(RunKxvtool({"reg", "set", "HKCR\\CLSID", "x", "--sz", "y"}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  } cases[] = {
      {{"reg", "get", "HKCU\\Software\\Missing", "x"},
       1,
       "kxvtool: HKCU\\Software\\Missing: no such key\n"},
      {{"reg", "get", "HKCR\\CLSID", "y"}, 1, "kxvtool: HKCR\\CLSID: \"y\": no such value\n"},
      {{"reg", "list", "HKEY_CLASSES_ROOT\\Nothing"},
       1,
       "kxvtool: HKEY_CLASSES_ROOT\\Nothing: no such key\n"},
      {{"reg", "delete", "HKCR\\CLSID", "y"}, 1, "kxvtool: HKCR\\CLSID: \"y\": no such value\n"},
      {{"reg", "delete", "HKCR\\Nothing"}, 1, "kxvtool: HKCR\\Nothing: no such key\n"},
      {{"reg", "delete", "HKCR"}, 2, "kxvtool: reg: HKCR: a hive cannot be deleted"},
      {{"reg", "get", "HKLM\\Software", "x"}, 2, "kxvtool: reg: HKLM\\Software: a KEY starts with"},
      {{"reg", "set", "HKCU\\K", "x", "--dword", "-1"},
       2,
       "kxvtool: reg: --dword -1: not a number"},
      {{"reg", "set", "HKCU\\K", "x", "--dword", "4294967296"},
       2,
       "kxvtool: reg: --dword 4294967296"},
      {{"reg", "set", "HKCU\\K", "x", "--dword", "12abc"}, 2, "kxvtool: reg: --dword 12abc"},
      // 0x once, then hexadecimal digits and nothing else
      {{"reg", "set", "HKCU\\K", "x", "--dword", "0x"},
       2,
       "kxvtool: reg: --dword 0x: not a number"},
      {{"reg", "set", "HKCU\\K", "x", "--dword", "0x0x1"}, 2, "kxvtool: reg: --dword 0x0x1"},
      {{"reg", "set", "HKCU\\K", "x", "--dword", "0x-1"}, 2, "kxvtool: reg: --dword 0x-1"},
      {{"reg", "set", "HKCU\\K", "x", "--dword", "0x100000000"},
       2,
       "kxvtool: reg: --dword 0x100000000: not a number"},
      {{"reg", "set", "HKCU\\K", "x", "--dword", "\t1"}, 2, "kxvtool: reg: --dword \t1"},
      {{"reg", "set", "HKCU\\K", "x", "--qword", "1"}, 2, "kxvtool: reg: --qword: expected"},
      {{"reg", "set", "HKCU\\K\\\\L", "x", "--sz", "1"},
       1,
       "kxvtool: HKCU\\K\\\\L: not a valid key or value name (an empty name"},
      // Deeper than the store allows: refused with a message, not a crash.
      {{"reg", "set", DeepKey(60000), "x", "--sz", "1"}, 1, "kxvtool: HKCU\\k\\k"},
      {{"reg", "get", "HKCU"}, 2, "kxvtool: reg: get: wrong number of arguments"},
      {{"reg", "frob", "HKCU"}, 2, "kxvtool: reg: frob: unknown action"},
      {{"reg"}, 2, "kxvtool: reg: expected an action and a KEY"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunKxvtool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args.back();
    // Matches only the start of stderr, so a row may give just the leading part of a longer
    // message.
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << "got: " << run.err;
    EXPECT_EQ(run.out, "");
  }
  // Every HKCU write above fails, so no HKCU store file may exist; a failing set must not create
  // it part way.
  EXPECT_FALSE(fs::exists(folder_ + "/HKEY_CURRENT_USER.reg"));  // nothing half-done
}

TEST_F(RegCommandTest, HelpListsTheCommand) {
  ToolRun run = RunKxvtool({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("  reg "), std::string::npos) << run.out;
  run = RunKxvtool({"reg", "--help"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("kxvtool reg list KEY"), std::string::npos) << run.out;
  // reg --help names the store folder the tool uses, here the SONDREL_REGISTRY value set in SetUp.
  EXPECT_NE(run.out.find(folder_), std::string::npos) << run.out;
}

}  // namespace
}  // namespace sondrel

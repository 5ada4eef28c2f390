#include "platform/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/tests/ipc_test_support.h"
#include "platform/tests/temp_folder.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

constexpr char kDisplayKey[] = "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display\\";

// Every test gets a store of its own in a folder that does not exist yet.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.File("store/");
    ::setenv("SONDREL_REGISTRY", folder_.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("SONDREL_REGISTRY"); }
  std::string HiveText(Hive hive = HKEY_CURRENT_USER) {
    std::string text;
    ReadWholeFile(RegistryFilePath(hive), &text);
    return text;
  }
  std::vector<std::string> BrokenFiles() {
    std::vector<std::string> found;
    for (const std::string& path : ListFiles(folder_, "*.broken-*")) found.push_back(path);
    return found;
  }

  testing::TempFolder temp_{"sondrel-registry"};
  std::string folder_;
};

uint32_t ReadDword(const RegistryKey& key, const std::string& name) {
  uint32_t value = 0xDEADBEEF;
  uint32_t size = sizeof(value);
  uint32_t type = REG_NONE;
  EXPECT_EQ(key.QueryValue(name, &type, &value, &size), ERROR_SUCCESS) << name;
  EXPECT_EQ(type, REG_DWORD);
  return value;
}

// Sets environment variables for one scope, then restores them.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
    }
  }
  ~ScopedEnvironment() {
    for (const Saved& saved : saved_) {
      if (saved.present) {
        ::setenv(saved.name, saved.value.c_str(), 1);
      } else {
        ::unsetenv(saved.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool present;
    std::string value;
  };
  std::vector<Saved> saved_;
};

TEST_F(RegistryTest, StoreFolderFollowsTheEnvironment) {
  ScopedEnvironment restore({"XDG_CONFIG_HOME", "HOME"});
  EXPECT_EQ(RegistryFolder(), folder_);
  EXPECT_EQ(RegistryFilePath(HKEY_CLASSES_ROOT), folder_ + "HKEY_CLASSES_ROOT.reg");
  ::unsetenv("SONDREL_REGISTRY");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(RegistryFolder(), "/cfg/sondrel/");
  ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(RegistryFolder(), "/home/someone/.config/sondrel/");
}

// Opening never creates; creating makes every missing parent; paths ignore
// case and take one trailing backslash.
TEST_F(RegistryTest, OpenAndCreateRules) {
  RegistryKey key;
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, kDisplayKey), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(key.IsOpen());
  EXPECT_FALSE(fs::exists(folder_));  // reading creates nothing

  bool created = false;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kDisplayKey, &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  EXPECT_EQ(key.Path(), "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display");
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kDisplayKey, &created), ERROR_SUCCESS);
  EXPECT_FALSE(created);

  const char* opens[] = {
      "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display",
      "software\\CORVANE\\vorsang\\1.0\\sondrel\\plugins\\display\\",
      "Software\\Corvane",
      "",
  };
  for (const char* path : opens) {
    RegistryKey other;
    EXPECT_EQ(other.Open(HKEY_CURRENT_USER, path), ERROR_SUCCESS) << path;
  }
  RegistryKey other;
  EXPECT_EQ(other.Open(HKEY_CLASSES_ROOT, "Software"), ERROR_FILE_NOT_FOUND);  // hives apart
  EXPECT_EQ(other.Open(HKEY_CURRENT_USER, "Software\\Corvane\\Missing"), ERROR_FILE_NOT_FOUND);

  // Malformed paths are refused, never written.
  const char* malformed[] = {"\\Software", "Software\\\\Corvane", "Soft\nware", "a\\\\"};
  for (const char* path : malformed) {
    EXPECT_EQ(other.Create(HKEY_CURRENT_USER, path), ERROR_INVALID_PARAMETER) << path;
  }

  RegistryKey parent;
  ASSERT_EQ(parent.Open(HKEY_CURRENT_USER, "Software\\Corvane"), ERROR_SUCCESS);
  EXPECT_EQ(other.Open(parent, "Vorsang\\1.0"), ERROR_SUCCESS);
  EXPECT_EQ(other.Path(), "Software\\Corvane\\Vorsang\\1.0");
  EXPECT_EQ(other.Create(parent, "New\\Child", &created), ERROR_SUCCESS);
  EXPECT_TRUE(created);
  RegistryKey closed;
  EXPECT_EQ(other.Open(closed, "x"), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closed.SetDword("x", 1), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, ValuesOfEveryTypeAndTheDefault) {
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kDisplayKey), ERROR_SUCCESS);
  EXPECT_EQ(key.SetDword("Display Quality", 3), ERROR_SUCCESS);
  EXPECT_EQ(key.SetString("Current Script", "/opt/vis/*.*"), ERROR_SUCCESS);
  const uint8_t state[] = {0x00, 0x01, 0xff};
  EXPECT_EQ(key.SetValue("State", REG_BINARY, state, sizeof(state)), ERROR_SUCCESS);
  EXPECT_EQ(key.SetString("", "the default"), ERROR_SUCCESS);

  EXPECT_EQ(ReadDword(key, "display quality"), 3u);  // names ignore case
  char text[64];
  uint32_t size = sizeof(text);
  uint32_t type = REG_NONE;
  ASSERT_EQ(key.QueryValue("Current Script", &type, text, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 13u);  // the text and its zero byte
  EXPECT_STREQ(text, "/opt/vis/*.*");
  RegistryValue value;
  ASSERT_EQ(key.GetValue("STATE", &value), ERROR_SUCCESS);
  EXPECT_EQ(value.type, REG_BINARY);
  EXPECT_EQ(value.data, (std::vector<uint8_t>{0x00, 0x01, 0xff}));
  ASSERT_EQ(key.GetValue("", &value), ERROR_SUCCESS);
  EXPECT_EQ(value.name, "");

  // The size alone, and a missing value.
  size = 0;
  EXPECT_EQ(key.QueryValue("State", nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(key.QueryValue("Show FPS", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);

  // Changing a value keeps its place and first spelling; deleting it.
  EXPECT_EQ(key.SetDword("DISPLAY QUALITY", 5), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue("current script"), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteValue("current script"), ERROR_FILE_NOT_FOUND);
  std::vector<RegistryValue> values;
  ASSERT_EQ(key.EnumValues(&values), ERROR_SUCCESS);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "Display Quality");
  EXPECT_EQ(values[1].name, "State");
  EXPECT_EQ(values[2].name, "");
  EXPECT_EQ(ReadDword(key, "Display Quality"), 5u);

  EXPECT_EQ(key.SetValue("Bad\nName", REG_DWORD, state, 4), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.SetValue("Null", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
}

// A value longer than the caller's buffer never overflows it: what fits is
// copied, a text stays terminated inside the buffer, and the needed size is
// reported with ERROR_MORE_DATA.
TEST_F(RegistryTest, ValueLongerThanTheBuffer) {
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kDisplayKey), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("Current Script", "abcdefgh"), ERROR_SUCCESS);  // 9 bytes
  ASSERT_EQ(key.SetDword("Show FPS", 0x04030201), ERROR_SUCCESS);
  struct Case {
    const char* name;
    uint32_t room;
    RegResult result;
    const char* expected;  // the buffer's bytes up to `room`
  } cases[] = {
      {"Current Script", 9, ERROR_SUCCESS, "abcdefgh"},
      {"Current Script", 8, ERROR_MORE_DATA, "abcdefg"},
      {"Current Script", 1, ERROR_MORE_DATA, ""},
      {"Current Script", 0, ERROR_MORE_DATA, nullptr},
      {"Show FPS", 2, ERROR_MORE_DATA, "\x01\x02"},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof(buffer));
    uint32_t size = c.room;
    EXPECT_EQ(key.QueryValue(c.name, nullptr, buffer, &size), c.result) << c.name << " " << c.room;
    EXPECT_EQ(size, std::strcmp(c.name, "Show FPS") == 0 ? 4u : 9u);
    if (c.expected != nullptr) {
      EXPECT_EQ(std::memcmp(buffer, c.expected, c.room), 0) << c.room;
    }
    for (size_t i = c.room; i < sizeof(buffer); ++i) {
      ASSERT_EQ(buffer[i], '#') << c.name << ": byte " << i << " written past the buffer";
    }
  }
}

TEST_F(RegistryTest, DeleteKeyTakesTheSubtreeAndEnumerationIsSorted) {
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{A}\\InprocServer32"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("ThreadingModel", "Apartment"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\{A}\\MiscStatus\\1"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\b"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, "CLSID\\C"), ERROR_SUCCESS);

  RegistryKey clsid;
  ASSERT_EQ(clsid.Open(HKEY_CLASSES_ROOT, "CLSID"), ERROR_SUCCESS);
  std::vector<std::string> names;
  ASSERT_EQ(clsid.EnumKeys(&names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "C", "{A}"}));

  EXPECT_EQ(clsid.DeleteKey("{a}"), ERROR_SUCCESS);
  EXPECT_EQ(clsid.DeleteKey("{a}"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(clsid.DeleteKey(""), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.Open(HKEY_CLASSES_ROOT, "CLSID\\{A}\\MiscStatus\\1"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(clsid.EnumKeys(&names), ERROR_SUCCESS);
  EXPECT_EQ(names, (std::vector<std::string>{"b", "C"}));

  // A key deleted under an open key object answers "not found" from then on.
  RegistryKey b;
  ASSERT_EQ(b.Open(clsid, "b"), ERROR_SUCCESS);
  EXPECT_EQ(clsid.DeleteKey("B"), ERROR_SUCCESS);
  EXPECT_EQ(b.SetDword("x", 1), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(b.EnumKeys(&names), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, FilesAreTextWithModes0600And0700) {
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Empty"), ERROR_SUCCESS);
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software\\Corvane"), ERROR_SUCCESS);
  ASSERT_EQ(key.SetString("", "C:\\path \"quoted\""), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("Script Cycle MS", 10000), ERROR_SUCCESS);
  const uint8_t bytes[] = {1, 2, 0xab};
  ASSERT_EQ(key.SetValue("Bar State", REG_BINARY, bytes, sizeof(bytes)), ERROR_SUCCESS);
  EXPECT_EQ(HiveText(),
            "SONDREL REGISTRY 1\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software]\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Corvane]\n"
            "@=\"C:\\\\path \\\"quoted\\\"\"\n"
            "\"Script Cycle MS\"=dword:00002710\n"
            "\"Bar State\"=hex:01,02,ab\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Empty]\n");
  struct stat info {};
  ASSERT_EQ(::stat(RegistryFilePath(HKEY_CURRENT_USER).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(fs::exists(RegistryFilePath(HKEY_CLASSES_ROOT)));
}

// What the plain forms cannot carry exactly goes through hex(TYPE) and comes
// back byte for byte, long data wrapped over lines.
TEST(RegistryFile, RoundTripsEveryValue) {
  std::vector<RegistryFileKey> keys = {
      {"", {{"root value", REG_DWORD, {1, 0, 0, 0}}}},
      {"A\\B]", {}},
      {"Odd",
       {
           {"two lines", REG_SZ, {'a', '\n', 'b', 0}},
           {"inner zero", REG_SZ, {'a', 0, 'b', 0}},
           {"unterminated", REG_SZ, {'a', 'b'}},
           {"empty text", REG_SZ, {0}},
           {"no bytes", REG_SZ, {}},
           {"short dword", REG_DWORD, {1, 2}},
           {"multi", 7, {'x', 0, 0}},
           {"long", REG_BINARY, std::vector<uint8_t>(100, 0x5a)},
           {"empty binary", REG_BINARY, {}},
           {"quote\" and \\", REG_SZ, {'\\', '"', 0}},
           {"utf-8 \xc3\xa9", REG_SZ, {0xc3, 0xa9, 0}},
       }},
  };
  const std::string text = FormatRegistryFile(HKEY_CLASSES_ROOT, keys);
  EXPECT_NE(text.find("\"multi\"=hex(7):78,00,00\n"), std::string::npos) << text;
  EXPECT_NE(text.find(",\\\n  5a"), std::string::npos) << text;
  std::vector<RegistryFileKey> parsed;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(text, HKEY_CLASSES_ROOT, &parsed, &error)) << error << "\n" << text;
  ASSERT_EQ(parsed.size(), keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(parsed[k].path, keys[k].path);
    ASSERT_EQ(parsed[k].values.size(), keys[k].values.size());
    for (size_t v = 0; v < keys[k].values.size(); ++v) {
      EXPECT_EQ(parsed[k].values[v].name, keys[k].values[v].name);
      EXPECT_EQ(parsed[k].values[v].type, keys[k].values[v].type) << keys[k].values[v].name;
      EXPECT_EQ(parsed[k].values[v].data, keys[k].values[v].data) << keys[k].values[v].name;
    }
  }
}

// Hand-written files: comments, blank lines, CRLF, a BOM, spacing, and
// forms accepted on reading though never written.
TEST(RegistryFile, AcceptsHandWrittenForms) {
  const std::string text =
      "\xEF\xBB\xBF; edited by hand\r\n"
      "SONDREL REGISTRY 1\r\n"
      "\r\n"
      "[hkey_current_user\\Software\\]\r\n"
      "  \"a\" = dword:A\r\n"
      "\"b\"=hex:1, 2 ,FF\r\n"
      "\"a\"=dword:ffffffff\r\n";
  std::vector<RegistryFileKey> keys;
  std::string error;
  ASSERT_TRUE(ParseRegistryFile(text, HKEY_CURRENT_USER, &keys, &error)) << error;
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].path, "Software");
  ASSERT_EQ(keys[0].values.size(), 2u);
  EXPECT_EQ(keys[0].values[0].data, (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));  // last wins
  EXPECT_EQ(keys[0].values[1].data, (std::vector<uint8_t>{1, 2, 0xff}));
}

// Each malformed file is refused with the line at fault.
TEST(RegistryFile, RefusesMalformedFiles) {
  const std::string header = "SONDREL REGISTRY 1\n";
  const std::string key = "[HKEY_CURRENT_USER\\K]\n";
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "line 1: not a registry file (no header line)"},
      {"REGEDIT4\n", "line 1: not a registry file"},
      {header + "\"a\"=dword:1\n", "line 2: a value before the first key"},
      {header + "[HKEY_CLASSES_ROOT\\K]\n", "line 2: the key is not in HKEY_CURRENT_USER"},
      {header + "[HKEY_CURRENT_USERX]\n", "line 2: the key is not in HKEY_CURRENT_USER"},
      {header + "[HKEY_CURRENT_USER\\K\n", "line 2: a key line must end with ]"},
      {header + "[HKEY_CURRENT_USER\\a\\\\b]\n", "line 2: empty key name"},
      {header + "[HKEY_CURRENT_USER\\a\\\\]\n", "line 2: empty key name"},
      {header + "[HKEY_CURRENT_USER\\\\]\n", "line 2: empty key name"},
      {header + "[-HKEY_CURRENT_USER\\K]\n", "line 2: key deletions"},
      {header + key + "\"a\"=dword:123456789\n", "line 3: bad dword"},
      {header + key + "\"a\"=dword:\n", "line 3: bad dword"},
      {header + key + "\"a\"=hex:01,zz\n", "line 3: bad hex byte \"zz\""},
      {header + key + "\"a\"=hex:100\n", "line 3: bad hex byte"},
      {header + key + "\"a\"=hex:01,\n", "line 3: bad hex byte"},
      {header + key + "\"a\"=hex(zz):01\n", "line 3: bad hex(TYPE)"},
      {header + key + "\"a\"=\"open\n", "line 3: missing closing quote"},
      {header + key + "\"a\"=\"C:\\path\"\n", "line 3: a backslash must be doubled"},
      {header + key + "\"a\"=\"x\" y\n", "line 3: text after the closing quote"},
      {header + key + "\"a\"=-\n", "line 3: value deletions"},
      {header + key + "\"a\"=str:x\n", "line 3: unknown value data"},
      {header + key + "\"a\" dword:1\n", "line 3: expected = after the value name"},
      {header + key + "junk\n", "line 3: expected a key, a value or a comment"},
      {header + key + "\"a\"=hex:01,\\\n  02,\\\n  zz\n", "line 5: bad hex byte"},
  };
  for (const Case& c : cases) {
    std::vector<RegistryFileKey> keys;
    std::string error;
    EXPECT_FALSE(ParseRegistryFile(c.text, HKEY_CURRENT_USER, &keys, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got \"" << error << "\" for\n" << c.text;
    EXPECT_TRUE(keys.empty());
  }
}

// A hive file that does not parse is reported on stderr and read as empty
// by a read, which changes nothing; the next change keeps it under a dated
// name and goes on from an empty hive.
TEST_F(RegistryTest, BrokenFileIsMovedAsideOnlyByAChange) {
  ASSERT_TRUE(CreateFolders(folder_));
  const std::string garbage = "this is not a registry file\n";
  ASSERT_TRUE(WriteFileAtomically(RegistryFilePath(HKEY_CURRENT_USER), garbage));

  ::testing::internal::CaptureStderr();
  RegistryKey key;
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "Software"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "Software"), ERROR_FILE_NOT_FOUND);
  std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find("does not parse (line 1: not a registry file"), std::string::npos)
      << message;
  EXPECT_NE(message.find("left as it is"), std::string::npos) << message;
  EXPECT_EQ(message.find("sondrel:", 1), std::string::npos) << "said once: " << message;
  EXPECT_TRUE(BrokenFiles().empty()) << "a read moved the file";
  std::string kept;
  ASSERT_TRUE(ReadWholeFile(RegistryFilePath(HKEY_CURRENT_USER), &kept));
  EXPECT_EQ(kept, garbage);

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS);
  message = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> broken = BrokenFiles();
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_NE(message.find(broken[0]), std::string::npos) << message;
  const std::string name = SplitPath(broken[0]).name + SplitPath(broken[0]).extension;
  EXPECT_TRUE(MatchesPattern(name,
                             "HKEY_CURRENT_USER.reg.broken-????????"
                             "-??????"))
      << name;
  ASSERT_TRUE(ReadWholeFile(broken[0], &kept));
  EXPECT_EQ(kept, garbage);
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS);

  // A second break in the same second keeps the first one too.
  ASSERT_TRUE(WriteFileAtomically(RegistryFilePath(HKEY_CURRENT_USER), "again\n"));
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(BrokenFiles().size(), 2u);
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS);
}

// Keys go at most kMaxKeyDepth levels deep: deeper ones are refused, and a
// hive file holding one (of any depth) is moved aside as a broken one. Before,
// such depths overflowed the stack and the store stayed unusable.
TEST_F(RegistryTest, KeyDepthIsBounded) {
  const auto path = [](size_t levels) {
    std::string text = "k";
    for (size_t i = 1; i < levels; ++i) text += "\\k";
    return text;
  };
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, path(kMaxKeyDepth)), ERROR_SUCCESS);
  ASSERT_EQ(key.SetDword("deep", 7), ERROR_SUCCESS);
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, path(kMaxKeyDepth)), ERROR_SUCCESS);
  EXPECT_EQ(ReadDword(key, "deep"), 7u);
  for (size_t levels : {kMaxKeyDepth + 1, size_t{60000}}) {
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, path(levels)), ERROR_INVALID_PARAMETER) << levels;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, path(levels)), ERROR_INVALID_PARAMETER) << levels;
  }
  RegistryKey root;
  ASSERT_EQ(root.Open(HKEY_CURRENT_USER, ""), ERROR_SUCCESS);
  EXPECT_EQ(root.DeleteKey("k"), ERROR_SUCCESS);

  for (size_t levels : {kMaxKeyDepth + 1, size_t{100000}}) {
    ASSERT_TRUE(WriteFileAtomically(
        RegistryFilePath(HKEY_CURRENT_USER),
        "SONDREL REGISTRY 1\n\n[HKEY_CURRENT_USER\\" + path(levels) + "]\n\"v\"=dword:00000001\n"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS) << levels;
    const std::string message = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("deeper than 512 levels"), std::string::npos) << message;
  }
  EXPECT_EQ(BrokenFiles().size(), 2u);
}

// A hive reached through a symbolic link is written through it; a temporary
// file left by a killed writer goes with the next change.
TEST_F(RegistryTest, LinkedHiveAndLeftoverTemporaryFiles) {
  ASSERT_TRUE(CreateFolders(folder_));
  const std::string elsewhere = temp_.File("real.reg");
  ASSERT_EQ(::symlink(elsewhere.c_str(), RegistryFilePath(HKEY_CURRENT_USER).c_str()), 0);
  const std::string leftover = RegistryFilePath(HKEY_CURRENT_USER) + ".tmp-Ab12Cd";
  ASSERT_TRUE(WriteFileAtomically(leftover, "half"));
  const std::string other = folder_ + "notes.tmp-Ab12Cd";
  ASSERT_TRUE(WriteFileAtomically(other, "not ours"));
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, "Software"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::is_symlink(RegistryFilePath(HKEY_CURRENT_USER)));
  std::string text;
  ASSERT_TRUE(ReadWholeFile(elsewhere, &text));
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software]"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(other));
}

// A hive file that cannot be read (a folder, a pipe with or without a
// writer, a link to a device that never ends, a sparse file past the size
// limit) fails reads and changes at once with a message, and stays where it
// is. An alarm ends the program if a read blocks.
TEST_F(RegistryTest, UnreadableHiveFailsWithoutBeingReplaced) {
  ::alarm(60);
  const std::string hive = RegistryFilePath(HKEY_CURRENT_USER);
  ASSERT_TRUE(CreateFolders(folder_));
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
  };
  const Case cases[] = {
      {"folder", [&] { ASSERT_TRUE(CreateFolders(hive)); }, "is a folder"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", hive.c_str()), 0); },
       "not a regular file"},
      {"sparse file",
       [&] {
         ASSERT_TRUE(WriteFileAtomically(hive, ""));
         ASSERT_EQ(::truncate(hive.c_str(), static_cast<off_t>(kMaxReadBytes + 1)), 0);
       },
       "larger than 512 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(hive);
    c.make();
    // A pipe held open by a writer that never writes.
    FileDescriptor reader(::open(hive.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    FileDescriptor writer(::open(hive.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    RegistryKey key;
    EXPECT_EQ(key.Open(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(key.Create(HKEY_CURRENT_USER, "Software"), ERROR_ACCESS_DENIED);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(BrokenFiles().empty());
    EXPECT_TRUE(fs::exists(fs::symlink_status(hive)));
  }
  ::alarm(0);
}

// The message says which file and why, once per process.
TEST_F(RegistryTest, UnreadableHiveIsReportedOnce) {
  ASSERT_TRUE(CreateFolders(folder_));
  ASSERT_EQ(::mkfifo(RegistryFilePath(HKEY_CURRENT_USER).c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  RegistryKey key;
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(key.Open(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
  const std::string message = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(message, "sondrel: registry file " + RegistryFilePath(HKEY_CURRENT_USER) +
                         ": not a regular file (unreadable; settings cannot be read or changed)\n");
}

// A change made by one process is seen by another, and changes made by
// several processes at once are all kept.
TEST_F(RegistryTest, ChangesOfOtherProcessesAreSeenAndKept) {
  RegistryKey key;
  ASSERT_EQ(key.Create(HKEY_CURRENT_USER, kDisplayKey), ERROR_SUCCESS);
  EXPECT_EQ(key.QueryValue("Display Quality", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  const int status = testing::RunInChild([] {
    RegistryKey child;
    if (child.Open(HKEY_CURRENT_USER, kDisplayKey) != ERROR_SUCCESS) return 1;
    return child.SetDword("Display Quality", 4) == ERROR_SUCCESS ? 0 : 2;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadDword(key, "Display Quality"), 4u);

  constexpr int kWriters = 3;
  constexpr int kValuesEach = 20;
  pid_t writers[kWriters];
  for (int w = 0; w < kWriters; ++w) {
    writers[w] = testing::StartChild([w] {
      RegistryKey child;
      if (child.Open(HKEY_CURRENT_USER, kDisplayKey) != ERROR_SUCCESS) return 1;
      for (int i = 0; i < kValuesEach; ++i) {
        const std::string name = "w" + std::to_string(w) + "." + std::to_string(i);
        if (child.SetDword(name, static_cast<uint32_t>(i)) != ERROR_SUCCESS) return 2;
      }
      return 0;
    });
  }
  for (pid_t writer : writers) EXPECT_EQ(testing::WaitForChild(writer), 0);
  std::vector<RegistryValue> values;
  ASSERT_EQ(key.EnumValues(&values), ERROR_SUCCESS);
  EXPECT_EQ(values.size(), 1u + kWriters * kValuesEach);
  EXPECT_TRUE(ListFiles(folder_, "*.tmp-*").empty());
}

}  // namespace
}  // namespace sondrel

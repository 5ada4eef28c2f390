#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/tests/ipc_test_support.h"
#include "platform/tests/temp_folder.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  testing::TempFolder temp_{"sondrel-file"};
  const std::string root_ = temp_.Path() + "/";

  void Put(const std::string& relative, const std::string& contents) {
    fs::create_directories(fs::path(root_ + relative).parent_path());
    ASSERT_TRUE(WriteFileAtomically(root_ + relative, contents));
  }
  std::string Get(const std::string& relative) {
    std::string contents;
    EXPECT_TRUE(ReadWholeFile(root_ + relative, &contents));
    return contents;
  }
  std::vector<std::string> Relative(std::vector<std::string> paths) {
    for (std::string& path : paths) path = path.substr(root_.size());
    std::sort(paths.begin(), paths.end());
    return paths;
  }
};

// Splitting as the system's splitter does: the drive is always empty, the
// folder keeps its final "/", the extension starts at the last dot.
TEST(SplitPath, Table) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* extension;
  } cases[] = {
      {"/usr/lib/Glimworks/Deep.KXV", "/usr/lib/Glimworks/", "Deep", ".KXV"},
      {"/a/b/*.*", "/a/b/", "*", ".*"},
      {"/a/b/", "/a/b/", "", ""},
      {"file", "", "file", ""},
      {"archive.tar.gz", "", "archive.tar", ".gz"},
      {"/a.d/noext", "/a.d/", "noext", ""},
      {"/a/.hidden", "/a/", "", ".hidden"},
      {"/a/trailing.", "/a/", "trailing", "."},
      {"", "", "", ""},
      {"/", "/", "", ""},
  };
  for (const Case& c : cases) {
    const PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.drive, "") << c.path;
    EXPECT_EQ(parts.folder, c.folder) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

// Extensions compare without regard to case; only the last dot counts.
TEST(HasExtension, Table) {
  struct Case {
    const char* path;
    const char* extension;
    bool expected;
  } cases[] = {
      {"/m/zfx_blur.so", "so", true},    {"/m/ZFX_BLUR.SO", "so", true},
      {"/m/zfx_blur.so.1", "so", false}, {"/m/so", "so", false},
      {"/m.so/readme", "so", false},     {"/m/noext", "", true},
      {"/m/x.kxv", "KXV", true},         {"/m/x.", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasExtension(c.path, c.extension), c.expected) << c.path << " " << c.extension;
  }
}

// "*.*" takes every name, dotted or not; other patterns match case-blind.
TEST(MatchesPattern, Table) {
  struct Case {
    const char* name;
    const char* pattern;
    bool expected;
  } cases[] = {
      {"README", "*.*", true},
      {"a.kxv", "*.*", true},
      {".hidden", "*.*", true},
      {"a.KXV", "*.kxv", true},
      {"a.kxv.bak", "*.kxv", false},
      {"zfx_x.so", "zfx_*.so", true},
      {"zf_x.so", "zfx_*.so", false},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"abcabd", "*abd", true},
      {"", "*", true},
      {"x", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesPattern(c.name, c.pattern), c.expected) << c.name << " ~ " << c.pattern;
  }
}

TEST_F(FileTest, FindFileReportsSizeTimesAndKind) {
  Put("a.txt", "12345");
  FileInfo info;
  ASSERT_TRUE(FindFile(root_ + "a.txt", &info));
  EXPECT_FALSE(info.isFolder);
  EXPECT_EQ(info.size, 5u);
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "a.txt").c_str(), &st), 0);
  EXPECT_EQ(info.lastWriteTime, st.st_mtim.tv_sec);
  EXPECT_EQ(info.lastWriteTimeNs, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);

  ASSERT_TRUE(FindFile(root_, &info));
  EXPECT_TRUE(info.isFolder);
  FileInfo untouched;
  untouched.size = 77;
  EXPECT_FALSE(FindFile(root_ + "missing", &untouched));
  EXPECT_FALSE(FindFile("", &untouched));
  EXPECT_EQ(untouched.size, 77u);
}

TEST_F(FileTest, ReadWholeFileAndItsFailures) {
  const std::string binary("a\0b\xff", 4);
  Put("bin", binary);
  EXPECT_EQ(Get("bin"), binary);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(ReadWholeFile(root_ + "bin", &bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 0, 'b', 0xff}));
  Put("empty", "");
  EXPECT_EQ(Get("empty"), "");

  std::string contents = "stale";
  std::string error;
  EXPECT_FALSE(ReadWholeFile(root_ + "missing", &contents, &error));
  EXPECT_EQ(contents, "");
  EXPECT_EQ(error, root_ + "missing: No such file or directory");
  EXPECT_FALSE(ReadWholeFile(root_, &contents, &error));
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
}

// Only regular files within the size limit are read, and nothing waits: a
// pipe without a writer, a pipe whose writer never writes, a device that
// never ends, a link to one and a sparse file past the limit are all refused
// at once. An alarm ends the program if any read blocks.
TEST_F(FileTest, ReadingRefusesPipesDevicesAndHugeFilesWithoutWaiting) {
  ::alarm(60);
  ASSERT_EQ(::mkfifo((root_ + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((root_ + "held").c_str(), 0600), 0);
  // A writer that holds the pipe open and writes nothing: a blocking read
  // would wait for it for ever.
  FileDescriptor reader(::open((root_ + "held").c_str(), O_RDONLY | O_NONBLOCK));
  FileDescriptor writer(::open((root_ + "held").c_str(), O_WRONLY | O_NONBLOCK));
  ASSERT_TRUE(writer.IsOpen());
  ASSERT_EQ(::symlink("/dev/zero", (root_ + "zero-link").c_str()), 0);
  {
    FileDescriptor sparse(::open((root_ + "sparse").c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::ftruncate(sparse.Get(), static_cast<off_t>(kMaxReadBytes + 1)), 0);
  }
  Put("edge", "");
  struct Case {
    std::string path;
    const char* why;
  };
  const Case cases[] = {
      {root_ + "fifo", "not a regular file"},      {root_ + "held", "not a regular file"},
      {"/dev/zero", "not a regular file"},         {"/dev/null", "not a regular file"},
      {root_ + "zero-link", "not a regular file"}, {root_ + "sparse", "larger than 512 MB"},
  };
  for (const Case& c : cases) {
    std::string text = "stale";
    std::vector<uint8_t> bytes{1};
    std::string error;
    EXPECT_FALSE(ReadWholeFile(c.path, &text, &error)) << c.path;
    EXPECT_EQ(error, c.path + ": " + c.why);
    EXPECT_EQ(text, "");
    EXPECT_FALSE(ReadWholeFile(c.path, &bytes, &error)) << c.path;
    EXPECT_TRUE(bytes.empty());
  }
  ::alarm(0);
}

// The limit holds for what is read, not only for the size seen at the open:
// a file that grows past it while being read fails, one that ends exactly
// at it reads whole.
TEST_F(FileTest, InputFileStopsAtItsLimit) {
  Put("ten", "0123456789");
  InputFile exact;
  ASSERT_TRUE(exact.Open(root_ + "ten", 10)) << exact.Error();
  char buffer[64];
  EXPECT_EQ(exact.Read(buffer, sizeof buffer), 10);
  EXPECT_EQ(exact.Read(buffer, sizeof buffer), 0);

  InputFile small;
  EXPECT_FALSE(small.Open(root_ + "ten", 9));
  EXPECT_EQ(small.Error(), root_ + "ten: larger than 9 bytes");

  InputFile growing;
  ASSERT_TRUE(growing.Open(root_ + "ten", 12));
  {
    FileDescriptor append(::open((root_ + "ten").c_str(), O_WRONLY | O_APPEND));
    ASSERT_EQ(::write(append.Get(), "abcdef", 6), 6);
  }
  long total = 0;
  long got = 0;
  while ((got = growing.Read(buffer, 4)) > 0) total += got;
  EXPECT_EQ(got, -1);
  EXPECT_EQ(total, 12);
  EXPECT_EQ(growing.Error(), root_ + "ten: larger than 12 bytes");
}

TEST_F(FileTest, AtomicWriteReplacesAndKeepsOrSetsTheMode) {
  Put("f", "old");
  ASSERT_EQ(::chmod((root_ + "f").c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(root_ + "f", "new"));
  EXPECT_EQ(Get("f"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_TRUE(WriteFileAtomically(root_ + "g", "x", nullptr, 0600));
  ASSERT_EQ(::stat((root_ + "g").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(ListFiles(root_).size(), 2u);  // no temporary file left behind
}

// A write whose rename cannot happen fails, removes its temporary file and
// leaves what was at the path as it was.
TEST_F(FileTest, AtomicWriteFailureLeavesTheOldFile) {
  Put("target/keep", "inside");
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(root_ + "target", "new", &error));
  EXPECT_NE(error.find(root_ + "target"), std::string::npos) << error;
  EXPECT_EQ(Get("target/keep"), "inside");
  EXPECT_EQ(ListFiles(root_).size(), 0u);

  EXPECT_FALSE(WriteFileAtomically(root_ + "no/such/folder/f", "new", &error));
  EXPECT_FALSE(WriteFileAtomically(root_, "new", &error));
}

// A process that dies between writing the temporary file and renaming it
// leaves the old file whole; a later write still succeeds.
TEST_F(FileTest, CrashBeforeRenameLeavesTheOldFileWhole) {
  Put("settings", "old contents");
  const std::string path = root_ + "settings";
  const int status = testing::RunInChild([&path] {
    AtomicFileWriter writer;
    const std::string contents = "new contents that never land";
    if (!writer.Begin(path) || !writer.Write(contents.data(), contents.size())) return 1;
    ::_exit(0);  // no Commit, no destructor: as if the process were killed
    return 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Get("settings"), "old contents");
  EXPECT_EQ(ListFiles(root_).size(), 2u);  // the orphaned temporary file
  EXPECT_TRUE(WriteFileAtomically(path, "newer"));
  EXPECT_EQ(Get("settings"), "newer");
}

// A symbolic link is written through to the file it names (the temporary file
// beside that file), and only a regular file is ever replaced. Before, the
// link itself was replaced, and a device such as /dev/null with it.
TEST_F(FileTest, AtomicWriteThroughLinksAndOnlyOverRegularFiles) {
  Put("real/target", "old");
  ASSERT_EQ(::symlink("real/target", (root_ + "relative").c_str()), 0);
  ASSERT_EQ(::symlink((root_ + "relative").c_str(), (root_ + "chain").c_str()), 0);
  ASSERT_EQ(::symlink("real/new", (root_ + "dangling").c_str()), 0);
  struct Case {
    const char* comment;
    const char* link;
    const char* target;
  };
  const Case cases[] = {
      {"a relative link", "relative", "real/target"},
      {"a link to a link", "chain", "real/target"},
      {"a link to a file not yet there", "dangling", "real/new"},
  };
  for (const Case& c : cases) {
    const std::string contents = std::string("through ") + c.link;
    ASSERT_TRUE(WriteFileAtomically(root_ + c.link, contents)) << c.comment;
    EXPECT_TRUE(fs::is_symlink(root_ + c.link)) << c.comment;
    EXPECT_EQ(Get(c.target), contents) << c.comment;
  }
  EXPECT_EQ(Relative(ListFiles(root_ + "real")),
            (std::vector<std::string>{"real/new", "real/target"}));

  ASSERT_EQ(::mkfifo((root_ + "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/null", (root_ + "null").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (root_ + "loop").c_str()), 0);
  for (const char* name : {"fifo", "null", "loop"}) {
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(root_ + name, "x", &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  ASSERT_EQ(::lstat((root_ + "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ListFiles(root_, "*.tmp-*").size(), 0u);
}

TEST_F(FileTest, AbandonedWriterRemovesItsTemporaryFile) {
  Put("f", "old");
  {
    AtomicFileWriter writer;
    ASSERT_TRUE(writer.Begin(root_ + "f"));
    ASSERT_TRUE(writer.Write("new", 3));
    EXPECT_TRUE(fs::exists(writer.TemporaryPath()));
  }
  EXPECT_EQ(Get("f"), "old");
  EXPECT_EQ(ListFiles(root_).size(), 1u);
}

// Listing takes files only; the recursive form descends in any depth but
// never through a link that loops back.
TEST_F(FileTest, ListingFlatAndRecursive) {
  Put("z.kxv", "");
  Put("notes.txt", "");
  Put("A/y.KXV", "");
  Put("A/B/x.kxv", "");
  Put("A/B/C/deep.kxv", "");
  ASSERT_EQ(::symlink(root_.c_str(), (root_ + "A/loop").c_str()), 0);

  EXPECT_EQ(Relative(ListFiles(root_)), (std::vector<std::string>{"notes.txt", "z.kxv"}));
  EXPECT_EQ(Relative(ListFiles(root_.substr(0, root_.size() - 1), "*.kxv")),
            (std::vector<std::string>{"z.kxv"}));
  EXPECT_EQ(Relative(ListFilesRecursive(root_, "*.kxv")),
            (std::vector<std::string>{"A/B/C/deep.kxv", "A/B/x.kxv", "A/y.KXV", "z.kxv"}));
  EXPECT_EQ(ListFilesRecursive(root_).size(), 5u);
  EXPECT_TRUE(ListFiles(root_ + "missing").empty());

  // A subfolder's files come where the subfolder is met, not after the rest.
  const std::vector<std::string> all = ListFilesRecursive(root_ + "A");
  ASSERT_EQ(all.size(), 3u);
  const auto deep = std::find(all.begin(), all.end(), root_ + "A/B/C/deep.kxv");
  const auto x = std::find(all.begin(), all.end(), root_ + "A/B/x.kxv");
  EXPECT_EQ(std::abs(deep - x), 1);
}

TEST_F(FileTest, CreateFoldersMakesParentsWithTheMode) {
  ASSERT_TRUE(CreateFolders(root_ + "a/b/c"));
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(CreateFolders(root_ + "a/b/c/"));
  Put("file", "");
  EXPECT_FALSE(CreateFolders(root_ + "file"));
  EXPECT_FALSE(CreateFolders(root_ + "file/sub"));
}

TEST(ModulePathOf, FindsTheTestProgram) {
  const std::string path = ModulePathOf(&SplitPath);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  EXPECT_EQ(fs::canonical(path), fs::canonical("/proc/self/exe"));
  EXPECT_EQ(ModulePathOf(static_cast<const void*>(nullptr)), "");
}

}  // namespace
}  // namespace sondrel

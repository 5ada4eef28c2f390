// kxvtool used as a careless or hostile user would: every case ends with a
// message and an exit code, never a crash, a hang, a silent loss or a file
// replaced that was not one.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file.h"
#include "platform/shared_memory.h"
#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

namespace fs = std::filesystem;
using testing::RunKxvtool;

class HostileInputTest : public ::testing::Test {
 protected:
  testing::TempFolder temp_{"kxvtool-hostile"};
  const std::string good_ =
      temp_.Write("good.kxv", "<KXV Version=\"1.0\">\r\n<Layer>\r\n</Layer>\r\n</KXV>\r\n");
};

// Arguments and inputs refused with a message; none of them reads without
// bound or runs for minutes.
TEST_F(HostileInputTest, RefusedWithAMessage) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string err;  // the start of what stderr says
  };
  const std::string good = good_;
  const std::string fifo = temp_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Case cases[] = {
      // an empty output name would have rewritten the input in place
      {{"resave", good, ""}, 2, "kxvtool: resave: OUT is empty"},
      // devices and pipes are not read until memory runs out, or for ever
      {{"dump", "/dev/zero"}, 1, "kxvtool: /dev/zero: not a regular file"},
      {{"xml", "/dev/zero"}, 1, "kxvtool: /dev/zero: not a regular file"},
      {{"resave", fifo, temp_.File("out.kxv")}, 1, "kxvtool: " + fifo + ": not a regular file"},
      {{"render", good, "--raw", "/dev/zero"}, 1, "kxvtool: /dev/zero: not a regular file"},
      {{"analyze", "--raw", "/dev/zero"}, 1, "kxvtool: /dev/zero: not a regular file"},
      {{"dump", temp_.Path()}, 1, "kxvtool: " + temp_.Path() + ": is a folder"},
      // frame rates that never end, overflow a conversion or take minutes
      {{"analyze", "--fps", "1e300", "--raw", good},
       2,
       "kxvtool: analyze: --fps takes a rate from 1"},
      {{"analyze", "--fps", "1e-300", "--raw", good},
       2,
       "kxvtool: analyze: --fps takes a rate from 1"},
      {{"analyze", "--fps", "nan", "--raw", good},
       2,
       "kxvtool: analyze: --fps takes a rate from 1"},
      {{"render", good, "--fps", "0.0001", "--frames", "1"},
       2,
       "kxvtool: render: --fps takes a rate from 1"},
      {{"render", good, "--fps", "1001"}, 2, "kxvtool: render: --fps takes a rate from 1"},
      // options are not file names
      {{"xml", "--frob"}, 2, "kxvtool: xml: unknown option --frob"},
      // a symbolic link to a device is not replaced (as root it would be)
      {{"resave", good, temp_.File("null")},
       1,
       "kxvtool: " + temp_.File("null") + ": cannot be written"},
  };
  ASSERT_EQ(::symlink("/dev/null", temp_.File("null").c_str()), 0);
  for (const Case& c : cases) {
    const testing::ToolRun run = RunKxvtool(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << "got: " << run.err;
  }
  EXPECT_TRUE(fs::is_symlink(temp_.File("null")));
  EXPECT_EQ(testing::TempFolder::Read(good_),
            "<KXV Version=\"1.0\">\r\n<Layer>\r\n</Layer>\r\n</KXV>\r\n");
  EXPECT_EQ(RunKxvtool({"xml", "--help"}).exitCode, 0);
}

// Text from a file reaches the terminal with its control bytes escaped.
TEST_F(HostileInputTest, ParseErrorsEscapeControlBytes) {
  const std::string bad =
      temp_.Write("bad.kxv", "<KXV Version=\"1.0\"><\x1b]0;owned\x07Layer></KXV>");
  for (const char* command : {"dump", "xml"}) {
    const testing::ToolRun run = RunKxvtool({command, bad});
    EXPECT_EQ(run.exitCode, 1) << command;
    EXPECT_EQ(run.err,
              "kxvtool: " + bad + ": End tag does not correspond to \\x1b]0;owned\\x07Layer\n")
        << command;
  }
}

// Frames of an earlier run are reported, or removed with --clean.
TEST_F(HostileInputTest, RenderSaysWhenFramesOfAnEarlierRunAreThere) {
  const std::string out = temp_.File("frames");
  const std::vector<std::string> args = {"render", good_,   "--frames", "2",
                                         "--size", "16x16", "--out",    out};
  ASSERT_EQ(RunKxvtool(args).exitCode, 0);
  ASSERT_TRUE(WriteFileAtomically(out + "/frame-00099.png", "old"));
  testing::ToolRun run = RunKxvtool(args);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("holds 3 frames of an earlier run"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::exists(out + "/frame-00099.png"));
  std::vector<std::string> withClean = args;
  withClean.push_back("--clean");
  run = RunKxvtool(withClean);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err.find("earlier run"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(out + "/frame-00099.png"));
  EXPECT_EQ(ListFiles(out).size(), 2u);
}

// --clean removes only names the frame loop writes; files that merely look
// alike stay, and are not counted as frames of an earlier run.
TEST_F(HostileInputTest, CleanRemovesOnlyTheNamesRenderWrites) {
  const std::string out = temp_.File("frames");
  const struct {
    const char* name;
    bool removed;
  } files[] = {
      {"frame-00007.png", true},      {"frame-00007.bmp", true},  {"frame-123456.png", true},
      {"frame-holiday.png", false},   {"FRAME-00001.PNG", false}, {"frame-1.png", false},
      {"frame-00001.png.png", false}, {"frame-00000.png", false}, {"frame-012345.png", false},
      {"frame-00001.jpg", false},
  };
  ASSERT_TRUE(CreateFolders(out));
  for (const auto& file : files) ASSERT_TRUE(WriteFileAtomically(out + "/" + file.name, "kept?"));
  testing::ToolRun run =
      RunKxvtool({"render", good_, "--frames", "1", "--size", "16x16", "--out", out});
  EXPECT_NE(run.err.find("holds 3 frames of an earlier run"), std::string::npos) << run.err;
  run = RunKxvtool({"render", good_, "--frames", "1", "--size", "16x16", "--out", out, "--clean"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const auto& file : files) {
    EXPECT_EQ(fs::exists(out + "/" + file.name), !file.removed) << file.name;
  }
  EXPECT_TRUE(fs::exists(out + "/frame-00001.png"));
}

// Messages that once said nothing useful: an empty --out, a folder name
// taken by a file, and a render that writes no frames naming a folder.
TEST_F(HostileInputTest, FrameFolderMessages) {
  const std::string file = temp_.Write("taken", "a file");
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char* says;
    const char* never;
  } rows[] = {
      {{"render", good_, "--frames", "1", "--out", ""},
       1,
       "--out: the folder name is empty",
       "Success"},
      {{"render", good_, "--frames", "1", "--out", file},
       1,
       "cannot create the folder:",
       "Success"},
      {{"render", good_, "--frames", "1", "--size", "16x16", "--format", "none"},
       0,
       "1 frames of 16x16 (rendered at 16x16), ",
       " in ./frames"},
  };
  for (const auto& row : rows) {
    const testing::ToolRun run = RunKxvtool(row.args);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
    EXPECT_NE((run.out + run.err).find(row.says), std::string::npos) << run.out << run.err;
    EXPECT_EQ((run.out + run.err).find(row.never), std::string::npos) << run.out << run.err;
  }
}

// Past the file-size limit a save fails with a message and leaves no
// temporary file; before, SIGXFSZ ended the program without a word.
TEST_F(HostileInputTest, FileSizeLimitIsReported) {
  std::string big = "<KXV Version=\"1.0\">\r\n";
  for (int i = 0; i < 200; ++i) big += "<Layer>\r\n</Layer>\r\n";
  big += "</KXV>\r\n";
  const std::string in = temp_.Write("big.kxv", big);
  const std::string out = temp_.File("limited.kxv");
  const std::string err = temp_.File("err.txt");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    const std::string tool = testing::KxvtoolPath();
    ::execl(tool.c_str(), tool.c_str(), "resave", in.c_str(), out.c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(testing::TempFolder::Read(err).find("File too large"), std::string::npos)
      << testing::TempFolder::Read(err);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_TRUE(ListFiles(temp_.Path(), "*.tmp-*").empty());
}

// The private shared blocks of a run go when it is ended by a signal, and the
// blocks of a run that died without a word go at the next run.
TEST_F(HostileInputTest, PrivateSharedMemoryDoesNotOutliveItsRun) {
  ::unsetenv("SONDREL_IPC_PREFIX");
  const auto blocksOf = [](pid_t pid) {
    return ListFiles("/dev/shm", "kxvtool-" + std::to_string(pid) + "-*").size();
  };
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    const std::string tool = testing::KxvtoolPath();
    const std::string out = temp_.File("signal-frames");
    std::vector<std::string> args = {tool,     "render", good_,   "--frames", "10000000",
                                     "--size", "8x8",    "--out", out};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    // Wait until the run has made its blocks and drawn a frame.
    for (int i = 0; i < 500 && !fs::exists(out + "/frame-00002.png"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(blocksOf(pid), 0u) << signal;
    ::kill(pid, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
    EXPECT_EQ(blocksOf(pid), 0u) << signal;
    fs::remove_all(out);
  }

  // A block left by a process that no longer runs; a live process's stays.
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  const std::string live = "kxvtool-" + std::to_string(::getppid()) + "-";
  for (const std::string& prefix : {"kxvtool-" + std::to_string(gone) + "-", live}) {
    ::setenv("SONDREL_IPC_PREFIX", prefix.c_str(), 1);
    SharedMemory block;
    ASSERT_TRUE(block.Open("left behind", 64));
  }
  ::unsetenv("SONDREL_IPC_PREFIX");
  EXPECT_EQ(
      RunKxvtool({"analyze", "--raw", temp_.Write("block", std::string(2048, '\0'))}).exitCode, 0);
  EXPECT_EQ(blocksOf(gone), 0u);
  EXPECT_EQ(blocksOf(::getppid()), 1u);
  EXPECT_EQ(UnlinkSharedMemoryWithPrefix(live), 1);
}

}  // namespace
}  // namespace sondrel

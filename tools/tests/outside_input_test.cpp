// kxvtool against what a visualization, a command line or the settings store
// may name and no one should read: pipes, devices, sparse giants, a script
// replaced by junk while it plays. Each row runs under `timeout`, so a hang
// fails the row (exit 124) instead of blocking the run.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/temp_folder.h"
#include "tools/tests/kxvtool_runner.h"

namespace sondrel {
namespace {

// The seconds a row may take before it counts as a hang.
constexpr int kRowTimeoutSeconds = 60;

struct ShellRun {
  int exitCode = -1;
  std::string out;  // stdout and stderr together
};

// Runs `script` with bash in `folder`, with $KXVTOOL naming the tool.
ShellRun RunShell(const std::string& folder, const std::string& script) {
  const std::string file = folder + "/row.sh";
  {
    std::FILE* out = std::fopen(file.c_str(), "w");
    std::fputs(script.c_str(), out);
    std::fclose(out);
  }
  const std::string command = "cd '" + folder + "' && KXVTOOL='" + testing::KxvtoolPath() +
                              "' timeout -s KILL " + std::to_string(kRowTimeoutSeconds) +
                              " bash row.sh 2>&1";
  ShellRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  const int status = ::pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

constexpr char kPicture[] =
    "<KXV Version=\"1.0\">\n"
    "<Component GUID=\"{F93C7A15-4E6B-4D82-A1F5-8C2E6B9D4AEB}\" Name=\"Picture\">\n"
    "<Properties><OnEquation>on=1</OnEquation><File>PICTURE</File></Properties>\n"
    "</Component>\n"
    "</KXV>\n";

// A sanitizer's runtime reserves terabytes of address space for its shadow
// memory, so a program of a sanitizer build cannot start under `ulimit -v`.
#ifdef SONDREL_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// One row per fault: a script, the exit code it must end with, and a text
// its output must hold.
TEST(OutsideInput, NothingHangsGrowsOrAborts) {
  struct Row {
    const char* fault;
    std::string script;
    int exitCode;
    const char* says;
  };
  std::string picture = kPicture;
  const auto picturePath = [&](const char* path) {
    std::string text = picture;
    return text.replace(text.find("PICTURE"), 7, path);
  };
  const Row rows[] = {
      // A Picture whose file is a pipe (and one held open by a writer that
      // never writes): the layer draws nothing, every command ends.
      {"picture file is a pipe",
       "mkfifo pipe.bmp\ncat > pic.kxv <<'X'\n" + picturePath("pipe.bmp") +
           "X\n$KXVTOOL dump pic.kxv >/dev/null && $KXVTOOL resave pic.kxv out.kxv &&\n"
           "$KXVTOOL render pic.kxv --format none --frames 3 --size 32x32\n",
       0, "3 frames of 32x32"},
      {"picture file is a pipe with a silent writer",
       "mkfifo pipe.bmp\nsleep 1000 > pipe.bmp &\ncat > pic.kxv <<'X'\n" + picturePath("pipe.bmp") +
           "X\n$KXVTOOL render pic.kxv --format none --frames 2 --size 32x32; r=$?\n"
           "kill %1; exit $r\n",
       0, "2 frames of 32x32"},
      {"picture file is /dev/zero",
       "cat > pic.kxv <<'X'\n" + picturePath("/dev/zero") +
           "X\n$KXVTOOL render pic.kxv --format none --frames 2 --size 32x32\n",
       0, "2 frames of 32x32"},
      // The script itself: a pipe, a device, a link to one, a sparse giant.
      {"script is a pipe", "mkfifo s.kxv\n$KXVTOOL dump s.kxv\n", 1, "s.kxv: not a regular file"},
      {"script is a link to /dev/zero", "ln -s /dev/zero s.kxv\n$KXVTOOL render s.kxv --frames 1\n",
       1, "s.kxv: not a regular file"},
      {"script of 600 MB", "truncate -s 600M s.kxv\n$KXVTOOL dump s.kxv\n", 1,
       "s.kxv: larger than 512 MB"},
      {"script of 2.5 GB under a memory limit",
       "truncate -s 2500M s.kxv\nulimit -v 1000000\n$KXVTOOL resave s.kxv out.kxv\n", 1,
       "s.kxv: larger than 512 MB"},
      // The settings store: a pipe, a link to a device.
      {"settings store is a pipe",
       "mkdir reg && mkfifo reg/HKEY_CURRENT_USER.reg\n"
       "SONDREL_REGISTRY=$PWD/reg $KXVTOOL reg get 'HKCU\\Software\\X' Y\n",
       1, "not a regular file (unreadable"},
      {"settings store is a link to /dev/zero",
       "mkdir reg && ln -s /dev/zero reg/HKEY_CURRENT_USER.reg\n"
       "SONDREL_REGISTRY=$PWD/reg $KXVTOOL reg set 'HKCU\\Software\\X' Y --dword 1\n",
       1, "not a regular file (unreadable"},
      // The script replaced by junk while it renders: counted and said.
      {"script replaced by junk while rendering",
       "cat > live.kxv <<'X'\n<KXV Version=\"1.0\"><Layer/></KXV>\nX\n"
       "$KXVTOOL render live.kxv --format none --frames 10000000 --seconds 3 --size 32x32 &\n"
       "sleep 1; echo 'not xml' > live.kxv; wait $!\n",
       0, "1 failed reloads"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.fault);
    if (kSanitized && row.script.find("ulimit -v") != std::string::npos) {
      continue;  // see kSanitized; the plain build runs this row
    }
    sondrel::testing::TempFolder temp("outside-input");
    const ShellRun run = RunShell(temp.Path(), row.script);
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
    EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
  }
}

// scripts/soak passes while two good versions take turns, and fails when
// the second version is junk: the renderer's failed reloads are caught.
TEST(OutsideInput, SoakFailsOnFailedReloads) {
  sondrel::testing::TempFolder temp("outside-soak");
  const std::string bundle =
      std::filesystem::path(testing::KxvtoolPath()).parent_path().parent_path().string();
  const std::string soak = std::string(SONDREL_SCRIPTS_DIR) + "/soak";
  const std::string good = temp.Write("good.kxv", "<KXV Version=\"1.0\"><Layer/></KXV>\n");
  const std::string junk = temp.Write("junk.kxv", "not xml\n");
  const struct {
    std::string other;
    int exitCode;
    const char* says;
  } rows[] = {
      {"", 0, "0 failed reloads, 0 failed frames"},
      {junk, 1, "soak: failed reloads and failed frames:"},
  };
  for (const auto& row : rows) {
    // The preset collection's check (minutes long) is not what is tested here.
    const ShellRun run =
        RunShell(temp.Path(),
                 "SONDREL_PRESET_COLLECTION=/nonexistent "
                 "SONDREL_BUNDLE_DIR='" +
                     bundle + "' '" + soak + "' 3 '" + good + "' " + row.other + "\n");
    EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
    EXPECT_NE(run.out.find(row.says), std::string::npos) << run.out;
  }
}

// Renders started side by side under one SONDREL_IPC_PREFIX each get names
// of their own, so each draws exactly what a run alone draws.
TEST(OutsideInput, ParallelRendersUnderOnePrefixMatchASoloRun) {
  sondrel::testing::TempFolder temp("outside-parallel");
  const std::string script =
      std::string(SONDREL_SCRIPTS_DIR) + "/../visualizations/Classic/split-screen.kxv";
  const std::string render =
      "$KXVTOOL render '" + script + "' --frames 60 --size 48x32 --format bmp --out ";
  const ShellRun run =
      RunShell(temp.Path(),
               "export SONDREL_IPC_PREFIX=shared-prefix-$$-\n" + render + "solo >/dev/null\n" +
                   render + "a >/dev/null & " + render + "b >/dev/null & " + render +
                   "c >/dev/null & wait\n"
                   "for run in a b c; do diff -r solo $run >/dev/null || echo \"$run differs\"; "
                   "done\necho done\n");
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(run.out, "done\n");
}

}  // namespace
}  // namespace sondrel

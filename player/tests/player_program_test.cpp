// sondrel-player as a program: the display menu printed and chosen over a
// copy of the bundle with visualizations in folders, and the message without
// a display.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "platform/tests/temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

Outcome RunPlayer(const std::string& program, const QStringList& arguments,
                  const QProcessEnvironment& environment) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QString::fromStdString(program), arguments);
  if (!process.waitForFinished(60000)) return {-1, "", "did not finish"};
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString()};
}

std::string Bundle() { return ::getenv("SONDREL_BUNDLE_DIR"); }

// The player and the module folder's libraries, with `.kxv` files of our own.
class PlayerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path source = Bundle();
    root_ = fs::path(folder_.Path()) / "bundle";
    const fs::path modules = root_ / "Visualizations" / "Glimworks";
    fs::create_directories(root_ / "bin");
    fs::create_directories(modules / "Alpha" / "Deep");
    fs::copy_file(source / "bin" / "sondrel-player", root_ / "bin" / "sondrel-player");
    for (const fs::directory_entry& entry :
         fs::directory_iterator(source / "Visualizations" / "Glimworks")) {
      if (entry.is_regular_file() && entry.path().extension() == ".so") {
        fs::copy_file(entry.path(), modules / entry.path().filename());
      }
    }
    const fs::path script =
        source / "Visualizations" / "Glimworks" / "Classic" / "spectrum-bars.kxv";
    fs::copy_file(script, modules / "three.kxv");
    fs::copy_file(script, modules / "Alpha" / "one.kxv");
    fs::copy_file(script, modules / "Alpha" / "Deep" / "two.kxv");
    fs::create_directories(fs::path(folder_.Path()) / "registry");
    // No preset folders, whatever the machine has installed: the menus below
    // are the module folder's alone. (A display key made before the first
    // start takes the quality a first start would choose.)
    std::ofstream(fs::path(folder_.Path()) / "registry" / "HKEY_CURRENT_USER.reg")
        << "SONDREL REGISTRY 1\n"
           "[HKEY_CURRENT_USER\\Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display]\n"
           "\"Preset Folders\"=\"\"\n"
           "\"Display Quality\"=dword:00000003\n";
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    environment_.insert("QT_QPA_OFFSCREEN_NO_GLX", "1");
    environment_.insert("SONDREL_REGISTRY", QString::fromStdString(folder_.Path() + "/registry"));
    environment_.insert(
        "SONDREL_IPC_PREFIX",
        QString::fromStdString("player-program-" + std::to_string(::getpid()) + "-"));
  }
  std::string Program() const { return (root_ / "bin" / "sondrel-player").string(); }
  std::string Modules() const { return (root_ / "Visualizations" / "Glimworks").string() + "/"; }

  sondrel::testing::TempFolder folder_{"sondrel-player"};
  fs::path root_;
  QProcessEnvironment environment_;
};

TEST_F(PlayerProgram, PrintMenuWritesTheControlsMenuAndNothingElse) {
  const Outcome run = RunPlayer(Program(), {"--print-menu"}, environment_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "> Visualizations\n"
            "  1000 0x40008 Cycle (all visualizations)\n"
            "  -\n"
            "  > Alpha\n"
            "    1000 0x0 Cycle\n"
            "    -\n"
            "    > Deep\n"
            "      1000 0x0 Cycle\n"
            "      -\n"
            "      1001 0x40000 two\n"
            "    1001 0x40000 one\n"
            "  1001 0x40000 three\n"
            "> Display Quality\n"
            "  1015 0x0 Best Quality (slowest)\n"
            "  1014 0x0 Good Quality\n"
            "  1013 0x8 Normal Quality\n"
            "  1012 0x0 Low Quality\n"
            "  1011 0x0 Lowest Quality (fastest)\n"
            "1002 0x0 Glimworkshop\n");
  // The installer's part was done on the way, and said so on stderr.
  EXPECT_NE(run.err.find("registered the display module"), std::string::npos) << run.err;
}

TEST_F(PlayerProgram, ChooseCarriesOutAnItemAndPrintsTheNewScript) {
  // Caption paths and the "Current Script" they lead to.
  const struct {
    const char* path;
    std::string script;
  } cases[] = {
      {"Visualizations\\Alpha\\Deep\\two", Modules() + "Alpha/Deep/two.kxv"},
      {"Visualizations\\Alpha\\Cycle", Modules() + "Alpha/*.*"},
      {"Visualizations\\three", Modules() + "three.kxv"},
      {"Visualizations\\Cycle (all visualizations)", Modules() + "*.*"},
      // Case ignored, "/" for "\\", a folder alone for its Cycle entry.
      {"visualizations/ALPHA/deep/Two", Modules() + "Alpha/Deep/two.kxv"},
      {"Visualizations/Alpha", Modules() + "Alpha/*.*"},
      {"visualizations\\alpha\\", Modules() + "Alpha/*.*"},
      {"Visualizations", Modules() + "*.*"},
  };
  for (const auto& c : cases) {
    const Outcome run = RunPlayer(Program(), {"--choose", QString::fromUtf8(c.path)}, environment_);
    ASSERT_EQ(run.exitCode, 0) << c.path << ": " << run.err;
    EXPECT_EQ(run.out, c.script + "\n") << c.path;
  }
  const Outcome missing =
      RunPlayer(Program(), {"--choose", "Visualizations\\Nowhere"}, environment_);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("the menu has no item Visualizations\\Nowhere"), std::string::npos)
      << missing.err;
  // A slip of the pen: the closest captions are listed.
  const Outcome slip = RunPlayer(Program(), {"--choose", "Visualizations/thre"}, environment_);
  EXPECT_EQ(slip.exitCode, 1);
  EXPECT_NE(slip.err.find("the closest are:\n  Visualizations\\three\n"), std::string::npos)
      << slip.err;
}

TEST_F(PlayerProgram, EditMakesTheFileCurrentOrSaysWhyNot) {
  const std::string file = Modules() + "three.kxv";
  const Outcome run = RunPlayer(
      Program(), {"--edit", QString::fromStdString(file), "--no-sound", "--quit-after", "800"},
      environment_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The file became the current script: the hive holds its path.
  bool stored = false;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(folder_.Path()) / "registry")) {
    std::ifstream in(entry.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    stored = stored || (text.find("Current Script") != std::string::npos &&
                        text.find(file) != std::string::npos);
  }
  EXPECT_TRUE(stored);
  // Refused before any window opens, the current script left as it was.
  const std::string song = folder_.Path() + "/song.wav";
  std::ofstream(song) << "RIFF\x24\0\0\0WAVEfmt ";
  const std::string newer = folder_.Path() + "/newer.kxv";
  std::ofstream(newer) << "<KXV Version=\"2.0\"></KXV>";
  const struct {
    std::string path;
    const char* message;
  } refused[] = {
      {(folder_.Path() + "/missing.kxv"), "no such file"},
      {Modules(), "not a visualization file"},
      {song, "song.wav: not a visualization file"},
      {newer, "newer.kxv: not a visualization file"},
  };
  for (const auto& r : refused) {
    const Outcome bad =
        RunPlayer(Program(), {"--edit", QString::fromStdString(r.path)}, environment_);
    EXPECT_EQ(bad.exitCode, 1) << r.path;
    EXPECT_NE(bad.err.find(r.message), std::string::npos) << bad.err;
  }
}

// A screenshot never takes the place of what the player reads: a song
// (also through a link) or the current script. Refused before any window.
TEST_F(PlayerProgram, AScreenshotNeverReplacesAnInput) {
  const std::string song = folder_.Path() + "/song.wav";
  std::ofstream(song) << "RIFF not really";
  const std::string link = folder_.Path() + "/link.png";
  fs::create_symlink(song, link);
  const std::string script = Modules() + "three.kxv";
  const struct {
    QStringList arguments;
    std::string input;
  } rows[] = {
      {{"--screenshot", QString::fromStdString(song), QString::fromStdString(song)}, song},
      {{"--screenshot", QString::fromStdString(link), QString::fromStdString(song)}, song},
      {{"--screenshot", QString::fromStdString(script), "--edit", QString::fromStdString(script)},
       script},
  };
  for (const auto& row : rows) {
    const Outcome run = RunPlayer(Program(), row.arguments, environment_);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("--screenshot would replace the input " + row.input), std::string::npos)
        << run.err;
  }
  std::ifstream in(song);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            "RIFF not really");
}

// The player's shared blocks never outlive it: gone after a normal exit and
// after SIGINT, SIGTERM or SIGHUP; a stale block of the wrong size left by
// an earlier run is replaced at the start instead of refusing it.
TEST_F(PlayerProgram, SharedBlocksGoWithThePlayerAndStaleOnesAreReplaced) {
  const std::string prefix = environment_.value("SONDREL_IPC_PREFIX").toStdString();
  const auto blocks = [&] {
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/dev/shm")) {
      count += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
  };
  // Stale: the portal at 1 byte, as an older build might have left it.
  const std::string portal = "/" + prefix + "KXVisDataPortal." + std::to_string(::geteuid());
  const int fd = ::shm_open(portal.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 1), 0);
  ::close(fd);
  const Outcome run =
      RunPlayer(Program(), {"--signal", "--no-sound", "--quit-after", "300"}, environment_);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("replaced the stale shared memory block " + portal), std::string::npos)
      << run.err;
  EXPECT_EQ(blocks(), 0);

  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(QString::fromStdString(Program()), {"--signal", "--no-sound"});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Once its blocks are there, the player is running.
    for (int i = 0; i < 200 && blocks() == 0; ++i) ::usleep(50000);
    ASSERT_GT(blocks(), 0) << signal;
    ::usleep(300000);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    ASSERT_TRUE(process.waitForFinished(30000)) << signal;
    EXPECT_EQ(process.exitCode(), 128 + signal) << signal;
    EXPECT_EQ(blocks(), 0) << signal;
  }
}

// The menu lists only what a choice can load: a pipe named like a
// visualization is left out, and so is a name holding a backslash (the
// menu's own separator), with a message.
TEST_F(PlayerProgram, TheMenuLeavesOutPipesAndBackslashNames) {
  fs::copy_file(Modules() + "three.kxv", Modules() + "back\\slash.kxv");
  ASSERT_EQ(::mkfifo((Modules() + "pipe.kxv").c_str(), 0600), 0);
  const Outcome run = RunPlayer(Program(), {"--print-menu"}, environment_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.find("slash"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("pipe"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("three"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("hold a backslash are left out of the menu (first: " + Modules() +
                         "back\\slash.kxv)"),
            std::string::npos)
      << run.err;
}

TEST_F(PlayerProgram, WithoutADisplayItPointsToKxvtoolRender) {
  QProcessEnvironment bare = environment_;
  bare.remove("QT_QPA_PLATFORM");
  bare.remove("DISPLAY");
  bare.remove("WAYLAND_DISPLAY");
  const Outcome run = RunPlayer(Program(), {"--signal"}, bare);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("kxvtool render"), std::string::npos) << run.err;
}

TEST_F(PlayerProgram, HelpListsEveryOptionAndKey) {
  const Outcome run = RunPlayer(Program(), {"--help"}, environment_);
  ASSERT_EQ(run.exitCode, 0);
  for (const char* option : {"--signal", "--capture", "--size", "--quit-after", "--screenshot",
                             "--after", "--print-menu", "--choose", "--edit", "--version", "--help",
                             "N, P", "R ", "L ", "Page Down"}) {
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
  }
}

// One version everywhere: both programs print the one the display's
// registration carries. (kxvtool's refusal of a file that is not a
// visualization is checked here too, beside its --version.)
TEST_F(PlayerProgram, BothProgramsSayTheRegisteredVersion) {
  const Outcome player = RunPlayer(Program(), {"--version"}, environment_);
  ASSERT_EQ(player.exitCode, 0) << player.err;
  const Outcome tool = RunPlayer(Bundle() + "/bin/kxvtool", {"--version"}, environment_);
  ASSERT_EQ(tool.exitCode, 0) << tool.err;
  ASSERT_EQ(player.out.rfind("sondrel-player ", 0), 0u) << player.out;
  const std::string version = player.out.substr(std::string("sondrel-player ").size());
  EXPECT_EQ(tool.out, "kxvtool " + version);
  // kxvtool says what a file given by mistake is not.
  const std::string song = folder_.Path() + "/song.wav";
  std::ofstream(song) << "RIFF\x24\0\0\0WAVEfmt ";
  const Outcome render = RunPlayer(Bundle() + "/bin/kxvtool",
                                   {"render", QString::fromStdString(song), "--frames", "1",
                                    "--out", QString::fromStdString(folder_.Path() + "/frames")},
                                   environment_);
  EXPECT_NE(render.exitCode, 0);
  EXPECT_NE(render.err.find("song.wav: not a visualization file"), std::string::npos) << render.err;
  // The registration the player's first start writes.
  ASSERT_EQ(RunPlayer(Program(), {"--print-menu"}, environment_).exitCode, 0);
  std::ifstream in(fs::path(folder_.Path()) / "registry" / "HKEY_CURRENT_USER.reg");
  const std::string hive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(hive.find("\"Version\"=\"" + version.substr(0, version.size() - 1) + "\""),
            std::string::npos)
      << version << hive;
}

// A current script that is not a visualization: the player says why on
// stderr, and the next start cycles every visualization. A skipped file is
// said there as well.
TEST_F(PlayerProgram, ACurrentScriptThatCannotBeShownIsReportedAndReplaced) {
  const std::string song = folder_.Path() + "/song.wav";
  std::ofstream(song) << "RIFF\x24\0\0\0WAVEfmt ";
  std::ofstream(fs::path(folder_.Path()) / "registry" / "HKEY_CURRENT_USER.reg", std::ios::app)
      << "\"Current Script\"=\"" << song << "\"\n";
  const std::string missing = folder_.Path() + "/missing.wav";
  const Outcome run =
      RunPlayer(Program(), {"--no-sound", "--quit-after", "1500", QString::fromStdString(missing)},
                environment_);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("sondrel-player: cannot show song.wav: not a visualization file"),
            std::string::npos)
      << run.err;
  // A skipped file is said on stderr too.
  EXPECT_NE(run.err.find("sondrel-player: Skipped missing.wav: "), std::string::npos) << run.err;
  std::ifstream in(fs::path(folder_.Path()) / "registry" / "HKEY_CURRENT_USER.reg");
  const std::string hive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(hive.find("\"Current Script\"=\"" + Modules() + "*.*\""), std::string::npos) << hive;
  const Outcome again = RunPlayer(Program(), {"--no-sound", "--quit-after", "1500"}, environment_);
  EXPECT_EQ(again.err.find("cannot show"), std::string::npos) << again.err;
}

}  // namespace

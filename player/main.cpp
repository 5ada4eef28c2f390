// sondrel-player: a small music player that hosts the display control.
#include <stdlib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "feed/player_link.h"
#include "engine/engine_module.h"
#include "engine/visualization.h"
#include "host/display_settings.h"
#include "host/qmenu_builder.h"
#include "host/qt_window_service.h"
#include "host/text_menu_builder.h"
#include "platform/file.h"
#include "player/capture_sources.h"
#include "player/display_loader.h"
#include "player/foreign_window.h"
#include "player/player_options.h"
#include "player/player_window.h"

namespace {

using namespace sondrel;
using namespace sondrel::player;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The display's menu command that opens its editor.
constexpr int32_t kEditorCommand = 1002;

int Fail(const std::string& what, const std::string& why) {
  std::fprintf(stderr, "sondrel-player: %s: %s\n", what.c_str(), why.c_str());
  return kExitFailure;
}

// Whether Qt will find a window system: X11, Wayland, or a platform named
// in QT_QPA_PLATFORM that needs none (offscreen, minimal).
bool HaveWindowSystem() {
  const char* platform = ::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr &&
      (std::strncmp(platform, "offscreen", 9) == 0 || std::strncmp(platform, "minimal", 7) == 0)) {
    return true;
  }
  const char* x11 = ::getenv("DISPLAY");
  const char* wayland = ::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// The items of `menu` and its submenus, in menu order.
void CollectItems(QMenu* menu, std::vector<QAction*>* items) {
  for (QAction* action : menu->actions()) {
    if (action->menu() != nullptr) {
      CollectItems(action->menu(), items);
    } else if (!action->isSeparator()) {
      items->push_back(action);
    }
  }
}

// How many captions the message lists when --choose matches none.
constexpr size_t kClosestShown = 5;

int RunMenuOption(PlayerWindow& window, const PlayerOptions& options) {
  if (!window.CreateDisplay()) return kExitFailure;
  if (options.printMenu) {
    TextMenuBuilder text;
    if (!window.BuildControlMenu(&text)) return Fail("--print-menu", "the display built no menu");
    const std::string menu = text.Text();
    std::fwrite(menu.data(), 1, menu.size(), stdout);
    return 0;
  }
  QMenuBuilder menu(nullptr);
  if (!window.BuildControlMenu(&menu)) return Fail("--choose", "the display built no menu");
  std::vector<QAction*> items;
  CollectItems(menu.Menu(), &items);
  std::vector<std::string> paths;
  for (const QAction* item : items) paths.push_back(menu.SelectionFor(item).path);
  const int found = FindMenuPath(paths, options.choose);
  if (found < 0) {
    std::string closest;
    for (const std::string& path : ClosestMenuPaths(paths, options.choose, kClosestShown)) {
      closest += "\n  " + path;
    }
    return Fail("--choose",
                "the menu has no item " + options.choose + "; the closest are:" + closest);
  }
  window.RunControlCommand(menu.SelectionFor(items[static_cast<size_t>(found)]));
  std::printf("%s\n", ReadDisplayText(DisplaySettings::kCurrentScript).c_str());
  return 0;
}

// The path --edit makes the current script: absolute, and a regular file
// that can be read; empty with `error` otherwise.
std::string EditableScript(const std::string& path, std::string* error) {
  std::error_code code;
  const std::filesystem::path absolute = std::filesystem::absolute(path, code);
  if (code) {
    *error = code.message();
    return {};
  }
  const std::filesystem::file_status status = std::filesystem::status(absolute, code);
  if (code || !std::filesystem::exists(status)) {
    *error = "no such file";
    return {};
  }
  if (!std::filesystem::is_regular_file(status)) {
    *error = "not a visualization file";
    return {};
  }
  if (::access(absolute.c_str(), R_OK) != 0) {
    *error = "cannot be read";
    return {};
  }
  // Made the current script, a file that is not a visualization would only
  // show its reason in place of a picture, and open an empty editor.
  Visualization visualization;
  if (visualization.Load(absolute.string()) != 0) {
    *error = visualization.LoadFoundNoVisualization()
                 ? "not a visualization file (" + visualization.LoadError() + ")"
                 : visualization.LoadError();
    return {};
  }
  return absolute.lexically_normal().string();
}

// SIGINT, SIGTERM and SIGHUP end the event loop as a quit would, so that the
// player's shared blocks are removed on the way out: the handler only writes
// the signal's number to a pipe that the loop watches.
int gQuitPipe[2] = {-1, -1};

void QuitOnSignal(int signal) {
  const int savedErrno = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  (void)!::write(gQuitPipe[1], &number, 1);
  errno = savedErrno;
}

// Installs the handlers; the loop quits with 128 + the signal's number.
void QuitOnSignals(QObject* owner) {
  if (::pipe2(gQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gQuitPipe[0], QSocketNotifier::Read, owner);
  QObject::connect(notifier, &QSocketNotifier::activated, [] {
    unsigned char number = 0;
    if (::read(gQuitPipe[0], &number, 1) == 1) QApplication::exit(128 + number);
  });
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = QuitOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

// The first of `inputs` that `output` names (the same file, through any
// link or spelling); "" when none.
std::string InputNamedBy(const std::string& output, const std::vector<std::string>& inputs) {
  FileInfo out;
  if (!FindFile(output, &out)) return "";
  for (const std::string& input : inputs) {
    FileInfo in;
    if (!input.empty() && FindFile(input, &in) && in.device == out.device &&
        in.inode == out.inode) {
      return input;
    }
  }
  return "";
}

// What the command line asks for, read and checked before Qt starts.
struct Startup {
  PlayerOptions options;
  ForeignTarget foreign;
  // The file --edit names, made absolute; empty without --edit.
  std::string script;
};

// Reads and checks the command line; false when the player ends here, with
// its exit code in `*exitCode` (0 after --help and --version).
bool ReadCommandLine(int argc, char** argv, Startup* startup, int* exitCode) {
  PlayerOptions& options = startup->options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "sondrel-player: %s\n", error.c_str());
    *exitCode = kExitUsage;
    return false;
  }
  if (options.help || options.version) {
    if (options.help) {
      std::fputs(HelpText(), stdout);
    } else {
      std::printf("sondrel-player %s\n", EngineVersion());
    }
    *exitCode = 0;
    return false;
  }
  if (!ChooseForeignTarget(options, ::getenv(kScreensaverWindowVariable), &startup->foreign,
                           &error)) {
    std::fprintf(stderr, "sondrel-player: %s\n", error.c_str());
    *exitCode = kExitUsage;
    return false;
  }
  if (!options.edit.empty()) {
    startup->script = EditableScript(options.edit, &error);
    if (startup->script.empty()) {
      *exitCode = Fail(options.edit, error);
      return false;
    }
  }
  if (!options.screenshot.empty()) {
    // The picture must not take the place of a song or of the visualization.
    std::vector<std::string> inputs = options.paths;
    inputs.push_back(startup->script.empty() ? ReadDisplayText(DisplaySettings::kCurrentScript)
                                             : startup->script);
    const std::string input = InputNamedBy(options.screenshot, inputs);
    if (!input.empty()) {
      *exitCode = Fail(options.screenshot, "--screenshot would replace the input " + input);
      return false;
    }
  }
  if (!HaveWindowSystem()) {
    std::fprintf(stderr,
                 "sondrel-player: no display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                 "To render visualizations without a display, use `kxvtool render`;\n"
                 "QT_QPA_PLATFORM=offscreen runs the player without one (for --print-menu,\n"
                 "--choose and tests).\n");
    *exitCode = kExitFailure;
    return false;
  }
  return true;
}

// A screensaver shows what the system plays where a sound server is, else
// the built-in signal, which it never sounds.
void ChooseScreensaverSource(PlayerOptions& options) {
  if (!options.testSignal && !options.capture && options.paths.empty()) {
    std::string why;
    options.capture = !ListCaptureSources(&why).empty();
    options.testSignal = !options.capture;
  }
  if (options.testSignal) options.sound = false;
}

// After --after, saves what is seen as a PNG and ends the event loop with
// 0, or with kExitFailure when the file cannot be written.
void ScheduleScreenshot(PlayerWindow& window, const PlayerOptions& options) {
  const QString file = QString::fromStdString(options.screenshot);
  const bool wholeScreen = !options.edit.empty();
  QTimer::singleShot(
      options.screenshotAfterMs, &window, [&window, file, wholeScreen, path = options.screenshot] {
        // With the editor open beside the display, the whole screen shows
        // both; in full screen, the screen is what is seen.
        const bool screen = (wholeScreen || window.isFullScreen()) && window.screen() != nullptr;
        const QPixmap pixmap = screen ? window.screen()->grabWindow(0) : window.grab();
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_RGB888);
        if (!image.save(file, "PNG")) {
          Fail(path, "cannot write the screenshot");
          QApplication::exit(kExitFailure);
          return;
        }
        QApplication::exit(0);
      });
}

// Shows the window, opens what the command line names and runs the event
// loop; the player's exit code.
int ShowAndRun(QApplication& application, PlayerWindow& window, const Startup& startup) {
  const PlayerOptions& options = startup.options;
  if (!options.edit.empty()) {
    // The editor's Open does the same: the file becomes the current
    // script, which the display loads at its first paint.
    if (!WriteDisplayText(DisplaySettings::kCurrentScript, startup.script))
      return Fail("--edit", "cannot store the current script in the registry");
  }
  window.show();
  const bool display = window.CreateDisplay();
  if (!options.edit.empty() && display) {
    MenuSelection editor;
    editor.id = kEditorCommand;
    window.RunControlCommand(editor);
  }
  if (options.fullScreen) window.FullScreenOn(options.fullScreenScreen);
  // Media keys and desktop widgets find us there; capture shows the
  // track of the player there that plays.
  if (QDBusConnection::sessionBus().isConnected())
    window.UseBus(QDBusConnection::sessionBus(), !startup.foreign.wanted);
  if (options.testSignal) window.PlayTestSignal();
  if (options.capture) window.ListenToSystem();
  if (!options.paths.empty()) window.OpenPaths(options.paths);

  if (options.quitAfterMs >= 0) {
    QTimer::singleShot(options.quitAfterMs, &application, [] { QApplication::exit(0); });
  }
  if (!options.screenshot.empty()) ScheduleScreenshot(window, options);
  return application.exec();
}

}  // namespace

int main(int argc, char** argv) {
  Startup startup;
  int exitCode = 0;
  if (!ReadCommandLine(argc, argv, &startup, &exitCode)) return exitCode;
  PlayerOptions& options = startup.options;
  const ForeignTarget& foreign = startup.foreign;

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("sondrel-player"));
  EnsureQtWindowService();

  const std::string bundle = BundleFolder();
  if (bundle.empty()) return Fail("installation", "cannot find the bundle folder");
  std::string note;
  Install(bundle, &note);
  if (!note.empty()) std::fprintf(stderr, "sondrel-player: %s\n", note.c_str());

  if (foreign.wanted) ChooseScreensaverSource(options);

  PlayerLink link;
  if (!link.Open()) return Fail("play data", link.Error());
  QuitOnSignals(&application);

  int result = 0;
  {
    WindowOptions windowOptions;
    windowOptions.sound = options.sound;
    // Outlives the window, which is its foreign parent's child.
    std::unique_ptr<ForeignWindow> foreignWindow;
    PlayerWindow window(&link, windowOptions);
    if (foreign.wanted) {
      window.ShowPictureOnly();
      foreignWindow = std::make_unique<ForeignWindow>(&window, [] { QApplication::exit(0); });
    } else if (options.width > 0) {
      window.resize(options.width, options.height);
    } else {
      window.RestorePlacement();
    }
    std::string error;
    if (foreignWindow != nullptr && !foreignWindow->Attach(foreign.id, &error)) {
      result = Fail(foreign.id == 0 ? "-root" : "--window-id", error);
    } else if (options.printMenu || !options.choose.empty()) {
      result = RunMenuOption(window, options);
    } else {
      result = ShowAndRun(application, window, startup);
    }
  }
  // The blocks are the player's own: none outlives it (a display that still
  // maps them keeps its mapping).
  link.Unlink();
  link.Close();
  return result;
}

/*
 * Parses the player's command line into PlayerOptions, with strict parsers for milliseconds,
 * window sizes and X window ids. It also matches menu caption paths, case-insensitively and with
 * "/" or "\\" as the separator, and ranks near misses by edit distance. ParseOptions walks argv
 * once and stops at the first bad or unknown option, putting the message in `error`. It then
 * checks the options against each other, so conflicting combinations fail before any are acted on.
 */
#include "player/player_options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace sondrel::player {
namespace {

// Upper bound on each side for --size, matching the range in its error message.
constexpr int kMaxSide = 16384;

// Accepts only a whole decimal from 0 to INT_MAX with nothing after it: "250" gives 250, while
// "12ms" and "-1" are rejected. errno is cleared first so a stale value is not taken for an
// overflow. --fullscreen uses the same parser for its screen number.
bool ParseMs(const char* text, int* ms) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 0 || value > INT_MAX) return false;
  *ms = static_cast<int>(value);
  return true;
}

bool ParseSize(const char* text, int* width, int* height) {
  char* end = nullptr;
  const long w = std::strtol(text, &end, 10);
  // The width must be followed directly by "x" or "X": "800x600" gives 800 and 600, while "800
  // 600" and "800x" fail.
  if (end == text || (*end != 'x' && *end != 'X')) return false;
  const char* rest = end + 1;
  const long h = std::strtol(rest, &end, 10);
  // An overflowing strtol returns LONG_MAX or LONG_MIN, and both fail the range checks here.
  if (end == rest || *end != '\0' || w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

// X resource ids have 29 bits.
constexpr uint64_t kMaxWindowId = 0x1FFFFFFF;

// The menu's own separator, and the caption of a submenu's cycle entry.
constexpr char kMenuSeparator = '\\';
// Lower case, because MenuKey lowers the paths it compares.
constexpr char kCycleCaption[] = "cycle";

// `path` lowered (ASCII), with "/" read as the menu's separator and no
// separator at the end.
std::string MenuKey(const std::string& path) {
  // Example: "Visualizations/Space/" becomes "visualizations\space". Only trailing separators are
  // dropped; doubled ones inside the path are kept.
  std::string key;
  key.reserve(path.size());
  for (char c : path) {
    key.push_back(c == '/' ? kMenuSeparator
                           : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  while (!key.empty() && key.back() == kMenuSeparator) key.pop_back();
  return key;
}

// Levenshtein distance, two rows.
size_t EditDistance(const std::string& a, const std::string& b) {
  // `previous` holds the row for the first i-1 characters of `a`, and after the last swap it holds
  // the final row. An empty `a` gives b.size(); "cycle" against "cycel" gives 2.
  std::vector<size_t> previous(b.size() + 1);
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t change = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, change});
    }
    std::swap(previous, row);
  }
  return previous[b.size()];
}

}  // namespace

bool ParseWindowId(const char* text, uint64_t* id) {
  // Signs and leading whitespace are rejected here because strtoull would accept them, and "-1"
  // would wrap around to a huge value.
  if (text == nullptr || *text == '\0' || *text == '-' || *text == '+' ||
      std::isspace(static_cast<unsigned char>(*text))) {
    return false;
  }
  const bool hex = text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* digits = hex ? text + 2 : text;
  // Also rejects "0x" with no digits. A decimal id starting with a letter passes this check but
  // then fails on *end, because base 10 stops at the letter.
  if (*digits == '\0' || !std::isxdigit(static_cast<unsigned char>(*digits))) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(digits, &end, hex ? 16 : 10);
  // 0 is rejected, which leaves a windowId of 0 to mean none given (ParseOptions tests it that
  // way). Anything over 29 bits is rejected too; "0x400001" gives 4194305.
  if (errno != 0 || *end != '\0' || value == 0 || value > kMaxWindowId) return false;
  *id = value;
  return true;
}

// Returns the index of the first path whose key matches, or -1; an empty request such as "/"
// matches nothing.
int FindMenuPath(const std::vector<std::string>& paths, const std::string& wanted) {
  const std::string key = MenuKey(wanted);
  if (key.empty()) return -1;
  std::vector<std::string> keys;
  keys.reserve(paths.size());
  for (const std::string& path : paths) keys.push_back(MenuKey(path));
  // Exact matches are tried first, so an entry named like a submenu wins over that submenu's cycle
  // entry.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return static_cast<int>(i);
  }
  // A submenu alone: its cycle entry ("Cycle", or "Cycle (all ...)" at the top).
  const std::string cycle = key + kMenuSeparator + kCycleCaption;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == cycle || keys[i].rfind(cycle + " (", 0) == 0) return static_cast<int>(i);
  }
  return -1;
}

std::vector<std::string> ClosestMenuPaths(const std::vector<std::string>& paths,
                                          const std::string& wanted, size_t count) {
  const std::string key = MenuKey(wanted);
  std::vector<std::pair<size_t, size_t>> ranked;  // distance, index
  ranked.reserve(paths.size());
  // Each path is keyed like the request, so case and "/" do not count towards the distance.
  for (size_t i = 0; i < paths.size(); ++i)
    ranked.emplace_back(EditDistance(MenuKey(paths[i]), key), i);
  // The stable sort keeps menu order among equal distances; up to `count` original captions come
  // back, and fewer when there are fewer paths.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> closest;
  for (size_t i = 0; i < ranked.size() && i < count; ++i)
    closest.push_back(paths[ranked[i].second]);
  return closest;
}

const char* HelpText() {
  // A string literal, so the pointer stays valid for the whole program.
  return "usage: sondrel-player [OPTIONS] [FILES or FOLDERS...]\n"
         "\n"
         "Plays music and shows the visualizations. Files and folders make the\n"
         "playlist in order; folders are played in name order, their subfolders too.\n"
         "\n"
         "Sources:\n"
         "  --signal            play the built-in test signal (as kxvtool render does)\n"
         "  --capture           listen to the system: follow whatever another program\n"
         "                      plays (the default output's monitor, through PulseAudio or\n"
         "                      PipeWire; the menu's Capture Source picks another)\n"
         "  --no-sound          play silently, paced in real time\n"
         "\n"
         "Window:\n"
         "  --size WxH          the window's size in pixels\n"
         "  --fullscreen [N]    start in full screen on screen N (from 0, as the menu's\n"
         "                      Full Screen On lists them); without N, on the screen\n"
         "                      used last\n"
         "  --window-id ID      draw into the X window ID (decimal, or hexadecimal after\n"
         "                      0x) that another program made, at its size, and quit\n"
         "                      when it is destroyed: a screensaver. Without a source,\n"
         "                      the system's sound when a sound server is there, else\n"
         "                      the test signal (silent)\n"
         "  -root               the same, into the window in XSCREENSAVER_WINDOW, else\n"
         "                      the root window (-window-id ID is the same as\n"
         "                      --window-id ID); XSCREENSAVER_WINDOW alone does the same\n"
         "  --quit-after MS     quit after MS milliseconds\n"
         "  --screenshot FILE   after --after MS (default 1000) milliseconds, save the\n"
         "                      window, display included, as a PNG and quit (in full\n"
         "                      screen, the screen as it shows)\n"
         "  --after MS\n"
         "\n"
         "Editor:\n"
         "  --edit FILE.kxv     make FILE the display's current script and open the\n"
         "                      editor on it beside the display; with --screenshot,\n"
         "                      the whole screen is saved\n"
         "\n"
         "Display menu (these need no display with QT_QPA_PLATFORM=offscreen):\n"
         "  --print-menu        print the display's menu on stdout and quit\n"
         "  --choose 'PATH'     carry out the display's menu item with the caption path\n"
         "                      PATH (\"Visualizations\\Space\\Cycle\"), print the new\n"
         "                      \"Current Script\" and quit. Case does not matter, \"/\"\n"
         "                      may separate the levels, and a folder alone\n"
         "                      (\"visualizations/space\") means its Cycle entry\n"
         "\n"
         "  --version           the version\n"
         "  --help              this text\n"
         "\n"
         "Keys:\n"
         "  Space               play/pause (after the end, from the first track)\n"
         "  Page Down, Page Up  next and previous track\n"
         "  Left, Right         seek 5 s back or on (each press counts)\n"
         "  N, P                next and previous visualization\n"
         "  R                   a random visualization\n"
         "  L                   lock the visualization (no cycling); again to unlock\n"
         "  F or F11            full screen (on the screen used last); Escape leaves it\n"
         "Right-click the display for the menu, double-click it for full screen.\n"
         "\n"
         "Without an X server or Wayland, render visualizations headless with\n"
         "`kxvtool render`.\n";
}

bool ParseOptions(int argc, char** argv, PlayerOptions* options, std::string* error) {
  bool afterGiven = false;
  // Starts at 1 to skip the program name. A repeated option overwrites the earlier value, while
  // paths accumulate.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // Consumes the next argument as this option's value, or fails with the option's name when none
    // is left.
    auto value = [&](const char** out) {
      if (i + 1 >= argc) {
        *error = std::string(arg) + ": expected a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    const char* text = nullptr;
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      options->help = true;
    } else if (std::strcmp(arg, "--version") == 0) {
      options->version = true;
    } else if (std::strcmp(arg, "--signal") == 0) {
      options->testSignal = true;
    } else if (std::strcmp(arg, "--capture") == 0) {
      options->capture = true;
    } else if (std::strcmp(arg, "--no-sound") == 0) {
      options->sound = false;
    } else if (std::strcmp(arg, "--fullscreen") == 0) {
      options->fullScreen = true;
      // The screen's number may follow.
      if (i + 1 < argc && ParseMs(argv[i + 1], &options->fullScreenScreen)) ++i;
    } else if (std::strcmp(arg, "--window-id") == 0 || std::strcmp(arg, "-window-id") == 0) {
      if (!value(&text)) return false;
      if (!ParseWindowId(text, &options->windowId)) {
        *error = std::string(arg) + ": expected an X window id (decimal, or hexadecimal after 0x)";
        return false;
      }
    } else if (std::strcmp(arg, "-root") == 0 || std::strcmp(arg, "--root") == 0) {
      options->root = true;
    } else if (std::strcmp(arg, "--print-menu") == 0) {
      options->printMenu = true;
    } else if (std::strcmp(arg, "--size") == 0) {
      if (!value(&text)) return false;
      if (!ParseSize(text, &options->width, &options->height)) {
        *error = "--size: expected WxH, from 1x1 to 16384x16384";
        return false;
      }
    } else if (std::strcmp(arg, "--quit-after") == 0) {
      if (!value(&text)) return false;
      if (!ParseMs(text, &options->quitAfterMs)) {
        *error = "--quit-after: expected milliseconds";
        return false;
      }
    } else if (std::strcmp(arg, "--after") == 0) {
      if (!value(&text)) return false;
      if (!ParseMs(text, &options->screenshotAfterMs)) {
        *error = "--after: expected milliseconds";
        return false;
      }
      afterGiven = true;
    } else if (std::strcmp(arg, "--screenshot") == 0) {
      if (!value(&text)) return false;
      if (*text == '\0') {
        *error = "--screenshot: the file name is empty";
        return false;
      }
      options->screenshot = text;
    } else if (std::strcmp(arg, "--edit") == 0) {
      if (!value(&text)) return false;
      if (*text == '\0') {
        *error = "--edit: the file name is empty";
        return false;
      }
      options->edit = text;
    } else if (std::strcmp(arg, "--choose") == 0) {
      if (!value(&text)) return false;
      if (*text == '\0') {
        *error = "--choose: the menu path is empty";
        return false;
      }
      options->choose = text;
    } else if (std::strcmp(arg, "--") == 0) {
      // Everything after "--" is a path, even when it starts with "-".
      for (++i; i < argc; ++i) options->paths.push_back(argv[i]);
    } else if (arg[0] == '-' && arg[1] != '\0') {
      *error = std::string(arg) + ": unknown option (see --help)";
      return false;
    } else {
      options->paths.push_back(arg);
    }
  }
  // Checked after the loop so --after may come before --screenshot.
  if (afterGiven && options->screenshot.empty()) {
    *error = "--after: only with --screenshot";
    return false;
  }
  const int sources =
      (options->testSignal ? 1 : 0) + (options->capture ? 1 : 0) + (options->paths.empty() ? 0 : 1);
  if (sources > 1) {
    *error = "choose one source: --signal, --capture or files";
    return false;
  }
  if (!options->edit.empty() && (options->printMenu || !options->choose.empty())) {
    *error = "--edit: not with --print-menu or --choose";
    return false;
  }
  // A window id or -root embeds the display in another window, which rules out full screen, the
  // editor and the menu commands.
  if ((options->windowId != 0 || options->root) &&
      (options->fullScreen || !options->edit.empty() || options->printMenu ||
       !options->choose.empty())) {
    *error = "--window-id and -root: not with --fullscreen, --edit, --print-menu or --choose";
    return false;
  }
  if (options->printMenu && !options->choose.empty()) {
    *error = "--print-menu and --choose: one at a time";
    return false;
  }
  return true;
}

}  // namespace sondrel::player

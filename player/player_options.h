// The command line of sondrel-player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sondrel::player {

struct PlayerOptions {
  std::vector<std::string> paths;  // files and folders to play
  bool testSignal = false;         // --signal
  bool capture = false;            // --capture
  bool sound = true;               // --no-sound paces silently
  int width = 0;                   // --size WxH; 0 keeps the stored placement
  int height = 0;
  int quitAfterMs = -1;          // --quit-after MS
  std::string screenshot;        // --screenshot FILE
  int screenshotAfterMs = 1000;  // --after MS
  bool printMenu = false;        // --print-menu
  std::string choose;            // --choose 'MENU\PATH'
  std::string edit;              // --edit FILE.kxv
  bool help = false;
  bool version = false;       // --version
  bool fullScreen = false;    // --fullscreen [N]
  int fullScreenScreen = -1;  // N, the screen's number; -1: the one kept last
  uint64_t windowId = 0;      // --window-id ID: draw into that X window; 0: none
  bool root = false;          // -root: the screensaver daemon's window, else the root
};

// The X window id in `text`: decimal, or hexadecimal after "0x" as
// XScreenSaver writes it ("0x1c00007"). False for anything else, 0 included.
bool ParseWindowId(const char* text, uint64_t* id);

// Parses argv[1..]. False with `error` ("--size: expected WxH") on a bad
// command line.
bool ParseOptions(int argc, char** argv, PlayerOptions* options, std::string* error);

// The --help text.
const char* HelpText();

// The entry of `paths` (menu caption paths, levels separated by "\") that
// --choose's `wanted` names: compared without regard to case, "/" read as
// "\", and a submenu's path alone meaning its "Cycle" entry. -1 when none.
int FindMenuPath(const std::vector<std::string>& paths, const std::string& wanted);
// Up to `count` of `paths`, the closest to `wanted` first (fewest edits,
// case ignored), for the message when nothing matches.
std::vector<std::string> ClosestMenuPaths(const std::vector<std::string>& paths,
                                          const std::string& wanted, size_t count);

}  // namespace sondrel::player

// What the player and its display module say to each other, in one place:
// the window classes they look each other up by, the registered messages
// and their wParam codes, and where in the current user's registry each
// keeps what the other reads. Both sides (and the editor, the play-data
// link and kxvtool) take these names from here, so a change is made once.
#pragma once

#include <cstdint>

namespace sondrel {

// ----- Window classes --------------------------------------------------------

// The player's frame window.
inline constexpr char kPlayerFrameClass[] = "KXFrame";
// A web page's window: a display inside one is not the player's.
inline constexpr char kWebPageClass[] = "Internet Explorer_Server";

// ----- Registered messages and their wParam codes ----------------------------

// Sent to the player's frame: lParam gets the automation object.
inline constexpr char kAutomationMessageName[] = "Sondrel get automation interface";

// Posted to the player's frame by the settings dialog.
inline constexpr char kPlayerCommandMessageName[] = "Sondrel player command";
// Read "SA_RefreshSleep" again.
inline constexpr uintptr_t kPlayerCommandReadRefreshSleep = 7;

// Posted by the display to its parent window.
inline constexpr char kDisplayEventMessageName[] = "Sondrel display plugin event.";
// A right click; lParam holds the screen position (x low word, y high word).
inline constexpr uintptr_t kDisplayEventRightClick = 0;
inline constexpr uintptr_t kDisplayEventDoubleClick = 2;
// The line the display shows in place of a visualization changed; the
// control's Problem() gives it.
inline constexpr uintptr_t kDisplayEventProblem = 3;

// Sent by the player to the display's window for its context menu.
inline constexpr char kMenuMessageName[] = "Corvane Playback Engine Control Bar Command";
// lParam is a MenuBuilder* to fill.
inline constexpr uintptr_t kMenuBuild = 100;
// lParam is the const MenuSelection* chosen.
inline constexpr uintptr_t kMenuCommand = 101;

// ----- Registry (below HKEY_CURRENT_USER) ------------------------------------

// The player's own key; it holds kInstallDirectory.
inline constexpr char kPlayerKey[] = "Software\\Corvane\\Vorsang\\1.0\\Sondrel";
// The player's installation folder, written by the player, read by the display.
inline constexpr char kInstallDirectory[] = "InstallDirectory";
// The player's settings; it holds kRefreshSleep.
inline constexpr char kPropertiesKey[] = "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Properties";
// The display plug-in's key, with its trailing backslash.
inline constexpr char kDisplayKey[] =
    "Software\\Corvane\\Vorsang\\1.0\\Sondrel\\Plugins\\Display\\";
// The display module's entry below kDisplayKey, written when the module
// registers itself; its kPluginClsid names the class the player creates.
inline constexpr char kDisplayPluginEntry[] = "Visualizations";
inline constexpr char kPluginClsid[] = "CLSID";

// The interval the player paces frames by, in milliseconds: a REG_DWORD
// written by the player and the settings dialog, read by the player, the
// display (automatic quality) and the dialog.
inline constexpr char kRefreshSleep[] = "SA_RefreshSleep";
inline constexpr int32_t kDefaultRefreshSleepMs = 16;  // about 60 frames a second
// Bounds of a usable interval: 0 would spin, and beyond a second the display
// falls back to its own repaint anyway.
inline constexpr int32_t kMinRefreshSleepMs = 1;
inline constexpr int32_t kMaxRefreshSleepMs = 1000;

// The stored kRefreshSleep, read as an unsigned 32-bit number and kept within
// kMinRefreshSleepMs..kMaxRefreshSleepMs; kDefaultRefreshSleepMs when the key
// or value is missing or does not hold exactly four bytes.
int32_t ReadRefreshSleepMs();

// A number of the display's key (kDisplayKey), `fallback` when the key or the
// value is missing or holds no number: the one reader for the display and
// for tools that follow its settings.
int32_t ReadDisplayNumber(const char* name, int32_t fallback);

}  // namespace sondrel

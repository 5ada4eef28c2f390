// The menu protocol between a player and the display control: a menu under
// construction (MenuBuilder) and what the menu reports when it closes
// (MenuSelection). They cross between the player and the control by pointer,
// in the lParam of the menu message "Corvane Playback Engine Control Bar
// Command" (wParam 100: fill this builder; wParam 101: carry out this
// selection), within one process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sondrel {

// Item flags.
inline constexpr uint32_t kMenuChecked = 0x8;
inline constexpr uint32_t kMenuSeparator = 0x800;
// Set by the control on the cycle-all item and on file items; a toolkit menu
// ignores it.
inline constexpr uint32_t kMenuFileItem = 0x40000;
// The id of separators and submenus.
inline constexpr int32_t kNoMenuId = -1;

// A menu under construction. Slots in this order; the second is not used by
// the control. Captions are UTF-8 and shown literally ("&" stays "&").
// Builders returned by AddSubMenu belong to the builder that made them.
class MenuBuilder {
 public:
  virtual void AddItem(int32_t id, const char* caption, uint32_t flags, uint32_t data,
                       const char* secondText) = 0;
  virtual void Unused() = 0;
  virtual void AddSeparator() = 0;
  virtual MenuBuilder* AddSubMenu(const char* caption, int32_t id, uint32_t first, uint32_t second,
                                  uint32_t third, const char* secondText) = 0;

 protected:
  ~MenuBuilder() = default;
};

// The chosen item, or id -1 when the menu was dismissed.
struct MenuSelection {
  static constexpr size_t kMaxCaption = 1023;

  int32_t id = kNoMenuId;
  std::string caption;  // at most kMaxCaption bytes
  const void* item = nullptr;
  std::string secondText;
  // The captions from the outermost submenu down to the item, joined with
  // "\": "Visualizations\Space\Cycle".
  std::string path;
  std::vector<std::string> ancestorCaptions;  // outermost first
  std::vector<uint32_t> ancestorData;
};

// The separator of a selection's path of captions.
inline constexpr char kMenuPathSeparator = '\\';

}  // namespace sondrel

// The display menu's "MilkDrop presets": the preset folders named by the
// "Preset Folders" setting, each with its folders and presets and "Cycle"
// entries, as the visualization folders are listed, and the scripts their
// commands choose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/menu_builder.h"

namespace sondrel {

// The display setting: one folder per line (blank lines ignored). Missing:
// kDefaultPresetFolder when it exists.
inline constexpr char kPresetFoldersSetting[] = "Preset Folders";
inline constexpr char kDefaultPresetFolder[] = "/usr/share/projectM/presets/";
inline constexpr char kPresetMenuCaption[] = "MilkDrop presets";
// Command ids: cycle a preset folder, show one preset.
inline constexpr int32_t kMenuPresetCycle = 1020;
inline constexpr int32_t kMenuPresetFile = 1021;

// The folders of the setting that exist, each ending with "/", in its order,
// without repeats.
std::vector<std::string> PresetFolders();

// Adds the "MilkDrop presets" submenu to `menu` when a preset folder exists.
// `current` is the current script: its entry is checked. Each folder's
// listing and sorting is done once and kept until a folder of it changes, so
// that a folder of thousands of presets costs the menu little after the
// first time; one thread at a time.
void AddPresetMenu(MenuBuilder* menu, const std::string& current);

// The script a kMenuPresetCycle or kMenuPresetFile selection names: a folder
// followed by "*.*", or a preset file; empty when it names none.
std::string PresetScriptOf(const MenuSelection& selection);

}  // namespace sondrel

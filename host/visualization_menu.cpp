// The control's side of the menu protocol: the "Visualizations", "Display
// Quality" and "Glimworkshop" entries, the commands they carry, and the
// control's own popup menu on a web page.
#include <QCollator>
#include <QString>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "host/control_window.h"
#include "host/display_settings.h"
#include "host/menu_builder.h"
#include "host/preset_menu.h"
#include "host/qmenu_builder.h"
#include "host/ravevudared.h"
#include "host/window_message.h"
#include "platform/file.h"

namespace sondrel {
namespace {

// A script path ending in "*.*" stands for cycling through a folder.
constexpr char kAllFiles[] = "*.*";
constexpr char kVisualizationsMenu[] = "Visualizations";
constexpr char kCycleAll[] = "Cycle (all visualizations)";
constexpr char kCycle[] = "Cycle";
constexpr char kQualityMenu[] = "Display Quality";
constexpr char kEditorItem[] = "Glimworkshop";
constexpr char kInstallSubfolder[] = "Visualizations/Glimworks/";
constexpr char kVisualizationExtension[] = ".kxv";
constexpr char kPresetExtension[] = ".milk";
// The key printed before a path is this base minus its depth in five digits, so depth 2 gives
// "99997|" and sorts before depth 0, "99999|".
constexpr int kDepthKeyBase = 99999;

struct QualityItem {
  int32_t id;
  const char* caption;
};
// Top to bottom, best first.
constexpr QualityItem kQualityItems[] = {
    {RAVevUdared::kMenuQualityFirst + 4, "Best Quality (slowest)"},
    {RAVevUdared::kMenuQualityFirst + 3, "Good Quality"},
    {RAVevUdared::kMenuQualityFirst + 2, "Normal Quality"},
    {RAVevUdared::kMenuQualityFirst + 1, "Low Quality"},
    {RAVevUdared::kMenuQualityFirst, "Lowest Quality (fastest)"},
};

// n separators give n + 1 parts; "a/b/" gives "a", "b" and an empty last part, and empty text
// gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string::npos;
       at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Joins parts[first] up to but not including parts[last]; an empty range gives an empty string.
std::string Join(const std::vector<std::string>& parts, size_t first, size_t last, char separator) {
  std::string joined;
  for (size_t i = first; i < last; ++i) {
    if (i > first) joined.push_back(separator);
    joined += parts[i];
  }
  return joined;
}

// Sorts case-insensitively in the user's collation.
void SortIgnoringCase(std::vector<std::string>* texts) {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<std::pair<QString, std::string>> keyed;
  keyed.reserve(texts->size());
  for (std::string& text : *texts)
    keyed.emplace_back(QString::fromStdString(text), std::move(text));
  // stable_sort keeps strings that collate equal in the order they came in.
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    return collator.compare(a.first, b.first) < 0;
  });
  texts->clear();
  for (auto& entry : keyed) texts->push_back(std::move(entry.second));
}

// Deeper paths first; paths of equal depth in case-insensitive order. The
// depth travels as a key in front of the path, so both sorts agree with one
// another exactly as the menu has always listed them.
std::vector<std::string> MenuOrder(std::vector<std::string> paths) {
  // The first sort puts the plain paths in order; the second compares the fixed-width depth key
  // first and the path after it.
  SortIgnoringCase(&paths);
  for (std::string& path : paths) {
    const int depth = static_cast<int>(std::count(path.begin(), path.end(), '/'));
    char key[16];
    std::snprintf(key, sizeof key, "%05d|", kDepthKeyBase - depth);
    path = key + path;
  }
  SortIgnoringCase(&paths);
  // The path is everything after the key's "|", so a "|" in a file name
  // stays part of it.
  for (std::string& path : paths) path.erase(0, path.find('|') + 1);
  return paths;
}

uint32_t Check(bool checked) { return checked ? kMenuChecked : 0; }

// The file `path` names, or when it does not exist, the one file of its
// folder whose name equals it without regard to case (menus list "Deep.KXV"
// as "Deep", and its command asks for "Deep.kxv").
std::string ExistingSpelling(const std::string& path) {
  FileInfo info;
  // An exact path is used as it is, without listing the folder.
  if (FindFile(path, &info)) return path;
  const PathParts parts = SplitPath(path);
  // A preset listed beside the visualizations is a ".milk" of that name.
  for (const std::string& wanted : {parts.name + parts.extension, parts.name + kPresetExtension}) {
    // A path without a folder is looked up in the current folder.
    for (const std::string& candidate : ListFiles(parts.folder.empty() ? "./" : parts.folder)) {
      const PathParts found = SplitPath(candidate);
      if (EqualsIgnoreCase(found.name + found.extension, wanted)) return candidate;
    }
  }
  // With no match the path comes back unchanged.
  return path;
}

}  // namespace

RAVevUdared::EditorOpener& RAVevUdared::EditorOpenerSlot() {
  // A function-local static, so one opener is shared by every control and made on first use.
  static EditorOpener opener;
  return opener;
}

void RAVevUdared::SetEditorOpener(EditorOpener opener) { EditorOpenerSlot() = std::move(opener); }

intptr_t RAVevUdared::BuildMenu(MenuBuilder* menu) {
  if (menu == nullptr) return 0;
  MenuBuilder* visualizations = menu->AddSubMenu(kVisualizationsMenu, kNoMenuId, 0, 0, 0, nullptr);
  const std::string current =
      DisplaySettings::ReadText(DisplaySettings::kCurrentScript, root_ + kAllFiles);
  const std::vector<std::string> files = MenuOrder(VisualizationFiles(root_));

  visualizations->AddItem(kMenuCycle, kCycleAll,
                          kMenuFileItem | Check(EqualsIgnoreCase(current, root_ + kAllFiles)), 0,
                          nullptr);
  visualizations->AddSeparator();

  std::map<std::string, MenuBuilder*> folders;
  for (const std::string& path : files) {
    const std::string rel =
        path.compare(0, root_.size(), root_) == 0 ? path.substr(root_.size()) : path;
    const std::vector<std::string> parts = Split(rel, '/');
    const std::string& fileName = parts.back();
    const size_t dot = fileName.rfind('.');
    // The caption drops the last extension: "Deep.KXV" shows as "Deep", and a name with no dot
    // stays whole.
    const std::string caption = dot == std::string::npos ? fileName : fileName.substr(0, dot);

    MenuBuilder* parent = visualizations;
    std::string folder;
    // Every part but the last is a folder; for "a/b/x.kxv" the folders "a" and then "a/b" are
    // found or made before the item is added.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      folder = folder.empty() ? parts[i] : folder + "/" + parts[i];
      const auto known = folders.find(folder);
      if (known != folders.end()) {
        parent = known->second;
        continue;
      }
      const size_t slash = folder.rfind('/');
      const auto above =
          slash == std::string::npos ? folders.end() : folders.find(folder.substr(0, slash));
      parent = above != folders.end() ? above->second : visualizations;
      MenuBuilder* submenu = parent->AddSubMenu(parts[i].c_str(), kNoMenuId, 0, 0, 0, nullptr);
      // Each new folder submenu opens with its own Cycle item, checked when the current script is
      // that folder's "*.*", then a separator.
      submenu->AddItem(kMenuCycle, kCycle,
                       Check(EqualsIgnoreCase(current, root_ + folder + "/" + kAllFiles)), 0,
                       nullptr);
      submenu->AddSeparator();
      folders.emplace(folder, submenu);
      parent = submenu;
    }
    parent->AddItem(kMenuFile, caption.c_str(),
                    kMenuFileItem | Check(EqualsIgnoreCase(current, path)), 0, nullptr);
  }

  AddPresetMenu(menu, current);

  MenuBuilder* quality = menu->AddSubMenu(kQualityMenu, kNoMenuId, 0, 0, 0, nullptr);
  for (const QualityItem& item : kQualityItems) {
    quality->AddItem(item.id, item.caption,
                     Check(displayQuality_ == item.id - kMenuQualityFirst + 1), 0, nullptr);
  }
  menu->AddItem(kMenuEditor, kEditorItem, 0, 0, nullptr);
  return 1;
}

intptr_t RAVevUdared::RunMenuCommand(const MenuSelection* selection) {
  if (selection == nullptr) return 0;
  const int32_t id = selection->id;
  if (id == kMenuCycle) {
    // Folder cycles are built from the install directory, not root_.
    std::string folder = DisplaySettings::ReadInstallDirectory() + kInstallSubfolder;
    const std::vector<std::string> parts = Split(selection->path, kMenuPathSeparator);
    // The path's first part is the menu and its last the item, so only the parts between are
    // folders; "Visualizations", "Space", "Cycle" adds "Space".
    if (parts.size() > 2) folder += Join(parts, 1, parts.size() - 1, '/');
    // The folder must end in "/" before "*.*" is added.
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    LoadScript(folder + kAllFiles);
    return 1;
  }
  if (id == kMenuFile) {
    const std::vector<std::string> parts = Split(selection->path, kMenuPathSeparator);
    // The file's folders and name follow the "Visualizations" part; ExistingSpelling then finds
    // the file's real spelling on disk.
    const auto marker = std::find_if(parts.begin(), parts.end(), [](const std::string& part) {
      return EqualsIgnoreCase(part, kVisualizationsMenu);
    });
    if (marker != parts.end()) {
      const size_t first = static_cast<size_t>(marker - parts.begin()) + 1;
      LoadScript(ExistingSpelling(root_ + Join(parts, first, parts.size(), '/') +
                                  kVisualizationExtension));
    }
    return 1;
  }
  if (id == kMenuPresetCycle || id == kMenuPresetFile) {
    const std::string script = PresetScriptOf(*selection);
    if (!script.empty()) LoadScript(script);
    return 1;
  }
  if (id == kMenuEditor) {
    // The cycle timer is stopped while the editor opens, and any editor from before is deleted
    // first.
    if (window_ != nullptr) window_->KillTimer(kCycleTimer);
    delete editor_.data();
    if (EditorOpenerSlot() && window_ != nullptr) {
      // The opener returns an owned editor, released into editor_.
      editor_ = EditorOpenerSlot()(*this, window_).release();
      if (editor_ != nullptr) editor_->show();
    }
    return 1;
  }
  if (id >= kMenuQualityFirst && id < kMenuQualityFirst + kBestQualityLevel) {
    displayQuality_ = id - kMenuQualityFirst + 1;
    autoQuality_.Choose(displayQuality_);
    DisplaySettings::WriteNumber(DisplaySettings::kDisplayQuality, displayQuality_);
    // The relayout is posted, so it runs after this command returns.
    PostWidgetMessage(window_, kRelayoutMessage, 0, 0);
    return 1;
  }
  // 0 tells the caller that the id was not handled here.
  return 0;
}

void RAVevUdared::ShowOwnMenu(QPoint screenPosition) {
  ++ownMenusShown_;
  QMenuBuilder menu(nullptr);
  // The menu is built through the window's own menu message; a result of 0 means nothing was
  // built, so no popup is shown.
  if (SendWidgetMessage(window_, menuMessage_, kMenuBuild, reinterpret_cast<intptr_t>(&menu)) ==
      0) {
    return;
  }
  const MenuSelection selection = menu.Run(screenPosition);
  if (window_ == nullptr) return;  // the window went while the menu was open
  // The chosen entry goes back through the same message as a command.
  SendWidgetMessage(window_, menuMessage_, kMenuCommand, reinterpret_cast<intptr_t>(&selection));
}

}  // namespace sondrel

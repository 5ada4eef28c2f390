#include "host/preset_menu.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QString>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "host/display_settings.h"
#include "platform/file.h"

namespace sondrel {
namespace {

constexpr char kAllFiles[] = "*.*";
constexpr char kCycle[] = "Cycle";
// The extensions a preset folder lists, in the order a file command tries them.
constexpr const char* kPresetExtensions[] = {"milk", "kxv"};

bool IsListed(const std::string& path) {
  return std::any_of(std::begin(kPresetExtensions), std::end(kPresetExtensions),
                     [&](const char* extension) { return HasExtension(path, extension); });
}

std::string Caption(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// One folder of a preset tree, sorted for the menu.
struct Folder {
  std::string name;
  std::vector<Folder> folders;     // by name, without regard to case
  std::vector<std::string> files;  // captions, likewise
};

// A preset folder's tree as last listed, with the change time of every folder
// in it, so that a changed or new file (which changes its folder's time) is
// seen.
struct Listing {
  Folder root;
  std::vector<std::pair<std::string, int64_t>> times;
};

int64_t ChangeTime(const std::string& folder) {
  FileInfo info;
  return FindFile(folder, &info) && info.isFolder ? info.lastWriteTimeNs : -1;
}

// Sorts by the collation's keys, made once per name: far cheaper than a
// collating comparison per step of the sort.
template <class T, class Name>
void SortByName(std::vector<T>* items, const QCollator& collator, Name name) {
  std::vector<std::pair<QCollatorSortKey, size_t>> keys;
  keys.reserve(items->size());
  for (size_t i = 0; i < items->size(); ++i) {
    // Case folded first: some collations' keys keep case whatever they are set to.
    keys.emplace_back(collator.sortKey(QString::fromStdString(name((*items)[i])).toCaseFolded()),
                      i);
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
  std::vector<T> sorted;
  sorted.reserve(items->size());
  for (const auto& key : keys) sorted.push_back(std::move((*items)[key.second]));
  *items = std::move(sorted);
}

void SortTree(Folder* folder, const QCollator& collator) {
  SortByName(&folder->folders, collator,
             [](const Folder& f) -> const std::string& { return f.name; });
  SortByName(&folder->files, collator,
             [](const std::string& s) -> const std::string& { return s; });
  for (Folder& below : folder->folders) SortTree(&below, collator);
}

std::string ParentOf(const std::string& folder) {
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? std::string() : folder.substr(0, slash);
}

// Fills `node` with the folder `rel` (relative to the base; "" the base) of
// the listed tree.
void Build(Folder* node, const std::string& rel,
           std::map<std::string, std::vector<std::string>>* files,
           const std::map<std::string, std::vector<std::string>>& children) {
  node->files = std::move((*files)[rel]);
  const auto below = children.find(rel);
  if (below == children.end()) return;
  for (const std::string& child : below->second) {
    const size_t slash = child.rfind('/');
    node->folders.push_back(
        Folder{slash == std::string::npos ? child : child.substr(slash + 1), {}, {}});
    Build(&node->folders.back(), child, files, children);
  }
}

std::unique_ptr<Listing> List(const std::string& base) {
  auto listing = std::make_unique<Listing>();
  std::map<std::string, std::vector<std::string>> files;  // folder -> captions
  std::set<std::string> folders{""};
  for (const std::string& path : ListFilesRecursive(base)) {
    if (!IsListed(path) || path.compare(0, base.size(), base) != 0) continue;
    const std::string rel = path.substr(base.size());
    const size_t slash = rel.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : rel.substr(0, slash);
    files[folder].push_back(Caption(rel.substr(slash == std::string::npos ? 0 : slash + 1)));
    for (std::string at = folder; !at.empty() && folders.insert(at).second; at = ParentOf(at)) {
    }
  }
  std::map<std::string, std::vector<std::string>> children;
  for (const std::string& folder : folders) {
    listing->times.emplace_back(folder.empty() ? base : base + folder + "/", 0);
    listing->times.back().second = ChangeTime(listing->times.back().first);
    if (!folder.empty()) children[ParentOf(folder)].push_back(folder);
  }
  Build(&listing->root, "", &files, children);
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  SortTree(&listing->root, collator);
  return listing;
}

bool Unchanged(const Listing& listing) {
  return std::all_of(listing.times.begin(), listing.times.end(),
                     [](const auto& entry) { return ChangeTime(entry.first) == entry.second; });
}

// The listings of the preset folders, kept between menus. Menus are built on
// the window's thread; the lock keeps two displays in one process apart.
std::mutex listingsLock;
std::map<std::string, std::unique_ptr<Listing>>& Listings() {
  static std::map<std::string, std::unique_ptr<Listing>> listings;
  return listings;
}

const Listing& ListingOf(const std::string& base) {
  auto& listings = Listings();
  auto& listing = listings[base];
  if (!listing || !Unchanged(*listing)) listing = List(base);
  return *listing;
}

uint32_t Check(bool checked) { return checked ? kMenuChecked : 0; }

void AddFolder(MenuBuilder* menu, const Folder& folder, const std::string& path,
               const std::string& current) {
  menu->AddItem(kMenuPresetCycle, kCycle, Check(EqualsIgnoreCase(current, path + kAllFiles)), 0,
                nullptr);
  menu->AddSeparator();
  for (const Folder& below : folder.folders) {
    MenuBuilder* submenu = menu->AddSubMenu(below.name.c_str(), kNoMenuId, 0, 0, 0, nullptr);
    AddFolder(submenu, below, path + below.name + "/", current);
  }
  const PathParts currentParts = SplitPath(current);
  const bool here = EqualsIgnoreCase(currentParts.folder, path);
  for (const std::string& caption : folder.files) {
    const bool checked = here && EqualsIgnoreCase(currentParts.name, caption);
    menu->AddItem(kMenuPresetFile, caption.c_str(), kMenuFileItem | Check(checked), 0, nullptr);
  }
}

std::string LastName(const std::string& folder) {
  const std::string trimmed = folder.substr(0, folder.size() - 1);
  const size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::vector<std::string> SplitPathOfCaptions(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(kMenuPathSeparator, start);
    parts.push_back(path.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::vector<std::string> PresetFolders() {
  std::string setting = DisplaySettings::ReadText(kPresetFoldersSetting, "\x01");
  if (setting == "\x01") setting = kDefaultPresetFolder;
  std::vector<std::string> folders;
  size_t start = 0;
  while (start <= setting.size()) {
    const size_t end = std::min(setting.find('\n', start), setting.size());
    std::string line = setting.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.pop_back();
    }
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    line.erase(0, first);
    if (line.back() != '/') line.push_back('/');
    FileInfo info;
    if (!FindFile(line, &info) || !info.isFolder) continue;
    if (std::find(folders.begin(), folders.end(), line) == folders.end()) folders.push_back(line);
  }
  return folders;
}

void AddPresetMenu(MenuBuilder* menu, const std::string& current) {
  const std::vector<std::string> folders = PresetFolders();
  if (folders.empty()) return;
  MenuBuilder* top = menu->AddSubMenu(kPresetMenuCaption, kNoMenuId, 0, 0, 0, nullptr);
  std::lock_guard<std::mutex> guard(listingsLock);
  for (const std::string& folder : folders) {
    // One folder fills the menu itself; several are a submenu each.
    MenuBuilder* into = folders.size() == 1 ? top
                                            : top->AddSubMenu(LastName(folder).c_str(), kNoMenuId,
                                                              0, 0, 0, nullptr);
    AddFolder(into, ListingOf(folder).root, folder, current);
  }
}

std::string PresetScriptOf(const MenuSelection& selection) {
  if (selection.id != kMenuPresetCycle && selection.id != kMenuPresetFile) return {};
  const std::vector<std::string> parts = SplitPathOfCaptions(selection.path);
  const auto marker = std::find_if(parts.begin(), parts.end(), [](const std::string& part) {
    return EqualsIgnoreCase(part, kPresetMenuCaption);
  });
  if (marker == parts.end()) return {};
  size_t next = static_cast<size_t>(marker - parts.begin()) + 1;
  const std::vector<std::string> folders = PresetFolders();
  std::string path;
  if (folders.size() == 1) {
    path = folders.front();
  } else {
    if (next >= parts.size()) return {};
    const auto folder = std::find_if(folders.begin(), folders.end(), [&](const std::string& f) {
      return LastName(f) == parts[next];
    });
    if (folder == folders.end()) return {};
    path = *folder;
    ++next;
  }
  if (next >= parts.size()) return {};
  for (size_t i = next; i + 1 < parts.size(); ++i) path += parts[i] + "/";
  if (selection.id == kMenuPresetCycle) return path + kAllFiles;
  for (const char* extension : kPresetExtensions) {
    const std::string wanted = parts.back() + "." + extension;
    FileInfo info;
    if (FindFile(path + wanted, &info)) return path + wanted;
    for (const std::string& candidate : ListFiles(path)) {
      const PathParts found = SplitPath(candidate);
      if (EqualsIgnoreCase(found.name + found.extension, wanted)) return candidate;
    }
  }
  return {};
}

}  // namespace sondrel

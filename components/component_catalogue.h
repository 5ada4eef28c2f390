// The catalogue of component types: finds the plug-in libraries beside the
// engine, keeps them loaded, and holds one ComponentInfo record per type they
// offer, through which layers and the editor create components.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/dynamic_library.h"
#include "sondrel/component.h"

namespace sondrel {

// The capacity an array of `count` elements in `capacity` slots takes when it
// must hold `required` elements: unchanged when they fit, else the old
// capacity plus count / 8 clamped to 4 ... 1024, or `required` when that is
// still short.
int32_t GrownCapacity(int32_t capacity, int32_t count, int32_t required);

// Owned by one Visualization, filled once when it is created and used only
// from the display's window thread; no lock of its own. Every component made
// from a library must be destroyed before the catalogue unloads that library
// (UnloadAll, LoadAll, destruction). A catalogue index stays valid until the
// next LoadAll or UnloadAll.
class ComponentCatalogue {
 public:
  ComponentCatalogue() = default;
  ~ComponentCatalogue();
  ComponentCatalogue(const ComponentCatalogue&) = delete;
  ComponentCatalogue& operator=(const ComponentCatalogue&) = delete;

  // The folder LoadAll searches; empty (the default) means the folder of the
  // engine's own library file, and a relative one is taken from the working
  // directory. Tools and tests point it elsewhere.
  void SetSearchFolder(std::string folder) { searchFolder_ = std::move(folder); }
  // The full path of the folder LoadAll will search, ending with "/"; empty
  // when the engine's own file cannot be found.
  std::string SearchFolder() const;

  // Empties the catalogue, then loads every "zfx_" library of the search
  // folder (no sub-folders) in the order the folder lists them. Libraries
  // that fail to load or describe nothing are skipped silently. Always 0.
  int32_t LoadAll();
  // Unloads every library in load order and releases both arrays. Always 0.
  int32_t UnloadAll();

  // Appends the records of each library at `paths`, in order, skipping paths
  // without "zfx_" (case-sensitive, whole path) and libraries that fail.
  // LoadAll's second half; tests use it to fix the order of discovery.
  void LoadLibraries(const std::vector<std::string>& paths);

  // The full paths of the files in `folder` whose extension is "so" in any
  // case, in the order the file system lists them; empty when the folder
  // cannot be listed.
  static std::vector<std::string> ListLibraryFiles(const std::string& folder);

  // The index of the first record whose guid equals `guid` exactly, or -1.
  int32_t FindByGuid(const char* guid) const;
  // Sets *out to a new component of the type at `index`, with its guid and
  // name filled from the record, or to null. Returns the library's result,
  // or -1 when the index is out of range or the library has no
  // "CreateComponent"; callers judge success by *out alone. The caller owns
  // the component and destroys it through its Destroy slot.
  int32_t Create(int32_t index, Component** out);
  // Create with the index FindByGuid gives for `guid`.
  int32_t CreateByGuid(const char* guid, Component** out);
  // The names of the types of `category` and their catalogue indices, sorted
  // by name without regard to case; equal names in the order of the decimal
  // text of their indices. Both lists are emptied first.
  void ListByCategory(int32_t category, std::vector<std::string>* names,
                      std::vector<int32_t>* indices) const;
  // The record at `index`, or null when the index is out of range.
  const ComponentInfo* RecordAt(int32_t index) const;

  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  int32_t ModuleCount() const { return static_cast<int32_t>(modules_.size()); }
  int32_t RecordCapacity() const { return recordCapacity_; }
  int32_t ModuleCapacity() const { return moduleCapacity_; }

 private:
  void AppendRecord(const ComponentInfo& record);
  void AppendModule(DynamicLibrary library);

  std::string searchFolder_;
  // modules_[n - 1] is the library of module number n in a record; 0 is no
  // library.
  std::vector<DynamicLibrary> modules_;
  std::vector<ComponentInfo> records_;
  int32_t moduleCapacity_ = 0;
  int32_t recordCapacity_ = 0;
};

}  // namespace sondrel

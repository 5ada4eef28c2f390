#include "components/component_catalogue.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sondrel {
namespace {

const std::string kPluginDir = COMPONENTS_TEST_PLUGIN_DIR;

std::string PluginPath(const std::string& file) { return kPluginDir + file; }

// Whether the library at `path` is mapped into this process right now.
bool IsMapped(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) {
    dlclose(handle);
  }
  return handle != nullptr;
}

struct ComponentDestroyer {
  void operator()(Component* component) const { component->Destroy(1); }
};
using ComponentPtr = std::unique_ptr<Component, ComponentDestroyer>;

// The component's properties as name to value, in stored form.
std::map<std::string, std::string> PropertiesOf(Component* component) {
  PropertySet set;
  component->GetProperties(&set);
  std::map<std::string, std::string> properties;
  for (int32_t i = 0; i < set.Size(); ++i) {
    properties[set.entries[i].Name()] = set.entries[i].Value();
  }
  return properties;
}

int CountGuidsOf(const ComponentCatalogue& catalogue, const std::string& tag) {
  int count = 0;
  for (int32_t i = 0; i < catalogue.Count(); ++i) {
    const std::string guid = catalogue.RecordAt(i)->guid;
    if (guid == "{" + tag + "}" || guid.rfind("{" + tag + "-", 0) == 0) {
      ++count;
    }
  }
  return count;
}

// ---------------------------------------------------------------------------
// Growth of the catalogue's arrays
// ---------------------------------------------------------------------------

TEST(ComponentCatalogueTest, GrowthStepIsAnEighthBetweenFourAnd1024) {
  struct Case {
    int32_t capacity, count, required, expected;
  };
  const Case cases[] = {
      {0, 0, 1, 4},               // an empty array takes the minimum step
      {4, 4, 5, 8},               //
      {32, 32, 33, 36},           // 32 / 8 = 4
      {40, 40, 41, 45},           // 40 / 8 = 5
      {47, 47, 48, 52},           // 47 / 8 = 5, rounded towards zero
      {8192, 8192, 8193, 9216},   // 8192 / 8 = 1024, the maximum step
      {9000, 9000, 9001, 10024},  // 1125 lowered to 1024
      {4, 0, 100, 100},           // the required size when the step falls short
      {8, 3, 8, 8},               // it fits: unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GrownCapacity(c.capacity, c.count, c.required), c.expected)
        << c.capacity << " " << c.count << " " << c.required;
  }
}

TEST(ComponentCatalogueTest, ArraysGrowByTheRuleAndUnloadAllReleasesThem) {
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries({PluginPath("zfx_same.so")});
  ASSERT_EQ(catalogue.Count(), 11);
  EXPECT_EQ(catalogue.RecordCapacity(), 12);  // 4, 8, 12
  EXPECT_EQ(catalogue.ModuleCapacity(), 4);
  catalogue.UnloadAll();
  EXPECT_EQ(catalogue.Count(), 0);
  EXPECT_EQ(catalogue.ModuleCount(), 0);
  EXPECT_EQ(catalogue.RecordCapacity(), 0);
  EXPECT_EQ(catalogue.ModuleCapacity(), 0);
}

// ---------------------------------------------------------------------------
// Discovery in a folder
// ---------------------------------------------------------------------------

TEST(ComponentCatalogueTest, LoadAllTakesOnlyZfxLibrariesThatDescribeTypes) {
  // Each library of the test folder, what it contributes and why.
  struct Case {
    const char* file;
    const char* tag;
    int records;
  };
  const Case cases[] = {
      {"zfx_three.so", "three", 3},        // indices 0 to 2, refuses 3
      {"zfx_refuse.so", "refuse", 0},      // refuses index 0: unloaded
      {"zfx_noinfo.so", "noinfo", 0},      // no "GetComponentInfo": unloaded
      {"zfx_nocreate.so", "nocreate", 1},  // noticed only when creating
      {"ZFX_upper.so", "upper", 0},        // the prefix test minds case
      {"zfx_upperext.SO", "upperext", 1},  // the extension test does not
      {"plain.so", "plain", 0},            // no "zfx_" in the path
      {"sub/zfx_sub.so", "sub", 0},        // sub-folders are not searched
      {"zfx_dup.so", "dup", 2},            //
      {"zfx_broken.so", "broken", 0},      // no library at all
  };
  ComponentCatalogue catalogue;
  catalogue.SetSearchFolder(kPluginDir);
  EXPECT_EQ(catalogue.LoadAll(), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(CountGuidsOf(catalogue, c.tag), c.records) << c.file;
    EXPECT_EQ(IsMapped(PluginPath(c.file)), c.records > 0) << c.file;
  }
  // Every library that stays loaded describes something.
  EXPECT_EQ(catalogue.ModuleCount(),
            8);  // three nocreate upperext dup sorted same overlong example

  // LoadAll empties first, so a second one finds the same.
  const int32_t count = catalogue.Count();
  catalogue.LoadAll();
  EXPECT_EQ(catalogue.Count(), count);

  catalogue.UnloadAll();
  EXPECT_FALSE(IsMapped(PluginPath("zfx_three.so")));
}

TEST(ComponentCatalogueTest, ListLibraryFilesMatchesTheExtensionWithoutRegardToCase) {
  std::vector<std::string> names;
  for (const std::string& path : ComponentCatalogue::ListLibraryFiles(kPluginDir)) {
    names.push_back(std::filesystem::path(path).filename().string());
  }
  std::sort(names.begin(), names.end());
  const std::vector<std::string> expected = {
      "ZFX_upper.so",    "plain.so",      "zfx_broken.so",   "zfx_dup.so",    "zfx_example.so",
      "zfx_nocreate.so", "zfx_noinfo.so", "zfx_overlong.so", "zfx_refuse.so", "zfx_same.so",
      "zfx_sorted.so",   "zfx_three.so",  "zfx_upperext.SO",
  };
  EXPECT_EQ(names, expected);
}

TEST(ComponentCatalogueTest, EmptyOrMissingFolderLeavesAnEmptyCatalogue) {
  const std::string empty = ::testing::TempDir() + "components_empty_folder";
  std::filesystem::create_directories(empty);
  for (const std::string& folder : {empty, empty + "/missing"}) {
    ComponentCatalogue catalogue;
    catalogue.SetSearchFolder(folder);
    EXPECT_EQ(catalogue.LoadAll(), 0);
    EXPECT_EQ(catalogue.Count(), 0) << folder;
    Component* component = reinterpret_cast<Component*>(1);
    EXPECT_EQ(catalogue.Create(0, &component), -1);
    EXPECT_EQ(component, nullptr);
  }
}

TEST(ComponentCatalogueTest, DefaultSearchFolderIsTheFolderOfTheCodeItself) {
  // Linked statically into this test program, the catalogue's own file is it.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  ComponentCatalogue catalogue;
  EXPECT_EQ(catalogue.SearchFolder(), program.substr(0, program.rfind('/') + 1));
  catalogue.SetSearchFolder("/some/folder");
  EXPECT_EQ(catalogue.SearchFolder(), "/some/folder/");
  catalogue.SetSearchFolder("relative/folder/");
  EXPECT_EQ(catalogue.SearchFolder(),
            std::filesystem::current_path().string() + "/relative/folder/");
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

TEST(ComponentCatalogueTest, RecordsCarryTheCataloguesModuleAndIndex) {
  // The test plug-ins write 0xDEADBEEF and 77 into both fields.
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries(
      {PluginPath("zfx_refuse.so"), PluginPath("zfx_three.so"), PluginPath("zfx_dup.so")});
  ASSERT_EQ(catalogue.Count(), 5);
  ASSERT_EQ(catalogue.ModuleCount(), 2);
  const struct {
    const char* guid;
    const char* name;
    int32_t category;
    uint32_t module;
    int32_t indexInModule;
  } expected[] = {
      {"{three-0}", "three 0", 1, 1, 0}, {"{three-1}", "three 1", 1, 1, 1},
      {"{three-2}", "three 2", 1, 1, 2}, {"{dup}", "dup 0", 2, 2, 0},
      {"{dup}", "dup 1", 2, 2, 1},
  };
  for (int32_t i = 0; i < catalogue.Count(); ++i) {
    const ComponentInfo* record = catalogue.RecordAt(i);
    EXPECT_STREQ(record->guid, expected[i].guid);
    EXPECT_STREQ(record->name, expected[i].name);
    EXPECT_EQ(record->category, expected[i].category);
    EXPECT_EQ(record->module, expected[i].module) << i;
    EXPECT_EQ(record->indexInModule, expected[i].indexInModule) << i;
  }
  EXPECT_EQ(catalogue.RecordAt(-1), nullptr);
  EXPECT_EQ(catalogue.RecordAt(5), nullptr);
}

TEST(ComponentCatalogueTest, FindByGuidTakesTheFirstExactMatch) {
  // The same library twice: every GUID is there twice, in discovery order.
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries(
      {PluginPath("zfx_dup.so"), PluginPath("zfx_three.so"), PluginPath("zfx_three.so")});
  ASSERT_EQ(catalogue.Count(), 8);
  const struct {
    const char* guid;
    int32_t index;
  } cases[] = {
      {"{dup}", 0},       // two records of one library
      {"{three-1}", 3},   // two libraries
      {"{THREE-1}", -1},  // case matters
      {"{three-1", -1},   // a prefix is not enough
      {"{three-1}x", -1}, {"", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(catalogue.FindByGuid(c.guid), c.index) << c.guid;
  }
  EXPECT_EQ(catalogue.FindByGuid(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Creating components
// ---------------------------------------------------------------------------

TEST(ComponentCatalogueTest, CreatePassesTheIndexInModuleAndFillsGuidAndName) {
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries({PluginPath("zfx_dup.so"), PluginPath("zfx_three.so")});
  // Catalogue index 4 is the library's index 2.
  Component* raw = nullptr;
  EXPECT_EQ(catalogue.Create(4, &raw), 0);
  ComponentPtr component(raw);
  ASSERT_NE(component, nullptr);
  EXPECT_STREQ(component->guid, "{three-2}");
  EXPECT_STREQ(component->name, "three 2");
  EXPECT_EQ(PropertiesOf(component.get())["Index"], "2");

  raw = nullptr;
  catalogue.CreateByGuid("{three-0}", &raw);
  component.reset(raw);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(PropertiesOf(component.get())["Index"], "0");
}

TEST(ComponentCatalogueTest, CreateFailsWithMinusOneAndANullPointer) {
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries({PluginPath("zfx_three.so"), PluginPath("zfx_nocreate.so")});
  ASSERT_EQ(catalogue.Count(), 4);
  // Indices outside the records, and a library without "CreateComponent".
  for (const int32_t index : {-1, 4, 1000, 3}) {
    Component* component = reinterpret_cast<Component*>(1);
    EXPECT_EQ(catalogue.Create(index, &component), -1) << index;
    EXPECT_EQ(component, nullptr) << index;
  }
  Component* component = reinterpret_cast<Component*>(1);
  EXPECT_EQ(catalogue.CreateByGuid("{unknown}", &component), -1);
  EXPECT_EQ(component, nullptr);
  EXPECT_EQ(catalogue.Create(0, nullptr), -1);
}

TEST(ComponentCatalogueTest, OverlongTextsAreCutToTheComponentsFields) {
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries({PluginPath("zfx_overlong.so")});
  ASSERT_EQ(catalogue.Count(), 2);

  // A two-byte character at bytes 254 and 255 does not fit with the
  // terminator and is left out whole.
  Component* raw = nullptr;
  catalogue.Create(0, &raw);
  ComponentPtr component(raw);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(std::string(component->name), std::string(254, 'a'));

  // A record whose texts fill their fields without a terminator is read to
  // the end of the field and no further.
  const std::string guid(kComponentInfoGuidSize, 'g');
  EXPECT_EQ(catalogue.FindByGuid(guid.c_str()), 1);
  std::vector<std::string> names;
  std::vector<int32_t> indices;
  catalogue.ListByCategory(5, &names, &indices);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], std::string(kComponentInfoNameSize, 'n'));
  raw = nullptr;
  catalogue.Create(1, &raw);
  component.reset(raw);
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(std::string(component->guid), std::string(kComponentGuidSize - 1, 'g'));
  EXPECT_EQ(std::string(component->name), std::string(kComponentNameSize - 1, 'n'));
}

// ---------------------------------------------------------------------------
// Listing by category
// ---------------------------------------------------------------------------

TEST(ComponentCatalogueTest, ListByCategorySortsWithoutCaseThenByIndexText) {
  // zfx_sorted: 0 "beta", 1 "alpha", 2 "Alpha" (category 3); zfx_same: eleven
  // times "Same" at indices 3 to 13 (category 4).
  ComponentCatalogue catalogue;
  catalogue.LoadLibraries({PluginPath("zfx_sorted.so"), PluginPath("zfx_same.so")});
  ASSERT_EQ(catalogue.Count(), 14);
  const struct {
    int32_t category;
    std::vector<std::string> names;
    std::vector<int32_t> indices;
  } cases[] = {
      {3, {"alpha", "Alpha", "beta"}, {1, 2, 0}},
      // "Same|10" sorts before "Same|3".
      {4, std::vector<std::string>(11, "Same"), {10, 11, 12, 13, 3, 4, 5, 6, 7, 8, 9}},
      {0, {}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names = {"left over"};
    std::vector<int32_t> indices = {99};
    catalogue.ListByCategory(c.category, &names, &indices);
    EXPECT_EQ(names, c.names) << c.category;
    EXPECT_EQ(indices, c.indices) << c.category;
  }
}

// ---------------------------------------------------------------------------
// The binary interface
// ---------------------------------------------------------------------------

// The slot of a virtual function, from its member pointer as the Itanium C++
// ABI encodes it: one more than the byte offset into the table.
template <typename MemberFunction>
size_t SlotOf(MemberFunction function) {
  struct Encoded {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  };
  static_assert(sizeof(MemberFunction) == sizeof(Encoded));
  Encoded encoded;
  std::memcpy(&encoded, &function, sizeof encoded);
  return (encoded.pointer - 1) / sizeof(void*);
}

TEST(ComponentAbiTest, ComponentSlotsKeepTheirOrder) {
  EXPECT_EQ(SlotOf(&Component::Destroy), 0u);
  EXPECT_EQ(SlotOf(&Component::GetProperties), 1u);
  EXPECT_EQ(SlotOf(&Component::SetProperties), 2u);
  EXPECT_EQ(SlotOf(&Component::Reserved), 3u);
  EXPECT_EQ(SlotOf(&Component::Render), 4u);
  EXPECT_EQ(SlotOf(&Component::SetRect), 5u);
}

}  // namespace
}  // namespace sondrel

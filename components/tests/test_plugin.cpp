// A plug-in library built several times, once per discovery rule of the
// catalogue, each build shaped by compile definitions:
//   TEST_PLUGIN_TAG       text in every GUID, so tests can tell builds apart
//   TEST_PLUGIN_RECORDS   how many types GetComponentInfo describes (0: it
//                         refuses index 0)
//   TEST_PLUGIN_CATEGORY  the category of every type
//   TEST_PLUGIN_NAMES     a brace list of names, one per type; else "TAG N"
//   TEST_PLUGIN_SAME_GUID every type has the GUID "{TAG}"
//   TEST_PLUGIN_NO_INFO   no "GetComponentInfo" export
//   TEST_PLUGIN_NO_CREATE no "CreateComponent" export
//   TEST_PLUGIN_OVERLONG  type 0 has a 260-byte name whose 255th and 256th
//                         bytes are one two-byte character; type 1 fills guid
//                         and name to the end of their fields with no
//                         terminator
// Each record leaves junk in module and indexInModule, which the catalogue
// must replace. A created component reports its index and tag as properties.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "sondrel/component.h"

namespace {

constexpr const char* kTag = TEST_PLUGIN_TAG;
constexpr int32_t kRecords = TEST_PLUGIN_RECORDS;
constexpr uint32_t kJunkModule = 0xDEADBEEF;
constexpr int32_t kJunkIndex = 77;

#ifdef TEST_PLUGIN_NAMES
constexpr const char* kNames[] = TEST_PLUGIN_NAMES;
static_assert(sizeof(kNames) / sizeof(kNames[0]) == kRecords);
#endif

[[maybe_unused]] std::string GuidOf(int32_t index) {
#ifdef TEST_PLUGIN_SAME_GUID
  (void)index;
  return std::string("{") + kTag + "}";
#else
  return std::string("{") + kTag + "-" + std::to_string(index) + "}";
#endif
}

[[maybe_unused]] std::string NameOf(int32_t index) {
#ifdef TEST_PLUGIN_NAMES
  return kNames[index];
#else
  return std::string(kTag) + " " + std::to_string(index);
#endif
}

class TestComponent final : public Component {
 public:
  explicit TestComponent(int32_t index) : index_(index) {}

  void Destroy(uint32_t flag) override {
    if (flag & 1) {
      delete this;
    }
  }
  int32_t GetProperties(PropertySet* set) override {
    set->Add("Index", std::to_string(index_).c_str(), kPropertyText, nullptr);
    set->Add("Tag", kTag, kPropertyText, nullptr);
    return 0;
  }
  int32_t SetProperties(PropertySet*) override { return 0; }
  int32_t Render(FrameBuffer*, PlayDataReader*) override { return 0; }
  int32_t SetRect(SondrelRect) override { return 0; }

 private:
  int32_t index_;
};

}  // namespace

#ifndef TEST_PLUGIN_NO_INFO
int32_t GetComponentInfo(int32_t index, ComponentInfo* info) {
  if (index < 0 || index >= kRecords) {
    return 1;
  }
#ifdef TEST_PLUGIN_OVERLONG
  if (index == 1) {
    std::memset(info->guid, 'g', sizeof info->guid);
    std::memset(info->name, 'n', sizeof info->name);
    info->category = TEST_PLUGIN_CATEGORY;
    return 0;
  }
  if (index == 0) {
    const std::string name = std::string(254, 'a') + "\xC3\xA9" + "tail";
    std::snprintf(info->name, sizeof info->name, "%s", name.c_str());
    std::snprintf(info->guid, sizeof info->guid, "%s", GuidOf(index).c_str());
    info->category = TEST_PLUGIN_CATEGORY;
    return 0;
  }
#endif
  std::snprintf(info->guid, sizeof info->guid, "%s", GuidOf(index).c_str());
  std::snprintf(info->name, sizeof info->name, "%s", NameOf(index).c_str());
  info->category = TEST_PLUGIN_CATEGORY;
  info->module = kJunkModule;
  info->indexInModule = kJunkIndex;
  return 0;
}
#endif

#ifndef TEST_PLUGIN_NO_CREATE
int32_t CreateComponent(int32_t index, Component** out) {
  if (index < 0 || index >= kRecords) {
    return 1;
  }
  *out = new (std::nothrow) TestComponent(index);
  return *out != nullptr ? 0 : 1;
}
#endif

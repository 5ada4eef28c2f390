#include "components/component_catalogue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <string_view>
#include <utility>

#include "platform/file.h"

namespace sondrel {
namespace {

constexpr char kPluginMarker[] = "zfx_";
constexpr char kPluginExtension[] = "so";
constexpr char kGetComponentInfoName[] = "GetComponentInfo";
constexpr char kCreateComponentName[] = "CreateComponent";
constexpr int32_t kMinGrowthStep = 4;
constexpr int32_t kMaxGrowthStep = 1024;
constexpr int32_t kGrowthDivisor = 8;

// A text field of a record as far as its terminator, never past the field:
// a library that forgot the terminator costs a truncated text, not a read
// beyond the record.
template <size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

// Copies `text` into `field`, cut at a character boundary of the UTF-8 text
// so that it fits with its terminator.
template <size_t N>
void CopyBounded(std::string_view text, char (&field)[N]) {
  size_t length = std::min(text.size(), N - 1);
  if (length < text.size()) {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  std::memcpy(field, text.data(), length);
  std::memset(field + length, 0, N - length);
}

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The collation of the Insert menu: byte order of the UTF-8 text with the
// Latin capitals folded to small letters.
bool LessWithoutCase(const std::string& a, const std::string& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(FoldCase(a[i]));
    const auto cb = static_cast<unsigned char>(FoldCase(b[i]));
    if (ca != cb) {
      return ca < cb;
    }
  }
  return a.size() < b.size();
}

}  // namespace

int32_t GrownCapacity(int32_t capacity, int32_t count, int32_t required) {
  if (required <= capacity) {
    return capacity;
  }
  const int32_t step = std::clamp(count / kGrowthDivisor, kMinGrowthStep, kMaxGrowthStep);
  return std::max(capacity + step, required);
}

ComponentCatalogue::~ComponentCatalogue() { UnloadAll(); }

std::string ComponentCatalogue::SearchFolder() const {
  std::string folder = searchFolder_;
  if (!folder.empty() && folder.front() != '/') {
    // Libraries load by full path only; a relative folder is the working
    // directory's.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, error);
    if (error) {
      return std::string();
    }
    folder = absolute.string();
  }
  if (folder.empty()) {
    // The engine's own library file: this code is folded into it.
    const std::string self = ModulePathOf(&GrownCapacity);
    if (self.empty()) {
      return std::string();
    }
    const PathParts parts = SplitPath(self);
    folder = parts.drive + parts.folder;
  }
  if (!folder.empty() && folder.back() != '/') {
    folder += '/';
  }
  return folder;
}

int32_t ComponentCatalogue::LoadAll() {
  UnloadAll();
  const std::string folder = SearchFolder();
  if (!folder.empty()) {
    LoadLibraries(ListLibraryFiles(folder));
  }
  return 0;
}

int32_t ComponentCatalogue::UnloadAll() {
  for (DynamicLibrary& library : modules_) {
    library.Unload();
  }
  std::vector<DynamicLibrary>().swap(modules_);
  std::vector<ComponentInfo>().swap(records_);
  moduleCapacity_ = 0;
  recordCapacity_ = 0;
  return 0;
}

std::vector<std::string> ComponentCatalogue::ListLibraryFiles(const std::string& folder) {
  std::vector<std::string> paths;
  for (std::string& path : ListFiles(folder, "*.*")) {
    if (HasExtension(path, kPluginExtension)) {
      paths.push_back(std::move(path));
    }
  }
  return paths;
}

void ComponentCatalogue::LoadLibraries(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    if (path.find(kPluginMarker) == std::string::npos) {
      continue;
    }
    DynamicLibrary library;
    if (!library.Load(path)) {
      continue;
    }
    const auto getInfo =
        reinterpret_cast<GetComponentInfoFunction>(library.Find(kGetComponentInfoName));
    if (getInfo == nullptr) {
      continue;  // the library unloads as it goes out of scope
    }
    // The number this library will have once it is appended to modules_.
    const auto moduleNumber = static_cast<uint32_t>(modules_.size() + 1);
    ComponentInfo record{};
    int32_t index = 0;
    if (getInfo(index, &record) != 0) {
      continue;
    }
    do {
      record.module = moduleNumber;
      record.indexInModule = index;
      AppendRecord(record);
      record = ComponentInfo{};
      ++index;
    } while (getInfo(index, &record) == 0);
    AppendModule(std::move(library));
  }
}

void ComponentCatalogue::AppendRecord(const ComponentInfo& record) {
  const auto count = static_cast<int32_t>(records_.size());
  recordCapacity_ = GrownCapacity(recordCapacity_, count, count + 1);
  records_.reserve(static_cast<size_t>(recordCapacity_));
  records_.push_back(record);
}

void ComponentCatalogue::AppendModule(DynamicLibrary library) {
  const auto count = static_cast<int32_t>(modules_.size());
  moduleCapacity_ = GrownCapacity(moduleCapacity_, count, count + 1);
  modules_.reserve(static_cast<size_t>(moduleCapacity_));
  modules_.push_back(std::move(library));
}

int32_t ComponentCatalogue::FindByGuid(const char* guid) const {
  if (guid == nullptr) {
    return -1;
  }
  const std::string_view wanted(guid);
  for (size_t i = 0; i < records_.size(); ++i) {
    if (FieldText(records_[i].guid) == wanted) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

int32_t ComponentCatalogue::Create(int32_t index, Component** out) {
  if (out == nullptr) {
    return -1;
  }
  *out = nullptr;
  int32_t result = -1;
  const ComponentInfo* record = RecordAt(index);
  if (record == nullptr || record->module == 0 || record->module > modules_.size()) {
    return result;
  }
  // Looked up on every call: creation is rare and the library may lack it.
  const auto create = reinterpret_cast<CreateComponentFunction>(
      modules_[record->module - 1].Find(kCreateComponentName));
  if (create == nullptr) {
    return result;
  }
  result = create(record->indexInModule, out);
  if (*out != nullptr) {
    CopyBounded(FieldText(record->guid), (*out)->guid);
    CopyBounded(FieldText(record->name), (*out)->name);
  }
  return result;
}

int32_t ComponentCatalogue::CreateByGuid(const char* guid, Component** out) {
  return Create(FindByGuid(guid), out);
}

void ComponentCatalogue::ListByCategory(int32_t category, std::vector<std::string>* names,
                                        std::vector<int32_t>* indices) const {
  names->clear();
  indices->clear();
  // The index is part of the sorted text, so equal names order by its digits.
  std::vector<std::string> texts;
  for (size_t i = 0; i < records_.size(); ++i) {
    if (records_[i].category == category) {
      texts.push_back(std::string(FieldText(records_[i].name)) + "|" + std::to_string(i));
    }
  }
  std::sort(texts.begin(), texts.end(), LessWithoutCase);
  for (std::string& text : texts) {
    const size_t bar = text.rfind('|');
    indices->push_back(static_cast<int32_t>(std::strtol(text.c_str() + bar + 1, nullptr, 10)));
    text.resize(bar);
    names->push_back(std::move(text));
  }
}

const ComponentInfo* ComponentCatalogue::RecordAt(int32_t index) const {
  if (index < 0 || index >= Count()) {
    return nullptr;
  }
  return &records_[static_cast<size_t>(index)];
}

}  // namespace sondrel

#include "plugins/milk/milk_component.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "sondrel/render_service.h"

namespace sondrel::milk {
namespace {

constexpr double kDefaultFps = 30.0;
constexpr double kFpsUnit = 1000.0;  // the reader's frame rate is in thousandths

bool SameName(const std::string& a, const char* b) {
  const std::string_view other(b);
  return a.size() == other.size() &&
         std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

MilkComponent::MilkComponent() = default;

void MilkComponent::Destroy(uint32_t flag) {
  if (flag & kDestroyFreesObject) {
    delete this;
  } else {
    this->~MilkComponent();
  }
}

int32_t MilkComponent::GetProperties(PropertySet* set) {
  bool width = false, height = false;
  for (const Property& p : properties_) {
    set->Add(p.name.c_str(), p.value.c_str(), p.kind, p.choices.c_str());
    width = width || SameName(p.name, kMeshWidthProperty);
    height = height || SameName(p.name, kMeshHeightProperty);
  }
  if (!width)
    set->Add(kMeshWidthProperty, std::to_string(PresetRenderer::kDefaultMeshWidth).c_str(),
             kPropertyText, "");
  if (!height)
    set->Add(kMeshHeightProperty, std::to_string(PresetRenderer::kDefaultMeshHeight).c_str(),
             kPropertyText, "");
  return 0;
}

int32_t MilkComponent::SetProperties(PropertySet* set) {
  if (set == nullptr) return 0;
  std::vector<Property> properties;
  for (int32_t i = 0; i < set->Size(); ++i) {
    const PropertyEntry& entry = set->entries[i];
    std::string name = entry.Name();
    if (name == "OnEquation" || name.empty()) continue;
    properties.push_back({std::move(name), entry.Value(), entry.kind, entry.Choices()});
  }
  const bool same = properties.size() == properties_.size() &&
                    std::equal(properties.begin(), properties.end(), properties_.begin(),
                               [](const Property& a, const Property& b) {
                                 return a.name == b.name && a.value == b.value;
                               });
  properties_ = std::move(properties);
  if (!same) Reload();
  return 0;
}

void MilkComponent::Reload() {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(properties_.size());
  int32_t meshWidth = PresetRenderer::kDefaultMeshWidth,
          meshHeight = PresetRenderer::kDefaultMeshHeight;
  for (const Property& p : properties_) {
    pairs.emplace_back(p.name, p.value);
    const long number = std::strtol(p.value.c_str(), nullptr, 10);
    if (SameName(p.name, kMeshWidthProperty) && number > 0)
      meshWidth = static_cast<int32_t>(std::min(number, 4096L));
    if (SameName(p.name, kMeshHeightProperty) && number > 0)
      meshHeight = static_cast<int32_t>(std::min(number, 4096L));
  }
  renderer_.Load(pairs, meshWidth, meshHeight);
}

int32_t MilkComponent::SetRect(SondrelRect rect) {
  rect_ = rect;
  return 0;
}

int32_t MilkComponent::Render(::FrameBuffer* target, PlayDataReader* reader) {
  if (target == nullptr) return 0;
  SondrelSize size{};
  target->GetSize(&size);
  auto* bits = static_cast<uint32_t*>(target->GetBits(0));
  const int32_t width = rect_.right - rect_.left, height = rect_.bottom - rect_.top;
  if (bits == nullptr || size.cx <= 0 || size.cy <= 0 || width <= 0 || height <= 0) return 0;
  // The visible part of the rectangle, in the picture's own coordinates.
  const int32_t left = std::max(0, -rect_.left), top = std::max(0, -rect_.top);
  const int32_t right = std::min(width, size.cx - rect_.left),
                bottom = std::min(height, size.cy - rect_.top);
  const PlayAudioData* data = reader != nullptr ? reader->GetAudioData() : nullptr;
  const FrameAudio audio = data != nullptr
                               ? FrameAudio::FromBlocks(data->first, data->second,
                                                        data->firstSpectrum, data->secondSpectrum)
                               : FrameAudio{};
  double fps = kDefaultFps;
  if (reader != nullptr) {
    const int32_t value = reader->GetValue(kPlayValueFramesPerSecond);
    if (value > 0) fps = value / kFpsUnit;
  }
  uint32_t* corner = nullptr;
  // Rows are stored bottom-up: picture row y is memory row cy - 1 - y.
  const int64_t stride = -static_cast<int64_t>(size.cx);
  if (right > left && bottom > top) {
    corner =
        bits + static_cast<int64_t>(size.cy - 1 - (rect_.top + top)) * size.cx + rect_.left + left;
  }
  renderer_.Render(audio, fps, width, height, corner, stride, left, top, std::max(0, right - left),
                   std::max(0, bottom - top), fx::RowBands(FindRenderService(target)));
  return 0;
}

}  // namespace sondrel::milk

// The two exports of zfx_basic: the table of its component types.
#include <cstdio>
#include <new>

#include "basic_component.h"

namespace sondrel {
namespace {

// Insert-menu groups: effects that draw, transforms of the pixels already in
// the buffer, and the rest.
constexpr int32_t kCategoryDraw = 0;
constexpr int32_t kCategoryTransform = 1;
constexpr int32_t kCategoryOther = 2;

struct BasicType {
  const char* guid;
  const char* name;
  int32_t category;
  Component* (*create)();
};

// The order is the library's index, which the catalogue hands back to
// CreateComponent: append only.
constexpr BasicType kTypes[] = {
    {"{3B8E5F2A-91C4-4D7E-B6A1-0C5D2E8F4A17}", "Spectrum Analyser", kCategoryDraw,
     &NewSpectrumAnalyser},
    {"{7D2C4A91-5E3B-4F86-A0D9-8B1E6C3F2A54}", "Oscilloscope", kCategoryDraw, &NewOscilloscope},
    {"{C41F8B3E-2A6D-4E95-8F07-D3B5A9E1C628}", "Track Text", kCategoryDraw, &NewTrackText},
    {"{5A9D3E7C-0B2F-4A81-9C64-E7F1B8D2A395}", "Fade Out", kCategoryTransform, &NewFadeOut},
    {"{E2B76C14-8F3A-4D59-A1E8-4C9D0B6F7E23}", "Blur", kCategoryTransform, &NewBlur},
    {"{94C0A6D8-3E5B-4F72-8D1A-B6E2F4C9057E}", "Clear Screen", kCategoryOther, &NewClearScreen},
};
constexpr int32_t kTypeCount = static_cast<int32_t>(sizeof(kTypes) / sizeof(kTypes[0]));

}  // namespace
}  // namespace sondrel

int32_t GetComponentInfo(int32_t index, ComponentInfo* info) {
  using sondrel::kTypes;
  if (index < 0 || index >= sondrel::kTypeCount || info == nullptr) {
    return 1;
  }
  std::snprintf(info->guid, sizeof info->guid, "%s", kTypes[index].guid);
  std::snprintf(info->name, sizeof info->name, "%s", kTypes[index].name);
  info->category = kTypes[index].category;
  return 0;
}

int32_t CreateComponent(int32_t index, Component** out) {
  if (out == nullptr) {
    return 1;
  }
  *out = nullptr;
  if (index < 0 || index >= sondrel::kTypeCount) {
    return 1;
  }
  try {
    *out = sondrel::kTypes[index].create();
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return *out != nullptr ? 0 : 1;
}

#include "basic_component.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sondrel {

void BasicComponent::Destroy(uint32_t flag) {
  if (flag & 1) {
    delete this;
  } else {
    this->~BasicComponent();
  }
}

int32_t BasicComponent::SetRect(SondrelRect rect) {
  rect_ = rect;
  return 0;
}

SondrelRect BasicComponent::ClippedRect(SondrelSize size) const {
  return SondrelRect{std::max(rect_.left, 0), std::max(rect_.top, 0),
                     std::min(rect_.right, size.cx), std::min(rect_.bottom, size.cy)};
}

PixelView CurrentPixels(FrameBuffer* target) {
  PixelView view;
  if (target == nullptr) {
    return view;
  }
  SondrelSize size{};
  target->GetSize(&size);
  void* bits = target->GetBits(0);
  if (bits == nullptr || size.cx <= 0 || size.cy <= 0) {
    return view;
  }
  view.bits = static_cast<uint32_t*>(bits);
  view.width = size.cx;
  view.height = size.cy;
  return view;
}

bool ParseColor(const std::string& text, SondrelColor* color) {
  constexpr size_t kMaxDigits = 6;
  size_t start = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    start = 2;
  }
  const size_t digits = text.size() - start;
  if (digits == 0 || digits > kMaxDigits) {
    return false;
  }
  SondrelColor value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value << 4 | static_cast<SondrelColor>(digit);
  }
  *color = value;
  return true;
}

std::string FormatColor(SondrelColor color) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06X", static_cast<unsigned>(color & 0xFFFFFF));
  return text;
}

bool ReadInt(const PropertyEntry& entry, const PropertyChoice* table, int32_t rows,
             int32_t minimum, int32_t maximum, int32_t* value) {
  const std::string text = entry.ValueThrough(table, rows);
  if (text.empty()) {
    return false;
  }
  char* end = nullptr;
  errno = 0;
  const long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || number < minimum || number > maximum) {
    return false;
  }
  *value = static_cast<int32_t>(number);
  return true;
}

}  // namespace sondrel

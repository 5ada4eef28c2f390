#include "engine/layer_list.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "engine/layer.h"
#include "engine/render_threads.h"
#include "engine/visualization.h"

namespace sondrel {

void* OfferingFrameBuffer::GetBits(int32_t offset) {
  if (offset == kRenderServiceQuery) return const_cast<::RenderService*>(service_);
  return buffer_->GetBits(offset);
}

LayerList::LayerList(Visualization* owner, Layer* parent)
    : parent_(parent),
      owner_(owner),
      offered_(&buffer_, owner ? owner->Threads().Service() : nullptr) {}

RenderThreads* LayerList::Threads() const { return owner_ ? &owner_->Threads() : nullptr; }

LayerList::~LayerList() { Clear(); }

void LayerList::Clear() {
  // Children go first, last to first, while the buffer they draw into lives.
  while (!layers_.empty()) layers_.pop_back();
}

int32_t LayerList::IndexOf(const Layer* layer) const {
  for (size_t i = 0; i < layers_.size(); ++i) {
    if (layers_[i].get() == layer) return static_cast<int32_t>(i);
  }
  return -1;
}

namespace {

// Each product in double precision, truncated toward zero.
int32_t Scale(int32_t extent, float fraction) {
  const double product = static_cast<double>(extent) * static_cast<double>(fraction);
  if (!(product > -2147483648.0 && product < 2147483648.0)) return 0;
  return static_cast<int32_t>(std::trunc(product));
}

}  // namespace

int32_t LayerList::Layout(const PixelRect& area) {
  const int32_t width = area.right - area.left;
  const int32_t height = area.bottom - area.top;
  const LayerRectangle& fractions = parent_->Rectangle();
  const PixelRect rect{Scale(width, fractions.x1), Scale(height, fractions.y1),
                       Scale(width, fractions.x2), Scale(height, fractions.y2)};
  const int64_t ownWidth = int64_t{rect.right} - rect.left;
  const int64_t ownHeight = int64_t{rect.bottom} - rect.top;
  const bool tooLarge = ownWidth > kMaximumSize || ownHeight > kMaximumSize ||
                        ownWidth > kMaximumScale * std::max(width, 1) ||
                        ownHeight > kMaximumScale * std::max(height, 1);
  if (ownWidth < kMinimumSize || ownHeight < kMinimumSize || tooLarge) {
    laidOut_ = 0;
    return -1;
  }
  pixelRect_ = rect;
  const PixelRect inside{0, 0, static_cast<int32_t>(ownWidth), static_cast<int32_t>(ownHeight)};
  for (const auto& layer : layers_) layer->Layout(inside);
  if (buffer_.Create(inside.right, inside.bottom, kBufferCount) != 0) {
    laidOut_ = 0;
    return -1;
  }
  laidOut_ = 1;
  return 0;
}

int32_t LayerList::Render(::PlayDataReader* reader, const PixelRect& area, bool clear) {
  if (!laidOut_) Layout(area);
  if (!laidOut_) return -1;
  // While `clear` is pending nothing has drawn into the buffer: a group that
  // would replace every pixel goes first, and the buffer is zeroed only if
  // it did not draw; any other layer has it zeroed before its turn.
  for (const auto& layer : layers_) {
    const bool replaces = clear && layer->ReplacesWholeTarget(Width(), Height());
    if (clear && !replaces) {
      ClearBuffer();
      clear = false;
    }
    try {
      if (layer->Render(&offered_, reader) == 0 && replaces) clear = false;
    } catch (...) {
      // One layer's failure costs only that layer's drawing this frame. A
      // group throws before it composites, if at all.
    }
  }
  if (clear) ClearBuffer();
  return 0;
}

void LayerList::ClearBuffer() {
  SondrelSize size{};
  buffer_.GetSize(&size);
  auto* bits = static_cast<uint32_t*>(buffer_.GetBits(0));
  if (bits == nullptr) return;
  const auto width = static_cast<size_t>(size.cx);
  const auto clearRows = [&](int32_t first, int32_t end) {
    std::memset(bits + width * static_cast<size_t>(first), 0,
                width * static_cast<size_t>(end - first) * sizeof(uint32_t));
  };
  if (RenderThreads* threads = Threads()) {
    threads->ForEachBand(size.cy, MinRowsPerBand(size.cx), clearRows);
  } else {
    clearRows(0, size.cy);
  }
}

void LayerList::Insert(int32_t index, std::unique_ptr<Layer> layer) {
  if (index < 0) index = 0;
  if (index > Count()) index = Count();
  layers_.insert(layers_.begin() + index, std::move(layer));
}

void LayerList::Append(std::unique_ptr<Layer> layer) { Insert(Count(), std::move(layer)); }

std::unique_ptr<Layer> LayerList::Take(int32_t index) {
  assert(index >= 0 && index < Count());
  std::unique_ptr<Layer> layer = std::move(layers_[static_cast<size_t>(index)]);
  layers_.erase(layers_.begin() + index);
  return layer;
}

}  // namespace sondrel

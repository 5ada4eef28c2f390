#include "engine/visualization.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "engine/visualization_file.h"
#include "engine/visualization_milk.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "playdata/engine_play_data_reader.h"

namespace sondrel {

namespace {

// The reader's value that holds frames per second times 1000.
// The frame-rate text sits this many pixels from the right and top edges.
constexpr int32_t kRateTextRightMargin = 4;
constexpr int32_t kRateTextTop = 1;

}  // namespace

Visualization::Visualization() : Visualization(Options{}) {}

Visualization::Visualization(Options options) : readerFactory_(std::move(options.readerFactory)) {
  root_ = Layer::CreateGroupLayer(this, nullptr);
  catalogue_.SetSearchFolder(std::move(options.componentFolder));
  catalogue_.LoadAll();
}

Visualization::~Visualization() {
  Clear();
  // Layers hold components made by the catalogue's libraries: they go first.
  root_.reset();
  catalogue_.UnloadAll();
}

void Visualization::DestroyReader() {
  if (reader_) {
    ::PlayDataReader* reader = reader_;
    reader_ = nullptr;
    reader->Destroy(kDestroyFreesObject);
  }
}

void Visualization::Clear() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  underRate_.clear();
  root_->SetList(std::make_unique<LayerList>(this, root_.get()));
  generation_.fetch_add(1, std::memory_order_acq_rel);
  lastLoadGood_ = false;
  unsettled_ = false;
  emptiedByFailure_ = false;
  laidOut_ = 0;
  DestroyReader();
}

int32_t Visualization::Load(const std::string& path) { return LoadFile(path, false); }

int32_t Visualization::LoadFailed() {
  failedLoads_.fetch_add(1, std::memory_order_acq_rel);
  return -1;
}

void Visualization::NoteFileTime(const FileInfo& info) {
  fileTime_ = info.lastWriteTimeNs;
  fileSize_ = info.size;
  lastCheckTick_ = GetTickCount();
}

std::string Visualization::CheckFileText(std::string& text, bool milk) {
  std::string why;
  if (milk) {
    // A preset is read once here to learn whether it is whole, so that one
    // caught half-written keeps the last good tree as a .kxv does.
    std::vector<MilkProperty> properties;
    ReadMilkPreset(text, &properties, &why);
    return why;
  }
  // A file saved as 16-bit characters with only 8-bit content reads as
  // 8-bit text.
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  document_ = XmlDocument();
  if (!document_.Parse(text)) return document_.Error();
  document_.FindNext("");
  if (document_.ElementName() != "KXV") return "root element is not KXV";
  if (document_.Attribute("Version") != "1.0") return "version is not 1.0";
  return why;
}

int32_t Visualization::LoadFile(const std::string& path, bool keepLastGood) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  foundNoVisualization_ = false;
  FileInfo info;
  if (!FindFile(path, &info) || info.isFolder) {
    Clear();
    emptiedByFailure_ = true;
    path_ = path;
    loadError_ = "no such file";
    return LoadFailed();
  }
  std::string text;
  std::string why;
  if (!ReadWholeFile(path, &text, &why)) {
    // Refused (a pipe, a device, a file over the size limit) or unreadable:
    // nothing was loaded, so the tree drawn so far stays. The current file's
    // time is noted, so that it is tried again only once it changes.
    if (path == path_) {
      unsettled_ = false;
      NoteFileTime(info);
    }
    loadError_ = why;
    return LoadFailed();
  }
  const bool milk = IsMilkPath(path);
  why = CheckFileText(text, milk);
  if (!why.empty() && keepLastGood && lastLoadGood_ && path == path_) {
    // Perhaps a save caught half-way: the last good tree is drawn until
    // the file changes again or stays as it is for a whole check.
    NoteFileTime(info);
    unsettled_ = true;
    loadError_ = why;
    foundNoVisualization_ = true;
    return LoadFailed();
  }
  Clear();
  path_ = path;
  loadError_.clear();
  NoteFileTime(info);
  if (milk) {
    document_ = XmlDocument();
    if (!ReadMilkLayer(text, &RootList(), this, &loadError_)) {
      emptiedByFailure_ = true;
      return LoadFailed();
    }
  } else if (!why.empty()) {
    emptiedByFailure_ = true;
    loadError_ = why;
    foundNoVisualization_ = true;
    return LoadFailed();
  } else {
    ReadLayers(&RootList(), &document_, this);
  }
  lastLoadGood_ = true;
  if (loadObserver_) loadObserver_();
  laidOut_ = 0;
  return 0;
}

void Visualization::SetPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  path_ = path;
}

int32_t Visualization::Save(const std::string& path) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!path.empty()) path_ = path;
  saveError_.clear();
  if (IsMilkPath(path_)) {
    std::string text;
    if (!WriteMilkText(RootList(), &text, &saveError_)) return -1;
    return WriteFileAtomically(path_, text, &saveError_) ? 0 : -1;
  }
  document_ = XmlDocument();
  if (!document_.AddSibling("KXV", "") || !document_.SetAttribute("Version", "1.0") ||
      !WriteLayers(RootList(), &document_)) {
    saveError_ = "a property name cannot be written as an element";
    return -1;
  }
  // The old file stays whole until the new one is complete. The recorded
  // file time is left alone, so the next change check reloads what was
  // written, as after any change on disk.
  return WriteFileAtomically(path_, document_.Text(), &saveError_) ? 0 : -1;
}

void Visualization::CheckForChange() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  FileInfo info;
  if (!path_.empty() && FindFile(path_, &info) && !info.isFolder) {
    // Full-resolution time and size: a file caught half-written is seen
    // again as soon as its writer finishes, not a whole second later.
    if (info.lastWriteTimeNs != fileTime_ || info.size != fileSize_) {
      LoadFile(path_, true);
    } else if (unsettled_ && LoadFile(path_, false) != 0) {
      // Left broken for a whole check: what the file holds is shown. The
      // failure was counted when the change was seen.
      failedLoads_.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  lastCheckTick_ = GetTickCount();
}

void Visualization::SetLoadObserver(std::function<void()> observer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  loadObserver_ = std::move(observer);
}

void Visualization::SetLayerTimeLimitMs(double ms) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  layerTimeLimitMs_ = ms > 0 ? ms : 0;
}

void Visualization::SetIsolationObserver(std::function<void(Layer&)> observer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  isolationObserver_ = std::move(observer);
}

void Visualization::LayerIsolated(Layer& layer) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (isolationObserver_) isolationObserver_(layer);
}

void Visualization::SetFrameRect(const PixelRect& rect) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (rect.right != rect.left && rect.bottom != rect.top) {
    underRate_.clear();  // the layout makes the buffer anew
    root_->Layout(rect);
    frameRect_ = rect;
    laidOut_ = 1;
  }
}

int32_t Visualization::RenderFrame(const PixelRect& rect, int32_t showFps) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!laidOut_) SetFrameRect(rect);
  if (int64_t{frameRect_.right} - frameRect_.left < kMinimumFrameSize ||
      int64_t{frameRect_.bottom} - frameRect_.top < kMinimumFrameSize) {
    return 0;
  }
  if (GetTickCount() - lastCheckTick_ > kCheckIntervalMs) CheckForChange();
  if (!reader_) {
    reader_ = readerFactory_ ? readerFactory_() : new EnginePlayDataReader();
  }
  int32_t refreshed = -1;
  if (reader_) {
    try {
      refreshed = reader_->Refresh();
    } catch (...) {
      // The player link failed this frame: no layer is drawn, the rate is.
      refreshed = -1;
    }
    RestoreUnderFrameRate();
    if (refreshed == 0) RootList().Render(reader_, rect);
  }
  if (showFps != 0 && RootList().LaidOut()) DrawFrameRate();
  return (reader_ && refreshed != 0) || emptiedByFailure_ ? -1 : 0;
}

void Visualization::DrawFrameRate() {
  ::DeviceContext* dc = RootBuffer().GetDC(0);
  if (!dc) return;
  dc->SetBkColor(0x000000);
  dc->SetBkMode(kSondrelTransparent);
  dc->SetTextColor(0xFFFFFF);
  const double rate = (reader_ ? reader_->GetValue(kPlayValueFramesPerSecond) : 0) * 0.001;
  // "fps: %.1f", with a point whatever the process locale says.
  char text[64] = "fps: ";
  const size_t prefix = std::strlen(text);
  const auto result =
      std::to_chars(text + prefix, text + sizeof(text) - 1, rate, std::chars_format::fixed, 1);
  *result.ptr = '\0';
  SondrelSize extent{};
  dc->GetTextExtent(text, -1, &extent);
  const int32_t width = frameRect_.right - frameRect_.left;
  SondrelRect box{width - extent.cx - kRateTextRightMargin, kRateTextTop,
                  width - kRateTextRightMargin, extent.cy + kRateTextTop};
  // What the text covers (it is clipped to its box) is kept for the next
  // frame. The buffer grows once per size: frames allocate nothing after.
  FrameBuffer& buffer = RootBuffer();
  auto* bits = static_cast<uint32_t*>(buffer.GetBits(0));
  SondrelSize size{};
  buffer.GetSize(&size);
  const SondrelRect kept{std::max(box.left, 0), std::max(box.top, 0), std::min(box.right, size.cx),
                         std::min(box.bottom, size.cy)};
  underRate_.clear();
  if (bits != nullptr && kept.left < kept.right && kept.top < kept.bottom) {
    const size_t keptWidth = static_cast<size_t>(kept.right - kept.left);
    for (int32_t y = kept.top; y < kept.bottom; ++y) {
      const uint32_t* row = bits + static_cast<size_t>(size.cy - 1 - y) * size.cx + kept.left;
      underRate_.insert(underRate_.end(), row, row + keptWidth);
    }
    underRateBits_ = bits;
    underRateSize_ = size;
    underRateBox_ = kept;
  }
  dc->DrawText(text, -1, &box, 0);
}

void Visualization::RestoreUnderFrameRate() {
  if (underRate_.empty()) return;
  FrameBuffer& buffer = RootBuffer();
  SondrelSize size{};
  buffer.GetSize(&size);
  uint32_t* bits = nullptr;
  for (int32_t slot = 0; slot < buffer.Count(); ++slot) {
    if (buffer.GetBits(-slot) == underRateBits_) {
      bits = static_cast<uint32_t*>(buffer.GetBits(-slot));
    }
  }
  if (bits != nullptr && size.cx == underRateSize_.cx && size.cy == underRateSize_.cy) {
    const size_t keptWidth = static_cast<size_t>(underRateBox_.right - underRateBox_.left);
    const uint32_t* from = underRate_.data();
    for (int32_t y = underRateBox_.top; y < underRateBox_.bottom; ++y, from += keptWidth) {
      std::copy(from, from + keptWidth,
                bits + static_cast<size_t>(size.cy - 1 - y) * size.cx + underRateBox_.left);
    }
  }
  underRate_.clear();
}

int32_t Visualization::GetPlayValue(int32_t index) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return reader_ ? reader_->GetValue(index) : 0;
}

Layer* Visualization::LockLayers() {
  lock_.lock();
  return root_.get();
}

void Visualization::UnlockLayers() { lock_.unlock(); }

int32_t Visualization::InsertLayer(int32_t index, Layer* after) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (index < 0 && index != kNewGroup) return 0;
  LayerList* target = &RootList();
  if (after) {
    if (after->Kind() == kLayerGroup && after->List()) {
      target = after->List();
    } else if (after->Parent() && after->Parent()->List()) {
      // A component layer (or one whose plug-in is missing): beside it.
      target = after->Parent()->List();
    }
  }
  Layer* group = target->Parent();
  std::unique_ptr<Layer> layer;
  if (index == kNewGroup) {
    layer = Layer::CreateGroupLayer(this, group);
  } else if (const ComponentInfo* record = catalogue_.RecordAt(index)) {
    layer = Layer::CreateComponentLayer(record->guid, this, group);
  }
  if (!layer) return 0;
  // Components draw from the origin of their group's buffer.
  layer->Layout(PixelRect{0, 0, target->Width(), target->Height()});
  const int32_t at = after ? target->IndexOf(after) : -1;
  target->Insert(at >= 0 ? at + 1 : 0, std::move(layer));
  return 1;
}

int32_t Visualization::MoveLayer(Layer* layer, int32_t direction) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!layer || !layer->Parent() || !layer->Parent()->List()) return 0;
  const bool down = direction > 0;
  Layer* parent = layer->Parent();
  LayerList* list = parent->List();
  const int32_t i = list->IndexOf(layer);
  if (i < 0) return 0;
  const int32_t j = down ? i + 1 : i - 1;
  if (j >= 0 && j < list->Count()) {
    Layer* neighbour = list->At(j);
    if (neighbour->Kind() == kLayerGroup && neighbour->List()) {
      std::unique_ptr<Layer> moving = list->Take(i);
      LayerList* into = neighbour->List();
      moving->SetParent(neighbour);
      into->Insert(down ? 0 : into->Count(), std::move(moving));
      return 1;
    }
    std::unique_ptr<Layer> moving = list->Take(i);
    list->Insert(j, std::move(moving));
    return 1;
  }
  if (parent == root_.get()) return 0;
  Layer* grandparent = parent->Parent();
  if (!grandparent || !grandparent->List()) return 0;
  LayerList* outer = grandparent->List();
  const int32_t parentIndex = outer->IndexOf(parent);
  if (parentIndex < 0) return 0;
  std::unique_ptr<Layer> moving = list->Take(i);
  moving->SetParent(grandparent);
  outer->Insert(down ? parentIndex + 1 : parentIndex, std::move(moving));
  return 1;
}

}  // namespace sondrel

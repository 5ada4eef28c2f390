#include "player/automation.h"

#include <string_view>
#include <utility>

#include <QString>

namespace sondrel::player {

AutomationState::AutomationState() : reader_([this] { ReadTags(); }) {}

AutomationState::~AutomationState() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void AutomationState::SetPlaylist(std::vector<PlaylistEntry> entries) {
  auto shared = std::make_shared<const std::vector<PlaylistEntry>>(std::move(entries));
  std::vector<std::optional<TrackInfo>> tags(shared->size());
  size_t left = 0;
  for (size_t i = 0; i < shared->size(); ++i) {
    if ((*shared)[i].path.empty()) {
      tags[i] = (*shared)[i].fixed;
    } else {
      ++left;
    }
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    entries_ = std::move(shared);
    tags_ = std::move(tags);
    tagsLeft_ = left;
    position_ = 0;
  }
  changed_.notify_all();
}

void AutomationState::SetPosition(int32_t position) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    position_ = position;
  }
  changed_.notify_all();
}

int32_t AutomationState::Position() const {
  std::lock_guard<std::mutex> hold(lock_);
  return position_;
}

bool AutomationState::FieldsAt(int32_t position, TrackInfo* info) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (position < 0 || static_cast<size_t>(position) >= entries_->size()) return false;
  const auto index = static_cast<size_t>(position);
  const std::optional<TrackInfo>& tags = tags_[index];
  *info = tags ? *tags : BasicTrackInfo((*entries_)[index].path);
  return true;
}

void AutomationState::WaitForTags() const {
  std::unique_lock<std::mutex> hold(lock_);
  changed_.wait(hold, [this] { return tagsLeft_ == 0 || stopping_; });
}

void AutomationState::ReadTags() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    changed_.wait(hold, [this] { return stopping_ || tagsLeft_ > 0; });
    if (stopping_) return;
    // The playing entry first, then the first one not read.
    size_t index = static_cast<size_t>(position_);
    if (position_ < 0 || index >= tags_.size() || tags_[index]) {
      index = 0;
      while (index < tags_.size() && tags_[index]) ++index;
    }
    const std::shared_ptr<const std::vector<PlaylistEntry>> entries = entries_;
    hold.unlock();
    TrackInfo info = ReadTrackInfo((*entries)[index].path);
    hold.lock();
    // Kept only when the playlist is still the one it was read for.
    if (entries_ == entries && !tags_[index]) {
      tags_[index] = std::move(info);
      if (--tagsLeft_ == 0) changed_.notify_all();
    }
  }
}

namespace {

// The IUnknown part shared by the three objects.
class DispatchObject : public IDispatch {
 public:
  HRESULT QueryInterface(const Guid& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      AddRef();
      *object = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return references_.Increment(); }
  uint32_t Release() override {
    const uint32_t left = references_.Decrement();
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~DispatchObject() = default;

 private:
  RefCount references_;
};

Variant Text(const std::string& text) {
  return Variant::FromString(QString::fromStdString(text).toStdU16String());
}

class FileObject final : public DispatchObject {
 public:
  explicit FileObject(TrackInfo info) : info_(std::move(info)) {}

  HRESULT Invoke(int32_t dispId, DispatchKind kind, const Variant* args, uint32_t argCount,
                 Variant* result) override {
    Variant answer;
    if (dispId == kFileDuration) {
      if (kind != DispatchKind::kMethod) return DISP_E_MEMBERNOTFOUND;
      if (argCount != 1) return DISP_E_BADPARAMCOUNT;
      if (args[0].Type() != VariantType::kInt32) return DISP_E_TYPEMISMATCH;
      answer = Text(info_.duration);
    } else {
      if (kind != DispatchKind::kPropertyGet) return DISP_E_MEMBERNOTFOUND;
      if (argCount != 0) return DISP_E_BADPARAMCOUNT;
      switch (dispId) {
        case kFileTitle:
          answer = Text(info_.title);
          break;
        case kFileArtist:
          answer = Text(info_.artist);
          break;
        case kFileAlbum:
          answer = Text(info_.album);
          break;
        case kFileYear:
          answer = Text(info_.year);
          break;
        case kFileTrackNumber:
          answer = Variant::FromInt32(info_.trackNumber);
          break;
        case kFileName:
          answer = Text(info_.fileName);
          break;
        case kFileFolder:
          answer = Text(info_.folder);
          break;
        case kFileFormat:
          answer = Text(info_.format);
          break;
        case kFileComment:
          answer = Text(info_.comment);
          break;
        case kFileGenre:
          answer = Text(info_.genre);
          break;
        default:
          return DISP_E_MEMBERNOTFOUND;
      }
    }
    if (result != nullptr) *result = std::move(answer);
    return S_OK;
  }

 private:
  const TrackInfo info_;
};

class PlaylistObject final : public DispatchObject {
 public:
  explicit PlaylistObject(std::shared_ptr<AutomationState> state) : state_(std::move(state)) {}

  HRESULT Invoke(int32_t dispId, DispatchKind kind, const Variant* args, uint32_t argCount,
                 Variant* result) override {
    if (dispId == kPlaylistPosition && kind == DispatchKind::kPropertyGet) {
      if (argCount != 0) return DISP_E_BADPARAMCOUNT;
      if (result != nullptr) *result = Variant::FromInt32(state_->Position());
      return S_OK;
    }
    if (dispId == kPlaylistItem && kind == DispatchKind::kMethod) {
      if (argCount != 1) return DISP_E_BADPARAMCOUNT;
      if (args[0].Type() != VariantType::kInt32) return DISP_E_TYPEMISMATCH;
      TrackInfo info;
      if (!state_->FieldsAt(args[0].Int32(), &info)) return E_INVALIDARG;
      auto* file = new FileObject(std::move(info));
      if (result != nullptr) *result = Variant::FromDispatch(file);
      file->Release();
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::shared_ptr<AutomationState> state_;
};

class PlayerObject final : public DispatchObject {
 public:
  explicit PlayerObject(std::shared_ptr<AutomationState> state) : state_(std::move(state)) {}

  HRESULT Invoke(int32_t dispId, DispatchKind kind, const Variant*, uint32_t argCount,
                 Variant* result) override {
    if (dispId != kPlayerPlaylist || kind != DispatchKind::kMethod) return DISP_E_MEMBERNOTFOUND;
    if (argCount != 0) return DISP_E_BADPARAMCOUNT;
    auto* playlist = new PlaylistObject(state_);
    if (result != nullptr) *result = Variant::FromDispatch(playlist);
    playlist->Release();
    return S_OK;
  }

 private:
  std::shared_ptr<AutomationState> state_;
};

}  // namespace

IDispatch* CreatePlayerAutomation(std::shared_ptr<AutomationState> state) {
  return new PlayerObject(std::move(state));
}

}  // namespace sondrel::player

#include "player/automation.h"

#include <string_view>
#include <utility>

#include <QString>

namespace sondrel::player {

void AutomationState::SetPlaylist(std::vector<PlaylistEntry> entries) {
  auto shared = std::make_shared<const std::vector<PlaylistEntry>>(std::move(entries));
  std::lock_guard<std::mutex> hold(lock_);
  entries_ = std::move(shared);
  position_ = 0;
}

void AutomationState::SetPosition(int32_t position) {
  std::lock_guard<std::mutex> hold(lock_);
  position_ = position;
}

int32_t AutomationState::Position() const {
  std::lock_guard<std::mutex> hold(lock_);
  return position_;
}

bool AutomationState::FieldsAt(int32_t position, TrackInfo* info) const {
  std::shared_ptr<const std::vector<PlaylistEntry>> entries;
  {
    std::lock_guard<std::mutex> hold(lock_);
    entries = entries_;
  }
  if (position < 0 || static_cast<size_t>(position) >= entries->size()) return false;
  const PlaylistEntry& entry = (*entries)[static_cast<size_t>(position)];
  // Tags are read when asked for: the engine asks once per track change.
  *info = entry.path.empty() ? entry.fixed : ReadTrackInfo(entry.path);
  return true;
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
        case kFileTitle: answer = Text(info_.title); break;
        case kFileArtist: answer = Text(info_.artist); break;
        case kFileAlbum: answer = Text(info_.album); break;
        case kFileYear: answer = Text(info_.year); break;
        case kFileTrackNumber: answer = Variant::FromInt32(info_.trackNumber); break;
        case kFileName: answer = Text(info_.fileName); break;
        case kFileFolder: answer = Text(info_.folder); break;
        case kFileFormat: answer = Text(info_.format); break;
        case kFileComment: answer = Text(info_.comment); break;
        case kFileGenre: answer = Text(info_.genre); break;
        default: return DISP_E_MEMBERNOTFOUND;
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

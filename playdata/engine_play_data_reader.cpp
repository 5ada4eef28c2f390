#include "playdata/engine_play_data_reader.h"

#include <cstring>
#include <utility>

#include "platform/clock.h"
#include "platform/window_service.h"

namespace sondrel {
namespace {

constexpr float kValueScale = 1000.0f;

}  // namespace

EnginePlayDataReader::EnginePlayDataReader(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&GetTickCount)),
      automationMessage_(RegisterWindowMessage(kAutomationMessageName)) {
  track_.Open(kPlayTrackInfoName, sizeof(PlayTrackInfo));
}

EnginePlayDataReader::~EnginePlayDataReader() { Release(); }

void EnginePlayDataReader::Release() {
  track_.Close();
  Close();
}

void EnginePlayDataReader::Destroy(uint32_t flags) {
  if (flags & kDestroyFreesObject) {
    delete this;
  } else {
    Release();
  }
}

int32_t EnginePlayDataReader::Refresh() {
  // A portal that cannot be opened now is tried again on the next frame; the
  // frame rate and the track info are kept up to date either way.
  if (!portal_.IsOpen()) portal_.Open(kPlayDataPortalName, sizeof(PlayDataPortal));
  const uint32_t now = clock_();
  if (portal_.IsOpen()) {
    std::memcpy(&audio_, portal_.Data(), sizeof(PlayDataPortal));
    spectrum_.Compute(audio_.first, audio_.firstSpectrum);
    spectrum_.Compute(audio_.second, audio_.secondSpectrum);
    // From the copy, so that the level and the spectra describe the same
    // samples even while the player writes.
    analysis_.UpdateLevelChange(audio_.first, audio_.second);
    analysis_.UpdateBeat(now);
  }
  analysis_.UpdateFrameRate(now);

  if (track_.IsOpen()) {
    std::memcpy(&trackInfo_, track_.Data(), sizeof(PlayTrackInfo));
  } else {
    std::memset(&trackInfo_, 0, sizeof(PlayTrackInfo));
  }
  // The player may leave the text without its zero: read only its own bytes.
  const size_t length = strnlen(trackInfo_.text, sizeof(trackInfo_.text));
  const bool changed = length != std::strlen(previousTrackText_) ||
                       std::memcmp(trackInfo_.text, previousTrackText_, length) != 0;
  trackChanged_ = changed ? 1 : 0;
  if (!changed) return 0;
  std::memcpy(previousTrackText_, trackInfo_.text, length);
  previousTrackText_[length] = '\0';
  UpdateTrackFieldsFromPlayer(fields_, automationMessage_);
  return 0;
}

int32_t EnginePlayDataReader::Close() {
  portal_.Close();
  for (auto& field : fields_) field.reset();
  return 0;
}

int32_t EnginePlayDataReader::GetValue(int32_t index) {
  switch (index) {
    case kPlayValueLevelChange:
      return analysis_.LevelChange();
    case kPlayValueBeat:
      return analysis_.Beat();
    case kPlayValueFramesPerSecond:
      return static_cast<int32_t>(analysis_.FramesPerSecond() * kValueScale);
    case kPlayValueTrackChanged:
      return trackChanged_;
    default:
      return -1;
  }
}

const char* EnginePlayDataReader::GetTrackField(int32_t index) {
  if (index < 0 || index >= kPlayTrackFieldCount) return nullptr;
  return fields_[static_cast<size_t>(index)].get();
}

}  // namespace sondrel

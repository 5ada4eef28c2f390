// The engine's PlayDataReader: copies the player's shared blocks once per
// frame, analyses the audio and fetches the track fields on a track change.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/shared_memory.h"
#include "playdata/audio_analysis.h"
#include "playdata/automation_link.h"
#include "playdata/spectrum.h"
#include "sondrel/play_data_reader.h"

namespace sondrel {

// Made by the Visualization on its first frame and destroyed through
// Destroy(1). Used only under the Visualization's lock, on the drawing thread.
class EnginePlayDataReader final : public ::PlayDataReader {
 public:
  // Milliseconds that the analysis reads; the system's tick count by default.
  using Clock = std::function<uint32_t()>;

  // Opens "KXCurPlayingInfo" (a failure leaves the track info all zeros) and
  // fills the transform tables. Never fails; the portal opens on Refresh.
  explicit EnginePlayDataReader(Clock clock = {});
  ~EnginePlayDataReader();
  EnginePlayDataReader(const EnginePlayDataReader&) = delete;
  EnginePlayDataReader& operator=(const EnginePlayDataReader&) = delete;

  void Destroy(uint32_t flags) override;
  // Throws AutomationError when the track changed and a call to the player's
  // automation objects failed; the analysis of this frame is done by then.
  int32_t Refresh() override;
  int32_t Close() override;
  PlayAudioData* GetAudioData() override { return &audio_; }
  int32_t GetValue(int32_t index) override;
  PlayTrackInfo* GetTrackInfo() override { return &trackInfo_; }
  const char* GetTrackField(int32_t index) override;

  // The tempo follower and the other figures, for tools and tests.
  const AudioAnalysis& Analysis() const { return analysis_; }
  bool PortalOpen() const { return portal_.IsOpen(); }
  bool TrackInfoOpen() const { return track_.IsOpen(); }

 private:
  void Release();

  Clock clock_;
  PlayAudioData audio_{};
  PlayTrackInfo trackInfo_{};
  SharedMemory portal_;
  SharedMemory track_;
  AudioAnalysis analysis_;
  Spectrum spectrum_;
  // The text seen by the latest change test, always zero-ended.
  char previousTrackText_[kPlayTrackTextSize + 1] = {};
  int32_t trackChanged_ = 0;
  TrackFields fields_;
  uint32_t automationMessage_ = 0;
};

}  // namespace sondrel

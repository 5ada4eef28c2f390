// FakePlayDataReader: a play-data reader whose answers the caller sets, for
// the tests, benchmarks and fuzz targets that drive components or a
// Visualization without a player. Header only, SDK only.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "sondrel/play_data_reader.h"

namespace sondrel {

class FakePlayDataReader final : public ::PlayDataReader {
 public:
  // The GetValue indexes the SDK names, kPlayValueLevelChange and up.
  static constexpr int32_t kValueCount = kPlayValueTrackChanged + 1;

  // Music that moves frame by frame: called by every Refresh with the count
  // of refreshes so far (1 on the first) to set the reader's answers.
  using Music = std::function<void(FakePlayDataReader& reader, int64_t frame)>;

  FakePlayDataReader() = default;
  explicit FakePlayDataReader(Music music) : music_(std::move(music)) {}

  // A reader for an engine's reader factory: the engine destroys what the
  // factory made with kDestroyFreesObject, which then frees it.
  static FakePlayDataReader* NewOwnedByEngine(Music music = {}) {
    auto* reader = new FakePlayDataReader(std::move(music));
    reader->freedByDestroy_ = true;
    return reader;
  }

  // What GetAudioData, GetValue (every other index answers -1),
  // GetTrackInfo and GetTrackField (null entries answer null) return.
  PlayAudioData audio{};
  int32_t values[kValueCount] = {};
  PlayTrackInfo track{};
  const char* fields[kPlayTrackFieldCount] = {};

  // Sets every value, for readers whose unset values answer -1 or another.
  void SetAllValues(int32_t value) {
    for (int32_t& v : values) v = value;
  }

  void Destroy(uint32_t flags) override {
    if (freedByDestroy_ && (flags & kDestroyFreesObject)) delete this;
  }
  int32_t Refresh() override {
    ++frame_;
    if (music_) music_(*this, frame_);
    return 0;
  }
  int32_t Close() override { return 0; }
  PlayAudioData* GetAudioData() override { return &audio; }
  int32_t GetValue(int32_t index) override {
    return index >= 0 && index < kValueCount ? values[index] : -1;
  }
  PlayTrackInfo* GetTrackInfo() override { return &track; }
  const char* GetTrackField(int32_t index) override {
    return index >= 0 && index < kPlayTrackFieldCount ? fields[index] : nullptr;
  }

 private:
  Music music_;
  int64_t frame_ = 0;
  bool freedByDestroy_ = false;
};

}  // namespace sondrel

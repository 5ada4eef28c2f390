// Shared pieces of the engine's tests: a play-data reader whose values the
// test sets, and a Visualization over the engine's test plug-in library.
#pragma once

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/visualization.h"
#include "sondrel/play_data_reader.h"

namespace sondrel::testing {

inline constexpr char kFillGuid[] = "{7E57F111-0000-4000-8000-000000000001}";
inline constexpr char kThrowerGuid[] = "{7E57F111-0000-4000-8000-000000000002}";
inline constexpr char kRecorderGuid[] = "{7E57F111-0000-4000-8000-000000000003}";

// Values a test sets; the Visualization owns the reader and destroys it.
struct FakePlay {
  int32_t levelChange = 0;
  int32_t beat = 0;
  int32_t framesPerSecondX1000 = 0;
  int32_t refreshResult = 0;
  bool refreshThrows = false;
  int readersMade = 0;
  int readersDestroyed = 0;
};

class FakeReader final : public ::PlayDataReader {
 public:
  explicit FakeReader(FakePlay* play) : play_(play) {}
  void Destroy(uint32_t flags) override {
    ++play_->readersDestroyed;
    if (flags & 1) delete this;
  }
  int32_t Refresh() override {
    if (play_->refreshThrows) throw std::runtime_error("the player's automation failed");
    return play_->refreshResult;
  }
  int32_t Close() override { return 0; }
  PlayAudioData* GetAudioData() override { return &audio_; }
  int32_t GetValue(int32_t index) override {
    switch (index) {
      case kPlayValueLevelChange:
        return play_->levelChange;
      case kPlayValueBeat:
        return play_->beat;
      case kPlayValueFramesPerSecond:
        return play_->framesPerSecondX1000;
      default:
        return 0;
    }
  }
  PlayTrackInfo* GetTrackInfo() override { return &track_; }
  const char* GetTrackField(int32_t) override { return nullptr; }

 private:
  FakePlay* play_;
  PlayAudioData audio_{};
  PlayTrackInfo track_{};
};

inline std::unique_ptr<Visualization> MakeVisualization(FakePlay* play) {
  Visualization::Options options;
  options.componentFolder = SONDREL_ENGINE_TEST_PLUGINS;
  if (play) {
    options.readerFactory = [play]() -> ::PlayDataReader* {
      ++play->readersMade;
      return new FakeReader(play);
    };
  } else {
    options.readerFactory = []() -> ::PlayDataReader* { return nullptr; };
  }
  return std::make_unique<Visualization>(std::move(options));
}

// Applies name/value pairs to a layer as the editor or a file would.
inline int32_t Apply(Layer* layer,
                     std::initializer_list<std::pair<const char*, const char*>> values) {
  PropertySet set;
  for (const auto& [name, value] : values) set.Add(name, value, kPropertyText, "");
  return layer->SetProperties(&set);
}

// The value of property `name` as the layer reports it (stored form).
inline std::string Property(Layer* layer, const char* name) {
  PropertySet set;
  layer->GetProperties(&set);
  const int32_t at = set.Find(name);
  return at < 0 ? std::string("<absent>") : set.entries[at].Value();
}

// What the test plug-in's Fill reports of itself ("Frames", "Rect").
inline std::string Probe(Layer* layer, const char* name) {
  PropertySet set;
  set.friendly = 2;
  layer->GetProperties(&set);
  const int32_t at = set.Find(name);
  return at < 0 ? std::string("<absent>") : set.entries[at].Value();
}

// Picture pixel (x, y), y counted from the top, of a bottom-up bitmap.
inline uint32_t PixelAt(::FrameBuffer& buffer, int32_t x, int32_t y) {
  SondrelSize size{};
  buffer.GetSize(&size);
  const auto* bits = static_cast<const uint32_t*>(buffer.GetBits(0));
  return bits[static_cast<size_t>(size.cy - 1 - y) * size.cx + x];
}

}  // namespace sondrel::testing

/*
 * Runs a visualization on simulated time. Open picks a PlaySource, either from an audio file's
 * samples or from a synthetic signal. Start then opens the shared-memory link, writes the track
 * text into it and builds the Visualization, whose reader factory makes readers that report the
 * driver's now_; only after that is the file loaded. Render(k) publishes frame k's audio, sets
 * now_, runs the optional beforeDraw_ hook and times the draw, and Pixels reads the root buffer.
 * Open or Start must succeed before Render or Pixels, because they create source_ and
 * visualization_.
 */
#include "tools/kxvtool/frame_driver.h"

#include <chrono>
#include <utility>
#include <vector>

#include "feed/audio_file.h"
#include "playdata/engine_play_data_reader.h"
#include "tools/kxvtool/arguments.h"

namespace sondrel::kxvtool {
namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;

// The engine's reader with the track fields of one song.
class RunReader final : public ::PlayDataReader {
 public:
  // The track field texts are computed once, here; every other call goes to the engine reader.
  RunReader(std::function<uint32_t()> now, const TrackInfo& track)
      : reader_(std::move(now)), fields_(TrackFieldTexts(track)) {}
  // With kDestroyFreesObject the whole wrapper is deleted, and its reader with it; other flags go
  // to the inner reader.
  void Destroy(uint32_t flags) override {
    if (flags & kDestroyFreesObject) {
      delete this;
    } else {
      reader_.Destroy(flags);
    }
  }
  int32_t Refresh() override { return reader_.Refresh(); }
  int32_t Close() override { return reader_.Close(); }
  PlayAudioData* GetAudioData() override { return reader_.GetAudioData(); }
  int32_t GetValue(int32_t index) override { return reader_.GetValue(index); }
  PlayTrackInfo* GetTrackInfo() override { return reader_.GetTrackInfo(); }
  const char* GetTrackField(int32_t index) override {
    // An index out of range gives null. The texts are const, so a returned pointer lasts as long
    // as the reader.
    if (index < 0 || index >= kPlayTrackFieldCount) return nullptr;
    return fields_[static_cast<size_t>(index)].c_str();
  }

 private:
  EnginePlayDataReader reader_;
  const std::array<std::string, kPlayTrackFieldCount> fields_;
};

}  // namespace

// An audio file takes precedence over raw, and the test signal serves when neither is given.
TrackInfo RunTrackInfo(const char* audio, const char* raw) {
  if (audio != nullptr) return ReadTrackInfo(audio);
  if (raw != nullptr) return BasicTrackInfo(raw);
  return TestSignalInfo();
}

::PlayDataReader* NewRunReader(std::function<uint32_t()> now, const TrackInfo& track) {
  return new RunReader(std::move(now), track);
}

RunLink::~RunLink() {
  if (privateNames_) link_.Unlink();
}

bool RunLink::Open(std::string* why) {
  // The result is kept so that the destructor unlinks only when private names were chosen.
  privateNames_ = UsePrivateIpcNames();
  if (!link_.Open()) {
    *why = link_.Error();
    return false;
  }
  return true;
}

FrameDriver::FrameDriver() = default;

FrameDriver::~FrameDriver() = default;

bool FrameDriver::Start(std::unique_ptr<PlaySource> source, double fps, const TrackInfo& track,
                        std::string* why) {
  source_ = std::move(source);
  fps_ = fps;
  if (!link_.Open(why)) return false;
  link_.Link().WriteTrackText(TrackText(track));
  Visualization::Options options;
  // The factory copies track and keeps this. The inner lambda reads now_ at each call, so readers
  // see the tick of the frame being drawn, and the driver must outlive them.
  options.readerFactory = [this, track]() -> ::PlayDataReader* {
    return NewRunReader([this] { return now_; }, track);
  };
  visualization_ = std::make_unique<Visualization>(std::move(options));
  return true;
}

bool FrameDriver::Open(const char* file, const char* audio, double fps, std::string* what,
                       std::string* why) {
  std::unique_ptr<PlaySource> source;
  if (audio != nullptr) {
    std::vector<int16_t> samples;
    int channels = kSynthChannels, rate = kSynthRate;
    if (!ReadAudio(audio, &samples, &channels, &rate, why)) {
      *what = audio;
      *why = "cannot read audio: " + *why;
      return false;
    }
    source = MakeAudioSource(std::move(samples), channels, rate, fps);
  } else {
    source = MakeSynthSource(kSynthRate, fps);
  }
  if (!Start(std::move(source), fps, RunTrackInfo(audio, nullptr), why)) {
    *what = "shared memory";
    return false;
  }
  if (visualization_->Load(file) != 0) {
    *what = file;
    *why = Printable(visualization_->LoadError());
    return false;
  }
  return true;
}

int32_t FrameDriver::Render(uint64_t k, const PixelRect& rect, int32_t flags) {
  // When frame k has nothing to publish, a value-initialized portal is written in its place.
  if (!source_->Publish(k, link_.Link())) {
    static const PlayDataPortal kSilence{};
    link_.Link().WritePortal(kSilence);
  }
  // now_ is kFrameStartTick plus frame k's offset in milliseconds at fps_. It is set before the
  // hook and the draw so that both see it.
  now_ = kFrameStartTick + static_cast<uint32_t>(FrameOffset(k, kMillisecondsPerSecond, fps_));
  if (beforeDraw_) beforeDraw_(k, now_);
  const auto started = std::chrono::steady_clock::now();
  const int32_t result = visualization_->RenderFrame(rect, flags);
  drawSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return result;
}

const uint32_t* FrameDriver::Pixels(int32_t* width, int32_t* height) {
  SondrelSize size{};
  FrameBuffer& buffer = visualization_->RootBuffer();
  buffer.GetSize(&size);
  *width = size.cx;
  *height = size.cy;
  if (size.cx <= 0 || size.cy <= 0) return nullptr;
  return static_cast<const uint32_t*>(buffer.GetBits(0));
}

}  // namespace sondrel::kxvtool

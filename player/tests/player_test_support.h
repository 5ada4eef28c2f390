// Shared pieces of the player's tests: audio fixtures written through the
// feed's test songs, and the player's frame window with its link in a private
// registry and shared-object namespace.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/player_link.h"
#include "feed/tests/audio_fixture.h"
#include "host/qt_window_service.h"
#include "host/tests/host_test_support.h"
#include "player/player_window.h"

namespace sondrel::player::testing {

using sondrel::testing::Pump;
using sondrel::testing::WaitFor;

struct WavTags {
  std::string title, artist, album, trackNumber, date, genre, comment;
};

// Writes 16-bit PCM WAV `samples` (interleaved) with the tags that are not
// empty.
inline void WriteWav(const std::string& path, const std::vector<int16_t>& samples, int channels,
                     int rate, const WavTags& tags = {}) {
  const std::pair<const char*, const std::string*> strings[] = {
      {"title", &tags.title},       {"artist", &tags.artist}, {"album", &tags.album},
      {"track", &tags.trackNumber}, {"date", &tags.date},     {"genre", &tags.genre},
      {"comment", &tags.comment}};
  sondrel::testing::FixtureTags given;
  for (const auto& [key, text] : strings) {
    if (!text->empty()) given.emplace_back(key, *text);
  }
  std::string error;
  ASSERT_TRUE(sondrel::testing::WriteAudioFixture(path, "pcm_s16le", samples, channels, rate, given,
                                                  &error))
      << error;
}

// `seconds` of a mono sine of `hertz` with peak `amplitude`.
inline std::vector<int16_t> Sine(double hertz, double seconds, int rate, double amplitude = 16000) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(amplitude *
                                      std::sin(2 * M_PI * hertz * static_cast<double>(i) / rate));
  }
  return samples;
}

// A private registry and namespace, the link and a silent player window.
class PlayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    environment_ = std::make_unique<sondrel::testing::PrivateEnvironment>(false);
    EnsureQtWindowService();
    ASSERT_TRUE(link_.Open()) << link_.Error();
    ASSERT_TRUE(view_.Open()) << view_.Error();
  }
  void TearDown() override {
    window_.reset();
    view_.Close();
    link_.Unlink();
    link_.Close();
  }
  PlayerWindow& Window() {
    if (!window_) {
      WindowOptions options;
      options.sound = false;
      window_ = std::make_unique<PlayerWindow>(&link_, options);
    }
    return *window_;
  }
  std::string Folder() const { return environment_->Folder().Path() + "/"; }

  std::unique_ptr<sondrel::testing::PrivateEnvironment> environment_;
  PlayerLink link_;  // the window's, written by its publishing thread
  // The same blocks mapped a second time, read as the engine reads them:
  // without a lock, through its own mapping.
  PlayerLink view_;
  const char* TrackText() const { return view_.TrackInfo()->text; }
  std::unique_ptr<PlayerWindow> window_;
};

}  // namespace sondrel::player::testing

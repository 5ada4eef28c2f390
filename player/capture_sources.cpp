#include "player/capture_sources.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

#include "host/display_settings.h"
#include "platform/registry.h"

namespace sondrel::player {
namespace {

constexpr char kCaptureSourceValue[] = "Capture Source";
constexpr char kCaptureAutoGainValue[] = "Capture Auto Gain";
constexpr char kApplicationName[] = "sondrel-player";
constexpr int kIterationMs = 50;  // the longest one wait on the server lasts

struct Listing {
  std::vector<CaptureSource> sources;
  bool done = false;
  bool failed = false;
};

void OnSource(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (eol < 0) {
    listing->failed = true;
    listing->done = true;
  } else if (eol > 0) {
    listing->done = true;
  } else if (info != nullptr) {
    listing->sources.push_back(
        CaptureSource{info->name != nullptr ? info->name : "",
                      info->description != nullptr ? info->description : ""});
  }
}

// The main loop and its context, freed together.
class Connection {
 public:
  Connection() : loop_(pa_mainloop_new()) {
    if (loop_ != nullptr) context_ = pa_context_new(pa_mainloop_get_api(loop_), kApplicationName);
  }
  ~Connection() {
    if (context_ != nullptr) {
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  pa_context* Context() const { return context_; }
  // Runs the loop until `done` or the deadline; false at the deadline or when
  // the loop failed.
  template <typename Done>
  bool RunUntil(std::chrono::steady_clock::time_point deadline, Done done) {
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (pa_mainloop_prepare(loop_, kIterationMs * 1000) < 0 || pa_mainloop_poll(loop_) < 0 ||
          pa_mainloop_dispatch(loop_) < 0) {
        return false;
      }
    }
    return true;
  }

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace

std::vector<CaptureSource> ListCaptureSources(std::string* error) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kListTimeoutMs);
  Connection connection;
  pa_context* context = connection.Context();
  if (context == nullptr) {
    *error = "cannot make a sound server connection";
    return {};
  }
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    *error = pa_strerror(pa_context_errno(context));
    return {};
  }
  auto settled = [context] {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  };
  if (!connection.RunUntil(deadline, settled) ||
      pa_context_get_state(context) != PA_CONTEXT_READY) {
    const int code = pa_context_errno(context);
    *error = code != 0 ? pa_strerror(code) : "the sound server did not answer";
    return {};
  }
  Listing listing;
  pa_operation* operation = pa_context_get_source_info_list(context, OnSource, &listing);
  if (operation == nullptr) {
    *error = pa_strerror(pa_context_errno(context));
    return {};
  }
  const bool answered = connection.RunUntil(deadline, [&listing] { return listing.done; });
  // Cancelled so that a late answer does not reach `listing` as it goes.
  pa_operation_cancel(operation);
  pa_operation_unref(operation);
  if (!answered || listing.failed) {
    *error = "the sound server did not list its sources";
    return {};
  }
  return std::move(listing.sources);
}

std::string ReadCaptureSource() {
  RegistryKey key;
  RegistryValue value;
  if (key.Open(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey) != ERROR_SUCCESS ||
      key.GetValue(kCaptureSourceValue, &value) != ERROR_SUCCESS || value.type != REG_SZ) {
    return {};
  }
  const std::string text(value.data.begin(), value.data.end());
  return text.substr(0, text.find('\0'));
}

bool WriteCaptureSource(const std::string& name) {
  RegistryKey key;
  if (key.Create(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey) != ERROR_SUCCESS) return false;
  return key.SetString(kCaptureSourceValue, name) == ERROR_SUCCESS;
}

bool ReadCaptureAutoGain() {
  RegistryKey key;
  uint32_t value = 1;
  uint32_t size = sizeof value;
  if (key.Open(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey) != ERROR_SUCCESS ||
      key.QueryValue(kCaptureAutoGainValue, nullptr, &value, &size) != ERROR_SUCCESS ||
      size != sizeof value) {
    return true;
  }
  return value != 0;
}

bool WriteCaptureAutoGain(bool on) {
  RegistryKey key;
  if (key.Create(HKEY_CURRENT_USER, DisplaySettings::kPlayerKey) != ERROR_SUCCESS) return false;
  return key.SetDword(kCaptureAutoGainValue, on ? 1 : 0) == ERROR_SUCCESS;
}

void CaptureGain::Apply(int16_t* samples, size_t frames, int channels, int rate) {
  constexpr float kFullScale = 32768.0f;
  // Gain rises by at most this share of the way per second, so that a pause
  // between songs does not pump the noise up at once.
  constexpr float kRisePerSecond = 0.5f;
  const size_t count = frames * static_cast<size_t>(std::max(channels, 1));
  if (count == 0 || rate <= 0) return;
  int peak = 0;
  for (size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  const float chunkPeak = static_cast<float>(peak) / kFullScale;
  const float seconds = static_cast<float>(frames) / static_cast<float>(rate);
  if (chunkPeak >= level_) {
    level_ = chunkPeak;
  } else {
    const float keep = std::exp(-seconds / kReleaseSeconds);
    level_ = level_ * keep + chunkPeak * (1.0f - keep);
  }
  const float wanted =
      std::clamp(kTargetPeak / std::max(level_, kTargetPeak / kMaxGain), kMinGain, kMaxGain);
  // Down at once (no clipping on a loud entry), up gradually.
  gain_ =
      wanted < gain_ ? wanted : gain_ + (wanted - gain_) * std::min(1.0f, kRisePerSecond * seconds);
  for (size_t i = 0; i < count; ++i) {
    const float scaled = static_cast<float>(samples[i]) * gain_;
    samples[i] = static_cast<int16_t>(std::clamp(scaled, -kFullScale, kFullScale - 1.0f));
  }
}

}  // namespace sondrel::player

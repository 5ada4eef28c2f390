#include "player/capture_sources.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/timeval.h>

#include <chrono>

#include "host/display_settings.h"
#include "platform/registry.h"

namespace sondrel::player {
namespace {

constexpr char kCaptureSourceValue[] = "Capture Source";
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
        CaptureSource{info->name != nullptr ? info->name : "", info->description != nullptr ? info->description : ""});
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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kListTimeoutMs);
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
  if (!connection.RunUntil(deadline, settled) || pa_context_get_state(context) != PA_CONTEXT_READY) {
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

}  // namespace sondrel::player

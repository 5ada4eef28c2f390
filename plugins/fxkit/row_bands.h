// RowBands: an effect's per-row work split over the engine's render threads
// when the engine offers them (sondrel/render_service.h), and run on the
// calling thread as one band when it does not or the work is too small.
#pragma once

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "sondrel/render_service.h"

namespace sondrel::fx {

// A band of fewer pixels than this costs more in the hand-off than it saves
// (measured with bench/frame).
constexpr int64_t kMinBandPixels = int64_t{1} << 15;

// Valid during one Render: the service belongs to that frame's buffer.
class RowBands {
 public:
  RowBands() = default;
  explicit RowBands(const RenderService* service) : service_(service) {}

  // Calls body(first, end) for bands that cover rows 0 to rows - 1 once,
  // rows `width` pixels wide, and returns when all are done; the first
  // exception of a band is thrown here. Bands may run at once on other
  // threads: each writes only its own rows, and what it computes must not
  // depend on where the bands start.
  template <typename Body>
  void ForEach(int32_t rows, int32_t width, Body&& body) const {
    if (rows <= 0) return;
    if (service_ == nullptr) {
      body(int32_t{0}, rows);
      return;
    }
    // The engine keeps work of fewer than two such bands on this thread.
    const auto least =
        static_cast<int32_t>((kMinBandPixels + std::max(width, 1) - 1) / std::max(width, 1));
    service_->ForEachRowBand(
        service_->context, rows, least,
        [](void* user, int32_t first, int32_t end) {
          (*static_cast<std::remove_reference_t<Body>*>(user))(first, end);
        },
        const_cast<void*>(static_cast<const void*>(&body)));
  }

  bool Offered() const { return service_ != nullptr; }

 private:
  const RenderService* service_ = nullptr;
};

}  // namespace sondrel::fx

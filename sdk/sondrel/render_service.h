// An optional service of the engine to a component while it draws: its work
// split into bands of rows over the engine's render threads. A component
// asks for it at run time through the frame buffer it is given; an engine
// that does not offer it answers null, and the component then runs its own
// loop on the calling thread as before.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame_buffer.h"

// The GetBits offset under which a frame buffer hands out the engine's
// RenderService. Every engine answers null for offsets beyond its ring, so
// asking is safe with any engine.
constexpr int32_t kRenderServiceQuery = 0x52535631;

// One band of rows, firstRow to endRow - 1, of the work that `user` describes.
using RowBandFunction = void (*)(void* user, int32_t firstRow, int32_t endRow);

// Owned by the engine; valid during the Render call that found it.
struct RenderService {
  // Bytes of this record as the engine knows it; a field past `size` is absent.
  uint32_t size;
  uint32_t reserved;
  void* context;
  // Calls band(user, first, end) for bands that together cover rows 0 to
  // rows - 1 once, none shorter than minRowsPerBand unless it is the only
  // one, and returns when every band is done. Bands run on the engine's
  // render threads and the calling thread at once, in no fixed order or
  // split, so a band writes only its own rows and the result must not depend
  // on the split. A band that throws costs the rest of its own band; the
  // others still run, and the first exception is thrown again here. Only
  // from the thread inside Render; a call from inside a band runs its bands
  // on that thread.
  void (*ForEachRowBand)(void* context, int32_t rows, int32_t minRowsPerBand, RowBandFunction band,
                         void* user);
  // The threads that take bands, the calling one included: 1 or more.
  int32_t (*ThreadCount)(void* context);
};

static_assert(offsetof(RenderService, context) == 8);
static_assert(offsetof(RenderService, ForEachRowBand) == 8 + sizeof(void*));
static_assert(offsetof(RenderService, ThreadCount) == 8 + 2 * sizeof(void*));

// The engine's service, or null when the engine behind `target` offers none.
inline const RenderService* FindRenderService(FrameBuffer* target) {
  if (target == nullptr) return nullptr;
  const auto* service = static_cast<const RenderService*>(target->GetBits(kRenderServiceQuery));
  if (service == nullptr || service->size < sizeof(RenderService)) return nullptr;
  return service;
}

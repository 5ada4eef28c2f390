#include "platform/random.h"

namespace sondrel {
namespace {

// Initial-exec: four bytes of the static TLS block, also in the plug-ins that
// carry their own copy. A dynamic TLS block of a plug-in outlives its unload
// in the thread's vector, and LeakSanitizer's scan of it at exit crashed.
thread_local uint32_t tState __attribute__((tls_model("initial-exec"))) = 1;

}  // namespace

void Random::Seed(uint32_t seed) { tState = seed; }

uint32_t Random::Draw() {
  tState = tState * kMultiplier + kIncrement;
  return (tState >> 16) & kMaxDraw;
}

}  // namespace sondrel

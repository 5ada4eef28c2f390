#include "platform/random.h"

namespace sondrel {
namespace {

thread_local uint32_t tState = 1;

}  // namespace

void Random::Seed(uint32_t seed) { tState = seed; }

uint32_t Random::Draw() {
  tState = tState * kMultiplier + kIncrement;
  return (tState >> 16) & kMaxDraw;
}

}  // namespace sondrel

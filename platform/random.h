// The per-thread random generator shared by the expression functions "rand"
// and "randn" and by the display's random choice of visualization files.
#pragma once

#include <cstdint>

namespace sondrel {

// A 32-bit linear congruential generator whose state belongs to the calling
// thread: each thread draws its own sequence and seeding one thread leaves the
// others alone. A thread that was never seeded starts from state 1.
class Random {
 public:
  static constexpr uint32_t kMultiplier = 214013;
  static constexpr uint32_t kIncrement = 2531011;
  static constexpr uint32_t kMaxDraw = 0x7FFF;

  // Sets the calling thread's state.
  static void Seed(uint32_t seed);

  // Advances the calling thread's state (state * 214013 + 2531011, modulo
  // 2^32) and returns bits 16 to 30 of the new state: 0 to 32767.
  static uint32_t Draw();
};

}  // namespace sondrel

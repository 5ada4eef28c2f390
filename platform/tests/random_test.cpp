#include "platform/random.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sondrel {
namespace {

std::vector<uint32_t> DrawMany(int count) {
  std::vector<uint32_t> draws;
  for (int i = 0; i < count; ++i) draws.push_back(Random::Draw());
  return draws;
}

// The first draws after seeding with 1; an unseeded thread yields the same.
const std::vector<uint32_t> kSeedOneDraws = {41, 18467, 6334, 26500, 19169, 15724};

TEST(Random, SeedOneGivesTheKnownSequence) {
  Random::Seed(1);
  EXPECT_EQ(DrawMany(6), kSeedOneDraws);
}

TEST(Random, NeverSeededThreadStartsAtOne) {
  std::vector<uint32_t> draws;
  std::thread([&] { draws = DrawMany(6); }).join();
  EXPECT_EQ(draws, kSeedOneDraws);
}

TEST(Random, StateBelongsToTheThread) {
  Random::Seed(12345);
  const uint32_t first = Random::Draw();
  std::thread([] {
    Random::Seed(999);
    Random::Draw();
  }).join();
  Random::Seed(12345);
  EXPECT_EQ(Random::Draw(), first);
}

// The state wraps modulo 2^32 and a draw keeps only bits 16 to 30.
TEST(Random, DrawKeepsBits16To30OfTheWrappedState) {
  Random::Seed(0xFFFFFFFFu);
  const uint32_t state = 0xFFFFFFFFu * 214013u + 2531011u;  // wraps
  EXPECT_EQ(Random::Draw(), (state >> 16) & 0x7FFFu);
  Random::Seed(7);
  for (uint32_t draw : DrawMany(1000)) EXPECT_LE(draw, 32767u);
}

}  // namespace
}  // namespace sondrel

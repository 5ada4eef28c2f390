// The render threads: bands that cover every row once whatever the pool's
// size, a band that throws, jobs from inside a band, a pool resized while
// another thread hands it work, and frames drawn over the pool while the
// frame and the pool change size. Run under ThreadSanitizer (label threads).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/render_threads.h"
#include "engine/tests/engine_test_support.h"

namespace sondrel {
namespace {

using testing::Apply;
using testing::FakePlay;
using testing::MakeVisualization;
using testing::PixelAt;

// Each row's visits and the bands, as one job saw them.
struct Coverage {
  explicit Coverage(int32_t rows) : visits(static_cast<size_t>(rows)) {}
  std::vector<std::atomic<int32_t>> visits;
  std::mutex lock;
  std::vector<std::pair<int32_t, int32_t>> bands;

  void Visit(int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) visits[static_cast<size_t>(y)].fetch_add(1);
    const std::lock_guard<std::mutex> guard(lock);
    bands.emplace_back(first, end);
  }
  bool EveryRowOnce() const {
    for (const auto& visit : visits) {
      if (visit.load() != 1) return false;
    }
    return true;
  }
};

TEST(RenderThreadsTest, BandsCoverEveryRowOnce) {
  // Pool sizes, job heights and least band heights, from one band to more
  // bands than threads.
  const int32_t counts[] = {1, 2, 3, 8};
  const struct {
    int32_t rows, least;
  } jobs[] = {{1, 1}, {7, 1}, {100, 1}, {100, 16}, {1000, 3}, {1000, 5000}, {2160, 16}};
  for (const int32_t count : counts) {
    RenderThreads threads(count);
    EXPECT_EQ(threads.Count(), count);
    for (const auto& job : jobs) {
      SCOPED_TRACE(std::to_string(count) + " threads, " + std::to_string(job.rows) + " rows");
      Coverage coverage(job.rows);
      threads.ForEachBand(job.rows, job.least,
                          [&](int32_t first, int32_t end) { coverage.Visit(first, end); });
      EXPECT_TRUE(coverage.EveryRowOnce());
      if (coverage.bands.size() > 1) {
        for (const auto& [first, end] : coverage.bands) EXPECT_GE(end - first, job.least);
      }
      const size_t most = static_cast<size_t>(count) * RenderThreads::kBandsPerThread;
      EXPECT_LE(coverage.bands.size(), count == 1 ? 1u : most);
    }
  }
}

TEST(RenderThreadsTest, PoolOfOneRunsOneBandOnTheCallingThread) {
  RenderThreads threads(1);
  std::vector<std::pair<int32_t, int32_t>> bands;
  std::thread::id ranOn;
  threads.ForEachBand(500, 1, [&](int32_t first, int32_t end) {
    bands.emplace_back(first, end);
    ranOn = std::this_thread::get_id();
  });
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0], std::make_pair(0, 500));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RenderThreadsTest, StartsAndStops) {
  // 0 is one thread per core; pools come and go, busy or idle.
  for (int32_t round = 0; round < 20; ++round) {
    RenderThreads threads(round % 2 == 0 ? 0 : 4);
    EXPECT_GE(threads.Count(), 1);
    EXPECT_LE(threads.Count(), RenderThreads::kMaxThreads);
    if (round % 3 == 0) {
      Coverage coverage(64);
      threads.ForEachBand(64, 1, [&](int32_t first, int32_t end) { coverage.Visit(first, end); });
      EXPECT_TRUE(coverage.EveryRowOnce());
    }
  }
  RenderThreads many(1000);
  EXPECT_EQ(many.Count(), RenderThreads::kMaxThreads);
}

TEST(RenderThreadsTest, ABandThatThrowsCostsOnlyItsOwnRows) {
  for (const int32_t count : {1, 2, 8}) {
    SCOPED_TRACE(std::to_string(count) + " threads");
    RenderThreads threads(count);
    Coverage coverage(256);
    EXPECT_THROW(threads.ForEachBand(256, 1,
                                     [&](int32_t first, int32_t end) {
                                       if (first == 0) throw std::runtime_error("band failed");
                                       coverage.Visit(first, end);
                                     }),
                 std::runtime_error);
    // Every other band ran; the first band's rows were left alone.
    int32_t done = 0;
    for (const auto& visit : coverage.visits) done += visit.load();
    int32_t firstBandEnd = 256;
    for (const auto& [first, end] : coverage.bands) firstBandEnd = std::min(firstBandEnd, first);
    EXPECT_EQ(done, 256 - firstBandEnd);
    // Every band throwing is one exception; the pool works on afterwards.
    EXPECT_THROW(threads.ForEachBand(256, 1, [](int32_t, int32_t) { throw 7; }), int);
    Coverage after(256);
    threads.ForEachBand(256, 1, [&](int32_t first, int32_t end) { after.Visit(first, end); });
    EXPECT_TRUE(after.EveryRowOnce());
  }
}

TEST(RenderThreadsTest, AJobFromInsideABandRunsOnThatThread) {
  RenderThreads threads(4);
  Coverage outer(64);
  std::atomic<int32_t> innerRows{0};
  threads.ForEachBand(64, 1, [&](int32_t first, int32_t end) {
    const std::thread::id self = std::this_thread::get_id();
    threads.ForEachBand(100, 1, [&](int32_t innerFirst, int32_t innerEnd) {
      EXPECT_EQ(std::this_thread::get_id(), self);
      innerRows.fetch_add(innerEnd - innerFirst);
    });
    outer.Visit(first, end);
  });
  EXPECT_TRUE(outer.EveryRowOnce());
  EXPECT_EQ(innerRows.load() % 100, 0);
  EXPECT_GE(innerRows.load(), 100);
}

TEST(RenderThreadsTest, ResizedWhileAnotherThreadHandsItWork) {
  RenderThreads threads(2);
  std::atomic<bool> stop{false};
  std::thread resizer([&] {
    for (int32_t round = 0; !stop.load(); ++round) threads.Resize(1 + round % 4);
  });
  for (int32_t job = 0; job < 300; ++job) {
    Coverage coverage(120);
    threads.ForEachBand(120, 1, [&](int32_t first, int32_t end) { coverage.Visit(first, end); });
    ASSERT_TRUE(coverage.EveryRowOnce()) << "job " << job;
  }
  stop.store(true);
  resizer.join();
}

TEST(RenderThreadsTest, ServiceTableReachesThePool) {
  RenderThreads threads(3);
  const ::RenderService* service = threads.Service();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->size, sizeof(::RenderService));
  EXPECT_EQ(service->ThreadCount(service->context), 3);
  Coverage coverage(90);
  service->ForEachRowBand(
      service->context, 90, 1,
      [](void* user, int32_t first, int32_t end) {
        static_cast<Coverage*>(user)->Visit(first, end);
      },
      &coverage);
  EXPECT_TRUE(coverage.EveryRowOnce());
}

// ----- Through the engine, with the test plug-in ---------------------------

class RenderThreadsFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    visualization_ = MakeVisualization(&play_);
    root_ = visualization_->LockLayers();
    visualization_->UnlockLayers();
  }
  // Appends a layer of the test plug-in's type `guid` with `values`.
  Layer* Add(const char* guid, std::initializer_list<std::pair<const char*, const char*>> values) {
    const int32_t index = visualization_->Catalogue().FindByGuid(guid);
    EXPECT_GE(index, 0);
    const int32_t count = root_->List()->Count();
    Layer* after = count > 0 ? root_->List()->At(count - 1) : root_;
    EXPECT_EQ(visualization_->InsertLayer(index, after), 1);
    Layer* layer = root_->List()->At(root_->List()->Count() - 1);
    Apply(layer, values);
    return layer;
  }

  FakePlay play_;
  std::unique_ptr<Visualization> visualization_;
  Layer* root_ = nullptr;
};

TEST_F(RenderThreadsFrameTest, AComponentThatThrowsInsideABandCostsOnlyItsLayer) {
  visualization_->SetRenderThreads(4);
  visualization_->Threads().SetMinRowsOverride(1);
  Add(testing::kFillGuid, {{"Color", "0x102030"}});
  Add(testing::kThrowerGuid, {{"InBand", "1"}, {"Color", "0x00FF00"}, {"Every", "2"}});
  // The first call draws; the second throws from its first band.
  ASSERT_EQ(visualization_->RenderFrame({0, 0, 64, 48}, 0), 0);
  EXPECT_EQ(PixelAt(visualization_->RootBuffer(), 10, 10), 0x00FF00u);
  ASSERT_EQ(visualization_->RenderFrame({0, 0, 64, 48}, 0), 0);
  // The frame was drawn: the fill's pixels under the thrower's first band
  // are there, and the frame after draws whole again.
  EXPECT_EQ(PixelAt(visualization_->RootBuffer(), 10, 0), 0x102030u);
  ASSERT_EQ(visualization_->RenderFrame({0, 0, 64, 48}, 0), 0);
  EXPECT_EQ(PixelAt(visualization_->RootBuffer(), 10, 0), 0x00FF00u);
}

TEST_F(RenderThreadsFrameTest, FramesChangeSizeWhileThePoolIsResized) {
  visualization_->SetRenderThreads(2);
  visualization_->Threads().SetMinRowsOverride(2);
  Add(testing::kFillGuid, {{"Color", "0x405060"}});
  std::atomic<bool> stop{false};
  std::thread resizer([&] {
    for (int32_t round = 0; !stop.load(); ++round) visualization_->SetRenderThreads(1 + round % 3);
  });
  const PixelRect sizes[] = {{0, 0, 64, 48}, {0, 0, 100, 30}, {0, 0, 33, 90}};
  for (int32_t frame = 0; frame < 60; ++frame) {
    const PixelRect& rect = sizes[frame % 3];
    visualization_->SetFrameRect(rect);
    ASSERT_EQ(visualization_->RenderFrame(rect, 0), 0);
    visualization_->LockLayers();
    EXPECT_EQ(PixelAt(visualization_->RootBuffer(), rect.right - 1, rect.bottom - 1), 0x405060u);
    visualization_->UnlockLayers();
  }
  stop.store(true);
  resizer.join();
}

}  // namespace
}  // namespace sondrel

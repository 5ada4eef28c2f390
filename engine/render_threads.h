// RenderThreads: the engine's pool of render threads and its parallel-for
// over bands of rows, which the engine's own passes use and which components
// reach through the SDK's RenderService.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <type_traits>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/thread.h"
#include "sondrel/render_service.h"

namespace sondrel {

// A band of fewer pixels than this costs more in the hand-off than it saves
// (measured with bench/frame; see MinRowsPerBand).
constexpr int64_t kMinBandPixels = int64_t{1} << 15;

// The least rows a band of rows `width` pixels wide should hold.
inline int32_t MinRowsPerBand(int32_t width) {
  if (width <= 0) return 1;
  return static_cast<int32_t>((kMinBandPixels + width - 1) / width);
}

// A pool of count - 1 worker threads; the thread that asks for bands takes
// bands too. Any thread may call ForEachBand and Resize; calls queue behind
// the running one. Workers are stopped and joined by Resize and the
// destructor.
class RenderThreads {
 public:
  // More threads than this are not started, whatever was asked.
  static constexpr int32_t kMaxThreads = 64;
  // Bands a job is cut into for each thread, so that a thread held up by
  // another process does not hold the frame up by a whole share.
  static constexpr int32_t kBandsPerThread = 4;

  // `count` as for Resize.
  explicit RenderThreads(int32_t count = 1);
  ~RenderThreads();
  RenderThreads(const RenderThreads&) = delete;
  RenderThreads& operator=(const RenderThreads&) = delete;

  // Threads that take bands, the caller's included: 0 means as many as the
  // processor has cores, 1 the caller's alone. Waits for a running job.
  void Resize(int32_t count);
  int32_t Count() const;
  // For tests: bands as short as `rows` rows whatever a caller asks (0, the
  // default: as asked), so that small frames split as large ones do.
  void SetMinRowsOverride(int32_t rows);

  // Calls band(user, first, end) over rows 0 to rows - 1 in bands of at
  // least minRowsPerBand rows (the contract of RenderService::ForEachRowBand):
  // returns when every band is done and throws the first exception a band
  // threw. A call from inside a band, or with one thread, runs every band on
  // the calling thread, in order.
  void ForEachBand(int32_t rows, int32_t minRowsPerBand, RowBandFunction band, void* user);
  // The same for any callable taking (first, end).
  template <typename Body>
  void ForEachBand(int32_t rows, int32_t minRowsPerBand, Body&& body) {
    ForEachBand(
        rows, minRowsPerBand,
        [](void* user, int32_t first, int32_t end) {
          (*static_cast<std::remove_reference_t<Body>*>(user))(first, end);
        },
        const_cast<void*>(static_cast<const void*>(&body)));
  }

  // The table handed to components; lives as long as this object.
  const ::RenderService* Service() const { return &service_; }

 private:
  void StopWorkers();
  void WorkerLoop();
  // Runs bands of the current job until none is left.
  void TakeBands();

  ::RenderService service_;
  std::mutex runLock_;  // one job, or one resize, at a time
  std::vector<std::unique_ptr<Thread>> workers_;
  int32_t count_ = 1;            // guarded by runLock_ for writing; read under lock_
  int32_t minRowsOverride_ = 0;  // guarded by runLock_

  mutable std::mutex lock_;  // everything below
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;
  uint64_t job_ = 0;  // counts jobs handed to the workers
  RowBandFunction band_ = nullptr;
  void* user_ = nullptr;
  int32_t rows_ = 0;
  int32_t bandCount_ = 0;
  int32_t nextBand_ = 0;
  int32_t bandsDone_ = 0;
  int32_t workersInJob_ = 0;
  std::exception_ptr failure_;
};

}  // namespace sondrel

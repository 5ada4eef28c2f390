/*
 * Runs a parallel-for over bands of rows. ForEachBand publishes a job under lock_, bumps job_ to
 * wake the workers, and then takes bands itself through TakeBands beside them. Each worker in
 * WorkerLoop waits for job_ to change, counts itself in workersInJob_ and takes bands until none
 * is left. The caller then waits on done_ until every band is finished and no worker still reads
 * the job's fields. runLock_ lets only one job or resize run at a time.
 */
#include "engine/render_threads.h"

#include <algorithm>
#include <thread>

namespace sondrel {

namespace {

// Set while this thread runs a band, of any pool: a job asked for from inside
// a band runs on this thread, as waiting for workers that are all busy with
// the outer job could wait forever.
thread_local bool insideBand = false;

// Marks this thread as inside a band for its scope and puts back the earlier value on exit, so
// nested scopes restore correctly.
class InsideBand {
 public:
  InsideBand() : before_(insideBand) { insideBand = true; }
  ~InsideBand() { insideBand = before_; }
  InsideBand(const InsideBand&) = delete;
  InsideBand& operator=(const InsideBand&) = delete;

 private:
  bool before_;
};

// hardware_concurrency reports 0 when it cannot tell; that case gives one thread, and any other
// count is capped at kMaxThreads.
int32_t Cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1
                    : static_cast<int32_t>(std::min<unsigned>(cores, RenderThreads::kMaxThreads));
}

void ServiceForEachRowBand(void* context, int32_t rows, int32_t minRowsPerBand,
                           RowBandFunction band, void* user) {
  static_cast<RenderThreads*>(context)->ForEachBand(rows, minRowsPerBand, band, user);
}

int32_t ServiceThreadCount(void* context) { return static_cast<RenderThreads*>(context)->Count(); }

}  // namespace

// The table's context is this pool, which the two callbacks above cast back to reach ForEachBand
// and Count.
RenderThreads::RenderThreads(int32_t count)
    : service_{sizeof(::RenderService), 0, this, ServiceForEachRowBand, ServiceThreadCount} {
  Resize(count);
}

RenderThreads::~RenderThreads() {
  const std::lock_guard<std::mutex> run(runLock_);
  StopWorkers();
}

void RenderThreads::Resize(int32_t count) {
  const int32_t wanted = count <= 0 ? Cores() : std::min(count, kMaxThreads);
  const std::lock_guard<std::mutex> run(runLock_);
  // Nothing to do when the pool already has wanted - 1 workers and count_ matches.
  if (wanted == Count() && static_cast<int32_t>(workers_.size()) == wanted - 1) return;
  StopWorkers();
  {
    const std::lock_guard<std::mutex> lock(lock_);
    // Cleared before starting workers, or each new worker would see stopping_ and return at once.
    stopping_ = false;
  }
  for (int32_t i = 1; i < wanted; ++i) {
    auto worker = std::make_unique<Thread>();
    if (!worker->Start([this] { WorkerLoop(); })) break;  // fewer threads still draw
    workers_.push_back(std::move(worker));
  }
  const std::lock_guard<std::mutex> lock(lock_);
  count_ = static_cast<int32_t>(workers_.size()) + 1;
}

int32_t RenderThreads::Count() const {
  const std::lock_guard<std::mutex> lock(lock_);
  return count_;
}

void RenderThreads::SetMinRowsOverride(int32_t rows) {
  const std::lock_guard<std::mutex> run(runLock_);
  minRowsOverride_ = std::max(rows, 0);
}

void RenderThreads::StopWorkers() {
  {
    const std::lock_guard<std::mutex> lock(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker->Join();
  workers_.clear();
}

void RenderThreads::ForEachBand(int32_t rows, int32_t minRowsPerBand, RowBandFunction band,
                                void* user) {
  if (rows <= 0) return;
  if (insideBand) {
    band(user, 0, rows);
    return;
  }
  const std::lock_guard<std::mutex> run(runLock_);
  // At least 1 row, so the division below cannot be by zero. E.g. rows 1000, least 100, 4 threads:
  // bands = min(10, 16) = 10.
  const int32_t least = std::max(minRowsOverride_ > 0 ? minRowsOverride_ : minRowsPerBand, 1);
  const int32_t threads = static_cast<int32_t>(workers_.size()) + 1;
  const int32_t bands = std::min(rows / least, threads * kBandsPerThread);
  if (threads == 1 || bands <= 1) {
    const InsideBand inside;
    band(user, 0, rows);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(lock_);
    band_ = band;
    user_ = user;
    rows_ = rows;
    bandCount_ = bands;
    nextBand_ = 0;
    bandsDone_ = 0;
    failure_ = nullptr;
    // The workers' wait predicate compares against job_, so this increment is what starts them.
    ++job_;
  }
  wake_.notify_all();
  TakeBands();
  std::exception_ptr failure;
  {
    std::unique_lock<std::mutex> lock(lock_);
    // Workers still inside the job read its fields; the next job waits for them.
    done_.wait(lock, [this] { return bandsDone_ == bandCount_ && workersInJob_ == 0; });
    band_ = nullptr;
    user_ = nullptr;
    failure = std::move(failure_);
    failure_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}

void RenderThreads::TakeBands() {
  const InsideBand inside;
  std::unique_lock<std::mutex> lock(lock_);
  while (nextBand_ < bandCount_) {
    const int32_t index = nextBand_++;
    const RowBandFunction band = band_;
    void* const user = user_;
    // In 64 bits so rows_ * index cannot overflow. E.g. rows_ 10, bandCount_ 3 gives bands 0-3,
    // 3-6 and 6-10.
    const auto first = static_cast<int32_t>(int64_t{rows_} * index / bandCount_);
    const auto end = static_cast<int32_t>(int64_t{rows_} * (index + 1) / bandCount_);
    // Unlocked while the band runs so other threads can take bands meanwhile.
    lock.unlock();
    std::exception_ptr failure;
    try {
      band(user, first, end);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = std::move(failure);
    ++bandsDone_;
  }
}

void RenderThreads::WorkerLoop() {
  // Starting from the current job_ means a new worker waits for the next job rather than joining
  // one already handed out.
  uint64_t seen = 0;
  {
    const std::lock_guard<std::mutex> lock(lock_);
    seen = job_;
  }
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait(lock, [&] { return stopping_ || job_ != seen; });
      if (stopping_) return;
      seen = job_;
      // Counted under the same lock as the wake check, so the caller's done_ wait cannot miss this
      // worker.
      ++workersInJob_;
    }
    TakeBands();
    {
      const std::lock_guard<std::mutex> lock(lock_);
      --workersInJob_;
    }
    done_.notify_one();
  }
}

}  // namespace sondrel

/*
 * Splits a job into numbered bands and runs them on the calling thread together with a fixed set
 * of helper threads. Run publishes the job under the mutex and bumps a generation counter; each
 * helper wakes on the new generation, counts itself in working_ and claims bands from the shared
 * atomic next_ until they run out. Run takes bands itself as well, then blocks until working_ is
 * back to zero.
 */
#include "beamora/base/BandPool.h"

#include <sched.h>

#include <algorithm>

namespace beamora::base {

BandPool::BandPool(int helpers) {
  for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { Loop(); });
}

BandPool::~BandPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void BandPool::Run(int bands, Band band, void* context) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = band;
    context_ = context;
    bands_ = bands;
    next_ = 0;
    ++generation_;
  }
  if (!threads_.empty()) start_.notify_all();
  Take(bands, band, context);
  std::unique_lock<std::mutex> lock(mutex_);
  // Only helpers already counted in working_ are waited for; one that wakes later sees job_ null,
  // since it needs this lock to look and the lock is held until job_ is cleared.
  done_.wait(lock, [&] { return working_ == 0; });
  job_ = nullptr;  // a helper that wakes only now finds nothing to do
}

void BandPool::Take(int bands, Band band, void* context) {
  // fetch_add hands each index to exactly one thread, so every band runs once; with 0 bands
  // nothing runs.
  for (int i = next_.fetch_add(1); i < bands; i = next_.fetch_add(1)) band(context, i);
}

void BandPool::Loop() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [&] { return stop_ || generation_ != seen; });
    if (stop_) return;
    seen = generation_;
    if (job_ == nullptr) continue;
    const Band job = job_;
    void* const context = context_;
    const int bands = bands_;
    ++working_;
    lock.unlock();
    Take(bands, job, context);
    lock.lock();
    if (--working_ == 0) done_.notify_one();
  }
}

int HelpersForAllowedCpus(int max) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return 0;
  // One CPU is left for the calling thread, which also takes bands: 8 allowed CPUs with max 4 give
  // 4, a single CPU gives 0.
  return std::clamp(CPU_COUNT(&allowed) - 1, 0, max);
}

}  // namespace beamora::base

#pragma once
// Helper threads that share one job's bands with the calling thread: a picture converted or
// coded in bands of rows uses the CPUs a single thread would leave idle. Bands are taken one at
// a time by whoever is free, the calling thread too, so a helper that a busy machine does not
// run in time leaves its share to the others instead of holding the job up.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace beamora::base {

class BandPool {
 public:
  explicit BandPool(int helpers);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // The helpers and the calling thread.
  int Threads() const { return int(threads_.size()) + 1; }

  // Runs band(context, i) once for every i below bands; returns when all are done. A plain
  // function and its context: a job costs no allocation. One job at a time.
  using Band = void (*)(void* context, int band);
  void Run(int bands, Band band, void* context);

 private:
  void Take(int bands, Band band, void* context);
  void Loop();

  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::atomic<int> next_{0};  // the next band to take
  Band job_ = nullptr;        // guarded by mutex_, as is all below
  void* context_ = nullptr;
  int bands_ = 0;
  uint64_t generation_ = 0;
  int working_ = 0;  // helpers inside Take
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Helpers worth starting for work that can use every CPU this process may run on: one fewer
// than those CPUs, at most max.
int HelpersForAllowedCpus(int max);

}  // namespace beamora::base

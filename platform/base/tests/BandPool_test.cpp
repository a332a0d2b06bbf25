// A job's bands on the calling thread and the helpers: each band once per job, job after job,
// the helpers really taking bands while the caller works, and none still at work when Run
// returns.

#include "beamora/base/BandPool.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using beamora::base::BandPool;
using namespace std::chrono_literals;

struct Job {
  std::vector<std::atomic<int>> runs;
  std::atomic<int> inside{0};
  explicit Job(int bands) : runs(size_t(bands)) {}
  static void Band(void* context, int band) {
    auto* job = static_cast<Job*>(context);
    ++job->inside;
    std::this_thread::sleep_for(100us);
    ++job->runs[size_t(band)];
    --job->inside;
  }
};

TEST(BandPoolTest, EveryBandRunsOnceAndAllAreDoneWhenRunReturns) {
  struct Case {
    int helpers, bands;
  };
  for (const Case c : {Case{0, 5}, Case{1, 1}, Case{2, 17}, Case{3, 64}}) {
    SCOPED_TRACE(testing::Message() << c.helpers << " helpers, " << c.bands << " bands");
    BandPool pool(c.helpers);
    EXPECT_EQ(pool.Threads(), c.helpers + 1);
    for (int job_number = 0; job_number < 20; ++job_number) {
      Job job(c.bands);
      pool.Run(c.bands, &Job::Band, &job);
      EXPECT_EQ(job.inside.load(), 0);
      for (int i = 0; i < c.bands; ++i) ASSERT_EQ(job.runs[size_t(i)].load(), 1) << "band " << i;
    }
  }
}

// Band 0 holds the calling thread until band 1 has started: only a helper can start it.
TEST(BandPoolTest, HelpersTakeBandsWhileTheCallerWorks) {
  struct Meeting {
    std::atomic<bool> second_started{false};
    std::atomic<bool> met{false};
    std::set<std::thread::id> threads;
    std::mutex lock;
    static void Band(void* context, int band) {
      auto* m = static_cast<Meeting*>(context);
      {
        std::lock_guard<std::mutex> hold(m->lock);
        m->threads.insert(std::this_thread::get_id());
      }
      if (band == 1) m->second_started = true;
      if (band != 0) return;
      const auto end = std::chrono::steady_clock::now() + 5s;
      while (!m->second_started && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
      m->met = m->second_started.load();
    }
  };
  BandPool pool(1);
  for (int job_number = 0; job_number < 5; ++job_number) {
    Meeting m;
    pool.Run(2, &Meeting::Band, &m);
    EXPECT_TRUE(m.met) << "band 1 never ran beside band 0";
    EXPECT_EQ(m.threads.size(), 2u);
  }
}

TEST(BandPoolTest, HelpersFollowTheAllowedCpus) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int cpus = CPU_COUNT(&allowed);
  EXPECT_EQ(beamora::base::HelpersForAllowedCpus(64), cpus - 1);
  EXPECT_EQ(beamora::base::HelpersForAllowedCpus(0), 0);
  EXPECT_LE(beamora::base::HelpersForAllowedCpus(1), 1);
}

}  // namespace

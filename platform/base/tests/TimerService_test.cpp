// Periodic callbacks on the timer thread, driven by a fake clock: runs per period, cancellation
// that waits for a run in progress, and cancellation from inside the callback.

#include "beamora/base/TimerService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "beamora/base/TickClock.h"

namespace {

using beamora::base::TimerService;
using namespace std::chrono_literals;

// Waits until the service has run at least n callbacks in total.
bool WaitRuns(const TimerService& service, uint64_t n) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (service.Runs() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(TimerServiceTest, RunsOncePerPeriodAndNeverAfterCancel) {
  beamora::base::ScopedFakeClock clock;
  TimerService service;
  std::atomic<int> ticks{0};
  const uint32_t id = service.Start(200, [&] { ++ticks; });
  EXPECT_NE(id, 0u);
  clock->Advance(199);
  clock->Advance(1);
  ASSERT_TRUE(WaitRuns(service, 1));
  EXPECT_EQ(ticks, 1);
  clock->Advance(200);
  ASSERT_TRUE(WaitRuns(service, 2));
  EXPECT_EQ(ticks, 2);
  EXPECT_TRUE(service.Cancel(id));
  EXPECT_FALSE(service.Cancel(id));
  EXPECT_FALSE(service.Cancel(0));
  // A second timer shows that the thread went on and the first one stayed quiet.
  std::atomic<int> other{0};
  service.Start(100, [&] { ++other; });
  clock->Advance(400);
  ASSERT_TRUE(WaitRuns(service, 3));
  EXPECT_EQ(ticks, 2);
}

TEST(TimerServiceTest, CancelWaitsForARunInProgress) {
  beamora::base::ScopedFakeClock clock;
  TimerService service;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  bool first = true;
  const uint32_t id = service.Start(10, [&] {
    if (!first) return;
    first = false;
    entered.set_value();
    released.wait();
    finished = true;
  });
  clock->Advance(10);
  entered.get_future().wait();
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    service.Cancel(id);
    cancelled = true;
    // Once Cancel returned, the callback has ended.
    EXPECT_TRUE(finished.load());
  });
  EXPECT_FALSE(cancelled.load());
  release.set_value();
  canceller.join();
  EXPECT_TRUE(cancelled.load());
}

TEST(TimerServiceTest, ACallbackMayCancelItself) {
  beamora::base::ScopedFakeClock clock;
  TimerService service;
  std::atomic<uint32_t> id{0};
  std::atomic<int> runs{0};
  id = service.Start(50, [&] {
    ++runs;
    service.Cancel(id);
  });
  clock->Advance(50);
  ASSERT_TRUE(WaitRuns(service, 1));
  clock->Advance(500);
  service.Start(10, [] {});
  clock->Advance(10);
  ASSERT_TRUE(WaitRuns(service, 2));
  EXPECT_EQ(runs, 1);
}

}  // namespace

#include "beamora/base/TickClock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "Watchdog.h"
#include "beamora/base/Event.h"

namespace beamora::base {
namespace {

using namespace std::chrono_literals;

// Blocks (in real time, bounded) until n threads wait on the fake clock.
void AwaitWaiters(FakeTickClock& clock, int n) {
  // Polling is bounded by real time so that a waiter that never blocks fails the assertion below
  // instead of hanging the test.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (clock.Waiters() != n && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(clock.Waiters(), n);
}

TEST(TickClockTest, TickDifferenceIsCorrectAcrossTheWrap) {
  struct Case {
    // The diff is taken modulo 2^32: 0xFFFFFF9C to 100 is 100 steps up to the wrap plus 100 after
    // it, which gives 200, and 0x80000000 to 0x7FFFFFFF, one step backwards, gives 0xFFFFFFFF.
    uint32_t earlier, later, diff;
  } cases[] = {
      {0, 0, 0},
      {100, 20100, 20000},
      {0xFFFFFFFFu, 0, 1},
      {0xFFFFFF9Cu, 100, 200},
      {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TickDiff(c.later, c.earlier), c.diff) << c.earlier << " -> " << c.later;
  }
}

TEST(TickClockTest, GetTickCountWrapsWithTheProcessClock) {
  // Start 100 ms below the 32-bit limit: after 200 ms the 64-bit time is 0x100000064, whose low 32
  // bits give a tick count of 100.
  ScopedFakeClock clock(0xFFFFFFFFull - 99);
  const uint32_t before = GetTickCount();
  EXPECT_EQ(before, 0xFFFFFF9Cu);
  clock->Advance(200);
  const uint32_t after = GetTickCount();
  EXPECT_EQ(after, 100u);
  EXPECT_LT(after, before);
  EXPECT_EQ(TickDiff(after, before), 200u);
  EXPECT_EQ(Clock().NowMs(), 0xFFFFFFFFull + 101);
}

TEST(TickClockTest, FakeClockDrivesTwentySecondWaitsWithoutSleeping) {
  test::Watchdog watchdog(30s, "fake 20 s waits");
  ScopedFakeClock clock;
  const auto real_start = std::chrono::steady_clock::now();
  const uint32_t tick_start = GetTickCount();

  Event never(Event::Mode::kManualReset);
  auto sleeper = std::async(std::launch::async, [] { Sleep(20000); });
  auto waiter = std::async(std::launch::async, [&] { return never.Wait(20000); });
  AwaitWaiters(*clock, 2);

  // One millisecond short of both 20000 ms deadlines, neither thread may wake; the sleeper gets 50
  // ms of real time to show that it stays blocked.
  clock->Advance(19999);
  EXPECT_EQ(sleeper.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);

  clock->Advance(1);
  ASSERT_EQ(sleeper.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  // The event is never set, so Wait returning false shows that it ended by time-out.
  EXPECT_FALSE(waiter.get());
  EXPECT_EQ(TickDiff(GetTickCount(), tick_start), 20000u);
  EXPECT_EQ(clock->Waiters(), 0);
  // Far below the 20 s the waits covered on the fake clock.
  EXPECT_LT(std::chrono::steady_clock::now() - real_start, 10s);
}

TEST(TickClockTest, FakeWaitsWakeInDeadlineOrder) {
  test::Watchdog watchdog(30s, "fake waits in order");
  ScopedFakeClock clock;
  std::atomic<int> woke{0};
  std::thread short_wait([&] {
    Sleep(100);
    woke |= 1;
  });
  std::thread long_wait([&] {
    Sleep(3 * 3600 * 1000u);
    woke |= 2;
  });
  AwaitWaiters(*clock, 2);
  // Advancing to the first deadline must wake only the short wait; the three-hour one stays
  // blocked until its own deadline is reached.
  clock->Advance(100);
  short_wait.join();
  EXPECT_EQ(woke.load(), 1);
  clock->Advance(3 * 3600 * 1000u);
  long_wait.join();
  EXPECT_EQ(woke.load(), 3);
}

TEST(TickClockTest, FakeWaitUntilReturnsOnPredicateOrDeadline) {
  test::Watchdog watchdog(30s, "fake WaitUntil");
  FakeTickClock clock(5000);
  std::mutex mutex;
  std::condition_variable_any cv;
  bool ready = false;

  std::unique_lock<std::mutex> lock(mutex);
  // A deadline already passed returns at once with the predicate's value.
  EXPECT_FALSE(clock.WaitUntil(cv, lock, 5000, [&] { return ready; }));
  ready = true;
  EXPECT_TRUE(clock.WaitUntil(cv, lock, 5000, [&] { return ready; }));
  ready = false;
  lock.unlock();

  auto waiting = std::async(std::launch::async, [&] {
    std::unique_lock<std::mutex> l(mutex);
    return clock.WaitUntil(cv, l, 6000, [&] { return ready; });
  });
  AwaitWaiters(clock, 1);
  {
    std::lock_guard<std::mutex> g(mutex);
    ready = true;
  }
  cv.notify_all();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // The predicate ended the wait, so the fake clock never had to move from 5000.
  EXPECT_EQ(clock.NowMs(), 5000u);
}

TEST(TickClockTest, AwaitWaiterSeesTheDeadlinesOfBlockedWaits) {
  test::Watchdog watchdog(30s, "fake AwaitWaiter");
  ScopedFakeClock clock(1000);
  // Nothing waits yet, so a zero time-out returns false at once.
  EXPECT_FALSE(clock->AwaitWaiter(1100, 0ms));
  std::mutex mutex;
  std::condition_variable_any cv;
  std::thread sleeper([] { Sleep(100); });
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(mutex);
    clock->WaitUntil(cv, lock, 1500, [] { return false; });
  });
  EXPECT_TRUE(clock->AwaitWaiter(1100, 10s));
  EXPECT_TRUE(clock->AwaitWaiter(1500, 10s));
  EXPECT_FALSE(clock->AwaitWaiter(1101, 0ms));
  // The two-deadline form matches any blocked wait whose deadline lies in the range, the upper end
  // included: 1500 is found in 1101 to 1500 but not in 1101 to 1499.
  EXPECT_TRUE(clock->AwaitWaiter(1101, 1500, 0ms));
  EXPECT_FALSE(clock->AwaitWaiter(1101, 1499, 0ms));
  clock->Advance(100);
  sleeper.join();
  EXPECT_FALSE(clock->AwaitWaiter(1100, 0ms));  // gone with its wait
  EXPECT_TRUE(clock->AwaitWaiter(1500, 0ms));
  clock->Advance(400);
  waiter.join();
  EXPECT_FALSE(clock->AwaitWaiter(1500, 0ms));
}

TEST(TickClockTest, RealClockFollowsMonotonicTime) {
  EXPECT_EQ(&Clock(), &Clock());
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic time is read before NowMs, so NowMs can only be equal to it or later, and it
  // must be less than a second ahead.
  const uint64_t mono_ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  const uint64_t now = Clock().NowMs();
  EXPECT_GE(now, mono_ms);
  EXPECT_LT(now - mono_ms, 1000u);
  // The tick count is the low 32 bits of the 64-bit millisecond time.
  EXPECT_EQ(GetTickCount(), static_cast<uint32_t>(Clock().NowMs()));

  const uint32_t before = GetTickCount();
  Sleep(20);
  EXPECT_GE(TickDiff(GetTickCount(), before), 20u);
}

TEST(TickClockTest, RestoringTheRealClockAfterAFakeOne) {
  TickClock* real = &Clock();
  {
    ScopedFakeClock clock(42);
    EXPECT_EQ(Clock().NowMs(), 42u);
    EXPECT_NE(&Clock(), real);
  }
  // Ending the scoped fake reinstates the very same real clock object.
  EXPECT_EQ(&Clock(), real);
}

TEST(TickClockTest, LocalTimeMatchesTheWallClock) {
  const time_t now = time(nullptr);
  tm expected{};
  localtime_r(&now, &expected);
  const LocalTime t = GetLocalTime();
  // Only the year is compared exactly; the other fields are checked by range, and a second of 60
  // is allowed.
  EXPECT_EQ(t.year, expected.tm_year + 1900);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  EXPECT_LE(t.second, 60);
  EXPECT_LT(t.millisecond, 1000);
}

}  // namespace
}  // namespace beamora::base

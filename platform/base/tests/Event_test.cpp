/*
 * Tests Event in its auto-reset and manual-reset modes: consuming, zero and timed waits, how many
 * blocked waiters a Set releases, and listeners that run inside Set. Timed and infinite waits
 * block on a ScopedFakeClock, so a test first polls the clock's waiter count to know its threads
 * are really blocked, then calls Set or moves the clock. A Watchdog bounds each test that could
 * hang on a thread that never wakes.
 */
#include "beamora/base/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Watchdog.h"
#include "beamora/base/TickClock.h"

namespace beamora::base {
namespace {

using namespace std::chrono_literals;
using Mode = Event::Mode;

// Polls on the real steady clock every millisecond, for up to 10 seconds, until n threads are
// blocked on the fake clock, so the Set or Advance that follows meets waiters already asleep
// instead of racing their start.
void AwaitWaiters(FakeTickClock& clock, int n) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (clock.Waiters() != n && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  // Checked after the loop so a timeout reports the count actually reached.
  ASSERT_EQ(clock.Waiters(), n);
}

// Auto-reset set at start: TryConsume takes the signal, so Wait(0) then finds it clear and the
// event ends unset; manual-reset stays set through both calls.
TEST(EventTest, ConsumingFollowsTheMode) {
  struct Case {
    Mode mode;
    bool initially_set;
    bool first, second, set_after;
  } cases[] = {
      {Mode::kAutoReset, false, false, false, false},
      {Mode::kAutoReset, true, true, false, false},
      {Mode::kManualReset, false, false, false, false},
      {Mode::kManualReset, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "manual=" << (c.mode == Mode::kManualReset) << " set=" << c.initially_set);
    Event e(c.mode, c.initially_set);
    EXPECT_EQ(e.IsSet(), c.initially_set);
    EXPECT_EQ(e.TryConsume(), c.first);
    EXPECT_EQ(e.Wait(0), c.second);
    EXPECT_EQ(e.IsSet(), c.set_after);
    // Set then Reset in every mode shows Reset clears the event, and Wait(0) on a clear event
    // returns false at once.
    e.Set();
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));
  }
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
  test::Watchdog watchdog(30s, "auto-reset waiters");
  ScopedFakeClock clock;
  Event e(Mode::kAutoReset);
  std::atomic<int> released{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&] {
      if (e.Wait(kInfinite)) ++released;
    });
  }
  AwaitWaiters(*clock, 2);
  // One Set of an auto-reset event must wake just one of the two waiters; waiting for the count to
  // fall to 1 shows the other is still asleep.
  e.Set();
  AwaitWaiters(*clock, 1);
  EXPECT_EQ(released.load(), 1);
  EXPECT_FALSE(e.IsSet());
  // The second Set frees the remaining waiter; without it the join would block until the watchdog
  // fires.
  e.Set();
  for (auto& t : threads) t.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_FALSE(e.IsSet());
}

TEST(EventTest, ManualResetReleasesEveryWaiterAndStaysSet) {
  test::Watchdog watchdog(30s, "manual-reset waiters");
  ScopedFakeClock clock;
  Event e(Mode::kManualReset);
  std::vector<std::future<bool>> waits;
  for (int i = 0; i < 3; ++i) {
    waits.push_back(std::async(std::launch::async, [&] { return e.Wait(kInfinite); }));
  }
  AwaitWaiters(*clock, 3);
  e.Set();
  for (auto& w : waits) {
    ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(w.get());
  }
  EXPECT_TRUE(e.IsSet());
  // A manual-reset event stays set after releasing all three, so this wait succeeds without
  // blocking.
  EXPECT_TRUE(e.Wait(1000));
}

TEST(EventTest, TimedWaitEndsOnTheFakeClock) {
  test::Watchdog watchdog(30s, "timed event wait");
  ScopedFakeClock clock;
  Event e(Mode::kAutoReset);

  auto timed_out = std::async(std::launch::async, [&] { return e.Wait(500); });
  AwaitWaiters(*clock, 1);
  // One tick short of the 500 limit: the 30 ms real wait checks the waiter is still blocked, and
  // one more tick ends it with false.
  clock->Advance(499);
  EXPECT_EQ(timed_out.wait_for(30ms), std::future_status::timeout);
  clock->Advance(1);
  ASSERT_EQ(timed_out.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(timed_out.get());

  // A Set within the time wins without the clock moving.
  auto obtained = std::async(std::launch::async, [&] { return e.Wait(500); });
  AwaitWaiters(*clock, 1);
  e.Set();
  ASSERT_EQ(obtained.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(obtained.get());
  // The auto-reset waiter took the signal, so the event is clear again.
  EXPECT_FALSE(e.IsSet());
}

// Runs on the real tick counter: a 30-tick wait must return false and take at least 30 ticks.
TEST(EventTest, RealClockTimedWaitTimesOut) {
  Event e(Mode::kManualReset);
  const uint32_t before = GetTickCount();
  EXPECT_FALSE(e.Wait(30));
  EXPECT_GE(TickDiff(GetTickCount(), before), 30u);
}

TEST(EventTest, ListenersRunOnTheSettingThreadUntilRemoved) {
  Event e(Mode::kAutoReset);
  std::vector<std::thread::id> calls;
  const int id = e.AddListener([&] { calls.push_back(std::this_thread::get_id()); });
  // A listener of a multi-source wait takes the event itself.
  int consumed = 0;
  // Each Set calls this listener inside Set, and its TryConsume takes the auto-reset signal, so
  // both Sets are counted and the event ends clear.
  const int taker = e.AddListener([&] { consumed += e.TryConsume() ? 1 : 0; });

  e.Set();
  e.Set();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], std::this_thread::get_id());
  EXPECT_EQ(consumed, 2);
  EXPECT_FALSE(e.IsSet());

  e.RemoveListener(id);
  e.RemoveListener(taker);
  e.RemoveListener(12345);  // unknown ids are ignored
  // With both listeners gone nothing consumes the signal, so the event stays set and no call is
  // recorded.
  e.Set();
  EXPECT_EQ(calls.size(), 2u);
  EXPECT_TRUE(e.IsSet());
}

TEST(EventTest, ListenerMayRemoveItself) {
  Event e(Mode::kManualReset);
  int calls = 0;
  int id = 0;
  // The lambda reads id by reference, so it sees the value AddListener returned; removing itself
  // during the call must work, and the second Set no longer reaches it.
  id = e.AddListener([&] {
    ++calls;
    e.RemoveListener(id);
  });
  e.Set();
  e.Set();
  EXPECT_EQ(calls, 1);
}

TEST(EventTest, ListenerWakesAnotherThreadAcrossEvents) {
  test::Watchdog watchdog(30s, "listener wake-up");
  Event source(Mode::kAutoReset);
  Event wake(Mode::kAutoReset);
  // The listener sets wake on the setting thread, which frees the waiter on a third thread; it
  // never consumes source, so source is still set afterwards.
  const int id = source.AddListener([&] { wake.Set(); });
  auto waiting = std::async(std::launch::async, [&] { return wake.Wait(kInfinite); });
  std::thread setter([&] { source.Set(); });
  setter.join();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  EXPECT_TRUE(source.TryConsume());
  source.RemoveListener(id);
}

}  // namespace
}  // namespace beamora::base

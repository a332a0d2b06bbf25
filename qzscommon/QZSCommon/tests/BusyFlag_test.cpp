// The busy flag's wait on the test clock, which never moves by itself: a waiter comes back only
// when a flag falls (it is woken, not polling) or when the test moves the clock past its limit.
#include "BusyFlag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "beamora/base/TickClock.h"

namespace {

using namespace std::chrono_literals;

TEST(BusyFlagTest, AFallingFlagWakesTheWaiterBeforeItsLimit) {
  beamora::base::ScopedFakeClock clock;
  BusyFlag first, second;
  first = true;
  second = true;
  auto idle = std::async(std::launch::async, [&] {
    return BusyFlag::WaitUntilIdle(5000, [&] { return !first && !second; });
  });
  ASSERT_TRUE(clock->AwaitWaiter(clock->NowMs() + 5000, 10s));
  // One flag down of two: the waiter looks again and waits on (or it would answer false).
  first = false;
  second = false;
  EXPECT_TRUE(idle.get());
}

TEST(BusyFlagTest, AFlagThatStaysUpEndsTheWaitAtItsLimit) {
  beamora::base::ScopedFakeClock clock;
  BusyFlag busy;
  busy = true;
  auto idle = std::async(std::launch::async,
                         [&] { return BusyFlag::WaitUntilIdle(5000, [&] { return !busy; }); });
  ASSERT_TRUE(clock->AwaitWaiter(clock->NowMs() + 5000, 10s));
  clock->Advance(5000);
  EXPECT_FALSE(idle.get());
}

TEST(BusyFlagTest, OnlyOneOfTwoRaisesWins) {
  BusyFlag busy;
  EXPECT_TRUE(busy.TryRaise());
  EXPECT_FALSE(busy.TryRaise());
  busy = false;
  EXPECT_TRUE(busy.TryRaise());
  EXPECT_TRUE(busy.load());
}

}  // namespace

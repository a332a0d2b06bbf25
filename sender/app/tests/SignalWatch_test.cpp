// Runs of signal readings: what the window shows or closes after each one.
#include "SignalWatch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Action = SignalWatch::Action;

// The actions of a run of readings, reading by reading.
std::vector<Action> FeedAll(SignalWatch& watch, const std::vector<int>& readings) {
  std::vector<Action> actions;
  for (const int q : readings) actions.push_back(watch.Feed(q));
  return actions;
}

int Count(const std::vector<Action>& actions, Action which) {
  int n = 0;
  for (const Action a : actions) n += a == which ? 1 : 0;
  return n;
}

TEST(SignalWatchTest, NineLowThenGoodShowsNothing) {
  SignalWatch watch;
  std::vector<int> readings(9, 40);
  readings.push_back(90);
  const auto actions = FeedAll(watch, readings);
  EXPECT_EQ(Count(actions, Action::kShowLowSignal), 0);
  EXPECT_EQ(actions.back(), Action::kCloseWarning);
}

TEST(SignalWatchTest, TenLowShowOnceAndTheEleventhNotAgain) {
  SignalWatch watch;
  const auto actions = FeedAll(watch, std::vector<int>(11, 69));
  EXPECT_EQ(Count(actions, Action::kShowLowSignal), 1);
  EXPECT_EQ(actions[9], Action::kShowLowSignal);
  EXPECT_EQ(actions[10], Action::kNone);
  // A good reading ends the run; the next run of ten warns again.
  EXPECT_EQ(watch.Feed(70), Action::kCloseWarning);
  EXPECT_EQ(Count(FeedAll(watch, std::vector<int>(10, 0)), Action::kShowLowSignal), 1);
}

TEST(SignalWatchTest, SeventyCountsAsGood) {
  SignalWatch watch;
  FeedAll(watch, std::vector<int>(9, 10));
  EXPECT_EQ(watch.Feed(70), Action::kCloseWarning);
  EXPECT_EQ(watch.low(), 0);
  EXPECT_EQ(watch.good(), 1);
}

}  // namespace

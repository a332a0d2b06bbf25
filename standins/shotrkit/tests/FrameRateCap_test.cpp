// The capture's frame-rate cap on a clock of the test's own: pictures of changes come as soon as
// the cap allows, and the cap holds on average over any stretch of time.
#include "shotrkit/FrameRateCap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using Clock = FrameRateCap::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

Clock::time_point At(Clock::duration d) { return Clock::time_point{} + d; }
// A time as microseconds on the test's clock, for readable failures.
int64_t Us(Clock::time_point t) {
  return std::chrono::duration_cast<microseconds>(t.time_since_epoch()).count();
}

Clock::duration PeriodAt(int fps) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
}

// The capture loop's part that the cap decides: each change is grabbed when it comes or, when the
// cap holds it back, as soon as the cap allows; changes that come meanwhile are in that same
// picture. Returns when the pictures were taken.
std::vector<Clock::time_point> Take(FrameRateCap& cap,
                                    const std::vector<Clock::duration>& changes) {
  std::vector<Clock::time_point> taken;
  for (const Clock::duration change : changes) {
    const Clock::time_point came = At(change);
    if (!taken.empty() && taken.back() >= came) continue;  // already in the last picture
    const Clock::time_point t = std::max(came, cap.AllowedAt());
    cap.Took(t);
    taken.push_back(t);
  }
  return taken;
}

// The most pictures in any half-open stretch of the given length.
size_t MostIn(const std::vector<Clock::time_point>& taken, Clock::duration length) {
  size_t most = 0;
  for (size_t i = 0, j = 0; i < taken.size(); ++i) {
    while (taken[i] - taken[j] >= length) ++j;
    most = std::max(most, i - j + 1);
  }
  return most;
}

TEST(FrameRateCap, TheRateOverAnyStretchStaysAtTheCap) {
  struct Case {
    int fps;
    Clock::duration every;  // how often the screen changes
  } cases[] = {{30, milliseconds(1)},
               {30, milliseconds(20)},
               {5, milliseconds(3)},
               {60, microseconds(100)},
               {1, milliseconds(250)}};
  for (const Case& k : cases) {
    const double every_ms = std::chrono::duration<double, std::milli>(k.every).count();
    SCOPED_TRACE((::testing::Message() << k.fps << " fps, a change every " << every_ms << " ms"));
    FrameRateCap cap;
    const Clock::duration period = PeriodAt(k.fps);
    cap.SetPeriod(period);
    const Clock::duration run = std::chrono::seconds(20);
    std::vector<Clock::duration> changes;
    for (Clock::duration t{}; t < run; t += k.every) changes.push_back(t);
    std::vector<Clock::time_point> taken = Take(cap, changes);
    taken.erase(std::upper_bound(taken.begin(), taken.end(), At(run) - Clock::duration(1)),
                taken.end());
    // Over any stretch, the periods it holds (the last one begun counts whole) and the one
    // picture of credit; and no fewer over the whole run than the periods in it.
    const auto periods = [&](Clock::duration length) {
      return size_t((length + period - Clock::duration(1)) / period);
    };
    EXPECT_LE(MostIn(taken, std::chrono::seconds(1)), periods(std::chrono::seconds(1)) + 1);
    EXPECT_LE(taken.size(), periods(run) + 1);
    EXPECT_GE(taken.size(), periods(run)) << "the cap held pictures back below its rate";
  }
}

TEST(FrameRateCap, AChangeAfterAQuietSpellIsTakenAtOnce) {
  const Clock::duration period = PeriodAt(30);
  struct Case {
    const char* what;
    std::vector<Clock::duration> changes;
    std::vector<Clock::duration> taken;
  } cases[] = {
      {"the first picture, then a change after half a second",
       {milliseconds(0), milliseconds(500)},
       {milliseconds(0), milliseconds(500)}},
      // The credit: a second change right after the first goes too; a third waits a period
      // after the second was allowed.
      {"three changes a millisecond apart after a quiet spell",
       {milliseconds(0), milliseconds(500), milliseconds(501), milliseconds(502)},
       {milliseconds(0), milliseconds(500), milliseconds(501), milliseconds(500) + period}},
      {"a change just over a period after the last picture",
       {milliseconds(0), milliseconds(40), milliseconds(80)},
       {milliseconds(0), milliseconds(40), milliseconds(80)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    FrameRateCap cap;
    cap.SetPeriod(period);
    const std::vector<Clock::time_point> taken = Take(cap, k.changes);
    ASSERT_EQ(taken.size(), k.taken.size());
    for (size_t i = 0; i < taken.size(); ++i)
      EXPECT_EQ(Us(taken[i]), Us(At(k.taken[i]))) << "picture " << i;
  }
}

// An animation at the cap's own rate whose pictures come late by a varying part of a period (a
// busy painter, the X server's turn): each is taken as it comes. A rule of one period since the
// last picture would make every later picture wait as long as the latest one came late.
TEST(FrameRateCap, AnAnimationAtTheCapIsTakenAsItComesThoughSomePicturesAreLate) {
  const Clock::duration period = PeriodAt(30);
  FrameRateCap cap;
  cap.SetPeriod(period);
  std::vector<Clock::duration> changes;
  uint32_t seed = 12345;
  for (int k = 0; k < 300; ++k) {
    seed = seed * 1103515245u + 12345u;
    const Clock::duration late = period * int((seed >> 16) % 80) / 100;  // 0 to 0.79 of a period
    changes.push_back(period * k + late);
  }
  const std::vector<Clock::time_point> taken = Take(cap, changes);
  ASSERT_EQ(taken.size(), changes.size());
  for (size_t i = 0; i < taken.size(); ++i)
    ASSERT_EQ(Us(taken[i]), Us(At(changes[i]))) << "picture " << i << " waited for the cap";
}

TEST(FrameRateCap, ANewPeriodCountsFromTheNextPicture) {
  FrameRateCap cap;
  cap.SetPeriod(milliseconds(10));
  cap.Took(At(milliseconds(0)));
  cap.Took(At(milliseconds(1)));  // the credit
  EXPECT_EQ(Us(cap.AllowedAt()), 10000);
  cap.SetPeriod(milliseconds(100));
  cap.Took(At(milliseconds(10)));
  EXPECT_EQ(Us(cap.AllowedAt()), 110000);
  cap.Reset();
  EXPECT_LE(cap.AllowedAt(), At(milliseconds(0))) << "after a reset the next picture goes at once";
}

}  // namespace

#include "Spread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

namespace beamora::bench {
namespace {

// The values 1..n in a shuffled order: the sample at sorted index i is i + 1.
std::vector<double> Shuffled(int n) {
  std::vector<double> v(static_cast<size_t>(n));
  std::iota(v.begin(), v.end(), 1.0);
  std::shuffle(v.begin(), v.end(), std::mt19937(7));
  return v;
}

TEST(Spread, PicksMeasuredSamplesByWholeNumberIndex) {
  struct Case {
    int n;
    double median, p10, p90;
  };
  // Index size * percent / 100: 10 samples give p90 at index 9, 11 at index 9, 30 at index 27.
  const Case cases[] = {{1, 1, 1, 1},   {2, 2, 1, 2},    {10, 6, 2, 10},
                        {11, 6, 2, 10}, {30, 16, 4, 28}, {100, 51, 11, 91}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const Spread s = Summarise(Shuffled(c.n));
    EXPECT_EQ(s.median, c.median);
    EXPECT_EQ(s.p10, c.p10);
    EXPECT_EQ(s.p90, c.p90);
    EXPECT_EQ(s.min, 1);
    EXPECT_EQ(s.max, c.n);
  }
}

TEST(Spread, EmptySetsGiveZeroInsteadOfReadingPastTheEnd) {
  const Spread s = Summarise({});
  EXPECT_EQ(s.median, 0);
  EXPECT_EQ(s.max, 0);
  EXPECT_EQ(Percentile({}, 99), 0);
}

TEST(Spread, PercentileStaysInsideTheSet) {
  EXPECT_EQ(Percentile(Shuffled(100), 99), 100);
  EXPECT_EQ(Percentile(Shuffled(1000), 99), 991);
  EXPECT_EQ(Percentile(Shuffled(5), 50), 3);
  EXPECT_EQ(Percentile(Shuffled(5), 100), 5);
  EXPECT_EQ(Percentile(Shuffled(5), 250), 5);
  EXPECT_EQ(Percentile(Shuffled(5), -1), 1);
}

}  // namespace
}  // namespace beamora::bench

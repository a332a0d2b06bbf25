#pragma once
// The summary every benchmark prints for a set of samples: the median with its spread.

#include <vector>

namespace beamora::bench {

// Order statistics of one sample set, in the samples' own unit. A percentile is the sample at
// index size * percent / 100 of the sorted set (the median: size / 2), so small sets report
// samples that were really measured, never interpolated values.
struct Spread {
  double median = 0, p10 = 0, p90 = 0, min = 0, max = 0;
};

// All zero for an empty set.
Spread Summarise(std::vector<double> samples);

// The sample at index min(size - 1, size * percent / 100) of the sorted set (percent 0..100);
// 0 for an empty set.
double Percentile(std::vector<double> samples, int percent);

}  // namespace beamora::bench

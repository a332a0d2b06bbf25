#include "Spread.h"

#include <algorithm>
#include <cstddef>

namespace beamora::bench {
namespace {

double AtPercent(const std::vector<double>& sorted, int percent) {
  // Whole-number arithmetic: a fraction such as 0.9 * size can land just below the index.
  const size_t index = sorted.size() * static_cast<size_t>(percent) / 100;
  return sorted[std::min(sorted.size() - 1, index)];
}

}  // namespace

Spread Summarise(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {AtPercent(samples, 50), AtPercent(samples, 10), AtPercent(samples, 90), samples.front(),
          samples.back()};
}

double Percentile(std::vector<double> samples, int percent) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  return AtPercent(samples, std::clamp(percent, 0, 100));
}

}  // namespace beamora::bench

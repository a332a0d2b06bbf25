#include "shotrkit/FrameRateCap.h"

#include <algorithm>

void FrameRateCap::Reset() {
  took_ = false;
  allowed_ = Clock::time_point::min();
}

void FrameRateCap::SetPeriod(Clock::duration period) {
  period_ = std::max(period, Clock::duration::zero());
}

void FrameRateCap::Took(Clock::time_point now) {
  // Time that passed with no picture is saved up to one picture at most: the allowance never
  // falls behind the picture just taken.
  allowed_ = took_ ? std::max(allowed_ + period_, now) : now;
  took_ = true;
}

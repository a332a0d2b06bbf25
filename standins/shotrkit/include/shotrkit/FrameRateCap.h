#pragma once
// How soon the capture may take the next picture under its maximum frame rate.
// Algorithm: the rate is kept on average, with a credit of one picture (a virtual-time bucket):
// a picture taken at time t lets the next one go at the later of t and one period after the
// time the picture before was allowed. So over any stretch of time the pictures stay within the
// rate plus one, yet a change that follows a quiet spell, or whose picture came a little late on
// a steady animation, is taken at once instead of waiting out a whole period behind the picture
// before it. A burst is at most two pictures in a row.
//
// Times are the caller's, on one monotonic clock (tests give their own). Not thread-safe: the
// capture thread owns it.

#include <chrono>

class FrameRateCap {
 public:
  using Clock = std::chrono::steady_clock;

  // No picture taken yet: the next may be taken at once.
  void Reset();
  // The time per picture at the cap (1 s / maximum frame rate); counts from the next picture
  // taken.
  void SetPeriod(Clock::duration period);
  // The earliest time the next picture may be taken.
  Clock::time_point AllowedAt() const { return allowed_; }
  // A picture was taken at now.
  void Took(Clock::time_point now);

 private:
  Clock::duration period_{std::chrono::milliseconds(33)};
  bool took_ = false;
  Clock::time_point allowed_ = Clock::time_point::min();
};

/*
 * Turns a stream of quality readings into actions by counting consecutive low or good readings,
 * warning once when a low run reaches kLowRun.
 */
#include "SignalWatch.h"

SignalWatch::Action SignalWatch::Feed(int quality) {
  if (quality < kGoodQuality) {
    ++low_;
    good_ = 0;
  } else {
    ++good_;
    low_ = 0;
  }
  if (low_ == kLowRun) return Action::kShowLowSignal;
  if (good_ >= 1) return Action::kCloseWarning;
  return Action::kNone;
}

/*
 * Closes a period of just over a second and scores its mean frame time with ScoreFor.
 */
#include "IbQualityScore.h"

#include <algorithm>
#include <cmath>

void IbQualityScore::Reset() { *this = IbQualityScore(); }

int IbQualityScore::ScoreFor(int64_t a, int k) {
  if (a <= 10) return kBest - int(a / 2);
  a = std::min<int64_t>(a, 1000);
  // For a = 100: (3 - 2) * 47.5 = 47. With 26 frames it is lifted once: sqrt(47) * 10 = 68.5,
  // truncated to 68.
  int score = int((3.0f - std::log10(float(a))) * 47.5f);
  const int lifts = k > 30 ? 2 : (k >= 24 ? 1 : 0);
  for (int i = 0; i < lifts; ++i) score = int(std::sqrt(float(score)) * 10.0f);
  return score;
}

void IbQualityScore::OnFrame(uint64_t sendStartMs, uint64_t doneMs) {
  if (!started_) {
    started_ = true;
    periodStart_ = sendStartMs;
  }
  ++frames_;
  totalMs_ += doneMs >= sendStartMs ? doneMs - sendStartMs : 0;
  if (doneMs - periodStart_ <= kPeriodMs) return;
  score_ = ScoreFor(int64_t(totalMs_ / uint64_t(frames_)), frames_);
  frames_ = 0;
  totalMs_ = 0;
  periodStart_ = doneMs;
}

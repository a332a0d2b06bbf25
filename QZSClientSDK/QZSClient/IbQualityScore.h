#pragma once
// How well the receiver keeps up, 0 to 100, from the time each frame takes from just before its
// last block is sent to just after the flow-control wait.
// Algorithm: over periods of just over a second, the mean a of those times (ms) gives
// 100 - a / 2 when a is at most 10 ms; otherwise (3 - log10(min(a, 1000))) x 47.5, lifted by
// 10 x sqrt once for 24 to 30 frames in the period and twice for more (a fluent stream with
// slow frames still looks fluent). Single precision, every truncation toward zero.

#include <cstdint>

class IbQualityScore {
 public:
  static constexpr int kBest = 100;
  // A period closes after this long: one second is the span a viewer judges fluency over.
  static constexpr uint64_t kPeriodMs = 1000;

  void Reset();
  // One frame: its last block's send began at sendStartMs, its flow-control wait ended at
  // doneMs (tick ms). Closes the period when it is over.
  void OnFrame(uint64_t sendStartMs, uint64_t doneMs);
  int Score() const { return score_; }

  // The score for k frames with an average of averageMs each.
  static int ScoreFor(int64_t averageMs, int frames);

 private:
  int score_ = kBest;
  int frames_ = 0;
  uint64_t totalMs_ = 0;
  uint64_t periodStart_ = 0;
  bool started_ = false;
};

#pragma once
// Interleaved rounds: both sides of a comparison take turns, and the order flips every round, so
// neither side always runs on the caches, clocks and neighbours the other one left behind.

#include <chrono>
#include <functional>

namespace beamora::bench {

// Runs first then second in even rounds, second then first in odd ones.
void RunInRoundOrder(int round, const std::function<void()>& first,
                     const std::function<void()>& second);

// rounds rounds of RunInRoundOrder; each side is told the round number.
void InterleaveRounds(int rounds, const std::function<void(int round)>& first,
                      const std::function<void(int round)>& second);

// Wall time of one call of f, in microseconds (steady clock).
double TimeUs(const std::function<void()>& f);

}  // namespace beamora::bench

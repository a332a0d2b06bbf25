/*
 * Alternates which of two benchmark sides runs first each round, and times a single call on the
 * steady clock.
 */
#include "Rounds.h"

namespace beamora::bench {

void RunInRoundOrder(int round, const std::function<void()>& first,
                     const std::function<void()>& second) {
  if (round % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

void InterleaveRounds(int rounds, const std::function<void(int round)>& first,
                      const std::function<void(int round)>& second) {
  // Round 0 runs first then second, round 1 second then first, so over an even number of rounds
  // each side leads equally often.
  for (int round = 0; round < rounds; ++round)
    RunInRoundOrder(
        round, [&] { first(round); }, [&] { second(round); });
}

double TimeUs(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace beamora::bench

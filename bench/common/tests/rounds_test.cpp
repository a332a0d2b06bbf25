/*
 * Checks that rounds alternate which side goes first, even rounds a first, odd rounds b, each told
 * its round.
 */
#include "Rounds.h"

#include <gtest/gtest.h>

#include <string>

namespace beamora::bench {
namespace {

TEST(Rounds, OrderFlipsEveryRoundAndEachSideKnowsItsRound) {
  std::string order;
  InterleaveRounds(
      4, [&](int round) { order += "a" + std::to_string(round); },
      [&](int round) { order += "b" + std::to_string(round); });
  EXPECT_EQ(order, "a0b0b1a1a2b2b3a3");
}

}  // namespace
}  // namespace beamora::bench

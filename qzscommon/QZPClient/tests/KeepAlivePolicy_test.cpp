#include "KeepAlivePolicy.h"

#include <gtest/gtest.h>

namespace {

TEST(KeepAlivePolicyTest, RockOnTheFirstTickThenEveryThreeSeconds) {
  KeepAlivePolicy policy;
  policy.Start(1000);
  struct Step {
    uint64_t now;
    bool due;
  };
  // Ticks 0.9 s apart: the first sends, then one at least 3 s after the last.
  const Step steps[] = {{1900, true}, {2800, false}, {3700, false}, {4600, false},
                        {5500, true}, {6400, false}, {8499, false}, {8500, true}};
  for (const Step& s : steps) {
    EXPECT_EQ(policy.RockDue(s.now), s.due) << s.now;
    if (s.due) policy.SentRock(s.now);
  }
  policy.Start(9000);  // a new connection sends at once again
  EXPECT_TRUE(policy.RockDue(9900));
}

TEST(KeepAlivePolicyTest, DeadOnlyAfterTheWholeTimeOutWithoutASign) {
  struct Case {
    int timeoutSeconds;
    uint64_t lastSign;
    uint64_t now;
    bool dead;
  };
  const Case cases[] = {
      {20, 1000, 21000, false},  // exactly 20 s: still alive
      {20, 1000, 21001, true},   {30, 1000, 21001, false}, {30, 1000, 31001, true},
      {20, 50000, 49000, false},  // a sign newer than the tick's clock reading
  };
  for (const Case& c : cases) {
    KeepAlivePolicy policy;
    policy.SetTimeoutSeconds(c.timeoutSeconds);
    policy.Start(0);
    policy.OnSignOfLife(c.lastSign);
    EXPECT_EQ(policy.PeerDead(c.now), c.dead) << c.timeoutSeconds << " " << c.now;
  }
}

TEST(KeepAlivePolicyTest, NextLookIsTheNextKeepAliveOrTheTimeOutNeverWithinATick) {
  struct Case {
    const char* what;
    uint64_t rockAt;  // 0: none sent yet
    uint64_t lastSign;
    uint64_t lastLook;
    uint64_t next;
  };
  // Connected at 1000 with the default 20 s time-out.
  const Case cases[] = {
      {"first look after the connect", 0, 1000, 1000, 1900},
      {"keep-alive answered", 1900, 1900, 1900, 4900},
      {"receiver silent since the connect", 19900, 1000, 19900, 21001},
      {"keep-alive not writable at its time", 1900, 1900, 4900, 5800},
      {"time-out already past", 1900, 1000, 30000, 30900},
  };
  for (const Case& c : cases) {
    KeepAlivePolicy policy;
    policy.Start(1000);
    if (c.rockAt != 0) policy.SentRock(c.rockAt);
    policy.OnSignOfLife(c.lastSign);
    EXPECT_EQ(policy.NextLookMs(c.lastLook), c.next) << c.what;
  }
}

}  // namespace

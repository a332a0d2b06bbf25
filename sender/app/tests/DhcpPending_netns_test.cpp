// The DHCP test of an adapter, on a dummy link of a network namespace of the test's own.
#include <gtest/gtest.h>

#include "DhcpPending.h"
#include "NetnsPair.h"
#include "TestEnv.h"

namespace {

using beamora::test::NetnsPair;
using beamora::test::NetnsSide;

TEST(DhcpPendingTest, PendingWhileUpWithoutAnAddress) {
  BEAMORA_REQUIRE_NETNS();
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  std::string why;
  ASSERT_TRUE(pair.AddLoneLink(NetnsSide::kA, "wlan-test", &why)) << why;

  // Each result starts at -1, so a check that never ran cannot pass as 0. Each check runs through
  // RunIn inside namespace A, where the lone link exists.
  int down = -1, up_bare = -1, addressed = -1, unknown = -1, null_name = -1;
  pair.RunIn(NetnsSide::kA, [&] { down = IsDhcpPending("wlan-test"); });
  // Brought up between checks: AddLoneLink left the link down, which the first check reads.
  ASSERT_TRUE(pair.IpIn(NetnsSide::kA, {"link", "set", "wlan-test", "up"}, &why)) << why;
  pair.RunIn(NetnsSide::kA, [&] { up_bare = IsDhcpPending("wlan-test"); });
  ASSERT_TRUE(pair.IpIn(NetnsSide::kA, {"addr", "add", "10.78.0.5/24", "dev", "wlan-test"}, &why))
      << why;
  pair.RunIn(NetnsSide::kA, [&] {
    addressed = IsDhcpPending("wlan-test");
    unknown = IsDhcpPending("wlan-none");
    null_name = IsDhcpPending(nullptr);
  });
  // Down is not pending, up with no address is pending, and an address ends it; an unknown name
  // and a null name both count as pending.
  EXPECT_EQ(down, 0);
  EXPECT_EQ(up_bare, 1);
  EXPECT_EQ(addressed, 0);
  EXPECT_EQ(unknown, 1);
  EXPECT_EQ(null_name, 1);
}

}  // namespace

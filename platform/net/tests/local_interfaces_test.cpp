#include <gtest/gtest.h>

#include "beamora/net/Ipv4Address.h"
#include "beamora/net/LocalInterfaces.h"

namespace beamora::net {
namespace {

TEST(LocalInterfacesTest, RealListHasNoLoopback) {
  std::vector<LocalInterface> interfaces;
  ASSERT_EQ(GetLocalInterfaces(&interfaces), 0);
  for (const LocalInterface& entry : interfaces) {
    EXPECT_NE(entry.address >> 24, 127u) << entry.name;
    EXPECT_FALSE(entry.name.empty());
  }
}

TEST(LocalInterfacesTest, TestsCanSupplyTheirOwnList) {
  const std::vector<LocalInterface> supplied = {{"eth0", 0xC0A8010A, 0xFFFFFF00},
                                                {"wlan0", 0x0A000005, 0xFF000000}};
  std::vector<LocalInterface> interfaces = {{"stale", 1, 1}};
  {
    ScopedLocalInterfaces scoped(supplied);
    ASSERT_EQ(GetLocalInterfaces(&interfaces), 0);
    EXPECT_EQ(interfaces, supplied);
  }
  {
    // An empty list is a valid answer too (a machine without a network).
    ScopedLocalInterfaces scoped({});
    ASSERT_EQ(GetLocalInterfaces(&interfaces), 0);
    EXPECT_TRUE(interfaces.empty());
  }
  // After the scope the real list is back.
  std::vector<LocalInterface> real;
  ASSERT_EQ(GetLocalInterfaces(&real), 0);
  ASSERT_EQ(GetLocalInterfaces(&interfaces), 0);
  EXPECT_EQ(interfaces, real);
}

}  // namespace
}  // namespace beamora::net

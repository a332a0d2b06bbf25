// The Wi-Fi join's wait for the new address, on a link of a network namespace of the test's own.
#include <gtest/gtest.h>

#include <memory>

#include "NetnsPair.h"
#include "TestEnv.h"
#include "WifiJoin.h"

namespace {

using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

TEST(AddressWatchTest, ReturnsWhenAnAddressIsAddedAndNotBefore) {
  BEAMORA_REQUIRE_NETNS();
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  std::string why;
  ASSERT_TRUE(pair.AddLoneLink(NetnsSide::kA, "wlan-test", &why)) << why;
  ASSERT_TRUE(pair.IpIn(NetnsSide::kA, {"link", "set", "wlan-test", "up"}, &why)) << why;
  // The watch belongs to the namespace it was opened in.
  std::unique_ptr<AddressWatch> watch;
  pair.RunIn(NetnsSide::kA, [&] { watch = std::make_unique<AddressWatch>(); });
  ASSERT_TRUE(watch && watch->ok());
  // An IPv6 link-local address may come with the link; let that pass first.
  while (watch->Wait(200ms)) {
  }
  EXPECT_FALSE(watch->Wait(50ms));
  ASSERT_TRUE(pair.IpIn(NetnsSide::kA, {"addr", "add", "10.78.0.5/24", "dev", "wlan-test"}, &why))
      << why;
  EXPECT_TRUE(watch->Wait(5s));
}

}  // namespace

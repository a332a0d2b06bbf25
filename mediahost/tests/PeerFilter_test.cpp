#include "PeerFilter.h"

#include <gtest/gtest.h>

#include "beamora/net/Ipv4Address.h"

namespace mediahost {
namespace {

uint32_t ip(const char* text) { return *beamora::net::Ipv4FromText(text); }

// The server's own end of every connection here.
const uint32_t kServer = ip("192.168.1.2");

TEST(PeerFilterTest, OpenUntilAPeerIsNamedThenOnlyNamedPeersAndLoopback) {
  PeerFilter filter;
  EXPECT_TRUE(filter.admits(ip("192.168.1.77"), kServer));  // a caller that never names one

  ASSERT_TRUE(filter.allow(ip("192.168.1.5")));
  ASSERT_TRUE(filter.allow(ip("192.168.1.5")));  // named twice, listed once
  ASSERT_TRUE(filter.allow(ip("10.0.0.9")));
  EXPECT_EQ(filter.size(), 2u);
  struct Case {
    const char* peer;
    bool admitted;
  } cases[] = {
      {"192.168.1.5", true}, {"10.0.0.9", true},         {"127.0.0.1", true},
      {"127.9.8.7", true},   {"192.168.1.77", false},    {"192.168.1.4", false},
      {"0.0.0.0", false},    {"255.255.255.255", false},
  };
  for (const Case& c : cases) EXPECT_EQ(filter.admits(ip(c.peer), kServer), c.admitted) << c.peer;

  // Dropping the last named peer keeps the others out; only clear() opens it again.
  EXPECT_TRUE(filter.disallow(ip("192.168.1.5")));
  EXPECT_FALSE(filter.disallow(ip("192.168.1.5")));
  EXPECT_TRUE(filter.disallow(ip("10.0.0.9")));
  EXPECT_FALSE(filter.admits(ip("10.0.0.9"), kServer));
  EXPECT_TRUE(filter.admits(ip("127.0.0.1"), kServer));
  filter.clear();
  EXPECT_TRUE(filter.admits(ip("10.0.0.9"), kServer));
}

TEST(PeerFilterTest, AFullListRefusesMore) {
  PeerFilter filter;
  for (uint32_t i = 0; i < PeerFilter::kMaxPeers; ++i) ASSERT_TRUE(filter.allow(0x0A000000 + i));
  EXPECT_FALSE(filter.allow(0x0B000001));
  EXPECT_FALSE(filter.admits(0x0B000001, kServer));
  EXPECT_TRUE(filter.allow(0x0A000000));  // already listed
}

}  // namespace
}  // namespace mediahost

/*
 * Checks that Ipv4FromText and Ipv4ToText convert between dotted text and host-order values in
 * both directions. It also checks that parsing refuses text that is not exactly four decimal
 * octets, such as leading zeros, hex, spaces, a prefix or extra parts.
 */
#include <gtest/gtest.h>

#include "beamora/net/Ipv4Address.h"

namespace beamora::net {
namespace {

TEST(Ipv4AddressTest, DottedTextRoundTripsInHostOrder) {
  const struct {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"0.0.0.0", kAnyAddress},
      {"127.0.0.1", kLoopbackAddress},
      {"255.255.255.255", kBroadcastAddress},
      {"192.168.1.10", 0xC0A8010A},
      {"10.0.0.255", 0x0A0000FF},
      {"239.255.255.250", 0xEFFFFFFA},
  };
  // Each case is checked both ways, so the printer must give back exactly the text the parser
  // accepted.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Ipv4FromText(c.text), c.value);
    EXPECT_EQ(Ipv4ToText(c.value), c.text);
  }
}

TEST(Ipv4AddressTest, RejectsAnythingButFourDecimalOctets) {
  for (const char* bad :
       {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.-4", "a.b.c.d", "1.2.3.4 ", " 1.2.3.4",
        "01.2.3.4", "0x7f.0.0.1", "1..2.3", "1.2.3.4/24", "1234567890123456789"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Ipv4FromText(bad), std::nullopt);
  }
  // An embedded NUL must not cut the text short into something valid.
  EXPECT_EQ(Ipv4FromText(std::string_view("1.2.3.4\0garbage", 15)), std::nullopt);
}

}  // namespace
}  // namespace beamora::net

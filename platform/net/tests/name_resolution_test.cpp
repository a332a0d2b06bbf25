/*
 * Checks that ResolveIpv4 answers localhost and literal dotted addresses with 0 and a host-order
 * address. Empty, shortened, out-of-range, broadcast, malformed, NUL-containing and over-long
 * names fail with -kWsaHostNotFound and leave the output alone. It also checks that each resolver
 * error code has a text.
 */
#include <gtest/gtest.h>

#include <string>

#include "StringCopyWarnings.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/NameResolution.h"

namespace beamora::net {
namespace {

// Only names that never leave the machine: the hosts file and literal addresses.
BEAMORA_STRING_COPY_WARNINGS_OFF
TEST(NameResolutionTest, ResolvesLocalNamesAndLiterals) {
  struct Case {
    std::string name;
    int result;
    uint32_t address;
  };
  // The last two cases break the DNS length rules: a 64-character label is over the 63 allowed,
  // and a 254-character name is over 253.
  const Case cases[] = {
      {"localhost", 0, kLoopbackAddress},
      {"127.0.0.1", 0, kLoopbackAddress},
      {"10.1.2.3", 0, 0x0A010203},
      {"", -base::kWsaHostNotFound, 0},
      {"127.1", -base::kWsaHostNotFound, 0},  // the resolver's shortened form is refused
      {"256.1.1.1", -base::kWsaHostNotFound, 0},
      {"255.255.255.255", -base::kWsaHostNotFound, 0},
      {"bad name", -base::kWsaHostNotFound, 0},
      {"a..b", -base::kWsaHostNotFound, 0},
      {std::string("local\0host", 10), -base::kWsaHostNotFound, 0},
      {std::string(64, 'a') + ".example", -base::kWsaHostNotFound, 0},
      {std::string(254, 'a'), -base::kWsaHostNotFound, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker value. After a failure the address must still hold it, which shows that ResolveIpv4
    // writes the output only on success.
    uint32_t address = 0xDEADBEEF;
    EXPECT_EQ(ResolveIpv4(c.name, &address), c.result);
    EXPECT_EQ(address, c.result == 0 ? c.address : 0xDEADBEEF);  // untouched on failure
  }
}
BEAMORA_STRING_COPY_WARNINGS_ON

TEST(NameResolutionTest, ResolverErrorsHaveTexts) {
  for (int code :
       {base::kWsaHostNotFound, base::kWsaTryAgain, base::kWsaNoRecovery, base::kWsaNoData}) {
    EXPECT_FALSE(base::SystemErrorText(code).empty()) << code;
  }
}

}  // namespace
}  // namespace beamora::net

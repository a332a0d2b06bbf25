// How the receiver reads the media addresses it is given.

#include "MediaFetcher.h"

#include <gtest/gtest.h>

namespace {

using beamora::sim::MediaFetcher;

// Leading zeros do not switch an octet to octal. 010 reads as ten (0x0A), and 008 and 009 read as
// 8 and 9, so the first address gives 0x08090A01, with the first octet in the high byte.
TEST(MediaFetcherTest, ZeroPaddedHostNumbersAreDecimal) {
  struct Case {
    const char* address;
    uint32_t host;
    uint16_t port;
    const char* path;
  } cases[] = {
      {"http://008.009.010.001:8000/streaming/1.mp4", 0x08090A01, 8000, "/streaming/1.mp4"},
      {"http://192.168.001.005:65535/streaming/-7.ts", 0xC0A80105, 65535, "/streaming/-7.ts"},
      {"http://127.0.0.1:1/x", 0x7F000001, 1, "/x"},
  };
  for (const Case& c : cases) {
    auto parsed = MediaFetcher::Parse(c.address);
    ASSERT_TRUE(parsed) << c.address;
    EXPECT_EQ(parsed->host, c.host) << c.address;
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->path, c.path);
  }
}

// Each address is refused for one thing: no text, a scheme other than http, an octet above 255,
// only three octets, no port, port 0 or 65536, no path, text after the port, or a sign before an
// octet.
TEST(MediaFetcherTest, MalformedAddressesAreRefused) {
  for (const char* address :
       {"", "mmsh://008.009.010.001:8000", "http://256.0.0.1:80/x", "http://1.2.3:80/x",
        "http://1.2.3.4/x", "http://1.2.3.4:0/x", "http://1.2.3.4:65536/x", "http://1.2.3.4:80",
        "http://1.2.3.4:80x/y", "http://-1.2.3.4:80/x", "http://+1.2.3.4:80/x"}) {
    EXPECT_FALSE(MediaFetcher::Parse(address)) << address;
  }
}

}  // namespace

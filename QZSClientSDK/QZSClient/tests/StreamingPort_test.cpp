// The streaming port rules and the media addresses the receiver is asked to play.

#include "StreamingPort.h"

#include <gtest/gtest.h>

#include "MediaUrls.h"

namespace {

TEST(StreamingPortTest, NextPortStaysInTheWindow) {
  struct Case {
    uint16_t port;
    int r;
    uint16_t next;
  } cases[] = {
      {8080, 0, 10000 + 8081 % 55536},      // below the window: folded up
      {20000, 0, 20001},                    // smallest step
      {20000, 998, 20999},                  // largest step
      {20000, 999, 20001},                  // r mod 999
      {65535, 0, 10000},                    // one past the top wraps to the bottom
      {65000, 998, 10000 + 65999 - 65536},  // past the top: folded, never below 10000
      {64536, 998, 65535},                  // exactly the top
  };
  for (const Case& c : cases) {
    const uint16_t next = StreamingPort::Next(c.port, c.r);
    EXPECT_EQ(next, c.next) << c.port << " " << c.r;
    EXPECT_GE(next, StreamingPort::kLowest);
  }
}

TEST(StreamingPortTest, FirstScreenStreamPortIsDrawnFromItsWindow) {
  EXPECT_EQ(StreamingPort::FirstScreenStreamPort(0), 10000);
  EXPECT_EQ(StreamingPort::FirstScreenStreamPort(49999), 59999);
  EXPECT_EQ(StreamingPort::FirstScreenStreamPort(50000), 10000);
  EXPECT_EQ(StreamingPort::FirstScreenStreamPort(2147483647), 2147483647 % 50000 + 10000);
}

TEST(MediaUrlsTest, EveryAddressByteIsThreeDigits) {
  struct Case {
    uint32_t address;
    uint16_t port;
    const char* path;
    const char* http;
    const char* mmsh;
  } cases[] = {
      {0xC0A80105, 8000, "/streaming/1.mp4", "http://192.168.001.005:8000/streaming/1.mp4",
       "mmsh://192.168.001.005:8000"},
      {0x0809000A, 10000, "/streaming/-5.ts", "http://008.009.000.010:10000/streaming/-5.ts",
       "mmsh://008.009.000.010:10000"},
      {0x0A090801, 65535, "/s", "http://010.009.008.001:65535/s", "mmsh://010.009.008.001:65535"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeHttpUrl(c.path, c.address, c.port), c.http);
    EXPECT_EQ(MakeMmshUrl(c.port, c.address), c.mmsh);
  }
}

}  // namespace

// Acknowledgement frames, the handshake and the flow-control window.
#include "IbAck.h"

#include <gtest/gtest.h>

#include <vector>

#include "IbAckReader.h"
#include "IbFlowWindow.h"
#include "IbHandshake.h"

namespace {

// Encode writes the serial big-endian into bytes 8 to 11, so 0x01020304 gives f[8] = 1 and f[11] =
// 4, and Parse reads the same serial back.
TEST(IbAck, HandshakeBytes) {
  const std::array<uint8_t, 12> expected = {0x71, 0x7A, 0x70, 0x69, 0x62, 0x00,
                                            0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(IbAck::HandshakeBytes(), expected);
  const auto f = IbAck::Encode(0x01020304);
  EXPECT_EQ(f[8], 1);
  EXPECT_EQ(f[11], 4);
  uint32_t serial = 0;
  ASSERT_TRUE(IbAck::Parse(f, &serial).ok());
  EXPECT_EQ(serial, 0x01020304u);
}

TEST(IbHandshake, AcceptsOnlyTheExactBytesAcrossAttempts) {
  const auto good = IbAck::HandshakeBytes();
  IbHandshake hs;
  // Wanted starts at the full 12 bytes and falls by each byte taken: after 5 bytes, 7 remain, and
  // Accept reports true only once all 12 match.
  EXPECT_EQ(hs.Wanted(), 12u);
  EXPECT_FALSE(hs.Accept(std::span<const uint8_t>(good.data(), 5)));  // fewer bytes fail
  EXPECT_EQ(hs.Wanted(), 7u);
  EXPECT_TRUE(hs.Accept(std::span<const uint8_t>(good.data() + 5, 7)));  // later attempt passes

  // "qzpib" followed by ten NULs is refused.
  std::array<uint8_t, 12> nuls{'q', 'z', 'p', 'i', 'b'};
  IbHandshake bad;
  EXPECT_FALSE(bad.Accept(nuls));
  // A finished 12 bytes that differ mark the handshake as refused rather than still pending.
  EXPECT_TRUE(bad.Refused());
  // An acknowledgement for another serial is no handshake either; extra bytes are not taken.
  IbHandshake other;
  const auto ack1 = IbAck::Encode(1);
  std::vector<uint8_t> more(ack1.begin(), ack1.end());
  more.push_back(0);
  EXPECT_FALSE(other.Accept(more));
  // Accept stops at 12 bytes, so the appended 13th byte is left untaken; Clear empties the
  // collected bytes so a correct handshake is accepted afterwards.
  EXPECT_EQ(other.collected(), 12u);
  other.Clear();
  EXPECT_TRUE(other.Accept(good));
}

TEST(IbAckReader, ReadsFramesSplitAnywhere) {
  std::vector<uint8_t> stream;
  for (uint32_t s : {1u, 2u, 70000u}) {
    const auto f = IbAck::Encode(s);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // With three 12-byte frames (36 bytes), steps of 1, 5 and 13 split frames at differing points,
  // 12 matches the frame boundaries and 36 feeds the whole stream at once.
  for (size_t step : {1u, 5u, 12u, 13u, 36u}) {
    IbAckReader reader;
    std::vector<uint32_t> got;
    for (size_t i = 0; i < stream.size(); i += step) {
      const size_t n = std::min(step, stream.size() - i);
      ASSERT_TRUE(reader.Feed(std::span<const uint8_t>(stream.data() + i, n),
                              [&](uint32_t s) { got.push_back(s); }));
    }
    EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 70000})) << step;
    EXPECT_EQ(reader.pending(), 0u);
  }
}

TEST(IbAckReader, StopsAtAForeignFrame) {
  auto f = IbAck::Encode(3);
  f[7] = 0x11;
  IbAckReader reader;
  int calls = 0;
  // Only 8 bytes are fed, yet the reader already fails: the code byte at index 7 is checked before
  // the frame is complete.
  EXPECT_FALSE(reader.Feed(std::span<const uint8_t>(f.data(), 8), [&](uint32_t) { ++calls; }));
  EXPECT_TRUE(reader.failed());
  EXPECT_EQ(reader.error(), "frame code is not 0x10");
  const auto good = IbAck::Encode(4);
  // Once failed, the reader refuses even a valid frame and never calls the callback.
  EXPECT_FALSE(reader.Feed(good, [&](uint32_t) { ++calls; }));
  EXPECT_EQ(calls, 0);
}

TEST(IbFlowWindow, WindowRule) {
  struct Case {
    uint32_t acked, sent;
    int window;
    bool wait;
  } cases[] = {
      {0, 100, 4, false},   // no acknowledgement yet: never wait
      {10, 100, 0, false},  // window 0: flow control off
      {10, 13, 4, false},   // 3 ahead with window 4
      {10, 14, 4, true},    // 4 ahead: must wait
      {10, 10, 1, false},
      {10, 11, 1, true},
      {0xFFFFFFF0u, 0xFFFFFFFFu, 4, true},  // no wrap in the sum
      {1, 5, 0x7FFFFFFF, false},
  };
  // Waiting is needed once sent is at least window ahead of acked (14 - 10 = 4 with window 4),
  // except when acked is 0 or window is 0.
  for (const Case& c : cases) {
    EXPECT_EQ(IbFlowWindow::MustWait(c.acked, c.sent, c.window), c.wait)
        << c.acked << " " << c.sent << " " << c.window;
  }
}

}  // namespace

// The receiver's sound port against hand-made streams: a good one is recorded packet by packet,
// a bad header or an oversized packet closes the connection with its reason, and the frequency
// finder names a sine's pitch.

#include "PcmSink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "SoundbeamStream.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"
#include "soundbeam/SoundbeamWire.h"

namespace {

using beamora::net::Socket;
using beamora::sim::PcmSink;
using beamora::sim::PcmSinkOptions;
using beamora::sim::PcmStream;
using beamora::sim::test::Packet;
using beamora::sim::test::StreamHeader;
using namespace std::chrono_literals;

class PcmSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PcmSinkOptions o;
    o.port = 0;
    sink_ = std::make_unique<PcmSink>(o);
    ASSERT_EQ(sink_->Start(), 0);
  }
  // Sends bytes on a new connection and waits until the sink has closed or taken them.
  PcmStream Send(const std::vector<uint8_t>& bytes, bool expectClose) {
    Socket s = Socket::Create(beamora::net::SocketType::kTcp);
    EXPECT_EQ(s.Connect({*beamora::net::Ipv4FromText("127.0.0.1"), sink_->Port()}), 0);
    EXPECT_EQ(s.Send(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
    const size_t index = connections_++;
    if (!expectClose) s.Shutdown(beamora::net::ShutdownHow::kSend);
    EXPECT_TRUE(sink_->WaitFor(
        [&](const std::vector<PcmStream>& all) { return all.size() > index && all[index].closed; },
        5s));
    return sink_->Streams()[index];
  }
  std::unique_ptr<PcmSink> sink_;
  size_t connections_ = 0;
};

TEST_F(PcmSinkTest, GoodStreamIsRecordedPacketByPacket) {
  std::vector<uint8_t> bytes = StreamHeader();
  const std::vector<uint8_t> a(8, 1), b(16, 2);
  for (const auto& p : {Packet(0, 5, a), Packet(1, 10, b)})
    bytes.insert(bytes.end(), p.begin(), p.end());
  const PcmStream s = Send(bytes, false);
  EXPECT_EQ(s.error, "");
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.rate, 44100u);
  EXPECT_EQ(s.sequences, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(s.times, (std::vector<uint32_t>{5, 10}));
  EXPECT_EQ(s.pcm.size(), 24u);
  EXPECT_EQ(s.bytes, 24u);
}

// A bounded sink keeps the newest samples of a long connection and counts every byte.
TEST(PcmSinkBoundTest, KeepsTheNewestSamplesAndCountsThemAll) {
  PcmSinkOptions o;
  o.port = 0;
  o.keep_bytes = 1000;  // cut to 1000 (a whole number of 4-byte frames) at 2000
  PcmSink sink(o);
  ASSERT_EQ(sink.Start(), 0);
  std::vector<uint8_t> bytes = StreamHeader(), all;
  for (uint32_t i = 0; i < 50; ++i) {
    const std::vector<uint8_t> pcm(100, static_cast<uint8_t>(i));
    all.insert(all.end(), pcm.begin(), pcm.end());
    const auto p = Packet(i, i, pcm);
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  Socket s = Socket::Create(beamora::net::SocketType::kTcp);
  ASSERT_EQ(s.Connect({*beamora::net::Ipv4FromText("127.0.0.1"), sink.Port()}), 0);
  ASSERT_EQ(s.Send(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
  s.Shutdown(beamora::net::ShutdownHow::kSend);
  ASSERT_TRUE(
      sink.WaitFor([](const std::vector<PcmStream>& v) { return !v.empty() && v[0].closed; }, 5s));
  const PcmStream got = sink.Streams()[0];
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.bytes, all.size());
  EXPECT_EQ(got.sequences.size(), 50u);
  ASSERT_GE(got.pcm.size(), 1000u);
  ASSERT_LT(got.pcm.size(), 2000u);
  EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.end(),
                         all.end() - static_cast<std::ptrdiff_t>(got.pcm.size())));
}

TEST_F(PcmSinkTest, BadInputClosesTheConnectionWithItsReason) {
  const std::vector<uint8_t> four(4, 0);
  const struct {
    std::vector<uint8_t> bytes;
    std::string error;
  } cases[] = {
      {StreamHeader(2, 44100, 16, 'X'), "bad stream header"},
      {StreamHeader(2, 44100, 8), "unsupported format"},
      {StreamHeader(0), "unsupported format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Send(c.bytes, true).error, c.error);
  }
  // An oversized and a ragged packet length, after a good packet that stays recorded.
  for (uint32_t length : {soundbeam::kMaxPacketBytes + 4, 6u}) {
    std::vector<uint8_t> bytes = StreamHeader();
    const auto good = Packet(0, 0, four);
    const auto bad = Packet(1, 0, {}, length);
    bytes.insert(bytes.end(), good.begin(), good.end());
    bytes.insert(bytes.end(), bad.begin(), bad.end());
    const PcmStream s = Send(bytes, true);
    EXPECT_EQ(s.error, "bad packet length " + std::to_string(length));
    EXPECT_EQ(s.pcm.size(), 4u);
  }
}

// What one connection may cost a long-running (bounded) sink: packets without sound end it, a
// connection that never sends its header is dropped, the packet records stay bounded, and an
// earlier closed connection's samples go once a later one carries sound.
TEST(PcmSinkCostTest, ConnectionsThatSendNothingUsefulAreDroppedAndRecordsStayBounded) {
  PcmSinkOptions o;
  o.port = 0;
  o.keep_bytes = 1000;
  PcmSink sink(o);
  ASSERT_EQ(sink.Start(), 0);
  // A sink of its own for the silent connection, so a slow machine never times out the others.
  o.header_timeout = 200ms;
  PcmSink impatient(o);
  ASSERT_EQ(impatient.Start(), 0);
  const auto connect = [](const PcmSink& to) {
    Socket s = Socket::Create(beamora::net::SocketType::kTcp);
    EXPECT_EQ(s.Connect({*beamora::net::Ipv4FromText("127.0.0.1"), to.Port()}), 0);
    return s;
  };
  const auto closed = [](const PcmSink& in, size_t index) {
    return in.WaitFor(
        [&](const std::vector<PcmStream>& v) { return v.size() > index && v[index].closed; }, 5s);
  };
  const auto send = [](Socket& s, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(s.Send(bytes.data(), bytes.size()), static_cast<int>(bytes.size()));
  };

  // 0: a good packet, then nothing but empty ones.
  Socket empty = connect(sink);
  std::vector<uint8_t> bytes = StreamHeader();
  for (uint32_t i = 0; i < 1000; ++i) {
    const auto p = Packet(i, i, i == 0 ? std::vector<uint8_t>(4, 1) : std::vector<uint8_t>{});
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  send(empty, bytes);
  ASSERT_TRUE(closed(sink, 0));
  EXPECT_EQ(sink.Streams()[0].error, "packets without sound");
  EXPECT_LE(sink.Streams()[0].packets, 65u);

  // Connected, silent.
  Socket silent = connect(impatient);
  ASSERT_TRUE(closed(impatient, 0));
  EXPECT_EQ(impatient.Streams()[0].error, "no stream header");

  // 1: many small packets: all counted, the newest recorded.
  Socket many = connect(sink);
  bytes = StreamHeader();
  for (uint32_t i = 0; i < 10000; ++i) {
    const auto p = Packet(i, i, std::vector<uint8_t>(4, 2));
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  send(many, bytes);
  many.Shutdown(beamora::net::ShutdownHow::kSend);
  ASSERT_TRUE(closed(sink, 1));
  PcmStream got = sink.Streams()[1];
  EXPECT_EQ(got.error, "");
  EXPECT_EQ(got.packets, 10000u);
  EXPECT_EQ(got.bytes, 40000u);
  EXPECT_LT(got.sequences.size(), 10000u);
  EXPECT_EQ(got.sequences.size(), got.times.size());
  ASSERT_FALSE(got.sequences.empty());
  EXPECT_EQ(got.sequences.back(), 9999u);

  // 2: sound on a later connection lets go of what the closed ones before it kept.
  Socket later = connect(sink);
  bytes = StreamHeader();
  const auto p = Packet(0, 0, std::vector<uint8_t>(8, 3));
  bytes.insert(bytes.end(), p.begin(), p.end());
  send(later, bytes);
  ASSERT_TRUE(sink.WaitFor(
      [](const std::vector<PcmStream>& v) { return v.size() > 2 && v[2].packets == 1; }, 5s));
  got = sink.Streams()[1];
  EXPECT_TRUE(got.pcm.empty());
  EXPECT_TRUE(got.sequences.empty());
  EXPECT_EQ(got.packets, 10000u);
  EXPECT_EQ(sink.Streams()[2].pcm.size(), 8u);
}

TEST(PcmSinkFrequencyTest, NamesTheToneOfEachChannel) {
  const uint32_t rate = 44100;
  std::vector<uint8_t> pcm;
  for (uint32_t i = 0; i < rate / 2; ++i) {
    for (double f : {1000.0, 440.0}) {
      const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * f * i / rate));
      pcm.push_back(static_cast<uint8_t>(v & 0xFF));
      pcm.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
    }
  }
  EXPECT_EQ(PcmSink::DominantFrequency(pcm, rate, 2, 0), 1000);
  EXPECT_EQ(PcmSink::DominantFrequency(pcm, rate, 2, 1), 440);
  EXPECT_EQ(PcmSink::DominantFrequency(std::vector<uint8_t>(pcm.size(), 0), rate, 2), 0);
}

}  // namespace

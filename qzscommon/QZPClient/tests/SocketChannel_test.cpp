// The channel's transfers over a real loopback connection, on a fake clock that the test moves.

#include "SocketChannel.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <chrono>
#include <future>
#include <thread>

#include "Watchdog.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/TickClock.h"

namespace {

using namespace std::chrono_literals;
namespace base = beamora::base;
namespace net = beamora::net;

class SocketChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net::Socket listener = net::Socket::Create(net::SocketType::kTcp);
    ASSERT_EQ(listener.Bind({net::kLoopbackAddress, 0}), 0);
    ASSERT_EQ(listener.Listen(1), 0);
    net::SocketAddress address;
    ASSERT_EQ(listener.LocalAddress(&address), 0);
    net::Socket client = net::Socket::Create(net::SocketType::kTcp);
    ASSERT_EQ(client.Connect(address), 0);
    ASSERT_EQ(listener.Accept(&peer_), 0);
    channel_.Adopt(std::move(client));
  }

  // Bytes that arrived at the channel's socket and nobody has read yet.
  int Unread() {
    int n = 0;
    ioctl(channel_.GetSocket(), FIONREAD, &n);
    return n;
  }
  // Sends one byte and waits until the reader has taken it: the marker that its transfer made
  // progress before the clock moves on.
  void FeedOneByte(uint8_t byte) {
    ASSERT_EQ(peer_.Send(&byte, 1), 1);
    while (Unread() > 0) std::this_thread::sleep_for(1ms);  // the watchdog bounds this
  }

  beamora::test::Watchdog watchdog_{30s, "SocketChannelTest"};
  base::ScopedFakeClock clock_;
  net::Socket peer_;
  SocketChannel channel_;
};

TEST_F(SocketChannelTest, ASlowButSteadyFrameIsReadWhole) {
  constexpr int kSize = 8;
  uint8_t buffer[kSize] = {};
  std::future<int> read =
      std::async(std::launch::async, [&] { return channel_.Recv(buffer, kSize); });
  for (int i = 0; i < kSize; ++i) {
    FeedOneByte(static_cast<uint8_t>(i + 1));
    // Each byte comes 4 s after the one before: 28 s for the frame, never 5 s without progress.
    if (i + 1 < kSize) clock_->Advance(SocketChannel::kRetryWindowMs - 1000);
  }
  EXPECT_EQ(read.get(), kSize);
  for (int i = 0; i < kSize; ++i) EXPECT_EQ(buffer[i], i + 1);
}

TEST_F(SocketChannelTest, AStallWithoutProgressEndsTheTransfer) {
  uint8_t buffer[4] = {};
  std::future<int> read = std::async(std::launch::async, [&] { return channel_.Recv(buffer, 4); });
  FeedOneByte(1);
  clock_->Advance(SocketChannel::kRetryWindowMs);
  EXPECT_EQ(read.get(), -1);
  EXPECT_EQ(channel_.LastError(), -base::kWsaETimedOut);
}

}  // namespace

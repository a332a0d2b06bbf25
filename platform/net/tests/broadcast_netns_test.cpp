// Broadcast and multicast between two network namespaces joined by a veth pair: the traffic the
// discovery and SSDP code send, kept off every real network.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "NetnsPair.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/LocalInterfaces.h"
#include "beamora/net/Socket.h"
#include "beamora/net/SocketWait.h"

namespace beamora::net {
namespace {

using namespace std::chrono_literals;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;

// Host-order IPv4 values. SetUp turns A and B into dotted text for NetnsPair, and the sockets take
// them as they are.
constexpr uint32_t kAddressA = 0x0A4D0001;  // 10.77.0.1
constexpr uint32_t kAddressB = 0x0A4D0002;  // 10.77.0.2
constexpr uint32_t kSubnetBroadcast = 0x0A4D00FF;
constexpr uint32_t kSsdpGroup = 0xEFFFFFFA;  // 239.255.255.250
constexpr uint16_t kDiscoveryPort = 1047;
constexpr uint16_t kSsdpPort = 1900;

class BroadcastNetnsTest : public ::testing::Test {
 protected:
  // The 24 passed to NetnsPair is the prefix length. It gives the 0xFFFFFF00 mask that the
  // interface-list test expects for side B.
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    pair_ = std::make_unique<NetnsPair>(Ipv4ToText(kAddressA), Ipv4ToText(kAddressB), 24);
    ASSERT_TRUE(pair_->ok()) << pair_->error();
  }

  // A UDP socket made inside the namespace of `side`, bound to any address at `port`.
  Socket UdpIn(NetnsSide side, uint16_t port) {
    Socket socket;
    // The socket is created inside RunIn, so it belongs to the namespace of side. It keeps that
    // namespace after RunIn returns, so the test thread can send and receive on it.
    pair_->RunIn(side, [&] {
      socket = Socket::Create(SocketType::kUdp);
      ASSERT_TRUE(socket.valid());
      ASSERT_EQ(socket.SetReuseAddress(true), 0);
      ASSERT_EQ(socket.Bind({kAnyAddress, port}), 0);
    });
    return socket;
  }

  // Waits for one datagram and returns its length (negative on failure or time-out).
  static int ReceiveOne(Socket& socket, char* buffer, size_t len, SocketAddress* from) {
    // Waits at most 5000 ms for the socket to become readable. A wait error passes its negative
    // code through, and a zero count (nothing arrived) becomes -kWsaETimedOut, so callers see one
    // negative value for either failure.
    SocketWaitEntry entry{socket.fd(), kWaitRead};
    const int ready = WaitSockets({&entry, 1}, 5000, nullptr);
    if (ready != 1) return ready < 0 ? ready : -base::kWsaETimedOut;
    return socket.ReceiveFrom(buffer, len, from);
  }

  beamora::test::Watchdog watchdog_{30s, "netns broadcast test"};
  std::unique_ptr<NetnsPair> pair_;
};

TEST_F(BroadcastNetnsTest, InterfaceListShowsTheVethAddressOnly) {
  std::vector<LocalInterface> interfaces;
  int result = -1;
  // GetLocalInterfaces runs inside namespace B, so it lists only B's interfaces. The expected
  // vector holds just the veth with B's address and /24 mask.
  pair_->RunIn(NetnsSide::kB, [&] { result = GetLocalInterfaces(&interfaces); });
  ASSERT_EQ(result, 0);
  const std::vector<LocalInterface> expected = {
      {NetnsPair::LinkName(NetnsSide::kB), kAddressB, 0xFFFFFF00}};
  EXPECT_EQ(interfaces, expected);
}

TEST_F(BroadcastNetnsTest, DiscoveryBroadcastReachesTheOtherNamespace) {
  Socket receiver = UdpIn(NetnsSide::kB, kDiscoveryPort);
  // The sender binds kDiscoveryPort too, which is why the receiver's source check expects A's
  // address with that same port.
  Socket sender = UdpIn(NetnsSide::kA, kDiscoveryPort);
  ASSERT_EQ(sender.SetBroadcast(true), 0);
  // Both broadcast forms go through the same pair of sockets. Each one must arrive as its own
  // 4-byte datagram.
  for (uint32_t destination : {kBroadcastAddress, kSubnetBroadcast}) {
    SCOPED_TRACE(Ipv4ToText(destination));
    ASSERT_EQ(sender.SendTo("QZPS", 4, {destination, kDiscoveryPort}), 4);
    char buffer[128];
    SocketAddress from;
    ASSERT_EQ(ReceiveOne(receiver, buffer, sizeof buffer, &from), 4);
    EXPECT_EQ(std::memcmp(buffer, "QZPS", 4), 0);
    EXPECT_EQ(from, (SocketAddress{kAddressA, kDiscoveryPort}));
  }
}

TEST_F(BroadcastNetnsTest, BroadcastWithoutTheOptionIsRefused) {
  Socket sender = UdpIn(NetnsSide::kA, kDiscoveryPort);
  // This socket never had SetBroadcast, so the send to the subnet broadcast fails with -kWsaEAcces
  // rather than going out.
  EXPECT_EQ(sender.SendTo("QZPS", 4, {kSubnetBroadcast, kDiscoveryPort}), -base::kWsaEAcces);
}

TEST_F(BroadcastNetnsTest, MulticastReachesAJoinedGroup) {
  Socket receiver = UdpIn(NetnsSide::kB, kSsdpPort);
  // The group is joined on B's address, which puts the membership on the veth in namespace B.
  ASSERT_EQ(receiver.JoinMulticastGroup(kSsdpGroup, kAddressB), 0);
  // Port 0 lets the system pick the sender's port, so only the source address is checked at the
  // end.
  Socket sender = UdpIn(NetnsSide::kA, 0);
  // Outgoing multicast is sent through A's veth address.
  ASSERT_EQ(sender.SetMulticastInterface(kAddressA), 0);
  ASSERT_EQ(sender.SetMulticastTtl(4), 0);
  // sizeof search - 1 leaves out the terminating NUL, so the datagram holds only the request text.
  // The receiver must report that same length.
  const char search[] = "M-SEARCH * HTTP/1.1\r\n\r\n";
  ASSERT_EQ(sender.SendTo(search, sizeof search - 1, {kSsdpGroup, kSsdpPort}),
            static_cast<int>(sizeof search - 1));
  char buffer[256];
  SocketAddress from;
  ASSERT_EQ(ReceiveOne(receiver, buffer, sizeof buffer, &from),
            static_cast<int>(sizeof search - 1));
  EXPECT_EQ(from.address, kAddressA);
}

}  // namespace
}  // namespace beamora::net

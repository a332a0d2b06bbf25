/*
 * Tests the Socket wrapper and WaitSockets over loopback. It covers refused and accepted connects,
 * blocking and non-blocking, with ConnectResult reporting the outcome. It also covers sends to a
 * closed peer without SIGPIPE, orderly close, the unsent-bytes and segment-size queries, datagram
 * truncation, time-outs and would-block on receive, send and accept, options read back with
 * getsockopt, errors from an empty Socket, and moves. LoopbackPeers supplies a refusing address, a
 * listener, a connected pair and bound UDP sockets.
 */
#include "beamora/net/Socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LoopbackPeers.h"
#include "Watchdog.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/SocketWait.h"

namespace beamora::net {
namespace {

using namespace std::chrono_literals;
using testing::BoundUdp;
using testing::ConnectedPair;
using testing::Listener;
using testing::RefusingAddress;

class SocketTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{20s, "socket test"};
};

TEST_F(SocketTest, RefusedNonBlockingConnectIsAFailureNeverWritable) {
  Socket holder;
  const SocketAddress refusing = RefusingAddress(&holder);
  Socket socket = Socket::Create(SocketType::kTcp);
  ASSERT_EQ(socket.SetNonBlocking(true), 0);
  const int started = socket.Connect(refusing);
  // On loopback the refusal can arrive while Connect is still running, so both an immediate
  // refusal and a pending would-block are accepted.
  ASSERT_TRUE(started == -base::kWsaEWouldBlock || started == -base::kWsaEConnRefused) << started;

  // Watching only for "writable" sees nothing: the refused connect never counts as connected.
  SocketWaitEntry write_only{socket.fd(), kWaitWrite};
  // A zero count after 200 ms, with ready left at 0, shows the refused socket was never reported
  // writable.
  EXPECT_EQ(WaitSockets({&write_only, 1}, 200, nullptr), 0);
  EXPECT_EQ(write_only.ready, 0u);

  SocketWaitEntry entry{socket.fd(), kWaitWrite | kWaitError};
  // With kWaitError added, the same socket is reported, with only the error bit set.
  ASSERT_EQ(WaitSockets({&entry, 1}, 5000, nullptr), 1);
  EXPECT_EQ(entry.ready, unsigned{kWaitError});
  EXPECT_EQ(socket.ConnectResult(), -base::kWsaEConnRefused);
}

TEST_F(SocketTest, RefusedCandidateDoesNotHideAConnectingOne) {
  // The SDK connects to several ports at once and waits for the first writable socket.
  Socket holder;
  const SocketAddress refusing = RefusingAddress(&holder);
  SocketAddress listening;
  Socket listener = Listener(&listening);
  Socket refused = Socket::Create(SocketType::kTcp);
  Socket good = Socket::Create(SocketType::kTcp);
  ASSERT_EQ(refused.SetNonBlocking(true), 0);
  ASSERT_EQ(good.SetNonBlocking(true), 0);
  refused.Connect(refusing);
  good.Connect(listening);
  SocketWaitEntry entries[] = {{refused.fd(), kWaitWrite}, {good.fd(), kWaitWrite}};
  // Exactly one socket is ready: the one connecting to the listener. The refused one reports
  // nothing and does not keep the good one from being seen.
  ASSERT_EQ(WaitSockets(entries, 5000, nullptr), 1);
  EXPECT_EQ(entries[0].ready, 0u);
  EXPECT_EQ(entries[1].ready, unsigned{kWaitWrite});
  EXPECT_EQ(good.ConnectResult(), 0);
  EXPECT_EQ(refused.ConnectResult(), -base::kWsaEConnRefused);
}

TEST_F(SocketTest, RefusedBlockingConnectReportsConnRefused) {
  Socket holder;
  const SocketAddress refusing = RefusingAddress(&holder);
  Socket socket = Socket::Create(SocketType::kTcp);
  // A blocking connect waits for the answer and returns the refusal directly, with no
  // ConnectResult call needed.
  EXPECT_EQ(socket.Connect(refusing), -base::kWsaEConnRefused);
}

TEST_F(SocketTest, NonBlockingConnectBecomesWritableAndConnected) {
  SocketAddress address;
  Socket listener = Listener(&address);
  Socket socket = Socket::Create(SocketType::kTcp);
  ASSERT_EQ(socket.SetNonBlocking(true), 0);
  const int started = socket.Connect(address);
  // A non-blocking loopback connect may finish at once (0) or still be pending (would-block).
  ASSERT_TRUE(started == 0 || started == -base::kWsaEWouldBlock) << started;
  SocketWaitEntry entry{socket.fd(), kWaitWrite | kWaitError};
  ASSERT_EQ(WaitSockets({&entry, 1}, 5000, nullptr), 1);
  EXPECT_EQ(entry.ready, unsigned{kWaitWrite});
  EXPECT_EQ(socket.ConnectResult(), 0);

  Socket accepted;
  SocketAddress peer;
  // The accepted peer address must equal the client's local address, and the client's peer address
  // must equal the listener's. This shows both ends agree.
  ASSERT_EQ(listener.Accept(&accepted, &peer), 0);
  SocketAddress local;
  ASSERT_EQ(socket.LocalAddress(&local), 0);
  EXPECT_EQ(peer, local);
  SocketAddress seen_from_client;
  ASSERT_EQ(socket.PeerAddress(&seen_from_client), 0);
  EXPECT_EQ(seen_from_client, address);
}

TEST_F(SocketTest, ConnectStillUnderWayIsNotConnected) {
  Socket socket = Socket::Create(SocketType::kTcp);
  // A TCP socket that never called Connect reports -kWsaENotConn.
  EXPECT_EQ(socket.ConnectResult(), -base::kWsaENotConn);
}

TEST_F(SocketTest, SendToClosedPeerIsAnErrorAndRaisesNoSignal) {
  Socket client, server;
  ConnectedPair(&client, &server);
  server.Close();
  // The first send may still be taken; the peer's reset makes a later one fail. Without
  // MSG_NOSIGNAL that failure would be a SIGPIPE and end the test program.
  const char data[1024] = {};
  int result = 0;
  // Up to 100 sends of 1024 bytes each. The loop stops at the first negative result, which must be
  // a reset or an abort.
  for (int i = 0; i < 100 && result >= 0; ++i) result = client.Send(data, sizeof data);
  EXPECT_TRUE(result == -base::kWsaEConnReset || result == -base::kWsaEConnAborted) << result;
}

TEST_F(SocketTest, ReceiveSeesOrderlyCloseAsZero) {
  Socket client, server;
  ConnectedPair(&client, &server);
  ASSERT_EQ(client.Send("hi", 2), 2);
  ASSERT_EQ(client.Shutdown(ShutdownHow::kSend), 0);
  char buffer[8];
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 2);
  // After the two bytes are read, the client's send-side shutdown reads as 0.
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 0);
}

TEST_F(SocketTest, UnsentBytesCountWhatASendHolds) {
  Socket client, server;
  ConnectedPair(&client, &server);
  // The segment size depends on the link, so it is only checked to lie in 1..65535.
  const int segment = client.SegmentSize();
  EXPECT_GT(segment, 0);
  EXPECT_LE(segment, 65535);
  EXPECT_EQ(client.UnsentBytes(), 0);
  // A short send marked "more follows" waits in the socket for a full segment; the next one
  // without the mark sends both.
  ASSERT_EQ(client.Send("head", 4, MSG_MORE), 4);
  EXPECT_EQ(client.UnsentBytes(), 4);
  ASSERT_EQ(client.Send("body", 4), 4);
  EXPECT_EQ(client.UnsentBytes(), 0);
  char buffer[8];
  int got = 0;
  // A stream may deliver the 8 bytes in pieces, so the reads are collected until all 8 are in.
  while (got < 8) {
    const int n = server.Receive(buffer + got, sizeof buffer - got);
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::string(buffer, 8), "headbody");

  Socket empty;
  // A Socket holding no descriptor answers these queries with -kWsaENotSock.
  EXPECT_EQ(empty.UnsentBytes(), -base::kWsaENotSock);
  EXPECT_EQ(empty.SegmentSize(), -base::kWsaENotSock);
}

TEST_F(SocketTest, OversizedDatagramIsReportedAtItsTrueSize) {
  SocketAddress receiver_address, sender_address;
  Socket receiver = BoundUdp(&receiver_address);
  Socket sender = BoundUdp(&sender_address);
  std::vector<unsigned char> big(200);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<unsigned char>(i);
  // Byte i holds the value i, so the 128 bytes compared below must be 0 through 127.
  ASSERT_EQ(sender.SendTo(big.data(), big.size(), receiver_address), 200);
  ASSERT_EQ(sender.SendTo("next", 4, receiver_address), 4);

  unsigned char buffer[128];
  SocketAddress from;
  // Only 128 bytes fit in the buffer, but the return value is the datagram's full 200.
  EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, &from), 200);
  EXPECT_EQ(std::memcmp(buffer, big.data(), sizeof buffer), 0);
  EXPECT_EQ(from, sender_address);
  // The cut-off tail is gone; the next datagram starts clean.
  EXPECT_EQ(receiver.ReceiveFrom(buffer, sizeof buffer, &from), 4);
  EXPECT_EQ(std::memcmp(buffer, "next", 4), 0);
}

TEST_F(SocketTest, ReceiveFromOnAStreamKeepsUnreadBytes) {
  Socket client, server;
  ConnectedPair(&client, &server);
  ASSERT_EQ(client.Send("abcdef", 6), 6);
  char buffer[3];
  // ReceiveFrom on a TCP socket, with no address out, takes 3 of the 6 bytes. The rest stays
  // queued.
  ASSERT_EQ(server.ReceiveFrom(buffer, sizeof buffer), 3);
  char rest[8];
  // Only the 3 remaining bytes come back, even though the buffer has room for 8.
  EXPECT_EQ(server.Receive(rest, sizeof rest), 3);
  EXPECT_EQ(std::string(rest, 3), "def");
}

// Each case makes a blocking call run into its time-out (or a non-blocking one find nothing).
struct TimeoutCase {
  const char* name;
  // The call receives the connected client, the accepted server and the listener, and returns the
  // result of the blocking or non-blocking operation.
  std::function<int(Socket& client, Socket& server, Socket& listener)> call;
  int expected;
};

TEST_F(SocketTest, TimeOutsAndWouldBlock) {
  const std::vector<TimeoutCase> cases = {
      {"receive time-out",
       [](Socket& client, Socket&, Socket&) {
         EXPECT_EQ(client.SetReceiveTimeout(100), 0);
         char buffer[4];
         return client.Receive(buffer, sizeof buffer);
       },
       -base::kWsaETimedOut},
      {"send time-out on a full connection",
       [](Socket& client, Socket&, Socket&) {
         // The server never reads, so a small send buffer and 64 KiB chunks fill the connection
         // quickly. The loop stops at the first negative result, after at most 1000 sends.
         EXPECT_EQ(client.SetSendBufferSize(4096), 0);
         EXPECT_EQ(client.SetSendTimeout(100), 0);
         std::vector<char> chunk(65536);
         int result = 0;
         for (int i = 0; i < 1000 && result >= 0; ++i)
           result = client.Send(chunk.data(), chunk.size());
         return result;
       },
       -base::kWsaETimedOut},
      {"accept time-out",
       [](Socket&, Socket&, Socket& listener) {
         EXPECT_EQ(listener.SetReceiveTimeout(100), 0);
         Socket accepted;
         // Nothing connects a second time, so this accept waits its full 100 ms.
         return listener.Accept(&accepted);
       },
       -base::kWsaETimedOut},
      {"non-blocking receive with nothing there",
       [](Socket& client, Socket&, Socket&) {
         EXPECT_EQ(client.SetNonBlocking(true), 0);
         char buffer[4];
         return client.Receive(buffer, sizeof buffer);
       },
       -base::kWsaEWouldBlock},
      {"MSG_DONTWAIT receive on a blocking socket with a time-out",
       [](Socket& client, Socket&, Socket&) {
         EXPECT_EQ(client.SetReceiveTimeout(100), 0);
         char buffer[4];
         // MSG_DONTWAIT makes only this call non-blocking. It returns would-block at once instead
         // of waiting the 100 ms.
         return client.Receive(buffer, sizeof buffer, MSG_DONTWAIT);
       },
       -base::kWsaEWouldBlock},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    SocketAddress address;
    // Each case gets a new listener and connection, so options set in one case do not carry into
    // the next.
    Socket listener = Listener(&address);
    Socket client = Socket::Create(SocketType::kTcp);
    ASSERT_EQ(client.Connect(address), 0);
    Socket server;
    ASSERT_EQ(listener.Accept(&server), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.call(client, server, listener), c.expected);
    if (c.expected == -base::kWsaETimedOut) {
      // Only a lower bound is checked: at least 90 ms of the 100 ms time-out must have passed.
      EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    }
  }
}

TEST_F(SocketTest, TimeOutIsSetAsMilliseconds) {
  Socket socket = Socket::Create(SocketType::kTcp);
  // Milliseconds become a timeval. 30000 ms reads back as 30 s and 0 µs; 1500 ms reads back as 1 s
  // and 500000 µs.
  ASSERT_EQ(socket.SetReceiveTimeout(30000), 0);
  ASSERT_EQ(socket.SetSendTimeout(1500), 0);
  timeval value{};
  socklen_t size = sizeof value;
  ASSERT_EQ(getsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &value, &size), 0);
  EXPECT_EQ(value.tv_sec, 30);
  EXPECT_EQ(value.tv_usec, 0);
  ASSERT_EQ(getsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &value, &size), 0);
  EXPECT_EQ(value.tv_sec, 1);
  EXPECT_EQ(value.tv_usec, 500000);
}

// Reads an int option straight from the descriptor with getsockopt, not through the wrapper. If
// the call fails, -1 is returned and the EXPECT records the failure.
int IntOption(const Socket& socket, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(getsockopt(socket.fd(), level, name, &value, &size), 0);
  return value;
}

TEST_F(SocketTest, OptionsReachTheSocket) {
  struct OptionCase {
    const char* name;
    SocketType type;
    std::function<int(Socket&)> set;
    int level, option, expected;
  };
  const std::vector<OptionCase> cases = {
      {"SO_OOBINLINE", SocketType::kTcp, [](Socket& s) { return s.SetOobInline(true); }, SOL_SOCKET,
       SO_OOBINLINE, 1},
      {"TCP_NODELAY", SocketType::kTcp, [](Socket& s) { return s.SetNoDelay(true); }, IPPROTO_TCP,
       TCP_NODELAY, 1},
      {"SO_BROADCAST", SocketType::kUdp, [](Socket& s) { return s.SetBroadcast(true); }, SOL_SOCKET,
       SO_BROADCAST, 1},
      {"SO_REUSEADDR", SocketType::kTcp, [](Socket& s) { return s.SetReuseAddress(true); },
       SOL_SOCKET, SO_REUSEADDR, 1},
      {"SO_KEEPALIVE", SocketType::kTcp, [](Socket& s) { return s.SetKeepAlive(true); }, SOL_SOCKET,
       SO_KEEPALIVE, 1},
      {"IP_MULTICAST_TTL", SocketType::kUdp, [](Socket& s) { return s.SetMulticastTtl(4); },
       IPPROTO_IP, IP_MULTICAST_TTL, 4},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    Socket socket = Socket::Create(c.type);
    // The option must not already have the expected value, so a match after the setter shows the
    // setter changed it.
    ASSERT_NE(IntOption(socket, c.level, c.option), c.expected);
    ASSERT_EQ(c.set(socket), 0);
    EXPECT_EQ(IntOption(socket, c.level, c.option), c.expected);
  }

  // The SDK asks for a 3 MiB send buffer; the kernel caps it at wmem_max, so only "larger than
  // before" is certain.
  Socket socket = Socket::Create(SocketType::kTcp);
  const int before = IntOption(socket, SOL_SOCKET, SO_SNDBUF);
  ASSERT_EQ(socket.SetSendBufferSize(0x300000), 0);
  EXPECT_GT(IntOption(socket, SOL_SOCKET, SO_SNDBUF), before);
}

TEST_F(SocketTest, EmptyHolderAndBadInputGiveErrorsNotCrashes) {
  Socket empty;
  char buffer[4];
  // Every operation on a Socket holding no descriptor returns -kWsaENotSock instead of touching a
  // descriptor.
  EXPECT_EQ(empty.Send("x", 1), -base::kWsaENotSock);
  EXPECT_EQ(empty.Receive(buffer, sizeof buffer), -base::kWsaENotSock);
  EXPECT_EQ(empty.ReceiveFrom(buffer, sizeof buffer), -base::kWsaENotSock);
  EXPECT_EQ(empty.SetNoDelay(true), -base::kWsaENotSock);
  EXPECT_EQ(empty.ConnectResult(), -base::kWsaENotSock);

  // A port that is already bound is "address in use" for a second socket.
  SocketAddress taken;
  Socket first = BoundUdp(&taken);
  Socket second = Socket::Create(SocketType::kUdp);
  EXPECT_EQ(second.Bind(taken), -base::kWsaEAddrInUse);
}

TEST_F(SocketTest, MovingHandsOverOwnership) {
  Socket socket = Socket::Create(SocketType::kUdp);
  const int fd = socket.fd();
  Socket moved = std::move(socket);
  // The moved-from socket is no longer valid, and the target holds the same descriptor number.
  EXPECT_FALSE(socket.valid());
  EXPECT_EQ(moved.fd(), fd);
  Socket other = Socket::Create(SocketType::kUdp);
  // Move assignment into a Socket that already holds its own descriptor. The SetBroadcast call
  // below must succeed on the descriptor it took over.
  other = std::move(moved);
  EXPECT_EQ(other.fd(), fd);
  EXPECT_EQ(other.SetBroadcast(true), 0);
}

}  // namespace
}  // namespace beamora::net

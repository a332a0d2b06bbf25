/*
 * Runs an AsyncSocket and an AsyncServerSocket on a ChainRunner's chain against plain sockets that
 * the test holds. Every callback is recorded into a shared SocketLog, which the test polls with
 * WaitFor. The fixture's on_data_ decides how much each OnData call consumes and whether it
 * pauses. The cases cover queued sends, peer close, unconsumed and paused input, the buffer
 * maximum, refused and hanging connects, the server's session limit, and the address and port
 * helpers.
 */
#include "AsyncSocket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AsyncServerSocket.h"
#include "ChainRunner.h"
#include "LocalPorts.h"
#include "LoopbackPeers.h"
#include "Waiter.h"
#include "Watchdog.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/LocalInterfaces.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::net::kLoopbackAddress;
using beamora::net::Socket;
using beamora::net::SocketAddress;
using beamora::net::SocketType;
using beamora::net::testing::Listener;
using beamora::net::testing::RefusingAddress;
using test::ChainRunner;
using test::Shared;

// The callbacks write it on the chain thread and the test thread reads it, always through Shared's
// Update, Get and WaitFor.
struct SocketLog {
  std::vector<int> connects;
  int disconnects = 0;
  int send_ok = 0;
  int too_big = 0;
  int data_calls = 0;
  std::string data;  // everything OnData consumed
  // Holds the whole view offered in the latest OnData call, whether consumed or not; the
  // maximum-buffer case uses it to bound the buffer.
  std::string last_offer;
};

class AsyncSocketTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{30s, "async socket test"};
  Shared<SocketLog> log_;
  // What OnData does: consume all (default), nothing, or pause.
  std::function<size_t(std::string_view, bool*)> on_data_ = [](std::string_view data, bool*) {
    return data.size();
  };

  AsyncSocket::Callbacks Recording() {
    AsyncSocket::Callbacks callbacks;
    // on_data_ returns how many leading bytes it takes, and only that prefix is appended, so data
    // holds exactly the consumed input in order.
    callbacks.OnData = [this](AsyncSocket&, std::string_view data, bool* pause) {
      const size_t consumed = on_data_(data, pause);
      log_.Update([&](SocketLog& log) {
        ++log.data_calls;
        log.last_offer = std::string(data);
        log.data += data.substr(0, consumed);
      });
      return consumed;
    };
    callbacks.OnConnect = [this](AsyncSocket&, int result) {
      log_.Update([&](SocketLog& log) { log.connects.push_back(result); });
    };
    callbacks.OnDisconnect = [this](AsyncSocket&) {
      log_.Update([](SocketLog& log) { ++log.disconnects; });
    };
    callbacks.OnSendOK = [this](AsyncSocket&) {
      log_.Update([](SocketLog& log) { ++log.send_ok; });
    };
    callbacks.OnBufferTooBig = [this](AsyncSocket&) {
      log_.Update([](SocketLog& log) { ++log.too_big; });
    };
    return callbacks;
  }

  // A socket of the chain connected to a peer the test holds.
  AsyncSocket* Connected(ChainRunner& runner, Socket* peer, size_t max_buffer = 0) {
    SocketAddress address;
    Socket listener = Listener(&address);
    AsyncSocket* socket = AsyncSocket::CreateAsyncSocket(
        runner.chain(), Recording(), AsyncSocket::kInitialBufferSize, max_buffer);
    runner.Start();
    // The test accepts on its own listener while the chain completes the connect; exactly one
    // OnConnect, carrying kConnected, is expected.
    socket->AsyncSocketConnect(address);
    EXPECT_EQ(listener.Accept(peer), 0);
    EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return !l.connects.empty(); }));
    EXPECT_EQ(log_.Get().connects, std::vector<int>{AsyncSocket::kConnected});
    return socket;
  }
};

TEST_F(AsyncSocketTest, APartialSendIsQueuedAndFinishedWithSendOK) {
  ChainRunner runner;
  Socket peer;
  AsyncSocket* socket = Connected(runner, &peer);
  EXPECT_EQ(socket->AsyncSocketSend(std::string()), AsyncSocket::kSendComplete);

  // Far more than the socket buffers of a loopback pair hold while nobody reads.
  std::string big(32 << 20, '\0');
  // Each byte depends on its position and on its 4096-byte block, so a reordered or lost chunk
  // fails the comparison; 32 << 20 is 33554432 bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  std::string copy = big;
  EXPECT_EQ(socket->AsyncSocketSend(copy, AsyncSocket::Ownership::kSocketCopies),
            AsyncSocket::kSendQueued);
  // Overwriting the caller's string after a kSocketCopies send shows that the queued rest does not
  // refer to it.
  copy.assign(copy.size(), 'x');  // the socket kept its own copy of the rest
  // A send made behind a non-empty queue is queued too, and it must arrive after all of big.
  EXPECT_EQ(socket->AsyncSocketSend(std::string("tail")), AsyncSocket::kSendQueued);

  std::string received;
  std::vector<char> chunk(1 << 16);
  while (received.size() < big.size() + 4) {
    const int n = peer.Receive(chunk.data(), chunk.size());
    ASSERT_GT(n, 0);
    received.append(chunk.data(), static_cast<size_t>(n));
  }
  EXPECT_TRUE(received == big + "tail");
  // Draining both queued sends ends in a single OnSendOK.
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return l.send_ok == 1; }));
  EXPECT_EQ(socket->pending_bytes(), 0u);
  EXPECT_EQ(socket->total_sent(), big.size() + 4);
}

TEST_F(AsyncSocketTest, PeerCloseIsReportedAndLaterSendsAnswerClosed) {
  ChainRunner runner;
  Socket peer;
  AsyncSocket* socket = Connected(runner, &peer);
  // Closing the peer's end is reported as one OnDisconnect; after that, sends answer kSendClosed
  // instead of queuing.
  peer.Close();
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return l.disconnects == 1; }));
  EXPECT_EQ(socket->AsyncSocketSend(std::string("late")), AsyncSocket::kSendClosed);
  EXPECT_FALSE(socket->IsOpen());
}

TEST_F(AsyncSocketTest, DataNotConsumedIsOfferedAgainOnlyWithMoreData) {
  // Nothing below six bytes is taken. "abc" alone is offered once and kept; the arriving "def"
  // then makes one offer of "abcdef", which is taken whole, for two calls in all.
  on_data_ = [](std::string_view data, bool*) { return data.size() < 6 ? 0 : data.size(); };
  ChainRunner runner;
  Socket peer;
  Connected(runner, &peer);
  ASSERT_EQ(peer.Send("abc", 3), 3);
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return l.data_calls == 1; }));
  ASSERT_EQ(peer.Send("def", 3), 3);
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return l.data == "abcdef"; }));
  EXPECT_EQ(log_.Get().data_calls, 2);  // "abc" was not offered again on its own
}

TEST_F(AsyncSocketTest, PausedReadingResumesWithTheBufferedData) {
  std::atomic<bool> pause_next{true};
  on_data_ = [&](std::string_view, bool* pause) -> size_t {
    // The first call asks for a pause and takes nothing, so "xyz" stays buffered until
    // AsyncSocketResume.
    if (pause_next.exchange(false)) {
      *pause = true;
      return 0;
    }
    return 1;  // one byte per call: the rest is offered again at once
  };
  ChainRunner runner;
  Socket peer;
  AsyncSocket* socket = Connected(runner, &peer);
  ASSERT_EQ(peer.Send("xyz", 3), 3);
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return l.data_calls == 1; }));
  socket->AsyncSocketResume();
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return l.data == "xyz"; }));
  // One paused call, plus "xyz", "yz" and "z" after resuming, makes four calls.
  EXPECT_EQ(log_.Get().data_calls, 4);
}

TEST_F(AsyncSocketTest, ABufferAtItsMaximumClosesTheConnection) {
  on_data_ = [](std::string_view, bool*) { return size_t{0}; };  // never consumes
  ChainRunner runner;
  Socket peer;
  // The maximum is 6000 bytes above the initial size, and 200000 unconsumed bytes must outgrow it.
  AsyncSocket* socket = Connected(runner, &peer, AsyncSocket::kInitialBufferSize + 6000);
  const std::string flood(200000, 'f');
  // Non-blocking, so the send returns once the buffers are full instead of holding the test
  // thread.
  peer.SetNonBlocking(true);
  peer.Send(flood.data(), flood.size());
  EXPECT_TRUE(
      log_.WaitFor([](const SocketLog& l) { return l.too_big == 1 && l.disconnects == 1; }));
  // The socket never offers more than its maximum before OnBufferTooBig and the close.
  EXPECT_LE(log_.Get().last_offer.size(), AsyncSocket::kInitialBufferSize + 6000);
  EXPECT_FALSE(socket->IsOpen());
}

TEST_F(AsyncSocketTest, RefusedConnectIsReportedAsFailed) {
  Socket holder;
  const SocketAddress refusing = RefusingAddress(&holder);
  ChainRunner runner;
  AsyncSocket* socket = AsyncSocket::CreateAsyncSocket(runner.chain(), Recording());
  runner.Start();
  socket->AsyncSocketConnect(refusing);
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return !l.connects.empty(); }));
  EXPECT_EQ(log_.Get().connects, std::vector<int>{AsyncSocket::kConnectFailed});
  EXPECT_FALSE(socket->IsOpen());
}

TEST_F(AsyncSocketTest, AConnectWithoutAnswerFailsAfterThirtySeconds) {
  beamora::base::ScopedFakeClock clock;
  // A listener whose accept queue is full drops further handshakes: the connect hangs.
  SocketAddress address;
  Socket listener = Listener(&address);
  // A backlog of 0 plus four non-blocking connects fill the accept queue before the chain's socket
  // tries to connect.
  ASSERT_EQ(listener.Listen(0), 0);
  std::vector<Socket> fillers;
  for (int i = 0; i < 4; ++i) {
    Socket filler = Socket::Create(SocketType::kTcp);
    filler.SetNonBlocking(true);
    filler.Connect(address);
    fillers.push_back(std::move(filler));
  }
  ChainRunner runner;
  AsyncSocket* socket = AsyncSocket::CreateAsyncSocket(runner.chain(), Recording());
  runner.Start();
  socket->AsyncSocketConnect(address);
  // One millisecond short of the timeout, ForceUnblockChain lets the chain look at the fake clock
  // and SyncChain waits until it has, so no OnConnect may have come yet.
  clock->Advance(AsyncSocket::kConnectTimeoutMs - 1);
  runner.chain().ForceUnblockChain();
  runner.SyncChain();
  if (!log_.Get().connects.empty()) GTEST_SKIP() << "the system completed the connect anyway";
  // The last millisecond reaches kConnectTimeoutMs, which must report kConnectFailed exactly once.
  clock->Advance(1);
  runner.chain().ForceUnblockChain();
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return !l.connects.empty(); }));
  EXPECT_EQ(log_.Get().connects, std::vector<int>{AsyncSocket::kConnectFailed});
  EXPECT_FALSE(socket->IsOpen());
}

TEST_F(AsyncSocketTest, ASixthPeerIsAcceptedWhenOneOfFiveSessionsCloses) {
  ChainRunner runner;
  Shared<int> sessions;
  auto* server = AsyncServerSocket::CreateAsyncServerSocket(
      runner.chain(), 0, kLoopbackAddress, [&](AsyncServerSocket&, AsyncSocket& session) {
        session.SetCallbacks(Recording());
        sessions.Update([](int& n) { ++n; });
      });
  ASSERT_NE(server, nullptr);
  // Port 0 asks for a port from the random range checked here.
  EXPECT_GE(server->port(), kRandomPortFirst);
  EXPECT_LT(server->port(), kRandomPortFirst + kRandomPortCount);
  runner.Start();
  std::vector<Socket> peers;
  auto connect_peer = [&] {
    Socket peer = Socket::Create(SocketType::kTcp);
    // The connect succeeds even when no session is free, because the listening backlog completes
    // the handshake.
    ASSERT_EQ(peer.Connect({kLoopbackAddress, server->port()}), 0);  // the backlog takes it
    peers.push_back(std::move(peer));
  };
  for (int i = 0; i < 5; ++i) connect_peer();
  EXPECT_TRUE(sessions.WaitFor([](const int& n) { return n == 5; }));
  connect_peer();
  // The sixth is waiting in the backlog; it is taken as soon as a session frees. Its own data
  // is the marker that the server has looked at it.
  ASSERT_EQ(peers[5].Send("6", 1), 1);
  // Once the chain has synced with the sixth peer's data waiting, it must still have only five
  // sessions and none free.
  runner.SyncChain();
  EXPECT_EQ(sessions.Get(), 5);
  EXPECT_EQ(server->FreeSessions(), 0);
  // Closing one session's peer frees a slot; the sixth peer is then accepted, and its "6" is read
  // through the Recording callbacks it was given.
  peers[0].Close();
  EXPECT_TRUE(sessions.WaitFor([](const int& n) { return n == 6; }));
  EXPECT_TRUE(log_.WaitFor([](const SocketLog& l) { return l.data == "6"; }));
}

TEST(LocalPorts, AddressListEndsWithLoopbackAndRandomPortsStayInRange) {
  beamora::net::ScopedLocalInterfaces two(
      {{"eth0", 0xC0A80105, 0xFFFFFF00}, {"wlan0", 0x0A000002, 0xFF000000}});
  std::vector<uint32_t> addresses;
  // The two fake interfaces come back in their given order with loopback appended, three addresses
  // in all.
  EXPECT_EQ(GetLocalIPv4Addresses(&addresses), 3);
  EXPECT_EQ(addresses, (std::vector<uint32_t>{0xC0A80105, 0x0A000002, kLoopbackAddress}));

  Socket udp;
  const uint16_t port = BindRandomUdpPort(&udp, kLoopbackAddress);
  EXPECT_GE(port, kRandomPortFirst);
  EXPECT_LT(port, kRandomPortFirst + kRandomPortCount);
  SocketAddress bound;
  ASSERT_EQ(udp.LocalAddress(&bound), 0);
  EXPECT_EQ(bound.port, port);
  // An address that is not ours cannot be bound: the attempts end instead of going on for ever.
  Socket nowhere;
  EXPECT_EQ(BindRandomUdpPort(&nowhere, 0xC0000201), 0);  // 192.0.2.1, documentation range
  EXPECT_FALSE(nowhere.valid());
  // A fixed port gets one bind: a port someone listens on is a failure (0), not a search.
  Socket listening;
  const uint16_t tcp_port = BindRandomTcpPort(0, &listening, kLoopbackAddress);
  ASSERT_NE(tcp_port, 0);
  ASSERT_EQ(listening.Listen(1), 0);
  Socket fixed;
  // Port 0 picked a random free port; asking for that exact port while it listens gets one bind
  // attempt, which fails, returning 0 and leaving the socket invalid.
  EXPECT_EQ(BindRandomTcpPort(tcp_port, &fixed, kLoopbackAddress), 0);
  EXPECT_FALSE(fixed.valid());
}

}  // namespace
}  // namespace castlink

/*
 * Tests WaitSockets, which waits on a span of socket entries for the requested events. It takes a
 * time-out in milliseconds or kWaitForever, an optional WakeUp handle and an optional flag that
 * reports whether the wake-up ended the wait. It returns the number of ready entries, or a negated
 * error code, and writes each entry's ready mask. Sockets come from the loopback helpers, and the
 * fixture holds a watchdog constructed with 20 seconds, since several waits here have no time-out
 * of their own.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "LoopbackPeers.h"
#include "Watchdog.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Socket.h"
#include "beamora/net/SocketWait.h"
#include "beamora/net/WakeUp.h"

namespace beamora::net {
namespace {

using namespace std::chrono_literals;
using testing::BoundUdp;
using testing::ConnectedPair;
using testing::Listener;

class SocketWaitTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{20s, "socket wait test"};
};

TEST_F(SocketWaitTest, ReadWaitWakesWhenDataArrives) {
  Socket client, server;
  ConnectedPair(&client, &server);
  // The writer sleeps 50 ms so the wait below is most likely already blocked when the data
  // arrives, rather than finding it there.
  std::thread writer([&] {
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(client.Send("ping", 4), 4);
  });
  SocketWaitEntry entry{server.fd(), kWaitRead};
  // woken starts true, so the check below proves that WaitSockets clears the flag when data, not a
  // wake-up, ends the wait; no WakeUp handle is passed here.
  bool woken = true;
  EXPECT_EQ(WaitSockets({&entry, 1}, kWaitForever, nullptr, &woken), 1);
  EXPECT_EQ(entry.ready, unsigned{kWaitRead});
  EXPECT_FALSE(woken);
  writer.join();
}

TEST_F(SocketWaitTest, ReadWaitWakesOnTheWakeUpHandleAndConsumesIt) {
  Socket client, server;
  ConnectedPair(&client, &server);
  WakeUp wake;
  ASSERT_TRUE(wake.valid());
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    wake.Signal();
  });
  SocketWaitEntry entry{server.fd(), kWaitRead};
  bool woken = false;
  // The wake-up ends the wait with 0 ready entries, and the socket's mask stays 0.
  EXPECT_EQ(WaitSockets({&entry, 1}, kWaitForever, &wake, &woken), 0);
  EXPECT_TRUE(woken);
  EXPECT_EQ(entry.ready, 0u);
  waker.join();

  // The signal was used up by that wait.
  EXPECT_EQ(WaitSockets({&entry, 1}, 0, &wake, &woken), 0);
  EXPECT_FALSE(woken);
}

TEST_F(SocketWaitTest, SignalsBeforeTheWaitCountAsOne) {
  WakeUp wake;
  wake.Signal();
  wake.Signal();
  bool woken = false;
  // An empty entry list with kWaitForever still returns, because the handle is already signalled.
  // Consume then returns false, so one wait used up both signals.
  EXPECT_EQ(WaitSockets({}, kWaitForever, &wake, &woken), 0);
  EXPECT_TRUE(woken);
  EXPECT_FALSE(wake.Consume());
}

TEST_F(SocketWaitTest, TimesOutWithNothingReady) {
  SocketAddress address;
  Socket quiet = BoundUdp(&address);
  // kWaitError is asked for as well, and nothing is reported for it either.
  SocketWaitEntry entry{quiet.fd(), kWaitRead | kWaitError};
  const auto start = std::chrono::steady_clock::now();
  // Nothing is ever sent to this socket, so the 100 ms time-out runs out and the result is 0.
  EXPECT_EQ(WaitSockets({&entry, 1}, 100, nullptr), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(entry.ready, 0u);
}

TEST_F(SocketWaitTest, ReportsOnlyTheReadySocketsOfMany) {
  // Several UDP sockets, data for two of them; the others stay unmarked.
  std::vector<Socket> sockets;
  std::vector<SocketAddress> addresses(6);
  for (auto& address : addresses) sockets.push_back(BoundUdp(&address));
  SocketAddress sender_address;
  Socket sender = BoundUdp(&sender_address);
  ASSERT_EQ(sender.SendTo("a", 1, addresses[1]), 1);
  ASSERT_EQ(sender.SendTo("b", 1, addresses[4]), 1);

  std::vector<SocketWaitEntry> entries;
  for (const Socket& socket : sockets) entries.push_back({socket.fd(), kWaitRead});
  // Loopback delivery is immediate, but give it a moment rather than racing it.
  int ready = 0;
  // Up to 50 waits of 100 ms each, ending as soon as both datagrams show as readable, so the loop
  // is bounded at about five seconds.
  for (int i = 0; i < 50 && ready < 2; ++i) ready = WaitSockets(entries, 100, nullptr);
  ASSERT_EQ(ready, 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Only entries 1 and 4 were sent data; every other mask must stay 0.
    EXPECT_EQ(entries[i].ready, (i == 1 || i == 4) ? unsigned{kWaitRead} : 0u) << i;
  }
}

TEST_F(SocketWaitTest, ListenerIsReadableWhenAConnectionWaits) {
  SocketAddress address;
  Socket listener = Listener(&address);
  Socket client = Socket::Create(SocketType::kTcp);
  ASSERT_EQ(client.Connect(address), 0);
  SocketWaitEntry entry{listener.fd(), kWaitRead};
  // A connection waiting to be accepted makes the listening socket readable, and Accept then
  // returns 0.
  EXPECT_EQ(WaitSockets({&entry, 1}, 5000, nullptr), 1);
  Socket accepted;
  EXPECT_EQ(listener.Accept(&accepted), 0);
}

TEST_F(SocketWaitTest, RejectsTooManyAndClosedSockets) {
  // One entry over kMaxWaitSockets is rejected with -kWsaEInval, even though every entry names fd
  // 0.
  std::vector<SocketWaitEntry> too_many(kMaxWaitSockets + 1, SocketWaitEntry{0, kWaitRead});
  EXPECT_EQ(WaitSockets(too_many, 0, nullptr), -base::kWsaEInval);

  SocketWaitEntry negative{-1, kWaitRead};
  EXPECT_EQ(WaitSockets({&negative, 1}, 0, nullptr), -base::kWsaENotSock);

  // The Socket goes out of scope at the end of the block, so fd is left as a stale number; the
  // wait rejects it just like -1.
  int fd;
  {
    Socket socket = Socket::Create(SocketType::kUdp);
    fd = socket.fd();
  }
  SocketWaitEntry closed{fd, kWaitRead};
  EXPECT_EQ(WaitSockets({&closed, 1}, 0, nullptr), -base::kWsaENotSock);
}

// A sender waiting for room on a socket shut down on this side learns it when it asks for the
// hang-up; without asking it would wait for its whole time-out.
TEST_F(SocketWaitTest, AWriteWaitSeesTheHangUpOnlyWhenAsked) {
  Socket client, server;
  ConnectedPair(&client, &server);
  ASSERT_EQ(server.Shutdown(ShutdownHow::kBoth), 0);
  SocketWaitEntry entry{server.fd(), kWaitWrite | kWaitHangUp};
  // With both directions shut down, only kWaitHangUp is reported, not kWaitWrite.
  EXPECT_EQ(WaitSockets({&entry, 1}, kWaitForever), 1);
  EXPECT_EQ(entry.ready, unsigned{kWaitHangUp});
  SocketWaitEntry plain{server.fd(), kWaitWrite};
  // Without kWaitHangUp in the mask, the same socket shows nothing, and the 30 ms wait returns 0.
  EXPECT_EQ(WaitSockets({&plain, 1}, 30), 0);
}

}  // namespace
}  // namespace beamora::net

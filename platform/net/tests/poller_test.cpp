#include "beamora/net/Poller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPeers.h"
#include "Watchdog.h"
#include "beamora/net/Socket.h"
#include "beamora/net/WakeUp.h"

namespace beamora::net {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedPair;

class PollerTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{20s, "poller test"};
  Poller poller_;
  int tag_ = 0;  // its address is the tag
};

// An armed entry fires once, for one wait only, until it is armed again; data and the peer's
// close both fire it, and a bytes count tells them apart.
TEST_F(PollerTest, AnEntryFiresOncePerArming) {
  ASSERT_TRUE(poller_.valid());
  Socket client, server;
  ConnectedPair(&client, &server);
  ASSERT_EQ(poller_.Add(server.fd(), &tag_), 0);
  void* tags[4] = {};
  EXPECT_EQ(poller_.Wait(tags, 0), 0);

  ASSERT_EQ(client.Send("ping", 4), 4);
  ASSERT_EQ(poller_.Wait(tags, kWaitForever), 1);
  EXPECT_EQ(tags[0], &tag_);
  EXPECT_EQ(server.BytesAvailable(), 4);
  // Still readable, but one-shot: nobody else gets it.
  EXPECT_EQ(poller_.Wait(tags, 20), 0);
  ASSERT_EQ(poller_.Rearm(server.fd(), &tag_), 0);
  ASSERT_EQ(poller_.Wait(tags, kWaitForever), 1);
  EXPECT_EQ(tags[0], &tag_);

  char buffer[4];
  ASSERT_EQ(server.Receive(buffer, sizeof buffer), 4);
  EXPECT_EQ(server.BytesAvailable(), 0);
  ASSERT_EQ(poller_.Rearm(server.fd(), &tag_), 0);
  EXPECT_EQ(poller_.Wait(tags, 0), 0);
  client.Close();
  ASSERT_EQ(poller_.Wait(tags, kWaitForever), 1);
  EXPECT_EQ(tags[0], &tag_);
  EXPECT_EQ(server.BytesAvailable(), 0);
}

// Of several threads waiting, exactly one takes a fired entry; the stop then ends every wait,
// again and again.
TEST_F(PollerTest, OneWaiterTakesAnEntryAndTheStopEndsThemAll) {
  WakeUp stop;
  ASSERT_EQ(poller_.SetStop(stop), 0);
  Socket client, server;
  ConnectedPair(&client, &server);
  ASSERT_EQ(poller_.Add(server.fd(), &tag_), 0);
  std::atomic<int> taken{0}, stopped{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      void* tags[2];
      for (;;) {
        const int n = poller_.Wait(tags, kWaitForever);
        ASSERT_GT(n, 0);
        for (int j = 0; j < n; ++j) {
          if (tags[j] == nullptr) {
            ++stopped;
            return;
          }
          EXPECT_EQ(tags[j], &tag_);
          ++taken;
        }
      }
    });
  }
  ASSERT_EQ(client.Send("x", 1), 1);
  while (taken.load() == 0) std::this_thread::sleep_for(1ms);
  stop.Signal();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(taken.load(), 1);
  EXPECT_EQ(stopped.load(), 4);
  void* tags[2];
  ASSERT_EQ(poller_.Wait(tags, 0), 1);
  EXPECT_EQ(tags[0], nullptr);
}

// A descriptor that was closed has left the set: arming it again is an error, not a hang.
TEST_F(PollerTest, AClosedDescriptorCannotBeArmed) {
  Socket client, server;
  ConnectedPair(&client, &server);
  const int fd = server.fd();
  ASSERT_EQ(poller_.Add(fd, &tag_), 0);
  EXPECT_LT(poller_.Add(fd, &tag_), 0);  // already in the set
  server.Close();
  EXPECT_LT(poller_.Rearm(fd, &tag_), 0);
  EXPECT_LT(server.BytesAvailable(), 0);
}

// In edge mode an entry needs no arming: it fires for each arrival after it was taken, not
// again for what is still unread; added with input already there it fires at once; removed, it
// fires no more, not even for input that came before.
TEST_F(PollerTest, AnEdgeEntryFiresForEachArrivalUntilRemoved) {
  Poller edge(Poller::Mode::kEdge);
  ASSERT_TRUE(edge.valid());
  Socket client, server;
  ConnectedPair(&client, &server);
  ASSERT_EQ(client.Send("a", 1), 1);
  ASSERT_EQ(edge.Add(server.fd(), &tag_), 0);
  void* tags[4] = {};
  ASSERT_EQ(edge.Wait(tags, kWaitForever), 1);
  EXPECT_EQ(tags[0], &tag_);
  EXPECT_EQ(edge.Wait(tags, 0), 0);  // "a" is still unread, but nothing new came
  ASSERT_EQ(client.Send("b", 1), 1);
  ASSERT_EQ(edge.Wait(tags, kWaitForever), 1);
  EXPECT_EQ(server.BytesAvailable(), 2);

  ASSERT_EQ(client.Send("c", 1), 1);
  ASSERT_EQ(edge.Remove(server.fd()), 0);
  EXPECT_EQ(edge.Wait(tags, 20), 0);
  client.Close();
  EXPECT_EQ(edge.Wait(tags, 20), 0);
  EXPECT_LT(edge.Remove(server.fd()), 0);  // no longer in the set
  ASSERT_EQ(edge.Add(server.fd(), &tag_), 0);
  ASSERT_EQ(edge.Wait(tags, kWaitForever), 1);  // the unread bytes and the end
  EXPECT_EQ(tags[0], &tag_);
}

// A room watch fires once the peer has read enough of a full socket, not for input only
// otherwise; turned off, a socket that fills and drains again is not reported.
TEST_F(PollerTest, AWatchedEntryFiresWhenAFullSocketHasRoomAgain) {
  Poller edge(Poller::Mode::kEdge);
  ASSERT_TRUE(edge.valid());
  Socket client, server;
  ConnectedPair(&client, &server);
  ASSERT_EQ(server.SetNonBlocking(true), 0);
  ASSERT_EQ(edge.Add(server.fd(), &tag_), 0);
  void* tags[4] = {};
  EXPECT_EQ(edge.Wait(tags, 0), 0);
  const std::string chunk(65536, 'x');
  const auto fill = [&] {
    while (server.Send(chunk.data(), chunk.size()) > 0) {
    }
  };
  const auto drain = [&] {
    char scratch[65536];
    ASSERT_EQ(client.SetNonBlocking(true), 0);
    while (client.Receive(scratch, sizeof scratch) > 0) {
    }
  };
  for (const bool watched : {true, false}) {
    SCOPED_TRACE(watched ? "watched" : "not watched");
    fill();
    ASSERT_EQ(edge.WatchRoom(server.fd(), &tag_, watched), 0);
    EXPECT_EQ(edge.Wait(tags, 0), 0);  // full: nothing to report yet
    drain();
    if (watched) {
      ASSERT_EQ(edge.Wait(tags, kWaitForever), 1);
      EXPECT_EQ(tags[0], &tag_);
    } else {
      // The loopback's acknowledgements were handled inside the reads above.
      EXPECT_EQ(edge.Wait(tags, 0), 0);
    }
  }
  ASSERT_EQ(client.Send("a", 1), 1);  // input still fires it
  ASSERT_EQ(edge.Wait(tags, kWaitForever), 1);
}

}  // namespace
}  // namespace beamora::net

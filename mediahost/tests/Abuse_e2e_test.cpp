// Abuse cases over loopback with our own abuse clients: slow heads, a burst of connections, a
// client that never reads, a bare CR, and the lingering close that keeps an error answer from
// being lost. Each asserts what the server answers, not how fast.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>
#include <vector>

#include "HttpTestPeer.h"
#include "QHttpServer.h"
#include "TestEnv.h"
#include "Watchdog.h"

namespace mediahost {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::RawClient;
using test::RunningServer;

std::string get(const std::string& url, const std::string& extra = "") {
  return "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// A server with the test services "echo" and "big" on a free port.
class AbuseTest : public ::testing::Test {
 protected:
  void start(const QHttpServer::Limits& limits) {
    running_ = std::make_unique<RunningServer>(limits);
    QHttpServer& server = running_->server();
    ASSERT_TRUE(server.valid());
    test::addTestServices(server);
    running_->start();
  }
  void TearDown() override { running_.reset(); }

  int port() const { return running_->port(); }
  QHttpServer& server() { return running_->server(); }

  // A fresh client gets its answer to /echo/fresh.
  bool freshClientServed() {
    RawClient fresh(port());
    if (!fresh.connected() || !fresh.send(get("/echo/fresh"))) return false;
    const auto answer = fresh.read();
    return answer && answer->status == 200 && answer->body == "/echo/fresh";
  }

  beamora::test::Watchdog watchdog_{90s, "AbuseTest"};
  std::unique_ptr<RunningServer> running_;
};

// Raises this process's descriptor limit as far as allowed; the descriptors now available.
rlim_t raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

TEST_F(AbuseTest, SlowHeadsNeitherStarveFreshClientsNorLiveForEver) {
  QHttpServer::Limits limits;
  limits.headerDeadlineMs = 2000;
  start(limits);
  // Many clients that send a head one byte at a time and never finish it.
  constexpr int kSlow = 300;
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send("GET /echo/slow HTTP/1.1\r\nX"));
  }
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    while (trickling) {
      for (auto& c : slow) c->send("x");  // a closed one fails; that is expected
      std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return server().connectionCount() >= kSlow; }));
  // While they trickle, a fresh client is served: it does not wait for them to be cut (they are
  // all still open when its answer has come).
  EXPECT_TRUE(freshClientServed());
  EXPECT_GE(server().connectionCount(), static_cast<size_t>(kSlow));
  // However steadily they send, their heads have a deadline: every one is closed.
  EXPECT_TRUE(eventually([&] { return server().connectionCount() == 0; }, 10s))
      << server().connectionCount() << " still open";
  trickling = false;
  trickle.join();
  size_t closed = 0;
  for (auto& c : slow) closed += c->closedByPeer() ? 1 : 0;
  EXPECT_EQ(closed, slow.size());
  EXPECT_TRUE(freshClientServed());
}

TEST_F(AbuseTest, EveryConnectionOfABurstIsAnswered) {
  // Both ends of every connection live in this process.
  const rlim_t descriptors = raiseDescriptorLimit();
  const int burst = static_cast<int>(std::min<rlim_t>(2000, (descriptors - 100) / 2));
  ASSERT_GE(burst, 400) << "too few descriptors for a burst";
  QHttpServer::Limits limits;
  limits.maxConnections = burst / 4;  // most of the burst finds the server full
  start(limits);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < burst; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(clients.back()->connected()) << i;
    ASSERT_TRUE(clients.back()->send(get("/echo/" + std::to_string(i)))) << i;
  }
  int served = 0, refused = 0;
  for (int i = 0; i < burst; ++i) {
    const auto answer = clients[i]->read();
    ASSERT_TRUE(answer) << "connection " << i << " got no answer";
    if (answer->status == 200) {
      EXPECT_EQ(answer->body, "/echo/" + std::to_string(i));
      ++served;
    } else {
      EXPECT_EQ(answer->status, 503) << i;
      EXPECT_EQ(answer->header("Retry-After"), "1") << i;
      ++refused;
    }
  }
  EXPECT_EQ(served + refused, burst);
  EXPECT_GE(served, burst / 4);
  std::cout << "burst of " << burst << ": " << served << " served, " << refused
            << " answered 503\n";
}

TEST_F(AbuseTest, AClientThatNeverReadsIsDroppedAfterTheSendTimeout) {
  QHttpServer::Limits limits;
  limits.sendTimeoutMs = 500;
  start(limits);
  RawClient stuck(port());
  std::string pipelined;
  for (int i = 0; i < 8; ++i) pipelined += get("/big");
  ASSERT_TRUE(stuck.send(pipelined));
  // Its worker blocks on the full socket; others go on serving meanwhile.
  ASSERT_TRUE(eventually([&] { return server().connectionCount() == 1; }));
  EXPECT_TRUE(freshClientServed());
  // The blocked send fails after its time-out and the connection ends.
  EXPECT_TRUE(eventually([&] { return server().connectionCount() == 0; }, 10s));
  EXPECT_TRUE(freshClientServed());
}

TEST_F(AbuseTest, ABareCrInTheHeadIsRefusedWith400) {
  start(QHttpServer::Limits());
  const char* heads[] = {
      "GET /echo/a HTTP/1.1\r\nHost: x\rXRange: bytes=0-9\r\n\r\n",
      "GET /echo/a\rHTTP/1.1\r\n\r\n",
      "GET /echo/a HTTP/1.1\r\nHost: x\r\n\r\r\n",
  };
  for (const char* head : heads) {
    RawClient client(port());
    ASSERT_TRUE(client.send(head));
    const auto answer = client.read();
    ASSERT_TRUE(answer) << head;
    EXPECT_EQ(answer->status, 400) << head;
    EXPECT_EQ(answer->header("Connection"), "close");
    EXPECT_TRUE(client.closedByPeer()) << head;
  }
}

TEST_F(AbuseTest, LingeringCloseKeepsAnErrorAnswerBehindALongBody) {
  start(QHttpServer::Limits());
  // A long answer, then a malformed request answered 400, then more input the server never
  // reads: closed at once, the connection would be reset and the queued end of the body and the
  // 400 thrown away before the client read them.
  RawClient client(port());
  ASSERT_TRUE(client.send(get("/big") + "GET\r\n\r\n" + std::string(64 * 1024, 'j')));
  const auto body = client.read();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 200);
  EXPECT_EQ(body->body.size(), 64u << 20);
  const auto refused = client.read();
  ASSERT_TRUE(refused) << "the 400 was lost";
  EXPECT_EQ(refused->status, 400);
  char c;
  EXPECT_EQ(client.socket().Receive(&c, 1), 0);  // a clean end, not a reset
}

}  // namespace
}  // namespace mediahost

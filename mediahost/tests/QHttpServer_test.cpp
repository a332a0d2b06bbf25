#include "QHttpServer.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "HttpTestPeer.h"
#include "MediaTestSupport.h"
#include "QLineReader.h"
#include "TestEnv.h"
#include "Watchdog.h"

namespace mediahost {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::RawClient;
using test::readFile;
using test::RunningServer;

// A server with three test services on a free port, logging at INFO into a file.
class QHttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer(QHttpServer::Limits()); }

  void startServer(int maxConnections) {
    QHttpServer::Limits limits;
    limits.maxConnections = maxConnections;
    startServer(limits);
  }
  void startServer(const QHttpServer::Limits& limits) {
    ASSERT_EQ(Mediahost::logger().open(log_.c_str(), kLogInfo, false), 0);
    running_ = std::make_unique<RunningServer>(limits);
    QHttpServer& server = running_->server();
    ASSERT_TRUE(server.valid());
    ASSERT_GT(server.port(), 0);
    test::addTestServices(server);
    running_->start();
  }

  void TearDown() override {
    if (HasFailure()) {
      const std::string text = log();
      std::cerr << "server log (end):\n"
                << text.substr(text.size() > 6000 ? text.size() - 6000 : 0);
    }
    running_.reset();
    Mediahost::logger().close();
  }

  int port() const { return running_->port(); }
  QHttpServer& server() { return running_->server(); }
  std::string log() { return readFile(log_); }
  void startBusy(RawClient& busy);
  void finishBusy(RawClient& busy);

  beamora::test::Watchdog watchdog_{60s, "QHttpServerTest"};
  beamora::test::TempDir dir_;
  std::filesystem::path log_ = dir_.path() / "mdh.log";
  std::unique_ptr<RunningServer> running_;
};

std::string get(const std::string& url, const std::string& extra = "") {
  return "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

TEST_F(QHttpServerTest, ServicesAndNotFoundWithoutDocumentRoot) {
  struct Case {
    std::string request;
    int status;
    std::string body;  // empty: any
    bool stays_open;
  } cases[] = {
      {get("/echo/x?y=1"), 200, "/echo/x?y=1", true},
      {get("//echo/deep/er"), 200, "//echo/deep/er", true},
      {get("/"), 404, "", true},
      {get("/etc/passwd"), 404, "", true},
      {get("/../../etc/passwd"), 404, "", true},
      {get("/Echo/x"), 404, "", true},  // service names are case-sensitive
      {"POST /upload/f.txt HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 404, "", false},
      {"PUT /f.txt HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404, "", true},
      {"BREW /pot HTTP/1.1\r\n\r\n", 501, "", false},
      {"GET\r\n\r\n", 400, "", false},
      {"GET /a HTTP/1.1\r\nNoColon\r\n\r\n", 400, "", false},
  };
  for (const Case& c : cases) {
    RawClient client(port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.request));
    const auto answer = client.read();
    ASSERT_TRUE(answer) << c.request;
    EXPECT_EQ(answer->status, c.status) << c.request;
    if (!c.body.empty()) {
      EXPECT_EQ(answer->body, c.body);
    }
    if (c.status >= 400) {
      EXPECT_EQ(answer->header("Content-Type"), "text/html");
      EXPECT_NE(answer->body.find("<H1>HTTP/1.1 " + std::to_string(c.status)), std::string::npos);
    }
    if (c.stays_open) {
      ASSERT_TRUE(client.send(get("/echo/again")));
      const auto again = client.read();
      ASSERT_TRUE(again) << c.request;
      EXPECT_EQ(again->body, "/echo/again");
    } else {
      EXPECT_EQ(answer->header("Connection"), "close") << c.request;
      EXPECT_TRUE(client.closedByPeer()) << c.request;
    }
  }
  EXPECT_FALSE(std::filesystem::exists("f.txt"));
}

TEST_F(QHttpServerTest, HeadGetsHeaderWithoutBody) {
  RawClient client(port());
  ASSERT_TRUE(client.send("HEAD /nothing HTTP/1.1\r\n\r\n"));
  const auto answer = client.read(/*head=*/true);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 404);
  EXPECT_NE(answer->header("Content-Length"), "0");
  ASSERT_TRUE(client.send(get("/echo/next")));
  const auto next = client.read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "/echo/next");  // nothing of a body came between the two
}

TEST_F(QHttpServerTest, HundredSequentialAndHundredPipelinedRequests) {
  RawClient client(port());
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(client.send(get("/echo/" + std::to_string(i))));
    const auto answer = client.read();
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->body, "/echo/" + std::to_string(i));
  }
  std::string batch;
  for (int i = 0; i < 100; ++i) batch += get("/echo/p" + std::to_string(i));
  ASSERT_TRUE(client.send(batch));
  for (int i = 0; i < 100; ++i) {
    const auto answer = client.read();
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->body, "/echo/p" + std::to_string(i));
  }
  EXPECT_NE(log().find("requestSeqNo=200#"), std::string::npos);
}

TEST_F(QHttpServerTest, ConnectionCloseForms) {
  struct Case {
    std::string request;
    bool closes;
  } cases[] = {
      {get("/echo/a", "Connection: close\r\n"), true},
      {get("/echo/a", "Connection:close\r\n"), true},
      {get("/echo/a", "connection:   Close\r\n"), true},
      {get("/echo/a", "Connection: keep-alive\r\n"), false},
      {get("/echo/a"), false},
      {"GET /echo/a HTTP/1.0\r\n\r\n", true},
      {"GET /echo/a HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
      {get("/nothing", "Connection: close\r\n"), true},
  };
  for (const Case& c : cases) {
    RawClient client(port());
    ASSERT_TRUE(client.send(c.request));
    ASSERT_TRUE(client.read()) << c.request;
    if (c.closes) {
      EXPECT_TRUE(client.closedByPeer()) << c.request;
    } else {
      ASSERT_TRUE(client.send(get("/echo/b")));
      EXPECT_TRUE(client.read()) << c.request;
    }
  }
}

TEST_F(QHttpServerTest, OverLongLinesAndTooManyHeadersAreAnsweredAndClosed) {
  std::string hundred;  // with the Host line of get()
  for (int i = 1; i < 100; ++i) hundred += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /echo/" + std::string(1022 - 19, 'u') + " HTTP/1.1\r\n\r\n", 200},
      {"GET /echo/" + std::string(1023 - 19, 'u') + " HTTP/1.1\r\n\r\n", 414},
      {get("/echo/h", hundred), 200},
      {get("/echo/h", hundred + "X-100: v\r\n"), 400},
      {get("/echo/h", "X-Long: " + std::string(2000, 'v') + "\r\n"), 400},
  };
  for (const Case& c : cases) {
    RawClient client(port());
    ASSERT_TRUE(client.send(c.request));
    const auto answer = client.read();
    ASSERT_TRUE(answer) << c.status;
    EXPECT_EQ(answer->status, c.status);
    if (c.status != 200) {
      EXPECT_TRUE(client.closedByPeer());
    }
  }
  // A line that never ends: the server answers after its limit and closes, it does not keep
  // collecting what arrives.
  RawClient flood(port());
  const std::string chunk(64 * 1024, 'z');
  bool refused = false;
  for (int i = 0; i < 64 && !refused; ++i) refused = !flood.send(chunk);
  const auto answer = flood.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 414);
  EXPECT_EQ(answer->header("Connection"), "close");
  EXPECT_TRUE(eventually([&] { return server().connectionCount() == 0; }, 5s));
}

TEST_F(QHttpServerTest, IdleConnectionLogsTimeoutsAndClosesOnStop) {
  RawClient idle(port());
  ASSERT_TRUE(idle.send(get("/echo/once")));
  ASSERT_TRUE(idle.read());
  std::this_thread::sleep_for(3500ms);
  EXPECT_NE(log().find("INFO  | 127.0.0.1:" + std::to_string(idle.localPort()) +
                       ": timeout on select-reading,tv_sec=3,tv_usec=0,continue to select-read."),
            std::string::npos);
  const auto begin = std::chrono::steady_clock::now();
  server().stop();
  EXPECT_TRUE(idle.closedByPeer());
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);
  EXPECT_LT(running_->stopAndJoin(), 6s);
  EXPECT_TRUE(server().runEnded());
}

TEST_F(QHttpServerTest, ShutdownEndsQuicklyWithIdleKeepAliveConnections) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    ASSERT_TRUE(clients.back()->send(get("/echo/k")));
    ASSERT_TRUE(clients.back()->read());
  }
  // One more that sent only half a request.
  RawClient half(port());
  ASSERT_TRUE(half.send("GET /echo/half HTTP/1.1\r\nHo"));
  ASSERT_TRUE(eventually([&] { return server().connectionCount() == 9; }));
  EXPECT_LT(running_->stopAndJoin(), 6s);
  EXPECT_EQ(server().connectionCount(), 0u);
  for (auto& c : clients) EXPECT_TRUE(c->closedByPeer());
  EXPECT_NE(log().find("MDH: exit QHttpServer::run()"), std::string::npos);
}

TEST_F(QHttpServerTest, SendToClosedPeerEndsOnlyThatConnection) {
  for (int i = 0; i < 3; ++i) {
    RawClient client(port());
    ASSERT_TRUE(client.send(get("/big")));
    char some[1000];
    ASSERT_GT(client.socket().Receive(some, sizeof some), 0);
  }  // each client closes with most of the body unread
  ASSERT_TRUE(eventually([&] { return server().connectionCount() == 0; }, 10s));
  EXPECT_NE(log().find("TCP Connection End"), std::string::npos);
  RawClient after(port());
  ASSERT_TRUE(after.send(get("/echo/alive")));
  const auto answer = after.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "/echo/alive");
}

// An answered request on the client, then the same URL again on the same connection.
void expectEcho(RawClient& client, const std::string& url) {
  ASSERT_TRUE(client.send(get(url))) << url;
  const auto answer = client.read();
  ASSERT_TRUE(answer) << url;
  EXPECT_EQ(answer->status, 200) << url;
  EXPECT_EQ(answer->body, url);
}

// True when the server ended the connection with a plain end of stream (no reset, no data).
bool endedCleanly(RawClient& client) {
  char c;
  return client.socket().Receive(&c, 1) == 0;
}

std::string peerOf(RawClient& client) { return "127.0.0.1:" + std::to_string(client.localPort()); }

// Makes the only connection of a server capped at one busy: half a request has been read.
void QHttpServerTest::startBusy(RawClient& busy) {
  ASSERT_TRUE(busy.send("GET /echo/busy HTTP/1.1\r\nHo"));
  ASSERT_TRUE(eventually(
      [&] { return server().connectionCount() == 1 && server().idleConnectionCount() == 0; }));
}

// Sends the rest of the busy connection's request; its answer must come whole.
void QHttpServerTest::finishBusy(RawClient& busy) {
  ASSERT_TRUE(busy.send("st: x\r\n\r\n"));
  const auto answer = busy.read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "/echo/busy");
}

// Pipelined requests that do not fit the read buffer at once, each 64 bytes long, so that a
// full buffer ends exactly at a request's end: after answering it the server must still read
// what is waiting in the socket rather than wait to be told of bytes that arrived long ago.
TEST_F(QHttpServerTest, PipelinedRequestsBeyondOneReadBufferAreAllAnswered) {
  RawClient client(port());
  constexpr int kCount = 1000;
  auto url = [](int i) {
    const std::string number = std::to_string(i);
    return "/echo/" + std::string(24 - number.size(), '0') + number;
  };
  std::string batch;
  for (int i = 0; i < kCount; ++i) batch += get(url(i));
  ASSERT_EQ(batch.size(), 64u * kCount);
  ASSERT_EQ(QLineReader::kCapacity % 64, 0u);
  ASSERT_TRUE(client.send(batch));
  for (int i = 0; i < kCount; ++i) {
    const auto answer = client.read();
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->body, url(i));
  }
}

// All connections share one wait set here. A 64 MiB answer to a client that does not read fills
// its socket; the other connections of the set, old and new, are still answered meanwhile (the
// send time-out is far longer than the clients' wait). Then the slow client either reads it all,
// with the request it pipelined behind it, and keeps its connection; or closes half-way, which
// ends only its own connection.
TEST_F(QHttpServerTest, ALongAnswerToASlowReaderHoldsUpNoOtherConnectionOfItsSet) {
  running_.reset();
  QHttpServer::Limits limits;
  limits.waitSets = 1;
  limits.sendTimeoutMs = 60000;
  startServer(limits);
  RawClient other(port());
  expectEcho(other, "/echo/before");
  for (const bool readsItAll : {true, false}) {
    SCOPED_TRACE(readsItAll ? "the slow client reads it all" : "the slow client closes");
    auto slow = std::make_unique<RawClient>(port());
    ASSERT_TRUE(slow->send(get("/big") + get("/echo/after-big")));
    // Its answer has begun: the head and the body's first bytes.
    char some[1000];
    const int first = slow->socket().Receive(some, sizeof some);
    ASSERT_GT(first, 0);
    const size_t head = std::string_view(some, static_cast<size_t>(first)).find("\r\n\r\n");
    ASSERT_NE(head, std::string_view::npos);
    expectEcho(other, "/echo/meanwhile");
    RawClient fresh(port());
    expectEcho(fresh, "/echo/fresh");
    EXPECT_GE(server().workerCount(), 2u);
    if (readsItAll) {
      size_t body = static_cast<size_t>(first) - head - 4;
      while (body < 64u << 20) {
        const int n = slow->socket().Receive(some, std::min(sizeof some, (64u << 20) - body));
        ASSERT_GT(n, 0) << body;
        body += static_cast<size_t>(n);
      }
      const auto next = slow->read();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "/echo/after-big");
      expectEcho(*slow, "/echo/again");  // back in its set
    } else {
      slow.reset();
      ASSERT_TRUE(eventually([&] { return server().connectionCount() == 2; }, 10s));
    }
    expectEcho(other, "/echo/after");
  }
}

TEST_F(QHttpServerTest, AtTheCapANewcomerTakesThePlaceOfTheLongestIdle) {
  running_.reset();
  QHttpServer::Limits limits;
  limits.maxConnections = 3;
  limits.newConnectionGraceMs = 0;  // the silent one counts as idle at once
  startServer(limits);
  // Idle in this order: one that never sent a request, then two kept alive after one each.
  RawClient silent(port());
  ASSERT_TRUE(eventually([&] { return server().idleConnectionCount() == 1; }));
  RawClient first(port());
  expectEcho(first, "/echo/first");
  ASSERT_TRUE(eventually([&] { return server().idleConnectionCount() == 2; }));
  RawClient second(port());
  expectEcho(second, "/echo/second");
  ASSERT_TRUE(eventually([&] { return server().idleConnectionCount() == 3; }));

  std::vector<std::unique_ptr<RawClient>> newcomers;
  for (RawClient* evicted : {&silent, &first}) {
    newcomers.push_back(std::make_unique<RawClient>(port()));
    RawClient& newcomer = *newcomers.back();
    expectEcho(newcomer, "/echo/newcomer");
    EXPECT_TRUE(endedCleanly(*evicted));
    EXPECT_NE(log().find("MDH: 3 connections open, closing the idle one of " + peerOf(*evicted) +
                         " to admit " + peerOf(newcomer)),
              std::string::npos);
  }
  // Each newcomer took one place only, even while the connection it replaced was still closing:
  // the one idle for the shortest time and both newcomers are still served.
  EXPECT_EQ(log().find("closing the idle one of " + peerOf(second)), std::string::npos);
  expectEcho(second, "/echo/second/again");
  for (auto& n : newcomers) expectEcho(*n, "/echo/newcomer/again");
  EXPECT_TRUE(eventually([&] { return server().connectionCount() == 3; }));
}

TEST_F(QHttpServerTest, AtTheCapABusyConnectionIsNeverCut) {
  running_.reset();
  startServer(1);
  RawClient busy(port());
  startBusy(busy);
  // The newcomer is answered at once, not held until the busy one finishes.
  RawClient newcomer(port());
  ASSERT_TRUE(newcomer.send(get("/echo/newcomer")));
  const auto refused = newcomer.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Retry-After"), "1");
  // The busy one's answer arrives whole; once it is idle, a later newcomer takes its place.
  finishBusy(busy);
  ASSERT_TRUE(eventually([&] { return server().idleConnectionCount() == 1; }));
  RawClient later(port());
  expectEcho(later, "/echo/later");
  EXPECT_TRUE(endedCleanly(busy));
}

TEST_F(QHttpServerTest, AtTheCapWithNoneIdleANewcomerIsAnswered503) {
  running_.reset();
  startServer(1);
  RawClient busy(port());
  startBusy(busy);
  RawClient newcomer(port());
  ASSERT_TRUE(newcomer.send(get("/echo/newcomer")));
  const auto refused = newcomer.read();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->statusLine, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_EQ(refused->header("Retry-After"), "1");
  EXPECT_TRUE(endedCleanly(newcomer));
  EXPECT_NE(
      log().find("MDH ERROR: 1 connections open and busy, answering 503 to " + peerOf(newcomer)),
      std::string::npos);
  // The busy connection was not disturbed.
  finishBusy(busy);
}

TEST_F(QHttpServerTest, LogLinesOfOneConnection) {
  {
    RawClient client(port());
    ASSERT_TRUE(client.send(get("/echo/logged", "Connection: close\r\n")));
    ASSERT_TRUE(client.read());
    EXPECT_TRUE(client.closedByPeer());
  }
  ASSERT_TRUE(eventually([&] { return server().connectionCount() == 0; }));
  const std::string text = log();
  const char* expected[] = {
      "INFO  | MDH: QHttpServer listening on ",
      "INFO  | QHttpServer: waiting connect() from client... [QHttpServer.cpp:",
      "INFO  | ###TCP Connection Begin for 127.0.0.1:",
      "INFO  | set tcp_nodelay: 0\n [QHttpServer.cpp:",
      "INFO  | MDH running at Multi-Thread mode",
      ",requestSeqNo=1######### [QHttpServer.cpp:",
      "INFO  | [Request]GET /echo/logged HTTP/1.1 [QHttpRequest.cpp:",
      "INFO  | [Connection]close [QHttpRequest.cpp:",
      ": finished serving request#1,keep_connection = false,will close connection.",
      "###TCP Connection End for 127.0.0.1:",
  };
  for (const char* line : expected) EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A process started meanwhile (the host spawning a program: fork, then exec) holds a copy of
// every descriptor until its exec. A connection the server closes in that time keeps its socket,
// and its entry in the wait set, alive in the child: its peer's end must not be reported as an
// event of the connection the server has already freed.
TEST_F(QHttpServerTest, ConnectionsClosedWhileAChildHoldsTheirDescriptorsStayClosed) {
  running_.reset();
  QHttpServer::Limits limits;
  limits.waitSets = 1;  // the last request below is served after every earlier event of the set
  startServer(limits);
  constexpr int kConnections = 16;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<RawClient>(port()));
    expectEcho(*clients.back(), "/echo/open/" + std::to_string(i));
  }
  ASSERT_EQ(server().connectionCount(), static_cast<size_t>(kConnections));

  beamora::base::UniqueFd release, held;
  ASSERT_TRUE(beamora::base::CreatePipe(&held, &release));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls: the test process has threads.
    ::close(release.get());
    char c;
    while (::read(held.get(), &c, 1) < 0) {
    }
    ::_exit(0);
  }
  held.Reset();
  for (int i = 0; i < kConnections; ++i) {
    RawClient& client = *clients[static_cast<size_t>(i)];
    const std::string url = "/echo/last/" + std::to_string(i);
    ASSERT_TRUE(client.send(get(url, "Connection: close\r\n")));
    const auto answer = client.read();
    ASSERT_TRUE(answer) << url;
    EXPECT_EQ(answer->body, url);
    // The client's copies are in the child too: only a shutdown sends their end.
    client.socket().Shutdown(beamora::net::ShutdownHow::kSend);
  }
  ASSERT_TRUE(eventually([&] { return server().connectionCount() == 0; }));

  RawClient later(port());
  expectEcho(later, "/echo/later");
  release.Reset();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  expectEcho(later, "/echo/after-the-child");
  EXPECT_EQ(server().connectionCount(), 1u);
}

TEST(QServerSocketTest, PortZeroAndBusyPort) {
  QServerSocket first(0);
  ASSERT_TRUE(first.valid());
  EXPECT_GT(first.port(), 0);
  EXPECT_EQ(first.lastError(), 0);
  QServerSocket second(first.port());
  EXPECT_FALSE(second.valid());
  EXPECT_EQ(second.lastError(), QSocket::kErrBind);
  QHttpServer server(first.port());
  EXPECT_FALSE(server.valid());
}

}  // namespace
}  // namespace mediahost

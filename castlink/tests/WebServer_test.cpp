/*
 * Runs an HTTP server on a chain thread and drives it over raw TCP clients. The tests check the
 * answers and keep-alive rules, pipelined requests, a sixth connection waiting for a free session,
 * routing by the first path segment, and closing of idle connections under a fake clock. The
 * fixture's Start must run before a test touches server_. Start gives every session a receive
 * callback that acts only on the call whose done flag is set. That call counts the request,
 * appends its body and answers with kOk.
 */
#include "WebServer.h"

#include <gtest/gtest.h>

#include "ChainRunner.h"
#include "RawHttpClient.h"
#include "StringCopyWarnings.h"
#include "Watchdog.h"
#include "beamora/base/TickClock.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using test::ChainRunner;
using test::RawHttpClient;

// An empty-body 200 answer. Content-Length 0 means the whole reply ends at the blank line, so
// reading up to "\r\n\r\n" yields exactly this text.
constexpr char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";

// An event server that answers every complete request with 200 and counts them.
class WebServerTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{60s, "web server test"};

  // The server is created before runner_.Start, so its sessions and callback are in place before
  // the chain runs its first round.
  void Start() {
    server_ = WebServer::CreateWebServer(
        runner_.chain(), beamora::net::kLoopbackAddress, [this](WebServerSession& session) {
          session.SetOnReceive(
              [this](WebServerSession& s, const Packet&, std::string_view body, bool done) {
                // Calls with done false are skipped, so each request adds one to requests_ and
                // appends its body exactly once.
                if (!done) return;
                ++requests_;
                bodies_ += std::string(body);
                s.WebServerSend(kOk);
              });
        });
    ASSERT_NE(server_, nullptr);
    runner_.Start();
  }

  ChainRunner runner_;
  WebServer* server_ = nullptr;
  // Atomic because the chain thread increments it while the test thread loads it after SyncChain.
  std::atomic<int> requests_{0};
  std::string bodies_;  // chain thread
};

// Each case uses a fresh connection. HTTP/1.0 and a lowercase "connection: close" both close after
// the answer. A missing Host gets 400 but the connection stays open. A 3100-byte header line
// passes the 3072-byte limit and gets 413 and a close.
TEST_F(WebServerTest, AnswersAndKeepAliveRules) {
  Start();
  struct Case {
    const char* name;
    std::string request;
    std::string answer;
    bool closes;
  } cases[] = {
      {"1.1 keeps the connection", "NOTIFY /e HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nhi",
       kOk, false},
      {"1.0 is answered and closed", "NOTIFY /e HTTP/1.0\r\nContent-Length: 0\r\n\r\n", kOk, true},
      {"connection: close in small letters",
       "NOTIFY /e HTTP/1.1\r\nhost: h\r\nconnection: close\r\n\r\n", kOk, true},
      {"1.1 without Host", "NOTIFY /e HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400 Bad Request (Missing Host Field)\r\n\r\n", false},
      {"header past 3072 bytes",
       "NOTIFY /e HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(3100, 'a') + "\r\n\r\n",
       "HTTP/1.1 413 Request Too Big (MaxHeader=3072)\r\n\r\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpClient client(server_->port());
    ASSERT_TRUE(client.Send(c.request));
    // The expected text runs through the blank line, so the comparison covers the status line and
    // every header.
    EXPECT_EQ(client.ReadUntil("\r\n\r\n"), c.answer);
    client.Take();
    if (c.closes) {
      EXPECT_TRUE(client.WaitClosed());
      continue;
    }
    // Still open: a second request on the same connection is answered.
    ASSERT_TRUE(client.Send("NOTIFY /e HTTP/1.1\r\nHost: h\r\n\r\n"));
    // This second request has neither body nor Content-Length, and it is still answered on the
    // same connection.
    EXPECT_EQ(client.ReadUntil("\r\n\r\n"), kOk);
  }
}

// Both requests go out in one write. The two answers must arrive concatenated in order, and the
// bodies must be recorded as "A" then "B".
TEST_F(WebServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  RawHttpClient client(server_->port());
  ASSERT_TRUE(
      client.Send("NOTIFY /a HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nA"
                  "NOTIFY /b HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nB"));
  BEAMORA_STRING_COPY_WARNINGS_OFF
  EXPECT_EQ(client.ReadUntil(std::string(kOk) + kOk), std::string(kOk) + kOk);
  BEAMORA_STRING_COPY_WARNINGS_ON
  std::string bodies;
  // bodies_ is written only on the chain thread, so the copy is taken there.
  runner_.RunOnChain([&] { bodies = bodies_; });
  EXPECT_EQ(bodies, "AB");
}

// The sixth client sends before the first one. A count of 1 after syncing shows that only client
// 0's request was read. Dropping client 1 then frees a session, and the sixth request is answered.
TEST_F(WebServerTest, SixthConnectionWaitsForAFreeSession) {
  Start();
  std::vector<std::unique_ptr<RawHttpClient>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<RawHttpClient>(server_->port()));
  }
  // The sixth is in the backlog: its request is read only once a session frees.
  ASSERT_TRUE(clients[5]->Send("NOTIFY /e HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(clients[0]->Send("NOTIFY /e HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(clients[0]->ReadUntil("\r\n\r\n"), kOk);
  runner_.SyncChain();
  EXPECT_EQ(requests_.load(), 1);
  clients[1].reset();
  EXPECT_EQ(clients[5]->ReadUntil("\r\n\r\n"), kOk);
}

// Only "evt" is registered. "/evt/AVTransport" reaches it with target "/AVTransport", and "//evt"
// reaches it with target "/". "/other/evt" and "/evtx" fall to the session callback with their
// full targets, because only a whole first segment matches.
TEST(WebServerDirectoryTest, FirstSegmentChoosesTheHandler) {
  beamora::test::Watchdog watchdog{60s, "web server directory test"};
  std::vector<std::string> seen;  // chain thread
  ChainRunner runner;
  WebServer* server = WebServer::CreateWebServer(
      runner.chain(), beamora::net::kLoopbackAddress, [&](WebServerSession& session) {
        session.SetOnReceive(
            [&](WebServerSession& s, const Packet& request, std::string_view, bool done) {
              if (!done) return;
              seen.push_back("session " + std::string(request.target));
              s.WebServerSend(kOk);
            });
      });
  ASSERT_NE(server, nullptr);
  server->AddVirtualDirectory(
      "evt", [&](WebServerSession& s, const Packet& request, std::string_view, bool done) {
        if (!done) return;
        seen.push_back("evt " + std::string(request.target));
        s.WebServerSend(kOk);
      });
  runner.Start();
  RawHttpClient client(server->port());
  for (const char* path : {"/evt/AVTransport", "//evt", "/other/evt", "/evtx"}) {
    ASSERT_TRUE(client.Send("NOTIFY " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    // The test waits for each answer before sending the next request, so seen records the paths in
    // send order.
    client.ReadUntil(kOk);
    client.Take();
  }
  runner.SyncChain();
  std::vector<std::string> got;
  runner.RunOnChain([&] { got = seen; });
  EXPECT_EQ(got, (std::vector<std::string>{"evt /AVTransport", "evt /", "session /other/evt",
                                           "session /evtx"}));
}

// Under a fake clock, silent never sends, while served sends at 0 ms and again at 2999 ms. At 3000
// ms only silent is closed. served is closed once 3000 ms have passed since its last request,
// which happens by 6000 ms.
TEST(WebServerIdleTest, IdleConnectionIsClosedAfter3000Ms) {
  beamora::test::Watchdog watchdog{60s, "web server idle test"};
  beamora::base::ScopedFakeClock clock;
  ChainRunner runner;
  WebServer* server = WebServer::CreateWebServer(
      runner.chain(), beamora::net::kLoopbackAddress, [](WebServerSession& session) {
        session.SetOnReceive([](WebServerSession& s, const Packet&, std::string_view, bool done) {
          if (done) s.WebServerSend(kOk);
        });
      });
  ASSERT_NE(server, nullptr);
  runner.Start();
  RawHttpClient silent(server->port());
  RawHttpClient served(server->port());
  ASSERT_TRUE(served.Send("NOTIFY /e HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(served.ReadUntil("\r\n\r\n"), kOk);
  runner.SyncChain();
  // One millisecond short of the 3000 ms limit.
  clock->Advance(2999);
  // Wakes the chain's wait so that the work of the next round sees the advanced clock.
  runner.chain().ForceUnblockChain();
  runner.SyncChain();
  // Not yet: a request still goes through on the served connection.
  ASSERT_TRUE(served.Send("NOTIFY /e HTTP/1.1\r\nHost: h\r\n\r\n"));
  BEAMORA_STRING_COPY_WARNINGS_OFF
  EXPECT_EQ(served.ReadUntil(std::string(kOk) + kOk), std::string(kOk) + kOk);
  BEAMORA_STRING_COPY_WARNINGS_ON
  runner.SyncChain();
  clock->Advance(1);
  runner.chain().ForceUnblockChain();
  runner.SyncChain();
  EXPECT_TRUE(silent.WaitClosed());
  // served was last used at 2999 ms, so it goes idle at 5999 ms; advancing to 6000 ms passes that
  // point.
  clock->Advance(3000);
  runner.chain().ForceUnblockChain();
  runner.SyncChain();
  EXPECT_TRUE(served.WaitClosed());
}

}  // namespace
}  // namespace castlink

/*
 * Drives WebClient on a ChainRunner's chain thread against a ScriptedHttpServer on loopback, and
 * tests ChunkedDecoder and a server-mode WebClientConnection directly. The fixture's Get queues a
 * request whose callback, run on the chain thread, fills a Shared<Outcome>; Wait blocks the test
 * thread until the final call arrives. Timing tests install a fake clock and step it, then call
 * ForceUnblockChain and SyncChain so that each check sees only what the chain did up to that
 * instant. The cases cover response framing, one connection shared in order, idle close, retries
 * with growing pauses, cancel, delete, deadline and chain end.
 */
#include "WebClient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ChainRunner.h"
#include "ChunkedDecoder.h"
#include "LoopbackPeers.h"
#include "ScriptedHttpServer.h"
#include "Waiter.h"
#include "Watchdog.h"
#include "beamora/base/TickClock.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::net::kLoopbackAddress;
using beamora::net::SocketAddress;
using test::ChainRunner;
using test::Reply;
using test::ScriptedHttpServer;
using test::ServerRecord;
using test::Shared;

// What a request's callback saw: its final call.
struct Outcome {
  // Set only by a final call; calls also counts partial ones.
  bool ended = false;
  int calls = 0;
  // -1 and 99 are placeholders meaning no final call has set them yet.
  int reason = -1;
  int done = 99;
  // Stays 0 when the final call carries no header.
  int status = 0;
  std::string body;
  // Lets a test check which local address the answering connection used.
  uint32_t local_address = 0;
};

class WebClientTest : public ::testing::Test {
 protected:
  // Fails the whole test after 60 s rather than letting a lost event hang it.
  beamora::test::Watchdog watchdog_{60s, "web client test"};

  // The client is created on the runner's chain before the runner starts, so the chain thread
  // never runs without it.
  void Start() {
    client_ = WebClient::CreateWebClient(runner_->chain());
    runner_->Start();
  }
  // Queues a GET (or the given request line) and returns where its outcome will be.
  std::shared_ptr<Shared<Outcome>> Get(const SocketAddress& to,
                                       std::string line = "GET /x HTTP/1.1") {
    // Held by shared_ptr and captured by value, so the callback keeps the outcome alive even after
    // this function returns.
    auto outcome = std::make_shared<Shared<Outcome>>();
    // The request text is the given line plus a Host header and the blank line that ends the
    // header.
    client_->WebClientPipelineRequest(to, line + "\r\nHost: test\r\n\r\n", {},
                                      [outcome](const WebResponse& r) {
                                        outcome->Update([&](Outcome& o) {
                                          ++o.calls;
                                          // A partial delivery is counted but not taken as the
                                          // end.
                                          if (r.done == kDonePartial) return;
                                          // Any second final call for the same request fails the
                                          // test.
                                          EXPECT_FALSE(o.ended) << "a second end";
                                          o.ended = true;
                                          o.reason = r.reason;
                                          o.done = r.done;
                                          // For example, a given-up request with no header leaves
                                          // status 0.
                                          o.status = r.header ? r.header->status_code : 0;
                                          o.body = std::string(r.body);
                                          if (r.connection) {
                                            // Read only when the response carries a connection.
                                            o.local_address = r.connection->local_address().address;
                                          }
                                        });
                                      });
    return outcome;
  }
  // Expects the final call within Shared's default bound, then returns a copy of the state.
  static Outcome Wait(Shared<Outcome>& outcome) {
    EXPECT_TRUE(outcome.WaitFor([](const Outcome& o) { return o.ended; }));
    return outcome.Get();
  }
  // Spins up to 100000 yields until connect_attempts reaches n, then asserts it equals n, so an
  // extra attempt is caught too. The two SyncChain rounds let the chain finish the work queued
  // after that attempt before the test moves the clock.
  void WaitAttempts(int n) {
    for (int i = 0; i < 100000 && client_->connect_attempts() < n; ++i) std::this_thread::yield();
    ASSERT_EQ(client_->connect_attempts(), n);
    runner_->SyncChain();
    runner_->SyncChain();
  }

  // A fake clock (when a test takes one) outlives the chain thread that reads it.
  std::optional<beamora::base::ScopedFakeClock> clock_;
  // Declared after clock_, so it is destroyed first and the chain thread stops before the fake
  // clock goes away.
  std::unique_ptr<ChainRunner> runner_ = std::make_unique<ChainRunner>();
  // Null until Start.
  WebClient* client_ = nullptr;
};

// One server serves every case in turn. A Reply's second field closes the connection after the
// text and the third closes it instead of answering. The fourth field is set on the cases whose
// name or framing needs the reply sent in several pieces.
TEST_F(WebClientTest, ResponsesOfEveryShapeAreRead) {
  struct Case {
    std::string name;
    Reply reply;
    std::string request_line;
    int reason, done, status;
    std::string body;
  } cases[] = {
      {"length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
       "GET /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       200,
       "hello"},
      {"length in pieces",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", false, false, 3},
       "GET /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       200,
       "0123456789"},
      {"100 Continue skipped",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       "GET /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       200,
       "ok"},
      {"chunked with extensions",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
        "4;name=value\r\nWiki\r\n5 ; x\r\npedia\r\n0\r\nTrailer: t\r\n\r\n",
        false, false, 7},
       "GET /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       200,
       "Wikipedia"},
      {"1.1 without length ends at its header",
       {"HTTP/1.1 200 OK\r\nServer: s\r\n\r\n"},
       "GET /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       200,
       ""},
      {"204 has no body",
       {"HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n"},
       "GET /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       204,
       ""},
      {"HEAD answer has no body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n"},
       "HEAD /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       200,
       ""},
      {"1.0 runs until the close",
       {"HTTP/1.0 200 OK\r\n\r\nuntil close", true},
       "GET /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       200,
       "until close"},
      {"1.1 with close runs until the close",
       {"HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\nfault", true},
       "GET /x HTTP/1.1",
       kReasonResponse,
       kDoneComplete,
       500,
       "fault"},
      {"header past 3072 bytes",
       {"HTTP/1.1 200 OK\r\nX: " + std::string(4000, 'x') + "\r\n\r\n"},
       "GET /x HTTP/1.1",
       kReasonTooBig,
       kDoneHeaderTooBig,
       0,
       ""},
      {"body past the cap",
       {"HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\n"},
       "GET /x HTTP/1.1",
       kReasonTooBig,
       kDoneBodyTooBig,
       200,
       ""},
      {"chunk size overflowing 64 bits",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"},
       "GET /x HTTP/1.1",
       kReasonMalformed,
       kDoneComplete,
       200,
       ""},
      {"chunk without its CR LF",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n0\r\n\r\n"},
       "GET /x HTTP/1.1",
       kReasonMalformed,
       kDoneComplete,
       200,
       ""},
      {"bad Content-Length",
       {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n"},
       "GET /x HTTP/1.1",
       kReasonMalformed,
       kDoneComplete,
       200,
       ""},
      {"not HTTP",
       {"SSH-2.0-OpenSSH\r\n\r\n"},
       "GET /x HTTP/1.1",
       kReasonMalformed,
       kDoneComplete,
       0,
       ""},
      {"closed without an answer twice",
       {"", false, true},
       "GET /x HTTP/1.1",
       kReasonGivenUp,
       kDoneComplete,
       0,
       ""},
      {"cut before its length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true},
       "GET /x HTTP/1.1",
       kReasonGivenUp,
       kDoneComplete,
       0,
       ""},
  };
  // 1048577 in the "body past the cap" case is 2^20 + 1, and the overflowing chunk size
  // 10000000000000000 is hex 2^64, one more than 64 bits hold.
  ScriptedHttpServer server;
  Start();
  for (const Case& c : cases) {
    server.Script(c.reply);
    // A close without an answer leads the client to send the request again, so the same reply is
    // scripted twice; the request then ends as given up.
    if (c.reply.close_instead) server.Script(c.reply);  // the resend meets the same
    const Outcome outcome = Wait(*Get(server.address(), c.request_line));
    EXPECT_EQ(outcome.reason, c.reason) << c.name;
    EXPECT_EQ(outcome.done, c.done) << c.name;
    // A given-up request has no header to compare.
    if (c.reason != kReasonGivenUp) {
      EXPECT_EQ(outcome.status, c.status) << c.name;
    }
    EXPECT_EQ(outcome.body, c.body) << c.name;
    // After every case, refused or not, the next request to the server is answered.
    const Outcome next = Wait(*Get(server.address()));
    EXPECT_EQ(next.reason, kReasonResponse) << "after " << c.name;
    EXPECT_EQ(next.status, 200) << "after " << c.name;
  }
}

// With Hold on, the server keeps its answers back, so all three requests are queued before any
// answer arrives.
TEST_F(WebClientTest, RequestsToOneServerShareOneConnectionOneAfterTheOther) {
  ScriptedHttpServer server;
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\none"});
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ntwo"});
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nthree"});
  server.Hold(true);
  Start();
  auto first = Get(server.address(), "GET /1 HTTP/1.1");
  auto second = Get(server.address(), "GET /2 HTTP/1.1");
  auto third = Get(server.address(), "POST /3 HTTP/1.1");
  // The server has seen only the first request while the answer is held, which shows the client
  // waits for one answer before sending the next.
  ASSERT_TRUE(
      server.record().WaitFor([](const ServerRecord& r) { return r.requests.size() == 1; }));
  runner_->SyncChain();  // the client has done all it will do before the first answer
  server.Hold(false);
  // Answers come back in request order on the same connection.
  const Outcome one = Wait(*first);
  EXPECT_EQ(one.body, "one");
  EXPECT_EQ(one.local_address, kLoopbackAddress);
  EXPECT_EQ(Wait(*second).body, "two");
  EXPECT_EQ(Wait(*third).body, "three");
  const ServerRecord record = server.record().Get();
  ASSERT_EQ(record.requests.size(), 3u);
  // One accepted connection and zero early bytes on every request mean the three went out one
  // after another on one connection, none sent before the previous answer.
  EXPECT_EQ(record.accepted, 1);
  for (const auto& request : record.requests) {
    EXPECT_EQ(request.connection, 1);
    EXPECT_EQ(request.early_bytes, 0u) << "a request went out before the previous answer";
  }
  EXPECT_TRUE(record.requests[0].text.starts_with("GET /1 "));
  EXPECT_TRUE(record.requests[1].text.starts_with("GET /2 "));
  EXPECT_TRUE(record.requests[2].text.starts_with("POST /3 "));
}

// The first two requests share connection 1. The clock is stepped to one ms short of
// kIdleTimeoutMs with no close seen, then by the last ms, after which the server sees the client
// close. The third request then opens connection 2, which makes connect_attempts 2.
TEST_F(WebClientTest, AnIdleConnectionClosesAfterThreeSecondsAndTheRecordIsReused) {
  auto& clock = clock_.emplace();
  ScriptedHttpServer server;
  Start();
  EXPECT_EQ(Wait(*Get(server.address())).status, 200);
  EXPECT_EQ(Wait(*Get(server.address())).status, 200);
  runner_->SyncChain();  // the answer's callback runs before the idle timer is set
  // ForceUnblockChain plus SyncChain make the chain act on the stepped clock before the check that
  // follows.
  clock->Advance(WebClient::kIdleTimeoutMs - 1);
  runner_->chain().ForceUnblockChain();
  runner_->SyncChain();
  EXPECT_EQ(server.record().Get().peer_closes, 0);
  clock->Advance(1);
  runner_->chain().ForceUnblockChain();
  EXPECT_TRUE(server.record().WaitFor([](const ServerRecord& r) { return r.peer_closes == 1; }));
  EXPECT_EQ(Wait(*Get(server.address())).status, 200);
  const ServerRecord record = server.record().Get();
  EXPECT_EQ(record.accepted, 2);
  ASSERT_EQ(record.requests.size(), 3u);
  EXPECT_EQ(record.requests[1].connection, 1);
  EXPECT_EQ(record.requests[2].connection, 2);
  EXPECT_EQ(client_->connect_attempts(), 2);
}

// The first retry comes at once (2 attempts). Each later one comes exactly at its pause and not a
// ms earlier: after 1000 ms the count is 3, after 2000 it is 4, after 4000 it is 5, and after 8000
// it is 6. After the sixth failure the request ends as given up with no further clock step.
TEST_F(WebClientTest, ARefusingServerIsTriedSixTimesWithGrowingPausesThenGivenUp) {
  auto& clock = clock_.emplace();
  beamora::net::Socket holder;
  const SocketAddress refusing = beamora::net::testing::RefusingAddress(&holder);
  Start();
  auto outcome = Get(refusing);
  WaitAttempts(2);  // the first retry follows at once
  int attempts = 2;
  for (uint32_t pause : {1000u, 2000u, 4000u, 8000u}) {
    clock->Advance(pause - 1);
    runner_->chain().ForceUnblockChain();
    runner_->SyncChain();
    ASSERT_EQ(client_->connect_attempts(), attempts) << "too early before the pause of " << pause;
    // The request stays open through every pause.
    EXPECT_FALSE(outcome->Get().ended);
    clock->Advance(1);
    runner_->chain().ForceUnblockChain();
    WaitAttempts(++attempts);
  }
  const Outcome ended = Wait(*outcome);
  EXPECT_EQ(ended.reason, kReasonGivenUp);
  EXPECT_EQ(ended.done, kDoneComplete);
  EXPECT_EQ(client_->connect_attempts(), 6);
}

// Held answers keep /first in flight while /cancelled and /deleted wait in the queue.
TEST_F(WebClientTest, CancelAndDeleteEndRequestsAndTheChainEndAnswersTheRest) {
  ScriptedHttpServer server;
  server.Hold(true);
  Start();
  auto answered = Get(server.address(), "GET /first HTTP/1.1");
  auto queued = std::make_shared<Shared<Outcome>>();
  // The returned token names this request for WebClientCancelRequest.
  const uint64_t token = client_->WebClientPipelineRequest(
      server.address(), "GET /cancelled HTTP/1.1\r\n\r\n", {}, [queued](const WebResponse& r) {
        queued->Update([&](Outcome& o) {
          o.ended = true;
          o.reason = r.reason;
        });
      });
  auto deleted = Get(server.address(), "GET /deleted HTTP/1.1");
  ASSERT_TRUE(
      server.record().WaitFor([](const ServerRecord& r) { return r.requests.size() == 1; }));
  client_->WebClientCancelRequest(token);
  EXPECT_EQ(Wait(*queued).reason, kReasonDeleted);
  // Deleting by the dotted host and the server's port ends both the request already sent and the
  // one still queued, each with kReasonDeleted.
  client_->WebClientDeleteRequests("127.0.0.1", server.address().port);
  EXPECT_EQ(Wait(*answered).reason, kReasonDeleted);
  EXPECT_EQ(Wait(*deleted).reason, kReasonDeleted);
  server.Hold(false);

  // Requests still queued when the chain ends, and requests made after it, get reason 5.
  beamora::net::Socket holder;
  // A refusing address keeps the request pending in retries when the chain stops.
  const SocketAddress silent = beamora::net::testing::RefusingAddress(&holder);
  auto pending = Get(silent);
  runner_->Stop();
  EXPECT_EQ(Wait(*pending).reason, kReasonGivenUp);
  EXPECT_EQ(Wait(*Get(silent)).reason, kReasonGivenUp);
}

// /slow is cancelled after it has gone out. The request behind it must not be given the late
// answer meant for /slow, so it goes out on a fresh connection and reads "next".
TEST_F(WebClientTest, CancellingTheRequestBeingAnsweredReconnectsForTheOnesBehindIt) {
  ScriptedHttpServer server;
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate"});
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext"});
  server.Hold(true);
  Start();
  auto in_flight = std::make_shared<Shared<Outcome>>();
  const uint64_t token = client_->WebClientPipelineRequest(
      server.address(), "GET /slow HTTP/1.1\r\n\r\n", {}, [in_flight](const WebResponse& r) {
        in_flight->Update([&](Outcome& o) {
          ++o.calls;
          o.ended = true;
          o.reason = r.reason;
        });
      });
  auto behind = Get(server.address(), "GET /next HTTP/1.1");
  ASSERT_TRUE(
      server.record().WaitFor([](const ServerRecord& r) { return r.requests.size() == 1; }));
  client_->WebClientCancelRequest(token);
  EXPECT_EQ(Wait(*in_flight).reason, kReasonDeleted);
  server.Hold(false);
  const Outcome next = Wait(*behind);
  EXPECT_EQ(next.body, "next");  // not the cancelled request's late answer
  const ServerRecord record = server.record().Get();
  ASSERT_EQ(record.requests.size(), 2u);
  // Connection 2 shows that the client dropped the connection carrying the cancelled request
  // instead of reading on.
  EXPECT_EQ(record.requests[1].connection, 2);
  EXPECT_TRUE(record.requests[1].text.starts_with("GET /next "));
  // The cancelled request's callback ran once, with kReasonDeleted only.
  EXPECT_EQ(in_flight->Get().calls, 1);
}

// A request with a deadline that a server leaves unanswered ends at the deadline as given up,
// its connection closed; the request behind it goes out on a new connection and is answered.
TEST_F(WebClientTest, ARequestPastItsDeadlineEndsAndFreesItsConnection) {
  ScriptedHttpServer server;
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlate"});
  server.Script({"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nnext"});
  server.Hold(true);
  Start();
  auto stalled = std::make_shared<Shared<Outcome>>();
  // The trailing 100 is this request's deadline; the server holds its answer past it.
  client_->WebClientPipelineRequest(
      server.address(), "GET /slow HTTP/1.1\r\n\r\n", {},
      [stalled](const WebResponse& r) {
        stalled->Update([&](Outcome& o) {
          ++o.calls;
          o.ended = true;
          o.reason = r.reason;
          o.status = r.header ? r.header->status_code : 0;
        });
      },
      100);
  auto behind = Get(server.address(), "GET /next HTTP/1.1");
  const Outcome ended = Wait(*stalled);
  EXPECT_EQ(ended.reason, kReasonGivenUp);
  // Ended before any header, so the status is 0.
  EXPECT_EQ(ended.status, 0);
  server.Hold(false);
  EXPECT_EQ(Wait(*behind).body, "next");
  const ServerRecord record = server.record().Get();
  ASSERT_EQ(record.requests.size(), 2u);
  // The stalled connection was closed, so /next went out on connection 2.
  EXPECT_EQ(record.requests[1].connection, 2);
  EXPECT_EQ(stalled->Get().calls, 1);
}

// The sizes "3" and "10" are hex for 3 and 16 bytes. The chunk extension, including its quoted
// value, is skipped. Feeding the body in every piece size from 1 byte up to the whole text checks
// that the decoder always stops right after the final blank line, before "NEXT".
TEST(ChunkedDecoder, PiecesCapsAndMalformedSizes) {
  const std::string body = "3\r\nabc\r\n10;ext=\"q\"\r\n0123456789abcdef\r\n0\r\n\r\nNEXT";
  for (size_t piece = 1; piece <= body.size(); ++piece) {
    ChunkedDecoder decoder(1 << 20);
    std::string out;
    size_t at = 0;
    ChunkedDecoder::Result result = ChunkedDecoder::Result::kMore;
    // Feed may consume less than it is given. The unconsumed bytes are offered again at the start
    // of the next piece because at advances only by consumed.
    while (at < body.size() && result == ChunkedDecoder::Result::kMore) {
      size_t consumed = 0;
      result = decoder.Feed(std::string_view(body).substr(at, piece), &out, &consumed);
      at += consumed;
    }
    EXPECT_EQ(result, ChunkedDecoder::Result::kDone) << piece;
    EXPECT_EQ(out, "abc0123456789abcdef") << piece;
    EXPECT_EQ(body.substr(at), "NEXT") << piece;
  }
  struct Case {
    std::string text;
    ChunkedDecoder::Result result;
  } cases[] = {
      {"zz\r\n", ChunkedDecoder::Result::kMalformed},
      {"\r\n", ChunkedDecoder::Result::kMalformed},
      {"-1\r\n", ChunkedDecoder::Result::kMalformed},
      {"ffffffffffffffffff\r\n", ChunkedDecoder::Result::kMalformed},
      {std::string(2000, '1'), ChunkedDecoder::Result::kMalformed},  // an endless size line
      {"101\r\n", ChunkedDecoder::Result::kTooBig},                  // 257 > the cap of 256
      {"80\r\n" + std::string(128, 'a') + "\r\n81\r\n", ChunkedDecoder::Result::kTooBig},
      {"0\r\n" + std::string(4000, 'T') + "\r\n", ChunkedDecoder::Result::kMalformed},
  };
  for (const Case& c : cases) {
    ChunkedDecoder decoder(256);
    std::string out;
    size_t consumed = 0;
    EXPECT_EQ(decoder.Feed(c.text, &out, &consumed), c.result) << c.text.substr(0, 40);
    // Whatever the result, the output never grows past the cap.
    EXPECT_LE(out.size(), 256u);
  }
}

TEST(WebClientConnectionServerMode, RequestsAreReadAndTheOwnAddressIsCutFromTheTarget) {
  std::vector<std::string> seen;
  WebClientConnection reader(true, {0x0A000001, 50123}, WebClientConnection::kMaxEventBodyBytes,
                             [&](const WebResponse& r) {
                               if (r.done != kDoneComplete) return;
                               seen.push_back(std::string(r.header->method) + " " +
                                              std::string(r.header->target) + " [" +
                                              std::string(r.body) + "]");
                             });
  // Three requests back to back in one buffer: one framed by length, one with no length and so an
  // empty body, and one chunked.
  const std::string stream =
      "NOTIFY http://10.0.0.1:50123/evt HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"
      "NOTIFY /plain HTTP/1.1\r\n\r\n"
      "NOTIFY http://10.0.0.2:50123/other HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\nok\r\n0\r\n\r\n";
  std::string_view rest = stream;
  while (!rest.empty()) {
    // Returns how many bytes one message took. The assertion guards against a loop that would
    // never end.
    const size_t consumed = reader.WebClientOnResponse(rest);
    ASSERT_GT(consumed, 0u);
    rest.remove_prefix(consumed);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"NOTIFY /evt [body]", "NOTIFY /plain []",
                                            "NOTIFY http://10.0.0.2:50123/other [ok]"}));
  // An event body past its cap is refused before any of it is kept.
  int refused = 0;
  WebClientConnection small(true, {}, WebClientConnection::kMaxEventBodyBytes,
                            [&](const WebResponse& r) {
                              if (r.done == kDoneBodyTooBig) ++refused;
                            });
  // 262145 is 2^18 + 1. The reader refuses it from the header alone, reports kDoneBodyTooBig once,
  // and marks itself failed.
  small.WebClientOnResponse("NOTIFY / HTTP/1.1\r\nContent-Length: 262145\r\n\r\n");
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(small.failed());
}

}  // namespace
}  // namespace castlink

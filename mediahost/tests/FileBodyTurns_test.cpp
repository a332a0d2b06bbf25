// File bodies sent a piece per turn, on one wait set with one worker: a client that reads a
// large body slowly holds up no other client of that worker, and bodies cut into many pieces
// (ranges, pipelined, several clients at once, readers that take a little at a time) arrive
// whole and byte-exact; and what waits in the socket beyond the client's window stays small.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestPeer.h"
#include "MappingTable.h"
#include "ProviderTable.h"
#include "ServedFiles.h"
#include "StreamService.h"
#include "TestEnv.h"
#include "Watchdog.h"

namespace mediahost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace net = beamora::net;
using test::RawClient;

// Larger than the loopback sockets of a client that does not read can take in, so that its
// answer waits for room.
constexpr size_t kLargeBytes = 24u << 20;
// A small piece, so that an answer takes many turns.
constexpr size_t kPiece = 64 * 1024;

std::string pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed + i / 4093) & 0xFF);
  return s;
}

// The server's end of a client's connection, found among this process's descriptors and seen
// through the net layer; the descriptor stays the server's.
class ServerEnd {
 public:
  ServerEnd(int serverPort, int clientPort) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      net::Socket candidate(std::stoi(entry.path().filename().string()));
      net::SocketAddress local, peer;
      const bool match = candidate.LocalAddress(&local) == 0 && local.port == serverPort &&
                         candidate.PeerAddress(&peer) == 0 && peer.port == clientPort;
      const int fd = candidate.Release();
      if (match) {
        socket_ = net::Socket(fd);
        return;
      }
    }
  }
  ~ServerEnd() { socket_.Release(); }
  ServerEnd(const ServerEnd&) = delete;
  ServerEnd& operator=(const ServerEnd&) = delete;

  bool found() const { return socket_.valid(); }
  net::Socket& socket() { return socket_; }

 private:
  net::Socket socket_;
};

class FileBodyTurnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    served_.add({pattern(kLargeBytes, 1), pattern(3 * kPiece + 17, 2), pattern(100, 3)});
    if (HasFatalFailure()) return;
    start(60000);
  }

  void start(uint32_t sendTimeoutMs) {
    QHttpServer::Limits limits;
    limits.waitSets = 1;
    limits.maxWorkers = 1;  // no worker to hand the set to: a waiting worker would hold it all
    limits.bodyPiece = kPiece;
    limits.sendTimeoutMs = sendTimeoutMs;
    served_.start(limits);
  }

  static std::string get(const std::string& url, const std::string& range = "") {
    std::string r = "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!range.empty()) r += "Range: " + range + "\r\n";
    return r + "\r\n";
  }
  int port() const { return served_.port(); }
  QHttpServer& server() { return served_.server(); }

  beamora::test::Watchdog dog_{90s, "file body turns"};
  test::ServedFiles served_;
};

TEST_F(FileBodyTurnsTest, ASlowReaderOfALargeBodyHoldsUpNoFastClientOfItsWorker) {
  RawClient slow(port());
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.send(get(served_.urls[0]) + get(served_.urls[2])));
  // Its answer has begun; it reads nothing more for now, and its socket fills up.
  char first[1000];
  const int got = slow.socket().Receive(first, sizeof first);
  ASSERT_GT(got, 0);
  slow.pending().assign(first, static_cast<size_t>(got));

  RawClient fast(port());
  fast.socket().SetReceiveTimeout(5000);
  struct Case {
    size_t file;
    std::string range;
    size_t from, length;
  };
  const Case cases[] = {
      {2, "", 0, 100},
      {1, "", 0, served_.files[1].size()},
      {0, "bytes=1048576-2097151", 1u << 20, 1u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(served_.urls[c.file] + " " + c.range);
    ASSERT_TRUE(fast.send(get(served_.urls[c.file], c.range)));
    const auto answer = fast.read();
    ASSERT_TRUE(answer) << "no answer while the slow client's body waits";
    EXPECT_TRUE(answer->body == served_.files[c.file].substr(c.from, c.length));
  }
  EXPECT_EQ(server().workerCount(), 1u);

  // The slow client now reads it all, then its pipelined request's answer.
  const auto body = slow.read();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->status, 200);
  EXPECT_TRUE(body->body == served_.files[0]);
  const auto next = slow.read();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->body == served_.files[2]);
}

// A body that waits for room holds no worker, so nothing times its send out: the server's clock
// ends a connection whose body has not moved for the send time-out.
TEST_F(FileBodyTurnsTest, AClientThatStopsReadingABodyIsDroppedAfterTheSendTimeout) {
  start(300);
  RawClient stuck(port());
  ASSERT_TRUE(stuck.send(get(served_.urls[0])));
  char first[1000];
  ASSERT_GT(stuck.socket().Receive(first, sizeof first), 0);
  RawClient fast(port());
  ASSERT_TRUE(fast.send(get(served_.urls[2])));
  const auto answer = fast.read();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->body == served_.files[2]);
  EXPECT_TRUE(test::eventually([&] { return server().connectionCount() == 1; }, 10s));
  // Its connection ends: whatever its socket still held, then the end.
  char sink[65536];
  int n;
  while ((n = stuck.socket().Receive(sink, sizeof sink)) > 0) {
  }
  EXPECT_TRUE(n == 0 || n == -10054) << n;  // the end or a reset, not the receive time-out
}

// A socket holding more than the client's window lets out sends the rest from the client's
// acknowledgements, on the client's core. While a client reads a large body as fast as it can,
// the server's end holds at most the low-water mark plus the one segment a send may add past it;
// with the system's default it would hold megabytes.
TEST_F(FileBodyTurnsTest, TheServersEndHoldsLittleUnsentWhileAClientReadsALargeBody) {
  RawClient client(port());
  ASSERT_TRUE(client.send(get(served_.urls[0])));
  char sink[65536];
  ASSERT_GT(client.socket().Receive(sink, 1000), 0);
  std::optional<ServerEnd> end;
  ASSERT_TRUE(test::eventually([&] { return end.emplace(port(), client.localPort()).found(); }));
  constexpr int kLoopbackSegment = 64 * 1024;
  int most = 0;
  for (size_t got = 0; got < (8u << 20);) {
    const int unsent = end->socket().UnsentBytes();
    ASSERT_GE(unsent, 0);
    most = std::max(most, unsent);
    const int n = client.socket().Receive(sink, sizeof sink);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_LE(most, static_cast<int>(QHttpServer::kDefaultUnsentLowWater) + kLoopbackSegment);
}

// Which answers of a connection are bounded, as the kernel holds it for the server's end once
// the answers have arrived: a new connection's first short range, or a player's range after a
// rest, keeps the system's backlog, so that it leaves as fast as the window opens; a range taken
// back to back is bounded.
TEST_F(FileBodyTurnsTest, OnlyAnswersTakenBackToBackAreBounded) {
  RawClient client(port());
  constexpr int64_t kRange = 2 << 20;
  constexpr int kBounded = static_cast<int>(QHttpServer::kDefaultUnsentLowWater);
  struct Step {
    const char* what;
    bool restFirst;
    std::vector<int64_t> starts;  // of the ranges sent together
    int lowWater;                 // after the last of them
  };
  const Step steps[] = {
      {"the first answer", false, {0}, 0},
      {"after a rest", true, {kRange}, 0},
      {"the second of two sent together", false, {2 * kRange, 3 * kRange}, kBounded},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // A player's pause between ranges: the rest is the input here, not a wait for an outcome.
    if (step.restFirst) std::this_thread::sleep_for(50ms);
    std::string requests;
    for (int64_t from : step.starts) {
      requests += get(served_.urls[0],
                      "bytes=" + std::to_string(from) + "-" + std::to_string(from + kRange - 1));
    }
    ASSERT_TRUE(client.send(requests));
    for (int64_t from : step.starts) {
      const auto answer = client.read();
      ASSERT_TRUE(answer);
      EXPECT_TRUE(answer->body == served_.files[0].substr(from, kRange));
    }
    ServerEnd end(port(), client.localPort());
    ASSERT_TRUE(end.found());
    int lowWater = -1;
    socklen_t length = sizeof lowWater;
    ASSERT_EQ(::getsockopt(end.socket().fd(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowWater, &length),
              0);
    EXPECT_EQ(lowWater, step.lowWater);
  }
}

TEST_F(FileBodyTurnsTest, BodiesInManyPiecesArriveWholeAndByteExact) {
  const std::string& file = served_.files[1];
  const size_t size = file.size();
  struct Case {
    std::string range;
    int status;
    size_t from, length;
  };
  const std::vector<Case> cases = {
      {"", 200, 0, size},
      {"bytes=0-", 206, 0, size},
      {"bytes=1-" + std::to_string(kPiece), 206, 1, kPiece},  // across a piece's end
      {"bytes=" + std::to_string(kPiece) + "-" + std::to_string(2 * kPiece), 206, kPiece,
       kPiece + 1},
      {"bytes=-" + std::to_string(kPiece + 3), 206, size - kPiece - 3, kPiece + 3},
      {"bytes=" + std::to_string(size - 1) + "-", 206, size - 1, 1},
  };
  std::string pipeline;
  for (const Case& c : cases) pipeline += get(served_.urls[1], c.range);
  // Several clients at once, each with the whole table pipelined, each reading a little at a
  // time through a small receive buffer, so that their bodies wait for room and take turns.
  constexpr int kClients = 4;
  const size_t bursts[kClients] = {700, 4096, 1, 65536};
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> readers;
  for (int i = 0; i < kClients; ++i) {
    readers.emplace_back([&, i] {
      RawClient client(port());
      client.setReadBurst(bursts[i]);
      if (!client.connected() || !client.send(pipeline)) {
        failures[i] = "could not send";
        return;
      }
      for (const Case& c : cases) {
        const auto answer = client.read();
        if (!answer) {
          failures[i] = c.range + ": no answer";
          return;
        }
        if (answer->status != c.status || answer->body != file.substr(c.from, c.length)) {
          failures[i] = c.range + ": " + answer->statusLine + ", " +
                        std::to_string(answer->body.size()) + " bytes, not as in the file";
          return;
        }
      }
      if (!client.pending().empty()) failures[i] = "bytes after the last answer";
    });
  }
  for (std::thread& t : readers) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(failures[i], "") << "reading " << bursts[i];
}

}  // namespace
}  // namespace mediahost

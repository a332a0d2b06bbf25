// Pipelined requests on keep-alive connections while the server's workers are busy: pairs and
// triples sent back to back before the first answer is read (byte ranges, whole small files, a
// HEAD at the end, one pipeline split across two TCP segments). Every answer must arrive, in
// order and byte-exact, in every round.
//
// Busy, the way a playing receiver or renderer makes it: each wait set's worker waits for room
// to send a large file to a client that does not read, and one worker that finished such an
// answer waits spare. Then a pipeline arrives in each of the two wait sets at once: both
// workers hand their sets on, and both sets must find a worker, although only one is spare.
// Files go out whole here, as every answer but a file's does (generated content, a growing
// file), so that their workers really wait.
//
// Then the same with file bodies a piece per turn: the large answers to clients that do not
// read wait for room without a worker, and the pipelines are answered by the sets' own workers.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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
using test::eventually;
using test::RawClient;

// A lost answer is one that has not come within this time; every answer of a served pipeline
// comes within milliseconds.
constexpr uint32_t kAnswerWaitMs = 3000;
// Larger than what the sockets of a client that does not read can take in.
constexpr size_t kLargeFileBytes = 48u << 20;

std::string pattern(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 13 + seed + i / 241) & 0xFF);
  return s;
}

enum File { kTiny, kSmall, kLarge };

// One request of a pipeline and the answer it must get.
struct Step {
  const char* method;  // "GET" or "HEAD"
  File file;
  const char* range;  // "" for none
  int status;
  int64_t first;  // body bytes [first, last] of the file
  int64_t last;
};

struct Pipeline {
  const char* name;
  std::vector<Step> steps;
  // 0: all requests in one send. Else two sends, cut at this offset into the last request
  // (counted from its end when negative).
  int splitInLast = 0;
};

const Pipeline kPipelines[] = {
    {"two ranges",
     {{"GET", kSmall, "bytes=0-3", 206, 0, 3}, {"GET", kSmall, "bytes=0-3", 206, 0, 3}}},
    {"range, whole, range",
     {{"GET", kSmall, "bytes=0-3", 206, 0, 3},
      {"GET", kTiny, "", 200, 0, 9},
      {"GET", kSmall, "bytes=100-1099", 206, 100, 1099}}},
    {"two whole files", {{"GET", kTiny, "", 200, 0, 9}, {"GET", kSmall, "", 200, 0, 2999}}},
    {"range, whole, HEAD",
     {{"GET", kSmall, "bytes=0-3", 206, 0, 3},
      {"GET", kTiny, "", 200, 0, 9},
      {"HEAD", kSmall, "bytes=0-3", 206, 0, 3}}},
    {"two ranges, the second split in its request line",
     {{"GET", kSmall, "bytes=0-3", 206, 0, 3}, {"GET", kSmall, "bytes=0-3", 206, 0, 3}},
     20},
    {"three, the last split before its final line end",
     {{"GET", kTiny, "", 200, 0, 9},
      {"GET", kSmall, "bytes=0-3", 206, 0, 3},
      {"GET", kSmall, "bytes=2990-", 206, 2990, 2999}},
     -1},
};

class PipeliningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    served_.add({pattern(10, 1), pattern(3000, 2), pattern(kLargeFileBytes, 3)});
  }

  // bodyPiece: QHttpServer::Limits::bodyPiece.
  void startServer(size_t bodyPiece) {
    QHttpServer::Limits limits;
    limits.waitSets = 2;
    limits.bodyPiece = bodyPiece;
    // A worker sending to a client that does not read stays busy for the whole round.
    limits.sendTimeoutMs = 120000;
    served_.start(limits);
  }

  QHttpServer& server() { return served_.server(); }

  std::string request(const char* method, File file, const char* range) const {
    std::string r =
        std::string(method) + " " + served_.urls[file] + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (*range) r += std::string("Range: ") + range + "\r\n";
    return r + "\r\n";
  }

  // Asks for the large file and reads the first bytes of the answer (into *got): its worker
  // then waits for room to send the rest.
  static bool answerBegun(RawClient& client, const std::string& request, std::string* got) {
    char some[200];
    if (!client.send(request)) return false;
    const int n = client.socket().Receive(some, sizeof some);
    if (n <= 0) return false;
    got->assign(some, static_cast<size_t>(n));
    return true;
  }

  // Sends the pipeline's bytes.
  std::string sendPipeline(RawClient& client, const Pipeline& p) const {
    client.socket().SetReceiveTimeout(kAnswerWaitMs);
    client.socket().SetNoDelay(true);
    std::string all, last;
    for (const Step& s : p.steps) {
      last = request(s.method, s.file, s.range);
      all += last;
    }
    if (p.splitInLast == 0) return client.send(all) ? "" : "send failed";
    const size_t into = p.splitInLast > 0 ? static_cast<size_t>(p.splitInLast)
                                          : last.size() - static_cast<size_t>(-p.splitInLast);
    const size_t cut = all.size() - last.size() + into;
    return client.send(all.substr(0, cut)) && client.send(all.substr(cut)) ? "" : "send failed";
  }

  // Reads the pipeline's answers; "" when every one came right, else what failed.
  std::string readPipeline(RawClient& client, const Pipeline& p) const {
    for (size_t i = 0; i < p.steps.size(); ++i) {
      const Step& s = p.steps[i];
      const bool head = std::string_view(s.method) == "HEAD";
      const auto answer = client.read(head);
      const std::string which =
          "answer " + std::to_string(i + 1) + " of " + std::to_string(p.steps.size());
      if (!answer) return which + " never came";
      if (answer->status != s.status) return which + ": " + answer->statusLine;
      const std::string& file = served_.files[s.file];
      const std::string expected =
          file.substr(static_cast<size_t>(s.first), static_cast<size_t>(s.last - s.first + 1));
      if (head) {
        if (answer->header("Content-Length") != std::to_string(expected.size())) {
          return which + ": HEAD length " + answer->header("Content-Length");
        }
      } else if (answer->body != expected) {
        return which + ": body differs";
      }
      if (s.status == 206 && answer->header("Content-Range") !=
                                 "bytes " + std::to_string(s.first) + "-" + std::to_string(s.last) +
                                     "/" + std::to_string(file.size())) {
        return which + ": " + answer->header("Content-Range");
      }
    }
    return client.pending().empty() ? "" : "bytes after the last answer";
  }

  beamora::test::Watchdog dog_{120s, "pipelining"};
  test::ServedFiles served_;
};

TEST_F(PipeliningTest, EveryPipelinedAnswerArrivesInOrderWhileTheWorkersAreBusy) {
  // Each pipeline in the first wait set, against each in the second; a round's two pipelines
  // race for the one spare worker.
  constexpr size_t kCount = std::size(kPipelines);
  for (size_t round = 0; round < 2 * kCount; ++round) {
    const Pipeline& first = kPipelines[round % kCount];
    const Pipeline& second = kPipelines[(round + round / kCount) % kCount];
    SCOPED_TRACE("round " + std::to_string(round) + ": " + first.name + " / " + second.name);
    startServer(0);
    // Connections join the wait sets in turn: even ones the first, odd ones the second.
    std::vector<std::unique_ptr<RawClient>> c;
    for (size_t i = 0; i < 8; ++i) {
      c.push_back(std::make_unique<RawClient>(served_.port()));
      ASSERT_TRUE(eventually([&] { return server().connectionCount() == c.size(); }));
    }
    RawClient &stuck0 = *c[0], &stuck1 = *c[1], &reader0 = *c[2], &pipe1 = *c[3], &pipe0 = *c[4],
              &later0 = *c[6];
    const std::string large = request("GET", kLarge, "");
    std::string begun;
    // Both sets' workers wait for clients that do not read.
    ASSERT_TRUE(answerBegun(stuck0, large, &begun));
    ASSERT_TRUE(answerBegun(stuck1, large, &begun));
    // A third worker for a client of the first set that reads late; a request of the first set
    // meanwhile hands the set on to a fourth, so that the third is spare once its answer ends.
    ASSERT_TRUE(answerBegun(reader0, large, &begun));
    ASSERT_TRUE(pipe0.send(request("GET", kTiny, "")));
    const auto handedOn = pipe0.read();
    ASSERT_TRUE(handedOn && handedOn->body == served_.files[kTiny]);
    const size_t head = begun.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    size_t body = begun.size() - head - 4;
    char chunk[65536];
    while (body < kLargeFileBytes) {
      const int n = reader0.socket().Receive(chunk, sizeof chunk);
      ASSERT_GT(n, 0) << body;
      body += static_cast<size_t>(n);
    }
    ASSERT_TRUE(eventually([&] { return server().spareWorkerCount() == 1; }));
    // The fourth waits for a client that does not read as well.
    ASSERT_TRUE(answerBegun(later0, large, &begun));

    ASSERT_EQ(sendPipeline(pipe0, first), "");
    ASSERT_EQ(sendPipeline(pipe1, second), "");
    EXPECT_EQ(readPipeline(pipe0, first), "") << "in the first wait set";
    EXPECT_EQ(readPipeline(pipe1, second), "") << "in the second wait set";
    if (HasFailure()) break;
  }
}

TEST_F(PipeliningTest, EveryPipelinedAnswerArrivesInOrderBesideBodiesWaitingForRoom) {
  for (const Pipeline& p : kPipelines) {
    SCOPED_TRACE(p.name);
    startServer(QHttpServer::kDefaultBodyPiece);
    std::vector<std::unique_ptr<RawClient>> c;
    for (size_t i = 0; i < 4; ++i) {
      c.push_back(std::make_unique<RawClient>(served_.port()));
      ASSERT_TRUE(eventually([&] { return server().connectionCount() == c.size(); }));
    }
    const std::string large = request("GET", kLarge, "");
    std::string begun;
    ASSERT_TRUE(answerBegun(*c[0], large, &begun));
    ASSERT_TRUE(answerBegun(*c[1], large, &begun));
    ASSERT_EQ(sendPipeline(*c[2], p), "");
    ASSERT_EQ(sendPipeline(*c[3], p), "");
    EXPECT_EQ(readPipeline(*c[2], p), "") << "in the first wait set";
    EXPECT_EQ(readPipeline(*c[3], p), "") << "in the second wait set";
    EXPECT_EQ(server().workerCount(), 2u);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace mediahost

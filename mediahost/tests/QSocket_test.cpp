/*
 * Tests QSocket on the server end of a loopback pair: line reads and exact-length reads with their
 * error codes, file sending with progress callbacks, sending to a closed peer, and name
 * resolution.
 */
#include "QSocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "HttpTestPeer.h"
#include "QServerSocket.h"
#include "TestEnv.h"

namespace mediahost {
namespace {

using test::RawClient;

class QSocketTest : public test::LoopbackPairTest {
 protected:
  void SetUp() override {
    LoopbackPairTest::SetUp();
    // Stops when the base fixture already failed fatally, before the peer checks use its sockets.
    if (HasFatalFailure()) return;
    EXPECT_EQ(socket_->peerAddress(), "127.0.0.1");
    EXPECT_EQ(socket_->peerPort(), client_->localPort());
  }
};

TEST_F(QSocketTest, LinesAndExactReceives) {
  ASSERT_TRUE(client_->send("first\r\nsecond\nthird\rXfour\r\n0123456789"));
  char line[8];
  // A CR without its LF is no line end: the line is refused and the byte after it stays unread.
  struct Case {
    bool ok;
    const char* text;
  } cases[] = {{true, "first"}, {true, "second"}, {false, "third"}, {true, "Xfour"}};
  for (const Case& c : cases) {
    EXPECT_EQ(socket_->readLine(line, sizeof line), c.ok) << c.text;
    EXPECT_STREQ(line, c.text);
    if (!c.ok) {
      EXPECT_EQ(socket_->lastError(), QSocket::kErrRecv);
    }
  }
  char exact[10];
  ASSERT_TRUE(socket_->recvAll(exact, 10));
  EXPECT_EQ(std::string(exact, 10), "0123456789");
  EXPECT_FALSE(socket_->recvAll(exact, 0));

  ASSERT_TRUE(client_->send("1234567\r\n"));  // 7 characters do not fit 8 bytes with the end
  EXPECT_FALSE(socket_->readLine(line, sizeof line));
  EXPECT_EQ(socket_->lastError(), QSocket::kErrLineTooLong);
  // An 8-byte buffer keeps only "123456"; "7\r\n" stays unread, as the recvAll below finds.
  EXPECT_STREQ(line, "123456");

  client_->socket().Shutdown(beamora::net::ShutdownHow::kSend);
  char rest[8];
  EXPECT_FALSE(socket_->recvAll(rest, 8));  // "7\r\n" and then the end of the stream
  EXPECT_EQ(socket_->lastError(), QSocket::kErrPeerClosed);
}

TEST_F(QSocketTest, FileDataWithProgress) {
  beamora::test::TempDir dir;
  const auto path = dir.path() / "clip.bin";
  std::string content(100000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  std::ofstream(path, std::ios::binary) << content;

  std::vector<int64_t> seen;
  socket_->setProgressValue(3);
  socket_->setProgressCallback([&](int64_t sent, int64_t total, int value) {
    EXPECT_EQ(total, 100000);
    EXPECT_EQ(value, 3);
    seen.push_back(sent);
  });
  std::string received;
  // Reads concurrently, because sendFileData returns only after all 100000 bytes are written, more
  // than the loopback buffers may take at once.
  std::thread reader([&] {
    char buf[65536];
    while (received.size() < content.size()) {
      const int n = client_->socket().Receive(buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<size_t>(n));
    }
  });
  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(socket_->sendFileData(file, 100000));
  reader.join();
  EXPECT_EQ(received, content);
  // Progress comes at the start, after every 40960 bytes, and once more at the total.
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 40960, 81920, 100000}));

  // Asking for more than the file holds fails with error 16 after what there was.
  std::rewind(file);
  socket_->setProgressValue(-1);  // a negative value: no callback
  seen.clear();
  std::thread drain([&] {
    char buf[65536];
    size_t got = 0;
    while (got < content.size()) {
      const int n = client_->socket().Receive(buf, sizeof buf);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  });
  // The 100000 bytes there are still go out before the failure; drain takes them so the send
  // doesn't stall.
  EXPECT_FALSE(socket_->sendFileData(file, 200000));
  EXPECT_EQ(socket_->lastError(), QSocket::kErrFileRead);
  drain.join();
  EXPECT_TRUE(seen.empty());
  std::fclose(file);
}

TEST_F(QSocketTest, SendToClosedPeerFailsWithoutSignal) {
  // Dropping client_ closes the peer; among repeated 1 MiB sends, one must fail with kErrSend
  // while the test process keeps running.
  client_.reset();
  const std::string big(1 << 20, 'x');
  bool failed = false;
  for (int i = 0; i < 64 && !failed; ++i) failed = !socket_->sendOut(big);
  EXPECT_TRUE(failed);
  EXPECT_EQ(socket_->lastError(), QSocket::kErrSend);
  EXPECT_TRUE(socket_->sendOut(""));  // nothing to send is success
  // Closing leaves the socket invalid and resets lastError to 0.
  socket_->close();
  EXPECT_FALSE(socket_->valid());
  EXPECT_EQ(socket_->lastError(), 0);
}

TEST(QSocketResolveTest, Names) {
  beamora::net::SocketAddress a;
  ASSERT_TRUE(QSocket::resolve(nullptr, 8080, &a));
  EXPECT_EQ(a.address, beamora::net::kAnyAddress);
  EXPECT_EQ(a.port, 8080);
  ASSERT_TRUE(QSocket::resolve("127.0.0.1", 1, &a));
  EXPECT_EQ(a.address, beamora::net::kLoopbackAddress);
  EXPECT_FALSE(QSocket::resolve("255.255.255.255", 1, &a));
  EXPECT_FALSE(QSocket::resolve("1.2.3", 1, &a));
  ASSERT_TRUE(QSocket::resolve("localhost", 2, &a));
  // Only the top byte is checked, so any 127.x.x.x answer for localhost passes.
  EXPECT_EQ(a.address >> 24, 127u);
}

}  // namespace
}  // namespace mediahost

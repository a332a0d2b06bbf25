/*
 * Tests Socket::SendFile over a connected loopback pair. SetUp writes a 100000-byte file of
 * repeating letters to a temporary path unique to the process and test, then opens it read-only.
 * The tests send ranges of it through the client and read them back on the server. They check the
 * returned count, how the offset advances, and the error numbers for bad descriptors, a negative
 * offset, a full socket and a closed peer. TearDown deletes the file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "LoopbackPeers.h"
#include "Watchdog.h"
#include "beamora/base/File.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Socket.h"

namespace beamora::net {
namespace {

using namespace std::chrono_literals;
using testing::ConnectedPair;

// Byte i is 'a' + i % 26, so Pattern(28) is "abc…zab" and any wrong offset shows up as a wrong
// letter.
std::string Pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('a' + i % 26);
  return out;
}

class SendFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep parallel runs and separate tests from sharing one file.
    path_ = std::filesystem::temp_directory_path() /
            ("beamora-sendfile-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The temporary ofstream is flushed and closed at the end of this statement, so the file holds
    // all of content_ before it is reopened read-only.
    std::ofstream(path_, std::ios::binary) << content_;
    file_ = base::UniqueFd::Open(path_, O_RDONLY);
    ASSERT_TRUE(file_);
    ConnectedPair(&client_, &server_);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  // Reads exactly n bytes from the server side.
  std::string ReceiveExactly(size_t n) {
    std::string got(n, '\0');
    size_t done = 0;
    while (done < n) {
      const int r = server_.Receive(got.data() + done, n - done);
      // A zero (peer closed) or negative result ends the loop. The string then comes back shorter
      // than n, and the caller's comparison fails instead of looping forever.
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    got.resize(done);
    return got;
  }

  beamora::test::Watchdog watchdog_{20s, "sendfile test"};
  const std::string content_ = Pattern(100000);
  std::filesystem::path path_;
  base::UniqueFd file_;
  Socket client_;
  Socket server_;
};

TEST_F(SendFileTest, SendsTheAskedRangeAndAdvancesTheOffset) {
  struct Case {
    int64_t offset;
    size_t count;
    size_t expected;
  };
  // Worked case: offset 99995 with count 10 has only 5 bytes left in the 100000-byte file, so 5
  // are sent and offset ends at 100000. Offsets at or past the end, and a zero count, send nothing
  // and leave the offset unchanged.
  const Case cases[] = {
      {0, 10, 10},     {99990, 10, 10}, {99995, 10, 5},  // clipped at the file's end
      {100000, 10, 0},                                   // at the end: nothing, no error
      {200000, 10, 0}, {12345, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    int64_t offset = c.offset;
    EXPECT_EQ(client_.SendFile(file_.get(), &offset, c.count), static_cast<int>(c.expected));
    EXPECT_EQ(offset, c.offset + static_cast<int64_t>(c.expected));
    if (c.expected > 0) {
      EXPECT_EQ(ReceiveExactly(c.expected),
                content_.substr(static_cast<size_t>(c.offset), c.expected));
    }
  }
}

TEST_F(SendFileTest, WholeFileInALoop) {
  int64_t offset = 0;
  std::string received;
  // One SendFile may send less than asked, so the loop carries on from the advanced offset until
  // every byte went out.
  while (offset < static_cast<int64_t>(content_.size())) {
    const int n = client_.SendFile(file_.get(), &offset, content_.size());
    ASSERT_GT(n, 0);
    received += ReceiveExactly(static_cast<size_t>(n));
  }
  EXPECT_EQ(received, content_);
}

TEST_F(SendFileTest, ErrorsUseTheSocketNumbers) {
  int64_t offset = 0;
  Socket empty;
  EXPECT_EQ(empty.SendFile(file_.get(), &offset, 10), -base::kWsaENotSock);
  EXPECT_EQ(client_.SendFile(-1, &offset, 10), -base::kWsaEBadf);
  base::UniqueFd write_only = base::UniqueFd::Open(path_, O_WRONLY);
  EXPECT_EQ(client_.SendFile(write_only.get(), &offset, 10), -base::kWsaEBadf);
  // A negative offset is refused with -kWsaEInval, and the offset must stay -1 afterwards.
  offset = -1;
  EXPECT_EQ(client_.SendFile(file_.get(), &offset, 10), -base::kWsaEInval);
  EXPECT_EQ(offset, -1);
}

TEST_F(SendFileTest, AFullSocketWouldBlockOrTimesOutByItsMode) {
  // A small send buffer lets the connection fill up after fewer calls.
  ASSERT_EQ(client_.SetSendBufferSize(4096), 0);
  struct Case {
    bool non_blocking;
    int expected;
  };
  for (const Case& c : {Case{true, -base::kWsaEWouldBlock}, Case{false, -base::kWsaETimedOut}}) {
    SCOPED_TRACE(c.non_blocking);
    ASSERT_EQ(client_.SetNonBlocking(c.non_blocking), 0);
    ASSERT_EQ(client_.SetSendTimeout(50), 0);
    // Nobody reads: the peer's receive buffer and our send buffer fill up.
    int last = 0;
    int64_t offset = 0;
    while (true) {
      // Wrapping back to 0 keeps data flowing. At the file's end SendFile returns 0, which would
      // stop the loop before the socket is full.
      if (offset >= static_cast<int64_t>(content_.size())) offset = 0;
      last = client_.SendFile(file_.get(), &offset, content_.size());
      if (last <= 0) break;
    }
    // With nothing read on the other side, the non-blocking case fails with would-block. The
    // blocking case waits out its 50 ms send time-out.
    EXPECT_EQ(last, c.expected);
  }
}

TEST_F(SendFileTest, AClosedPeerIsAnErrorNotSigpipe) {
  // SIGPIPE at its default would end this test program.
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  struct sigaction old {};
  // SIGPIPE is set to its default, so a SendFile that raised it would end the program. The old
  // action is restored after the loop.
  ASSERT_EQ(sigaction(SIGPIPE, &deflt, &old), 0);
  server_.Close();
  int result = 0;
  int64_t offset = 0;
  // The offset is reset every round so each call has the whole file to send. The first calls may
  // still be accepted before the peer's reset arrives, so up to 100 tries are allowed.
  for (int i = 0; i < 100 && result >= 0; ++i) {
    offset = 0;
    result = client_.SendFile(file_.get(), &offset, content_.size());
  }
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_TRUE(result == -base::kWsaEConnReset || result == -base::kWsaEConnAborted) << result;
}

}  // namespace
}  // namespace beamora::net

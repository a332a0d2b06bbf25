// The simulated receiver's channel against a plain socket client on loopback.

#include "ChannelServer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/File.h"
#include "beamora/base/Process.h"

namespace beamora::sim {
namespace {

using namespace std::chrono_literals;
// The explicit length 8 keeps the two trailing zero bytes that the bare literal would lose; every
// frame written or expected starts with these 8 bytes.
const Bytes kPrefix = BytesOf(std::string_view("qzpcmd\0\0", 8));

// Loops because one Receive may return fewer bytes than asked; a result of 0 or less (end of
// stream, error or the receive timeout) stops it, and the buffer shrinks to what arrived.
Bytes ReadSome(net::Socket& s, size_t n) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    int r = s.Receive(out.data() + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  out.resize(got);
  return out;
}

TEST(ChannelServerTest, AnswersLogsAndClosesAsScripted) {
  test::Watchdog watchdog(30s, "ChannelServerTest");
  ChannelServerOptions options;
  options.prefix = kPrefix;
  // Two listeners, each on a port the system picks.
  options.ports = {0, 0};
  ChannelServer server(options);
  server.EditScript([](ChannelScript& s) {
    s.SetPayloadSize(0x10, 1);
    // These run in order on the requesting connection: an 0x11 frame with payload 7, a bare '!'
    // after 50 ms, then a half-close after 60 ms.
    s.OnRequest(0x10, {SimAction::Frame(0x11, {7}), SimAction::Raw({'!'}, 50ms),
                       SimAction::HalfClose(60ms)});
  });
  ASSERT_EQ(0, server.Start());
  ASSERT_EQ(2u, server.Ports().size());
  EXPECT_NE(server.Port(0), server.Port(1));

  net::Socket client = net::Socket::Create(net::SocketType::kTcp);
  client.SetReceiveTimeout(5000);
  ASSERT_EQ(0, client.Connect({net::kLoopbackAddress, server.Port(1)}));
  ASSERT_TRUE(server.WaitForAccepted(1, 5s));
  Bytes request = kPrefix;
  request.insert(request.end(), {0x10, 0x05});
  ASSERT_EQ(static_cast<int>(request.size()), client.Send(request.data(), request.size()));

  Bytes expected = kPrefix;
  expected.insert(expected.end(), {0x11, 7, '!'});
  // Asks for 8 + 3 + 1 = 12 bytes; the half-close ends the stream after 11, so a match also shows
  // that nothing followed.
  EXPECT_EQ(expected, ReadSome(client, expected.size() + 1));  // then the half-close's end
  auto log = server.log().Snapshot();
  ASSERT_EQ(4u, log.size());
  EXPECT_EQ("in  #1 frame 0x10 05", log[0].Describe());
  EXPECT_EQ("out #1 frame 0x11 07", log[1].Describe());
  EXPECT_EQ("out #1 stray 0x00 21", log[2].Describe());
  // A closed entry has no payload, hence the trailing space after its code.
  EXPECT_EQ("out #1 closed 0x01 ", log[3].Describe());
  client.Close();
  // The client's close reaches the server after the test moves on, so the log is polled for up to
  // 5 s.
  EXPECT_TRUE(server.log().WaitFor(
      [](const LoggedFrame& f) {
        return f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kClosed;
      },
      5s));
}

TEST(ReceiverSimProgramTest, HelpDocumentsTheOptions) {
  std::string program = (test::BinaryDir() / "bin" / "receiver-sim").string();
  test::TempDir dir;
  std::string out = (dir.path() / "help.txt").string();
  {
    base::UniqueFd output = base::UniqueFd::Open(out, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(output);
    base::SpawnOptions options;
    options.stdout_to = base::StdioTarget::Fd(output.get());
    base::Process process = base::Process::Spawn({program, "--help"}, options);
    ASSERT_TRUE(process.running());
    const std::optional<base::ExitStatus> status = process.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
  }
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* option : {"--address", "--port", "--prefix", "--answer", "--silent",
                             "--on-connect", "--payload-size", "--custom-prefix"}) {
    // Streaming the option names the missing one on failure.
    EXPECT_NE(std::string::npos, text.find(option)) << option;
  }
}

}  // namespace
}  // namespace beamora::sim

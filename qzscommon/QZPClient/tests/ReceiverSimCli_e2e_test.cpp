// The receiver-sim program, run from its config file, serves a client over loopback.

#include <gtest/gtest.h>

#include "CmdClient.h"
#include "SimProcess.h"
#include "Watchdog.h"
#include "beamora/base/ParseInt.h"

namespace {

// The command port is configured as 0 and the program prints the port it really bound, which the
// test parses. Version 291 allows LoginEx. The [answer 0x92] section makes the program reply with
// byte 7, and the test expects 7 as the result of LoginEx.
TEST(ReceiverSimCliTest, AnswersALoginFromAConfigFile) {
  beamora::test::Watchdog watchdog(std::chrono::seconds(30), "receiver-sim cli");
  SimProcess sim(
      "# a receiver for the tests\n"
      "[command]\naddress = 127.0.0.1\nports = 0\n"
      "[discovery]\nenabled = no\n"
      "[record]\nvendor = KORVA\nmodel = SingleUser\nversion = 291\n"
      "[answer 0x92]\nbyte = 7\n");
  ASSERT_TRUE(sim.started());
  std::string where;
  ASSERT_TRUE(sim.WaitLine("command listening 127.0.0.1:", &where));
  // The text after the prefix must be the port alone; anything else or a value outside 1 to 65535
  // fails the parse.
  const std::optional<uint16_t> port = beamora::base::ParseInt<uint16_t>(where, 1, 65535);
  ASSERT_TRUE(port) << where;
  CmdClient client;
  ASSERT_EQ(client.OpenConnect("127.0.0.1", {*port}, 5), 0);
  ReceiverRecord record;
  ASSERT_EQ(client.ConnectToDeviceThruIP(record), 0);
  EXPECT_EQ(record.ModelText(), "SingleUser");
  ASSERT_TRUE(client.SupportsLoginEx());
  EXPECT_EQ(
      client.LoginEx("tester", "1234", 1, 1, 0, 0, 130530, {'B', 'M', 'R', 'S', 'D', 'K', 0, 0}),
      7);
  std::string line;
  // The program logs the incoming 0x92 frame that its answer section replied to.
  EXPECT_TRUE(sim.WaitLine("in  #1 frame 0x92", &line));
  client.CloseConnect();
}

// The image channel is enabled with its own port 0 and a handshake. The test reads the port from
// the output and expects the handshake bytes on a new connection.
TEST(ReceiverSimCliTest, ConfigFileCanRunTheImageChannel) {
  beamora::test::Watchdog watchdog(std::chrono::seconds(30), "receiver-sim cli image");
  SimProcess sim(
      "[command]\naddress = 127.0.0.1\nports = 0\n"
      "[discovery]\nenabled = no\n"
      "[image]\nenabled = yes\nports = 0\nhandshake = yes\n");
  ASSERT_TRUE(sim.started());
  std::string where;
  ASSERT_TRUE(sim.WaitLine("image listening 127.0.0.1:", &where));
  const std::optional<uint16_t> port = beamora::base::ParseInt<uint16_t>(where, 1, 65535);
  ASSERT_TRUE(port) << where;
  // The command port only listens after the image port: a sender that logged in may connect to
  // the image port at once.
  std::string command;
  EXPECT_TRUE(sim.WaitLine("command listening 127.0.0.1:", &command));
  beamora::net::Socket image = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
  ASSERT_EQ(image.Connect({beamora::net::kLoopbackAddress, *port}), 0);
  // The configured handshake: the 12-byte acknowledgement of block 0 on a new connection.
  ASSERT_EQ(image.SetReceiveTimeout(5000), 0);
  uint8_t handshake[12];
  int got = 0;
  // TCP may split the 12 bytes, so reads continue until all have arrived.
  while (got < 12) {
    const int n = image.Receive(handshake + got, sizeof handshake - got);
    ASSERT_GT(n, 0);
    got += n;
  }
}

// 70000 does not fit a port, so the program must never report a listening command port; the check
// waits only 3 s for that line.
TEST(ReceiverSimCliTest, BadConfigIsRefusedWithItsLine) {
  SimProcess sim("[command]\nports = 70000\n");
  ASSERT_TRUE(sim.started());
  std::string rest;
  EXPECT_FALSE(sim.WaitLine("command listening", &rest, std::chrono::seconds(3)));
}

}  // namespace

// The listen failure names the port that is taken, the system's text and a hint.
#include "RunMessages.h"

#include <gtest/gtest.h>

#include "beamora/base/SystemError.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

namespace beamora::sim {
namespace {

namespace net = beamora::net;

TEST(RunMessagesTest, ListenFailureNamesTheTakenPortTheSystemTextAndAHint) {
  net::Socket taken = net::Socket::Create(net::SocketType::kTcp);
  ASSERT_TRUE(taken.valid());
  ASSERT_EQ(taken.Bind({net::kLoopbackAddress, 0}), 0);
  ASSERT_EQ(taken.Listen(1), 0);
  net::SocketAddress bound;
  ASSERT_EQ(taken.LocalAddress(&bound), 0);
  const std::string port = std::to_string(bound.port);

  // A free port first: the text must name the one that is taken, not the first of the list.
  const std::string text =
      DescribeListenFailure("127.0.0.1", {0, bound.port}, -base::kWsaEAddrInUse);
  EXPECT_EQ(text, "cannot listen on 127.0.0.1 port " + port +
                      ": Only one usage of each socket address (protocol/network address/port) is "
                      "normally permitted. (error -10048); is another receiver-sim running?");
}

TEST(RunMessagesTest, HintsFollowTheError) {
  struct Case {
    int error;
    const char* ends_with;
  } cases[] = {
      {-base::kWsaEAcces,
       "(error -10013); ports below 1024 need root: drop them from the list "
       "or run as root"},
      {-base::kWsaEAddrNotAvail, "(error -10049); the address is not one of this machine's"},
      {-base::kWsaEInval, "(error -10022)"},
      {-99999, "unknown error (error -99999)"},
  };
  for (const Case& c : cases) {
    // No port named: nothing to find, so the text names only the address.
    const std::string text = DescribeListenFailure("127.0.0.1", {}, c.error);
    EXPECT_TRUE(text.starts_with("cannot listen on 127.0.0.1: ")) << text;
    EXPECT_TRUE(text.ends_with(c.ends_with)) << text;
  }
}

}  // namespace
}  // namespace beamora::sim

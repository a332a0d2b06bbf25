// Our sockets against a peer written with nothing but POSIX calls, so a fault shared by both
// ends of our own wrapper (byte order of an address, a flag) cannot hide.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "Watchdog.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Socket.h"

namespace beamora::net {
namespace {

using namespace std::chrono_literals;

// A raw descriptor closed at the end of the scope.
struct RawFd {
  explicit RawFd(int f) : fd(f) {}
  ~RawFd() {
    if (fd >= 0) close(fd);
  }
  RawFd(const RawFd&) = delete;
  RawFd& operator=(const RawFd&) = delete;
  int fd;
};

// A raw socket bound to 127.0.0.1 on a port the system picks; *port gets it (host order).
int RawBound(int type, uint16_t* port) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t size = sizeof a;
  EXPECT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
  *port = ntohs(a.sin_port);
  return fd;
}

class RawPeerTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{20s, "raw peer test"};
};

TEST_F(RawPeerTest, StreamToARawListener) {
  uint16_t port = 0;
  RawFd listener(RawBound(SOCK_STREAM, &port));
  ASSERT_EQ(listen(listener.fd, 1), 0);

  Socket ours = Socket::Create(SocketType::kTcp);
  ASSERT_EQ(ours.Connect({kLoopbackAddress, port}), 0);
  sockaddr_in from{};
  socklen_t size = sizeof from;
  RawFd peer(accept(listener.fd, reinterpret_cast<sockaddr*>(&from), &size));
  ASSERT_GE(peer.fd, 0);

  // Both ends agree on who is who, in host order on our side.
  SocketAddress local;
  ASSERT_EQ(ours.LocalAddress(&local), 0);
  EXPECT_EQ(local.address, ntohl(from.sin_addr.s_addr));
  EXPECT_EQ(local.port, ntohs(from.sin_port));
  SocketAddress remote;
  ASSERT_EQ(ours.PeerAddress(&remote), 0);
  EXPECT_EQ(remote, (SocketAddress{kLoopbackAddress, port}));

  const std::string hello = "hello from us";
  ASSERT_EQ(ours.Send(hello.data(), hello.size()), static_cast<int>(hello.size()));
  char buffer[64] = {};
  ASSERT_EQ(recv(peer.fd, buffer, hello.size(), MSG_WAITALL), static_cast<ssize_t>(hello.size()));
  EXPECT_EQ(std::string(buffer, hello.size()), hello);

  const std::string reply = "and back";
  ASSERT_EQ(send(peer.fd, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
  ASSERT_EQ(ours.Receive(buffer, sizeof buffer), static_cast<int>(reply.size()));
  EXPECT_EQ(std::string(buffer, reply.size()), reply);

  // An orderly close reads as 0; an abortive one (linger 0: RST) as a reset.
  shutdown(peer.fd, SHUT_WR);
  EXPECT_EQ(ours.Receive(buffer, sizeof buffer), 0);
  linger abortive{1, 0};
  setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(peer.fd);
  peer.fd = -1;
  int sent = 0;
  for (int i = 0; i < 100 && sent >= 0; ++i) sent = ours.Send("x", 1);
  EXPECT_TRUE(sent == -base::kWsaEConnReset || sent == -base::kWsaEConnAborted) << sent;
}

TEST_F(RawPeerTest, DatagramsBothWaysAndATruncatedOne) {
  uint16_t raw_port = 0;
  RawFd raw(RawBound(SOCK_DGRAM, &raw_port));
  Socket ours = Socket::Create(SocketType::kUdp);
  ASSERT_EQ(ours.Bind({kLoopbackAddress, 0}), 0);
  SocketAddress ours_at;
  ASSERT_EQ(ours.LocalAddress(&ours_at), 0);

  ASSERT_EQ(ours.SendTo("ping", 4, {kLoopbackAddress, raw_port}), 4);
  char buffer[16] = {};
  sockaddr_in from{};
  socklen_t size = sizeof from;
  ASSERT_EQ(recvfrom(raw.fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size),
            4);
  EXPECT_EQ(std::string(buffer, 4), "ping");
  EXPECT_EQ(ntohs(from.sin_port), ours_at.port);

  // 100 bytes into a 16-byte buffer: the true size is reported, the sender is the raw peer.
  const std::string big(100, 'b');
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(ours_at.port);
  ASSERT_EQ(sendto(raw.fd, big.data(), big.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
            100);
  SocketAddress sender;
  EXPECT_EQ(ours.ReceiveFrom(buffer, sizeof buffer, &sender), 100);
  EXPECT_EQ(sender, (SocketAddress{kLoopbackAddress, raw_port}));
  EXPECT_EQ(std::string(buffer, sizeof buffer), big.substr(0, sizeof buffer));
}

}  // namespace
}  // namespace beamora::net

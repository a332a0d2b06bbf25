// Who may watch the screen: the stream server against real TCP clients on loopback, the
// receiver played by 127.0.0.2 and an outsider by 127.0.0.1, on a private Xvfb.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "Watchdog.h"
#include "XvfbServer.h"
#include "screencast/ScreenStreamServer.h"

namespace {

// Both addresses are loopback, so the server can tell receiver from outsider by source address
// alone on one host.
constexpr uint32_t kReceiver = 0x7F000002;  // 127.0.0.2
constexpr uint32_t kOutsider = 0x7F000001;

// Binding port 0 makes the kernel pick a free port; closing the socket frees it again for the
// server.
uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A client from the address from, its GET sent.
class Client {
 public:
  Client(uint32_t from, uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in self{};
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(from);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(kOutsider);
    server.sin_port = htons(port);
    // The ten-second receive timeout keeps StatusLine from hanging on a silent server.
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&self), sizeof self) == 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    const char request[] = "GET / HTTP/1.1\r\nHost: pc\r\n\r\n";
    if (connected_) ::send(fd_, request, sizeof request - 1, MSG_NOSIGNAL);
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  // The status line, or "closed" when the server closed without answering.
  std::string StatusLine() {
    std::string got;
    char c = 0;
    // One byte at a time, so nothing past the status line is consumed.
    while (got.find("\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd_, &c, 1, 0);
      if (n <= 0) return got.empty() ? "closed" : got;
      got += c;
    }
    return got.substr(0, got.size() - 2);
  }

 private:
  int fd_;
  bool connected_ = false;
};

// The receiver's first client keeps its stream open, so the second GET finds the streaming flag
// taken and gets 503.
TEST(ScreenStreamServerTest, OnlyTheReceiverIsServedAndOnlyOneStreamAtATime) {
  beamora::test::Watchdog watchdog(std::chrono::seconds(60), "screen stream server test");
  beamora::test::XvfbServer xvfb("160x120x24");
  // Without a working Xvfb the test is skipped, not failed.
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  screencast::StreamSettings settings;
  settings.port = FreePort();
  settings.receiver = kReceiver;
  screencast::ScreenStreamServer server;
  ASSERT_EQ(server.Start(settings), 0);

  Client outsider(kOutsider, settings.port);
  ASSERT_TRUE(outsider.connected());
  EXPECT_EQ(outsider.StatusLine(), "closed");

  Client receiver(kReceiver, settings.port);
  ASSERT_TRUE(receiver.connected());
  EXPECT_EQ(receiver.StatusLine(), "HTTP/1.1 200 OK");
  Client second(kReceiver, settings.port);
  ASSERT_TRUE(second.connected());
  EXPECT_EQ(second.StatusLine(), "HTTP/1.1 503 Service Unavailable");
  server.Stop();
}

}  // namespace

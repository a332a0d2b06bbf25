/*
 * Checks the /proc readers against this process and against a pid that cannot exist, and checks
 * the port probe against a port held by a socket of the test's own.
 */
#include "ProcessStats.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace beamora::bench {
namespace {

TEST(ProcessStatsTest, OwnCpuAndPeakSizeAreReadAndAGoneProcessReadsZero) {
  const double before = ProcessCpuSeconds(getpid());
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  // volatile keeps the busy loop from being optimised away, so 50 ms of CPU really pass before the
  // second reading.
  volatile unsigned spin = 0;
  while (std::chrono::steady_clock::now() < end) spin = spin + 1;
  EXPECT_GT(ProcessCpuSeconds(getpid()), before);
  EXPECT_GT(PeakRssMiB(getpid()), 0.5);
  EXPECT_EQ(ProcessCpuSeconds(-1), 0);
  EXPECT_EQ(PeakRssMiB(-1), 0);
}

TEST(ProcessStatsTest, APortHeldOnLoopbackIsNotFree) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  // Port 0 lets the kernel pick a free port; getsockname then reads which one it chose.
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
  const uint16_t port = ntohs(a.sin_port);
  EXPECT_FALSE(LoopbackPortFree(port));
  close(fd);
  EXPECT_TRUE(LoopbackPortFree(port));
}

}  // namespace
}  // namespace beamora::bench

#include "BlackHolePort.h"

#include "beamora/net/Ipv4Address.h"
#include "beamora/net/SocketWait.h"

namespace beamora::sim {

namespace {
// Linux keeps backlog + 1 connections in the accept queue; a few more make sure it is full
// whatever the kernel's rounding.
constexpr int kFillers = 3;
constexpr uint32_t kFillWaitMs = 100;
}  // namespace

int BlackHolePort::Open() {
  int error = 0;
  listener_ = net::Socket::Create(net::SocketType::kTcp, &error);
  if (!listener_.valid()) return error;
  if ((error = listener_.Bind({net::kLoopbackAddress, 0})) < 0) return error;
  if ((error = listener_.Listen(0)) < 0) return error;
  net::SocketAddress bound;
  listener_.LocalAddress(&bound);
  port_ = bound.port;
  for (int i = 0; i < kFillers; ++i) {
    net::Socket s = net::Socket::Create(net::SocketType::kTcp, &error);
    if (!s.valid()) return error;
    s.SetNonBlocking(true);
    s.Connect({net::kLoopbackAddress, port_});
    net::SocketWaitEntry entry{s.fd(), net::kWaitWrite | net::kWaitError, 0};
    // The first connects complete into the queue; the last ones stay pending, which is the point.
    net::WaitSockets({&entry, 1}, kFillWaitMs);
    fillers_.push_back(std::move(s));
  }
  return 0;
}

}  // namespace beamora::sim

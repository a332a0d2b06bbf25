#include "QServerSocket.h"

#include "Mediahost.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/SocketWait.h"

namespace mediahost {

namespace net = beamora::net;

namespace {
// After a failed accept (for example no descriptor left) the listener stays readable; waiting a
// little before the next try keeps the loop from spinning.
constexpr uint32_t kAcceptRetryMs = 100;
}  // namespace

QServerSocket::QServerSocket(int port) : QSocket(net::Socket::Create(net::SocketType::kTcp)) {
  if (!socket_.valid()) return;  // error 5 set by QSocket
  socket_.SetReuseAddress(true);
  if (!bindPort(port)) return;
  // Accepting never blocks: a connection reset between the wait and the accept must not hold
  // the loop. Accepted sockets do not inherit the flag.
  socket_.SetNonBlocking(true);
  if (socket_.Listen(kBacklog) != 0) {
    socket_.Close();
    setError(kErrListen);
    return;
  }
  stop_ = false;
  acceptTimeoutMs_ = kAcceptTimeoutMs;
}

bool QServerSocket::bindPort(int port) {
  net::SocketAddress address;
  if (!resolve(nullptr, port, &address)) {
    socket_.Close();
    setError(kErrResolve);
    return false;
  }
  if (socket_.Bind(address) != 0) {
    socket_.Close();
    setError(kErrBind);
    return false;
  }
  net::SocketAddress bound;
  if (socket_.LocalAddress(&bound) == 0) address = bound;
  port_ = address.port;
  setAddress(address);
  return true;
}

int QServerSocket::acceptWait(net::Socket* out, net::SocketAddress* peer) {
  while (!stop_.load()) {
    net::SocketWaitEntry entry{socket_.fd(), net::kWaitRead, 0};
    const int ready = net::WaitSockets({&entry, 1}, acceptTimeoutMs_, &wake_);
    if (stop_.load()) break;
    if (ready == 0) continue;  // time-out or wake-up: look at the stop flag again
    const int rc = ready < 0 ? ready : socket_.Accept(out, peer);
    if (rc == -beamora::base::kWsaEWouldBlock) continue;  // the peer gave up meanwhile
    if (rc != 0) {
      setError(kErrAccept);
      net::WaitSockets({}, kAcceptRetryMs, &wake_);
      return -1;
    }
    setError(kOk);
    return 0;
  }
  return -1;
}

std::unique_ptr<QSocket> QServerSocket::acceptNow() {
  net::Socket accepted;
  net::SocketAddress peer;
  const int rc = socket_.Accept(&accepted, &peer);
  if (rc != 0) {
    if (rc != -beamora::base::kWsaEWouldBlock) setError(kErrAccept);
    return nullptr;
  }
  setError(kOk);
  return std::make_unique<QSocket>(std::move(accepted), peer);
}

std::unique_ptr<QSocket> QServerSocket::accept() {
  net::Socket accepted;
  net::SocketAddress peer;
  if (acceptWait(&accepted, &peer) != 0) return nullptr;
  return std::make_unique<QSocket>(std::move(accepted), peer);
}

void QServerSocket::setStop() {
  stop_ = true;
  wake_.Signal();
}

}  // namespace mediahost

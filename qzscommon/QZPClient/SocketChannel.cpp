#include "SocketChannel.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "beamora/base/SystemError.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/SocketWait.h"

namespace {

using Lock = boost::recursive_mutex::scoped_lock;
namespace base = beamora::base;
namespace net = beamora::net;

// Each retry waits for the socket for at most this long before it looks at the clock and the
// keep-going flag again. The retry window counts from the last progress, not from the start of
// the transfer: a large frame from a slow but steady peer must not break the channel.
constexpr uint32_t kRetryStepMs = 30;

// Waits until fd is ready for want or the step passed.
void WaitReady(int fd, unsigned want, uint32_t ms) {
  net::SocketWaitEntry entry{fd, want | net::kWaitError, 0};
  net::WaitSockets({&entry, 1}, ms);
}

uint32_t StepLeft(uint64_t start, uint64_t now) {
  uint64_t elapsed = now - start;
  if (elapsed >= SocketChannel::kRetryWindowMs) return 0;
  return static_cast<uint32_t>(
      std::min<uint64_t>(kRetryStepMs, SocketChannel::kRetryWindowMs - elapsed));
}

}  // namespace

void SocketChannel::Adopt(net::Socket socket) {
  // Every transfer passes MSG_DONTWAIT and waits by itself; on a blocking socket the system's
  // "would block" would be reported as an expired time-out and end the channel.
  if (socket.valid()) socket.SetNonBlocking(true);
  Lock send(sendLock_);
  Lock recv(recvLock_);
  std::lock_guard<std::mutex> fd(fdLock_);
  socket_ = std::move(socket);
  peekBuffer_.clear();
  lastError_ = 0;
  fd_.store(socket_.valid() ? socket_.fd() : INVALID_SOCKET_FD, std::memory_order_release);
}

void SocketChannel::Close() {
  Shutdown();  // a wait or transfer holding the other locks ends at once
  Lock send(sendLock_);
  Lock recv(recvLock_);
  std::lock_guard<std::mutex> fd(fdLock_);
  fd_.store(INVALID_SOCKET_FD, std::memory_order_release);
  socket_.Close();
  peekBuffer_.clear();
}

void SocketChannel::Shutdown() {
  // Only the descriptor lock: it must reach a transfer that holds the send or receive lock.
  std::lock_guard<std::mutex> fd(fdLock_);
  if (socket_.valid()) socket_.Shutdown(net::ShutdownHow::kBoth);
}

int SocketChannel::WaitReadable(uint32_t ms, net::WakeUp* wake) {
  Lock guard(recvLock_);
  if (!socket_.valid()) return -base::kWsaENotSock;
  net::SocketWaitEntry entry{socket_.fd(), net::kWaitRead, 0};
  return net::WaitSockets({&entry, 1}, ms, wake);
}

int SocketChannel::WaitWritable(uint32_t ms) {
  Lock guard(sendLock_);
  if (!socket_.valid()) return -base::kWsaENotSock;
  net::SocketWaitEntry entry{socket_.fd(), net::kWaitWrite, 0};
  return net::WaitSockets({&entry, 1}, ms);
}

int SocketChannel::LocalAddress(net::SocketAddress* out) const {
  std::lock_guard<std::mutex> fd(fdLock_);
  if (!socket_.valid()) return -base::kWsaENotSock;
  return socket_.LocalAddress(out);
}

int SocketChannel::PeerAddress(net::SocketAddress* out) const {
  std::lock_guard<std::mutex> fd(fdLock_);
  if (!socket_.valid()) return -base::kWsaENotSock;
  return socket_.PeerAddress(out);
}

int SocketChannel::SendAll(const void* data, int length, int flags) {
  static const std::atomic<bool> kAlways{true};
  return SendAll(data, length, flags, kAlways);
}

int SocketChannel::SendAll(const void* data, int length, int flags,
                           const std::atomic<bool>& keepGoing) {
  Lock guard(sendLock_);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint64_t start = base::Clock().NowMs();
  int sent = 0;
  while (sent < length) {
    if (!socket_.valid()) {
      lastError_ = -base::kWsaENotSock;
      break;
    }
    int n = socket_.Send(bytes + sent, length - sent, flags | MSG_DONTWAIT);
    if (n > 0) {
      sent += n;
      start = base::Clock().NowMs();
      continue;
    }
    if (n != -base::kWsaEWouldBlock) {
      lastError_ = n < 0 ? n : -base::kWsaEConnReset;
      break;  // a broken socket does not heal by retrying
    }
    uint32_t step = StepLeft(start, base::Clock().NowMs());
    if (step == 0 || !keepGoing.load(std::memory_order_acquire)) {
      lastError_ = -base::kWsaETimedOut;
      break;
    }
    WaitReady(socket_.fd(), net::kWaitWrite, step);
  }
  return sent;
}

int SocketChannel::TakeFromPeekBuffer(uint8_t* out, int length, bool peek) {
  int n = std::min<int>(length, static_cast<int>(peekBuffer_.size()));
  if (n == 0) return 0;  // an empty buffer may have no storage at all: no copy from null
  std::memcpy(out, peekBuffer_.data(), n);
  if (!peek) peekBuffer_.erase(peekBuffer_.begin(), peekBuffer_.begin() + n);
  return n;
}

int SocketChannel::RecvAll(void* buffer, int length, int flags,
                           const std::atomic<bool>& keepGoing) {
  Lock guard(recvLock_);
  const bool peek = (flags & kPeekFlag) != 0;
  flags &= ~kPeekFlag;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int got = TakeFromPeekBuffer(out, length, peek);
  uint64_t start = base::Clock().NowMs();
  while (got < length) {
    if (!socket_.valid()) {
      lastError_ = -base::kWsaENotSock;
      return -1;
    }
    int n = socket_.Receive(out + got, length - got, flags | MSG_DONTWAIT);
    if (n == 0) {
      lastError_ = 0;
      return 0;
    }
    if (n > 0) {
      if (peek) peekBuffer_.insert(peekBuffer_.end(), out + got, out + got + n);
      got += n;
      start = base::Clock().NowMs();
      continue;
    }
    if (n != -base::kWsaEWouldBlock) {
      lastError_ = n;
      return -1;
    }
    uint32_t step = StepLeft(start, base::Clock().NowMs());
    if (step == 0 || !keepGoing.load(std::memory_order_acquire)) {
      // A frame cut short: what was gathered can no longer be put in its place.
      lastError_ = -base::kWsaETimedOut;
      return -1;
    }
    WaitReady(socket_.fd(), net::kWaitRead, step);
  }
  return got;
}

int SocketChannel::Recv(void* buffer, int length, int flags) {
  static const std::atomic<bool> kAlways{true};
  return RecvAll(buffer, length, flags, kAlways);
}

int SocketChannel::PeekAvailable(void* buffer, int length) {
  Lock guard(recvLock_);
  if (static_cast<int>(peekBuffer_.size()) < length) {
    if (!socket_.valid()) {
      lastError_ = -base::kWsaENotSock;
      return -1;
    }
    // Reads what has come up to a small frame's worth beyond the prefix: a frame's code and
    // payload are then taken from here instead of a system call each.
    size_t old = peekBuffer_.size();
    const size_t want = std::max<size_t>(length - old, kReadAhead);
    peekBuffer_.resize(old + want);
    int n = socket_.Receive(peekBuffer_.data() + old, static_cast<int>(want), MSG_DONTWAIT);
    peekBuffer_.resize(old + std::max(n, 0));
    if (n == 0) {
      lastError_ = 0;
      return -1;
    }
    if (n < 0 && n != -base::kWsaEWouldBlock) {
      lastError_ = n;
      return -1;
    }
  }
  return TakeFromPeekBuffer(static_cast<uint8_t*>(buffer), length, true);
}

size_t SocketChannel::PeekBuffered() const {
  Lock guard(recvLock_);
  return peekBuffer_.size();
}

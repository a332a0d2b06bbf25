/*
 * Wraps a Linux IPv4 socket descriptor behind a Winsock-style interface: most methods return 0 or
 * a byte count on success and a negated Winsock or system error otherwise, with -WSAENOTSOCK once
 * the descriptor is closed. System calls are retried on EINTR, and lengths are clamped to INT_MAX.
 * TransferError turns EAGAIN into either would-block or time-out, depending on the socket's mode.
 * SIGPIPE is kept from ending the process by MSG_NOSIGNAL on sends and by blocking it around
 * sendfile.
 */
#include "beamora/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <optional>
#include <utility>

#include "beamora/base/SystemError.h"

namespace beamora::net {

namespace {

int Failure(int err) { return -base::ErrnoToSystemError(err); }

// Addresses and ports are held in host order, but sin_port and s_addr need network order.
sockaddr_in ToSockaddr(const SocketAddress& address) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(address.port);
  out.sin_addr.s_addr = htonl(address.address);
  return out;
}

SocketAddress FromSockaddr(const sockaddr_in& in) {
  return {ntohl(in.sin_addr.s_addr), ntohs(in.sin_port)};
}

// Byte counts travel as int, so one call moves at most INT_MAX bytes.
size_t ClampLength(size_t len) { return len > INT_MAX ? INT_MAX : len; }

// sendfile has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE and end the process.
// The signal is blocked on this thread for the call, and one it raised is taken away after.
class SigpipeGuard {
 public:
  // The previous mask is kept in old_ so the destructor can put it back exactly.
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  // A SIGPIPE raised while blocked stays pending; it is drained with a zero-timeout sigtimedwait
  // only when the thread had not already blocked it, so a pending signal the thread itself blocked
  // is left alone.
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&old_, SIGPIPE)) {
      const timespec zero{0, 0};
      sigtimedwait(&pipe_, nullptr, &zero);
    }
    // Restoring the mask only after the drain keeps the taken-away signal from being delivered.
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
};

// Set on threads that keep SIGPIPE blocked for their whole life (BlockSigpipeOnThisThread), so
// SendFile need not block and restore it around every call.
thread_local bool sigpipe_blocked_for_thread = false;

}  // namespace

void BlockSigpipeOnThisThread() {
  // Repeated calls do nothing; the flag is set only if pthread_sigmask succeeded, so after a
  // failure SendFile still guards each call.
  if (sigpipe_blocked_for_thread) return;
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0) sigpipe_blocked_for_thread = true;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Self-move is skipped, since Close would shut the descriptor that Release then hands back.
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

Socket Socket::Create(SocketType type, int* error) {
  const int kind = type == SocketType::kTcp ? SOCK_STREAM : SOCK_DGRAM;
  const int protocol = type == SocketType::kTcp ? IPPROTO_TCP : IPPROTO_UDP;
  Socket socket(::socket(AF_INET, kind | SOCK_CLOEXEC, protocol));
  // *error gets 0 or the negated system error; the Socket is returned either way and may be
  // invalid.
  if (error) *error = socket.valid() ? 0 : Failure(errno);
  return socket;
}

int Socket::Release() { return std::exchange(fd_, -1); }

void Socket::Close() {
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

int Socket::SetNonBlocking(bool on) {
  if (fd_ < 0) return -base::kWsaENotSock;
  const int flags = fcntl(fd_, F_GETFL);
  if (flags < 0) return Failure(errno);
  const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  // F_SETFL is skipped when the flag already has the wanted value.
  if (wanted != flags && fcntl(fd_, F_SETFL, wanted) < 0) return Failure(errno);
  return 0;
}

int Socket::Connect(const SocketAddress& to) {
  if (fd_ < 0) return -base::kWsaENotSock;
  const sockaddr_in address = ToSockaddr(to);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
  const int err = errno;
  // Winsock reports a connect under way on a non-blocking socket as WSAEWOULDBLOCK.
  if (err == EINPROGRESS) return -base::kWsaEWouldBlock;
  if (err == EINTR) {
    // The connect goes on in the kernel after a signal; wait for its end, then read how it ended.
    pollfd entry{fd_, POLLOUT, 0};
    // poll with -1 waits without a limit; an interrupted poll is simply restarted.
    while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
    }
    return ConnectResult();
  }
  return Failure(err);
}

int Socket::ConnectResult() {
  if (fd_ < 0) return -base::kWsaENotSock;
  int pending = 0;
  socklen_t size = sizeof pending;
  if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pending, &size) < 0) return Failure(errno);
  // A failed connect leaves its error in SO_ERROR, which reading it also clears.
  if (pending != 0) return Failure(pending);
  // No pending error can also mean the connect has not finished or failed long ago: only a
  // socket with a peer is connected.
  sockaddr_in peer{};
  socklen_t peer_size = sizeof peer;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &peer_size) < 0) {
    // ENOTCONN maps to -WSAENOTCONN so a caller can tell an unfinished connect from other
    // failures.
    return errno == ENOTCONN ? -base::kWsaENotConn : Failure(errno);
  }
  return 0;
}

int Socket::Bind(const SocketAddress& local) {
  if (fd_ < 0) return -base::kWsaENotSock;
  const sockaddr_in address = ToSockaddr(local);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    return Failure(errno);
  }
  return 0;
}

int Socket::Listen(int backlog) {
  if (fd_ < 0) return -base::kWsaENotSock;
  return ::listen(fd_, backlog) < 0 ? Failure(errno) : 0;
}

int Socket::Accept(Socket* out, SocketAddress* peer) {
  if (fd_ < 0) return -base::kWsaENotSock;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  int fd;
  // accept4 with SOCK_CLOEXEC sets close-on-exec atomically; size is reset before each retry
  // because accept4 may have changed it.
  while ((fd = accept4(fd_, reinterpret_cast<sockaddr*>(&address), &size, SOCK_CLOEXEC)) < 0 &&
         errno == EINTR) {
    size = sizeof address;
  }
  if (fd < 0) return TransferError(errno);
  *out = Socket(fd);
  if (peer) *peer = FromSockaddr(address);
  return 0;
}

int Socket::Shutdown(ShutdownHow how) {
  if (fd_ < 0) return -base::kWsaENotSock;
  // Any value other than kReceive or kSend shuts down both directions.
  const int kind = how == ShutdownHow::kReceive ? SHUT_RD
                   : how == ShutdownHow::kSend  ? SHUT_WR
                                                : SHUT_RDWR;
  return ::shutdown(fd_, kind) < 0 ? Failure(errno) : 0;
}

int Socket::BytesAvailable() const {
  if (fd_ < 0) return -base::kWsaENotSock;
  int bytes = 0;
  // FIONREAD gives the bytes waiting to be read, and that count, not 0, is the success value.
  return ::ioctl(fd_, FIONREAD, &bytes) < 0 ? Failure(errno) : bytes;
}

int Socket::UnsentBytes() const {
  if (fd_ < 0) return -base::kWsaENotSock;
  int bytes = 0;
  // SIOCOUTQNSD counts queued bytes not yet sent, unlike SIOCOUTQ, which also counts sent but
  // unacknowledged ones.
  return ::ioctl(fd_, SIOCOUTQNSD, &bytes) < 0 ? Failure(errno) : bytes;
}

int Socket::SegmentSize() const {
  if (fd_ < 0) return -base::kWsaENotSock;
  int bytes = 0;
  socklen_t size = sizeof bytes;
  return ::getsockopt(fd_, IPPROTO_TCP, TCP_MAXSEG, &bytes, &size) < 0 ? Failure(errno) : bytes;
}

int Socket::LocalAddress(SocketAddress* out) const {
  if (fd_ < 0) return -base::kWsaENotSock;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) < 0) return Failure(errno);
  *out = FromSockaddr(address);
  return 0;
}

int Socket::PeerAddress(SocketAddress* out) const {
  if (fd_ < 0) return -base::kWsaENotSock;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &size) < 0) return Failure(errno);
  *out = FromSockaddr(address);
  return 0;
}

int Socket::Send(const void* data, size_t len, int flags) {
  if (fd_ < 0) return -base::kWsaENotSock;
  ssize_t sent;
  // MSG_NOSIGNAL is added to the caller's flags so a closed peer gives EPIPE instead of SIGPIPE;
  // the flags also reach TransferError, so a MSG_DONTWAIT call is reported as would-block.
  while ((sent = ::send(fd_, data, ClampLength(len), flags | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent < 0 ? TransferError(errno, flags) : static_cast<int>(sent);
}

int Socket::SendTo(const void* data, size_t len, const SocketAddress& to) {
  if (fd_ < 0) return -base::kWsaENotSock;
  const sockaddr_in address = ToSockaddr(to);
  ssize_t sent;
  while ((sent = ::sendto(fd_, data, ClampLength(len), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address)) < 0 &&
         errno == EINTR) {
  }
  return sent < 0 ? TransferError(errno) : static_cast<int>(sent);
}

int Socket::SendFile(int file_fd, int64_t* offset, size_t count) {
  if (fd_ < 0) return -base::kWsaENotSock;
  // A negative offset is refused before any signal state changes.
  if (*offset < 0) return -base::kWsaEInval;
  std::optional<SigpipeGuard> guard;
  // The guard is created only on threads that have not blocked SIGPIPE for good, and its
  // destructor runs when SendFile returns.
  if (!sigpipe_blocked_for_thread) guard.emplace();
  // sendfile advances position by the bytes sent, and *offset is written back only on success:
  // offset 100 with 40 bytes sent leaves *offset at 140.
  off_t position = static_cast<off_t>(*offset);
  ssize_t sent;
  while ((sent = ::sendfile(fd_, file_fd, &position, ClampLength(count))) < 0 && errno == EINTR) {
  }
  if (sent < 0) return TransferError(errno);
  *offset = static_cast<int64_t>(position);
  return static_cast<int>(sent);
}

int Socket::Receive(void* buffer, size_t len, int flags) {
  if (fd_ < 0) return -base::kWsaENotSock;
  ssize_t got;
  while ((got = ::recv(fd_, buffer, ClampLength(len), flags)) < 0 && errno == EINTR) {
  }
  return got < 0 ? TransferError(errno, flags) : static_cast<int>(got);
}

int Socket::ReceiveFrom(void* buffer, size_t len, SocketAddress* from) {
  if (fd_ < 0) return -base::kWsaENotSock;
  // MSG_TRUNC reports a datagram's true length, but on a stream socket it would throw data away.
  int type = 0;
  socklen_t type_size = sizeof type;
  if (getsockopt(fd_, SOL_SOCKET, SO_TYPE, &type, &type_size) < 0) return Failure(errno);
  // With MSG_TRUNC, a 2000-byte datagram read into a 512-byte buffer returns 2000, not 512, so the
  // caller can see it was cut.
  const int flags = type == SOCK_DGRAM ? MSG_TRUNC : 0;
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ssize_t got;
  while ((got = ::recvfrom(fd_, buffer, ClampLength(len), flags,
                           reinterpret_cast<sockaddr*>(&address), &size)) < 0 &&
         errno == EINTR) {
    // size is reset before a retry since recvfrom may have shrunk it.
    size = sizeof address;
  }
  if (got < 0) return TransferError(errno);
  if (from) *from = FromSockaddr(address);
  // MSG_TRUNC lets got exceed the clamped length, so it is clamped to INT_MAX again.
  return got > INT_MAX ? INT_MAX : static_cast<int>(got);
}

int Socket::SetSendTimeout(uint32_t ms) { return SetTimeout(SO_SNDTIMEO, ms); }

int Socket::SetReceiveTimeout(uint32_t ms) { return SetTimeout(SO_RCVTIMEO, ms); }

int Socket::SetOobInline(bool on) { return SetIntOption(SOL_SOCKET, SO_OOBINLINE, on); }

int Socket::SetNoDelay(bool on) { return SetIntOption(IPPROTO_TCP, TCP_NODELAY, on); }

int Socket::SetBroadcast(bool on) { return SetIntOption(SOL_SOCKET, SO_BROADCAST, on); }

int Socket::SetReuseAddress(bool on) { return SetIntOption(SOL_SOCKET, SO_REUSEADDR, on); }

int Socket::SetKeepAlive(bool on) { return SetIntOption(SOL_SOCKET, SO_KEEPALIVE, on); }

int Socket::SetSendBufferSize(int bytes) { return SetIntOption(SOL_SOCKET, SO_SNDBUF, bytes); }

// TCP_NOTSENT_LOWAT limits how many unsent bytes may sit in the queue before the socket stops
// reporting room to write.
int Socket::SetUnsentLowWater(int bytes) {
  return SetIntOption(IPPROTO_TCP, TCP_NOTSENT_LOWAT, bytes);
}

int Socket::JoinMulticastGroup(uint32_t group, uint32_t interface_address) {
  if (fd_ < 0) return -base::kWsaENotSock;
  ip_mreq request{};
  // Both the group and the interface address arrive in host order.
  request.imr_multiaddr.s_addr = htonl(group);
  request.imr_interface.s_addr = htonl(interface_address);
  if (setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) < 0) {
    return Failure(errno);
  }
  return 0;
}

int Socket::SetMulticastInterface(uint32_t interface_address) {
  if (fd_ < 0) return -base::kWsaENotSock;
  in_addr address{};
  address.s_addr = htonl(interface_address);
  if (setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &address, sizeof address) < 0) {
    return Failure(errno);
  }
  return 0;
}

int Socket::SetMulticastTtl(int ttl) { return SetIntOption(IPPROTO_IP, IP_MULTICAST_TTL, ttl); }

int Socket::SetIntOption(int level, int name, int value) {
  if (fd_ < 0) return -base::kWsaENotSock;
  // value is passed as an int, so boolean options take true as 1.
  return setsockopt(fd_, level, name, &value, sizeof value) < 0 ? Failure(errno) : 0;
}

int Socket::SetTimeout(int name, uint32_t ms) {
  if (fd_ < 0) return -base::kWsaENotSock;
  timeval limit{};
  // For example, 2500 ms becomes 2 s and 500000 us; 0 means no time-out for SO_SNDTIMEO and
  // SO_RCVTIMEO.
  limit.tv_sec = ms / 1000;
  limit.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return setsockopt(fd_, SOL_SOCKET, name, &limit, sizeof limit) < 0 ? Failure(errno) : 0;
}

int Socket::TransferError(int err, int call_flags) const {
  if (err == EAGAIN || err == EWOULDBLOCK) {
    // On a blocking socket and a call that may block, "would block" can only mean that
    // SO_SNDTIMEO/SO_RCVTIMEO ran out, which Winsock reports as a time-out. A MSG_DONTWAIT call
    // never waits, so for it the answer is "would block" whatever the socket's mode.
    if (call_flags & MSG_DONTWAIT) return -base::kWsaEWouldBlock;
    // If the mode cannot be read, the error is reported as would-block.
    const int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) return -base::kWsaETimedOut;
    return -base::kWsaEWouldBlock;
  }
  return Failure(err);
}

}  // namespace beamora::net

#pragma once
// A POSIX socket with the behaviour the system expects from Winsock: every failure is a negated
// Winsock number (a refused connect is -10061, a time-out -10060), a send to a closed peer is an
// error and never a SIGPIPE, an oversized datagram is reported at its true size, and time-outs
// are in milliseconds. No call throws.

#include <cstddef>
#include <cstdint>

#include "beamora/net/Ipv4Address.h"

namespace beamora::net {

enum class SocketType { kTcp, kUdp };

enum class ShutdownHow { kReceive, kSend, kBoth };

// Blocks SIGPIPE on the calling thread for the rest of its life. A thread that sends files in a
// loop calls it once, so that SendFile does not block and restore the signal around every call;
// a SIGPIPE raised on such a thread stays pending and harmless.
void BlockSigpipeOnThisThread();

class Socket {
 public:
  // An empty holder (valid() false).
  Socket() = default;
  // Takes ownership of an open descriptor.
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Creates an IPv4 TCP or UDP socket (blocking, close-on-exec). On failure the result is empty
  // and *error (when given) holds the negated system error number; on success *error is 0.
  static Socket Create(SocketType type, int* error = nullptr);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Gives up ownership; the holder becomes empty.
  int Release();
  void Close();

  // Every call below returns 0 (or a byte count) on success and a negated Winsock number on
  // failure; on an empty holder it returns -WSAENOTSOCK.

  int SetNonBlocking(bool on);
  // Starts a connect. A blocking socket returns 0 once connected. A non-blocking one returns
  // -WSAEWOULDBLOCK while the connect is under way; wait for it to become writable (or for an
  // error) and ask ConnectResult how it ended.
  int Connect(const SocketAddress& to);
  // How a non-blocking connect ended, from SO_ERROR: 0 connected, or the negated failure
  // (-WSAECONNREFUSED for a refused one). Reading it clears the pending error.
  int ConnectResult();
  int Bind(const SocketAddress& local);
  int Listen(int backlog);
  // Accepts one connection into *out (blocking, close-on-exec) and fills *peer when given.
  // A blocking listener with a receive time-out fails with -WSAETIMEDOUT when it expires.
  int Accept(Socket* out, SocketAddress* peer = nullptr);
  int Shutdown(ShutdownHow how);
  int LocalAddress(SocketAddress* out) const;
  int PeerAddress(SocketAddress* out) const;

  // Sends once (MSG_NOSIGNAL always added to flags) and returns the bytes taken, which may be
  // fewer than len. A closed peer gives -WSAECONNRESET or -WSAECONNABORTED. When the send
  // time-out of a blocking socket expires the result is -WSAETIMEDOUT; a non-blocking socket
  // that cannot take data gives -WSAEWOULDBLOCK.
  int Send(const void* data, size_t len, int flags = 0);
  int SendTo(const void* data, size_t len, const SocketAddress& to);
  // Sends up to count bytes of the open file file_fd from *offset with sendfile(2), without the
  // data passing through user space, and advances *offset by what was taken. Returns the bytes
  // taken, 0 at the file's end, or a negated number: the transfer errors and would-block rules of
  // Send, a closed peer never raising SIGPIPE; a file that cannot be read gives its own error
  // (-WSAEBADF for a descriptor that is not open for reading).
  int SendFile(int file_fd, int64_t* offset, size_t count);
  // Receives once: the byte count, 0 when the peer closed the stream, or a negated error (time-outs
  // as for Send).
  int Receive(void* buffer, size_t len, int flags = 0);
  // Bytes that have arrived and not been received yet (ioctlsocket FIONREAD), or a negated
  // error.
  int BytesAvailable() const;
  // Bytes handed to a TCP socket that it has not sent yet (Linux SIOCOUTQNSD), or a negated
  // error.
  int UnsentBytes() const;
  // The payload of the largest segment a connected TCP socket sends now (TCP_MAXSEG), or a
  // negated error.
  int SegmentSize() const;
  // Receives one datagram and returns its true length, which is larger than len when the
  // datagram did not fit (only len bytes are stored; the rest is lost). *from gets the sender.
  int ReceiveFrom(void* buffer, size_t len, SocketAddress* from = nullptr);

  // Time-outs of blocking sends and receives in milliseconds; 0 waits for ever.
  int SetSendTimeout(uint32_t ms);
  int SetReceiveTimeout(uint32_t ms);

  int SetOobInline(bool on);         // SO_OOBINLINE
  int SetNoDelay(bool on);           // TCP_NODELAY
  int SetBroadcast(bool on);         // SO_BROADCAST
  int SetReuseAddress(bool on);      // SO_REUSEADDR
  int SetKeepAlive(bool on);         // SO_KEEPALIVE
  int SetSendBufferSize(int bytes);  // SO_SNDBUF
  // A TCP socket takes in no more than this many bytes beyond what it may send at once: a
  // send returns short, and the socket reports room only once its unsent bytes fall below it
  // (TCP_NOTSENT_LOWAT). 0: the system's default.
  int SetUnsentLowWater(int bytes);
  // Joins the multicast group on the local interface with that address (kAnyAddress: the
  // system picks one).
  int JoinMulticastGroup(uint32_t group, uint32_t interface_address);  // IP_ADD_MEMBERSHIP
  int SetMulticastInterface(uint32_t interface_address);               // IP_MULTICAST_IF
  int SetMulticastTtl(int ttl);                                        // IP_MULTICAST_TTL

 private:
  int SetIntOption(int level, int name, int value);
  int SetTimeout(int name, uint32_t ms);
  // The negated Winsock number for the errno of a failed transfer made with call_flags.
  int TransferError(int err, int call_flags = 0) const;

  int fd_ = -1;
};

}  // namespace beamora::net

#pragma once
// The connected socket of a channel with its send and receive locks and the peek buffer (bytes
// a peeking read took from the socket and the next read consumes first).
//
// A transfer is either complete or a failure: SendAll and RecvAll give up after 5 s without
// progress (every byte moved starts the 5 s anew), and a frame cut short then leaves the stream
// out of frame, so the caller must treat the
// channel as broken (ProtocolBase does). LastError() tells why a transfer failed.
//
// The channel is the only owner of its descriptor: it is closed exactly once, by Close, and
// every use of it (transfers, waits, shutdown, address queries) goes through the owned socket
// under a lock that Close also takes. Nobody else may use the number: the system hands a closed
// descriptor's number to the next socket at once, so a use after close would hit some other
// connection. The socket is kept non-blocking: the channel does its own waiting, and "would
// block" must read as such, never as a time-out.

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <mutex>
#include <vector>

#include "beamora/net/Socket.h"
#include "beamora/net/WakeUp.h"

inline constexpr int INVALID_SOCKET_FD = -1;

class SocketChannel {
 public:
  // How long a transfer may go without moving a byte before it gives up (a stalled peer).
  static constexpr uint32_t kRetryWindowMs = 5000;
  // Peek flag of the receive calls (the platform's MSG_PEEK value).
  static constexpr int kPeekFlag = 2;

  SocketChannel() = default;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  // The socket's descriptor, or INVALID_SOCKET_FD when closed. Any thread. For logs and for
  // telling connections apart only: never hand it to a system call (see above).
  int GetSocket() const { return fd_.load(std::memory_order_acquire); }
  bool IsOpen() const { return GetSocket() != INVALID_SOCKET_FD; }

  // Makes socket the channel's socket (the channel must be closed), switches it to non-blocking
  // and empties the peek buffer.
  void Adopt(beamora::net::Socket socket);
  // Shuts the socket down (so a wait or transfer on another thread ends at once), then under the
  // send, receive and descriptor locks marks the channel closed and closes the socket. Safe when
  // closed.
  void Close();
  // Stops both directions without closing the descriptor, so a transfer or wait in progress on
  // another thread ends at once (it sees the end of the stream). Does nothing when closed.
  void Shutdown();

  // Waits up to ms (or until wake is signalled) for the socket to become readable or writable:
  // 1 ready, 0 not yet, or a negative code (-WSAENOTSOCK when closed).
  int WaitReadable(uint32_t ms, beamora::net::WakeUp* wake = nullptr);
  int WaitWritable(uint32_t ms);
  // The socket's own and its peer's address: 0, or a negative code (-WSAENOTSOCK when closed).
  int LocalAddress(beamora::net::SocketAddress* out) const;
  int PeerAddress(beamora::net::SocketAddress* out) const;

  // Sends all length bytes (MSG_NOSIGNAL; flags are added), retrying while the socket is full
  // and *keepGoing is true until kRetryWindowMs pass without progress. Returns the bytes sent
  // (length on success); fewer means failure, a time-out or a stop, see LastError(). A stop ends
  // the wait within one retry step, however slowly the peer reads.
  int SendAll(const void* data, int length, int flags, const std::atomic<bool>& keepGoing);
  // SendAll that keeps going for the whole retry window.
  int SendAll(const void* data, int length, int flags = 0);
  // Receives exactly length bytes into buffer (the peek buffer first). With kPeekFlag in flags
  // the bytes are also kept for the next read. Waits for missing bytes while *keepGoing is true
  // until kRetryWindowMs pass without a byte arriving. Returns length, 0 when the peer closed the
  // stream, or -1 on an error, a time-out or a stop (LastError() tells which).
  int RecvAll(void* buffer, int length, int flags, const std::atomic<bool>& keepGoing);
  // RecvAll that keeps going for the whole retry window (the payload readers use it).
  int Recv(void* buffer, int length, int flags = 0);

  // Moves up to length bytes that the socket has now, without waiting, into the peek buffer and
  // copies the peek buffer's first min(length, held) bytes into buffer. Returns that count
  // (0 = nothing yet), or -1 when the peer closed the stream or the socket failed.
  int PeekAvailable(void* buffer, int length);
  // Bytes held in the peek buffer.
  size_t PeekBuffered() const;

  // Why the last transfer failed: a negated Winsock number, or 0 when the peer closed the stream.
  int LastError() const { return lastError_.load(std::memory_order_relaxed); }

 private:
  // Copies from the peek buffer; drops the copied bytes unless peeking. Receive lock held.
  int TakeFromPeekBuffer(uint8_t* out, int length, bool peek);

  boost::recursive_mutex sendLock_;
  mutable boost::recursive_mutex recvLock_;
  // Held only for short calls (shutdown, address queries), so it reaches a socket whose send or
  // receive lock a long transfer holds.
  mutable std::mutex fdLock_;
  beamora::net::Socket socket_;  // replaced only under all three locks
  std::atomic<int> fd_{INVALID_SOCKET_FD};
  std::vector<uint8_t> peekBuffer_;  // guarded by recvLock_
  // How much a peek reads at least when the buffer runs short (a whole small answer).
  static constexpr size_t kReadAhead = 512;
  std::atomic<int> lastError_{0};
};

#pragma once
// A connected blocking IPv4 TCP socket of the HTTP server: bounded send and receive loops, a
// buffered line reader, a file sender with a progress callback. Failures give false and leave
// a code in lastError(); nothing throws. One thread uses a QSocket at a time, except
// shutdownBoth(), which another thread may call to end every wait and transfer at once.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "QFileBody.h"
#include "QLineReader.h"
#include "beamora/net/Socket.h"

namespace mediahost {

class QSocket {
 public:
  // Codes kept in lastError().
  enum Error : int {
    kOk = 0,
    kErrCreate = 5,        // the socket could not be created, or an invalid handle was wrapped
    kErrAccept = 6,        // accept failed
    kErrBind = 7,          // bind failed
    kErrListen = 8,        // listen failed
    kErrSend = 10,         // send failed
    kErrRecv = 11,         // receive failed, or a line could not be read
    kErrResolve = 12,      // the local address could not be resolved
    kErrPeerClosed = 14,   // the peer closed the connection during a receive
    kErrLineTooLong = 15,  // a line was longer than the buffer
    kErrFileRead = 16,     // the file being sent could not be read
  };

  // Pieces moved by one send or receive call and read from a file.
  static constexpr size_t kPieceSize = 40960;

  // (bytes sent so far, total, progress value); called on the sending thread.
  using ProgressCallback = std::function<void(int64_t sent, int64_t total, int progressValue)>;

  // Wraps a socket (an accepted one with its peer's address, or a listening one with its local
  // address). An empty socket sets error 5.
  explicit QSocket(beamora::net::Socket socket, beamora::net::SocketAddress address = {});
  virtual ~QSocket() = default;
  QSocket(const QSocket&) = delete;
  QSocket& operator=(const QSocket&) = delete;

  // Null name: the any-address; a name beginning with a digit: a dotted address (the all-ones
  // address fails); another name: its first IPv4 address from the resolver.
  static bool resolve(const char* name, int port, beamora::net::SocketAddress* address);

  bool valid() const { return socket_.valid(); }
  int lastError() const { return lastError_; }
  beamora::net::Socket& socket() { return socket_; }

  // Receives exactly n bytes (buffered bytes first). n <= 0 gives false.
  bool recvAll(char* buffer, int64_t n);
  // Sends n bytes, every byte (n < 1: the length of the zero-terminated text; nothing to send
  // gives true).
  // flags: MSG_MORE when more data follows at once (a header before a body that fits its
  // segment), so that both leave in one segment.
  bool sendOut(const char* data, int64_t n, int flags = 0);
  bool sendOut(std::string_view data) {
    return sendOut(data.data(), static_cast<int64_t>(data.size()));
  }
  // One line into buffer (max bytes, terminator included, so at most max - 2 characters).
  // Error 15 when longer, 11 when the receive failed, the peer closed first or a CR came
  // without its LF.
  bool readLine(char* buffer, int max);
  // The same into a string, with the reader's detailed result (sets the same error codes).
  QLineReader::Result readLine(std::string& line, size_t maxChars);
  // Sends n bytes of an open file in pieces, calling the progress callback (when set and the
  // progress value is not negative) before each piece and once at the end.
  bool sendFileData(std::FILE* file, int64_t n);
  // Sends up to count bytes of the open file fd from *offset with sendfile, advancing *offset:
  // the bytes taken (> 0), or 0 or a negated error when nothing could be sent (error 10).
  int sendFile(int fd, int64_t* offset, size_t count);

  // Waits up to timeoutMs for room to send on fd: > 0 when a send may go on (room, or the
  // stream ended or failed, which the send then reports), 0 on time-out, < 0 on error.
  using SendWait = int (*)(int fd, uint32_t timeoutMs);
  // Makes the socket non-blocking for sends: a send that finds the socket's buffer full waits
  // through wait (null: on this socket alone) for at most timeoutMs at a time, and fails when
  // no room came. The waiting thread may so attend to other work while its peer reads slowly.
  bool setNonBlockingSends(uint32_t timeoutMs, SendWait wait);
  void setSendTimeoutMs(uint32_t ms) { sendTimeoutMs_ = ms; }

  // Set by a server that sends bodies a piece per turn between its other connections (0: off).
  // A file answer then sends what fits at once and leaves the rest in pendingBody() for the
  // server, instead of waiting for room.
  void setBodyPiece(size_t bytes) { bodyPiece_ = bytes; }
  size_t bodyPiece() const { return bodyPiece_; }
  std::optional<QFileBody>& pendingBody() { return pendingBody_; }

  // The connection's reader; bytes past the current request stay in it.
  QLineReader& reader() { return reader_; }
  // When set, the reader takes only what has already arrived and never waits: a fill with
  // nothing there gives -WSAEWOULDBLOCK. The server's connections read this way, so that a
  // slow peer never holds a worker while its request trickles in.
  void setNonBlockingReads(bool on) { nonBlockingReads_ = on; }
  // Asked by an answer that ends the connection while the peer may still be sending (an error
  // page, an unread body): close only after reading what the peer still sends, so that a reset
  // caused by unread input cannot overtake the answer.
  void setLingerOnClose(bool on) { lingerOnClose_ = on; }
  bool lingerOnClose() const { return lingerOnClose_; }
  // Waits up to timeoutMs for data: > 0 readable (or closed), 0 time-out, < 0 error.
  int waitReadable(uint32_t timeoutMs);

  // The payload of the largest segment the connection sends, asked once; 0 when unknown.
  size_t segmentSize();
  // Set by the server for each request: whether it came after the connection had rested since
  // its last answer (true for a socket no server sets it on).
  void setAfterRest(bool rested) { afterRest_ = rested; }
  bool afterRest() const { return afterRest_; }

  std::string peerAddress() const;
  int peerPort() const { return address_.port; }
  const beamora::net::SocketAddress& address() const { return address_; }
  // The bound address as dotted text; for the any-address the machine's first interface address.
  std::string localAddress() const;

  int progressValue() const { return progressValue_; }
  void setProgressValue(int value) { progressValue_ = value; }
  void setProgressCallback(ProgressCallback callback) { progress_ = std::move(callback); }

  // Ends both directions without closing the handle; safe from another thread while the owner
  // waits, sends or receives (they then fail or see the end of the stream).
  void shutdownBoth();
  // Closes the handle; error 0.
  void close();

 protected:
  void setError(int code) { lastError_ = code; }
  void setAddress(const beamora::net::SocketAddress& address) { address_ = address; }

  beamora::net::Socket socket_;

 private:
  int progressValue_ = -1;
  int lastError_ = kOk;
  beamora::net::SocketAddress address_;
  ProgressCallback progress_;
  // After a send found no room: true when it may be tried again.
  bool waitForRoom();

  bool nonBlockingReads_ = false;
  bool nonBlocking_ = false;
  bool lingerOnClose_ = false;
  uint32_t sendTimeoutMs_ = 0;
  SendWait sendWait_ = nullptr;
  size_t bodyPiece_ = 0;
  int segmentSize_ = -1;  // not asked yet
  bool afterRest_ = true;
  std::optional<QFileBody> pendingBody_;
  QLineReader reader_;
};

}  // namespace mediahost

/*
 * Wraps one TCP socket with loops that give all-or-nothing results. Sends are cut into kPieceSize
 * pieces and retried until every byte has gone. Receives take the line reader's buffered bytes
 * before the socket's. Every failure leaves a code in lastError_. Once setNonBlockingSends has
 * made the descriptor non-blocking, a would-block send waits through waitForRoom, and a
 * would-block receive in recvAll waits for readability, so callers see the same results as on a
 * blocking socket.
 */
#include "QSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Mediahost.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/LocalInterfaces.h"
#include "beamora/net/NameResolution.h"
#include "beamora/net/SocketWait.h"

namespace mediahost {

namespace net = beamora::net;

// The source reads nonBlockingReads_ on every call, so setNonBlockingReads changes how later fills
// receive.
QSocket::QSocket(net::Socket socket, net::SocketAddress address)
    : socket_(std::move(socket)), address_(address), reader_([this](char* buffer, size_t len) {
        return socket_.Receive(buffer, len, nonBlockingReads_ ? MSG_DONTWAIT : 0);
      }) {
  if (!socket_.valid()) lastError_ = kErrCreate;
}

bool QSocket::resolve(const char* name, int port, net::SocketAddress* address) {
  address->port = static_cast<uint16_t>(port);
  if (name == nullptr) {
    address->address = net::kAnyAddress;
    return true;
  }
  if (name[0] >= '0' && name[0] <= '9') {
    const std::optional<uint32_t> dotted = net::Ipv4FromText(name);
    if (!dotted || *dotted == net::kBroadcastAddress) return false;
    address->address = *dotted;
    return true;
  }
  uint32_t resolved = 0;
  if (net::ResolveIpv4(name, &resolved) != 0) return false;
  address->address = resolved;
  return true;
}

bool QSocket::recvAll(char* buffer, int64_t n) {
  if (n <= 0) return false;
  // Only the already buffered bytes come from the reader; the rest is received straight into the
  // caller's buffer.
  int64_t done = static_cast<int64_t>(reader_.take(buffer, static_cast<size_t>(n)));
  while (done < n) {
    const size_t piece = static_cast<size_t>(std::min<int64_t>(n - done, kPieceSize));
    const int got = socket_.Receive(buffer + done, piece);
    // The descriptor made non-blocking for sends also returns would-block on receives. A wait that
    // times out (after sendTimeoutMs_, or never when it is 0) or fails falls through to the error
    // below, since got is still negative.
    if (got == -beamora::base::kWsaEWouldBlock && nonBlocking_) {
      // A non-blocking socket waits here as a blocking one would.
      net::SocketWaitEntry entry{socket_.fd(), net::kWaitRead, 0};
      if (net::WaitSockets({&entry, 1}, sendTimeoutMs_ ? sendTimeoutMs_ : net::kWaitForever) > 0) {
        continue;
      }
    }
    if (got < 0) {
      lastError_ = kErrRecv;
      return false;
    }
    if (got == 0) {
      lastError_ = kErrPeerClosed;
      return false;
    }
    done += got;
  }
  lastError_ = kOk;
  return true;
}

bool QSocket::setNonBlockingSends(uint32_t timeoutMs, SendWait wait) {
  if (socket_.SetNonBlocking(true) != 0) return false;
  nonBlocking_ = true;
  sendTimeoutMs_ = timeoutMs;
  sendWait_ = wait;
  return true;
}

bool QSocket::waitForRoom() {
  if (!nonBlocking_) return false;  // a blocking send gives up only on its time-out
  // A server wait lets the server decide how its worker waits. Otherwise this socket alone is
  // watched, and error and hang-up count as ready so that the retried send reports them.
  if (sendWait_ != nullptr) return sendWait_(socket_.fd(), sendTimeoutMs_) > 0;
  net::SocketWaitEntry entry{socket_.fd(), net::kWaitWrite | net::kWaitError | net::kWaitHangUp, 0};
  return net::WaitSockets({&entry, 1}, sendTimeoutMs_) > 0;
}

int QSocket::sendFile(int fd, int64_t* offset, size_t count) {
  int sent;
  // Retries only after would-block and only while room comes; a partial count returns at once.
  while ((sent = socket_.SendFile(fd, offset, count)) == -beamora::base::kWsaEWouldBlock &&
         waitForRoom()) {
  }
  if (sent <= 0) lastError_ = kErrSend;
  return sent;
}

bool QSocket::sendOut(const char* data, int64_t n, int flags) {
  if (n < 1) n = data ? static_cast<int64_t>(std::strlen(data)) : 0;
  int64_t done = 0;
  while (done < n) {
    // Example: n = 100000 goes as 40960, 40960 and 18080 bytes when each send takes its whole
    // piece.
    const size_t piece = static_cast<size_t>(std::min<int64_t>(n - done, kPieceSize));
    // A send may take fewer bytes than offered; the rest goes in the next round.
    const int sent = socket_.Send(data + done, piece, flags);
    if (sent == -beamora::base::kWsaEWouldBlock && waitForRoom()) continue;
    if (sent <= 0) {
      lastError_ = kErrSend;
      return false;
    }
    done += sent;
  }
  lastError_ = kOk;
  return true;
}

QLineReader::Result QSocket::readLine(std::string& line, size_t maxChars) {
  const QLineReader::Result result = reader_.readLine(line, maxChars);
  // Bare CR, early close and receive failure all become error 11; a caller that must tell them
  // apart uses the returned Result.
  switch (result) {
    case QLineReader::Result::kLine:
      lastError_ = kOk;
      break;
    case QLineReader::Result::kTooLong:
      lastError_ = kErrLineTooLong;
      break;
    case QLineReader::Result::kClosed:
    case QLineReader::Result::kError:
    case QLineReader::Result::kBareCr:
      lastError_ = kErrRecv;
      break;
  }
  return result;
}

bool QSocket::readLine(char* buffer, int max) {
  if (buffer == nullptr || max < 2) return false;
  std::string line;
  // On failure the partial line is still copied and terminated; only kLine gives true.
  const QLineReader::Result result = readLine(line, static_cast<size_t>(max - 2));
  std::memcpy(buffer, line.data(), line.size());
  buffer[line.size()] = '\0';
  return result == QLineReader::Result::kLine;
}

bool QSocket::sendFileData(std::FILE* file, int64_t n) {
  MDH_LOG("MDH: will send %I64d bytes", n);
  if (n <= 0) return true;
  std::vector<char> piece(kPieceSize);
  int64_t sent = 0;
  while (sent < n) {
    if (progress_ && progressValue_ >= 0) progress_(sent, n, progressValue_);
    const size_t want = static_cast<size_t>(std::min<int64_t>(n - sent, kPieceSize));
    const size_t got = std::fread(piece.data(), 1, want, file);
    // A short read that still returns bytes only shortens this piece; a file holding fewer than n
    // bytes ends with error 16.
    if (got < 1) {
      MDH_LOG("MDH: read file failed,return. Total bytes=%I64d,left bytes=%I64d", n, n - sent);
      lastError_ = kErrFileRead;
      return false;
    }
    if (!sendOut(piece.data(), static_cast<int64_t>(got))) {
      MDH_LOG("MDH: sendOut failed,return. Total bytes=%I64d,sent=%I64d,left=%I64d", n, sent,
              n - sent);
      return false;
    }
    sent += static_cast<int64_t>(got);
  }
  if (progress_ && progressValue_ >= 0) progress_(sent, n, progressValue_);
  lastError_ = kOk;
  return true;
}

int QSocket::waitReadable(uint32_t timeoutMs) {
  net::SocketWaitEntry entry{socket_.fd(), net::kWaitRead, 0};
  return net::WaitSockets({&entry, 1}, timeoutMs);
}

size_t QSocket::segmentSize() {
  // A negative answer is stored as 0, so the size is asked only once.
  if (segmentSize_ < 0) segmentSize_ = std::max(socket_.SegmentSize(), 0);
  return static_cast<size_t>(segmentSize_);
}

std::string QSocket::peerAddress() const { return net::Ipv4ToText(address_.address); }

std::string QSocket::localAddress() const {
  net::SocketAddress local;
  // When the local address cannot be read, address_ is returned; only an any-address binding looks
  // up the interfaces.
  if (socket_.LocalAddress(&local) != 0) return net::Ipv4ToText(address_.address);
  if (local.address == net::kAnyAddress) {
    std::vector<net::LocalInterface> interfaces;
    if (net::GetLocalInterfaces(&interfaces) == 0 && !interfaces.empty()) {
      return net::Ipv4ToText(interfaces.front().address);
    }
  }
  return net::Ipv4ToText(local.address);
}

void QSocket::shutdownBoth() { socket_.Shutdown(net::ShutdownHow::kBoth); }

void QSocket::close() {
  socket_.Close();
  lastError_ = kOk;
}

}  // namespace mediahost

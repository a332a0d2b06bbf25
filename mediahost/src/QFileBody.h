#pragma once
// The part of a file answer that had no room in its socket when the answer's handler returned.
// A server that serves many connections per worker sends it a piece per turn, with the other
// connections' turns between the pieces, instead of one worker staying with one body until it
// has left: a body that the kernel paces out slowly, or a peer that reads slowly, then holds up
// nobody else. The answer's file stays open for as long as the body is owed (its owner).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace beamora::net {
class Socket;
}

namespace mediahost {

class QSocket;

class QFileBody {
 public:
  // (file offset of the body's first byte, bytes of the body sent so far); called before each
  // piece and once at the end.
  using Progress = std::function<void(int64_t offset, int64_t sent)>;

  // count bytes of fd from offset; owner keeps fd open (null: the caller does).
  QFileBody(std::shared_ptr<const void> owner, int fd, int64_t offset, int64_t count,
            Progress progress);

  enum class Step {
    kDone,    // the whole body has gone
    kMore,    // a piece went and the socket may take more
    kFull,    // the socket took less than offered, or nothing: wait for room
    kFailed,  // the send failed (the peer is gone) or the file ended early
  };
  // One sendfile of at most piece bytes on a non-blocking socket, never waiting.
  Step sendPiece(beamora::net::Socket& socket, size_t piece) { return last_ = send(socket, piece); }
  // The rest, waiting for room as the socket's sends do; false when a send failed.
  bool sendRest(QSocket& socket, size_t piece);

  int64_t left() const { return count_ - sent_; }
  // What the last sendPiece gave.
  Step last() const { return last_; }

 private:
  Step send(beamora::net::Socket& socket, size_t piece);

  std::shared_ptr<const void> owner_;
  int fd_;
  int64_t offset_;
  int64_t count_;
  int64_t sent_ = 0;
  Step last_ = Step::kMore;
  Progress progress_;
};

}  // namespace mediahost

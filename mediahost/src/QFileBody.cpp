/*
 * Sends a byte range of an open file through sendfile, counting progress in sent_. send takes one
 * step that never waits and reports whether to go on, wait for room, stop or finish; sendRest
 * loops on a QSocket until the range is done or a send fails. Both take the next position from
 * offset_ + sent_, so a body begun piece by piece can be finished with sendRest. owner_ is held
 * only to stay alive as long as the body.
 */
#include "QFileBody.h"

#include <algorithm>
#include <cinttypes>

#include "Mediahost.h"
#include "QSocket.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Socket.h"

namespace mediahost {

QFileBody::QFileBody(std::shared_ptr<const void> owner, int fd, int64_t offset, int64_t count,
                     Progress progress)
    : owner_(std::move(owner)),
      fd_(fd),
      offset_(offset),
      count_(count),
      progress_(std::move(progress)) {}

QFileBody::Step QFileBody::send(beamora::net::Socket& socket, size_t piece) {
  // A body already done returns kDone again without sending or calling progress.
  if (sent_ >= count_) return Step::kDone;
  if (progress_) progress_(offset_, sent_);
  // With 100000 bytes left and piece 65536, want is 65536; with 1000 left, 1000.
  const size_t want = static_cast<size_t>(std::min<int64_t>(left(), static_cast<int64_t>(piece)));
  // A local copy: whatever sendfile does to it, sent_ alone records the progress.
  int64_t position = offset_ + sent_;
  const int n = socket.SendFile(fd_, &position, want);
  // Nothing went and sent_ is unchanged, so the same bytes are offered next turn.
  if (n == -beamora::base::kWsaEWouldBlock) return Step::kFull;
  // Zero counts as failure: the file ended before count bytes were sent.
  if (n <= 0) {
    MDH_LOG("MDH: sendfile failed (%d),return. Total bytes=%" PRId64 ",sent=%" PRId64
            ",left=%" PRId64,
            n, count_, sent_, left());
    return Step::kFailed;
  }
  sent_ += n;
  if (sent_ >= count_) {
    if (progress_) progress_(offset_, sent_);
    return Step::kDone;
  }
  // A short send means the socket filled up (a regular file is short only at its end, which
  // the next send reports).
  return static_cast<size_t>(n) < want ? Step::kFull : Step::kMore;
}

bool QFileBody::sendRest(QSocket& socket, size_t piece) {
  // Unlike send, there is no would-block case here: every n <= 0 ends the body as failed.
  while (sent_ < count_) {
    if (progress_) progress_(offset_, sent_);
    const size_t want = static_cast<size_t>(std::min<int64_t>(left(), static_cast<int64_t>(piece)));
    int64_t position = offset_ + sent_;
    const int n = socket.sendFile(fd_, &position, want);
    if (n <= 0) {
      MDH_LOG("MDH: sendfile failed (%d),return. Total bytes=%" PRId64 ",sent=%" PRId64
              ",left=%" PRId64,
              n, count_, sent_, left());
      return false;
    }
    sent_ += n;
  }
  // Also reached when nothing was left, so the holder always gets a final report.
  if (progress_) progress_(offset_, sent_);
  return true;
}

}  // namespace mediahost

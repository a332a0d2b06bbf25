#include "beamora/net/SocketWait.h"

#include <poll.h>

#include <cerrno>

#include "WaitDeadline.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/WakeUp.h"

namespace beamora::net {

namespace {

short PollEvents(unsigned want) {
  short events = 0;
  if (want & kWaitRead) events |= POLLIN;
  if (want & kWaitWrite) events |= POLLOUT;
  if (want & kWaitError) events |= POLLPRI;
  return events;
}

// Maps poll's answer to select's conditions. poll marks a failed connect POLLOUT|POLLERR|POLLHUP;
// select (and the system) sees it as an error, never as writable. A socket whose stream has
// ended or failed reads as readable, so the following receive reports what happened.
unsigned ReadyConditions(unsigned want, short revents) {
  const bool failed = revents & (POLLERR | POLLHUP);
  unsigned ready = 0;
  if ((want & kWaitRead) && (revents & (POLLIN | POLLERR | POLLHUP))) ready |= kWaitRead;
  if ((want & kWaitWrite) && (revents & POLLOUT) && !failed) ready |= kWaitWrite;
  if ((want & kWaitError) && (revents & (POLLERR | POLLPRI))) ready |= kWaitError;
  if ((want & kWaitHangUp) && failed) ready |= kWaitHangUp;
  return ready;
}

}  // namespace

int WaitSockets(std::span<SocketWaitEntry> entries, uint32_t timeout_ms, WakeUp* wake,
                bool* woken) {
  if (woken) *woken = false;
  if (entries.size() > kMaxWaitSockets) return -base::kWsaEInval;
  pollfd fds[kMaxWaitSockets + 1];
  const size_t count = entries.size();
  for (size_t i = 0; i < count; ++i) {
    if (entries[i].fd < 0) return -base::kWsaENotSock;
    entries[i].ready = 0;
    fds[i] = {entries[i].fd, PollEvents(entries[i].want), 0};
  }
  const bool watch_wake = wake && wake->valid();
  if (watch_wake) fds[count] = {wake->fd(), POLLIN, 0};
  const nfds_t polled = count + (watch_wake ? 1 : 0);

  const WaitDeadline deadline(timeout_ms);
  for (;;) {
    const int wait_ms = deadline.LeftMs();
    const int polled_result = poll(fds, polled, wait_ms);
    if (polled_result < 0) {
      if (errno == EINTR) continue;
      return -base::ErrnoToSystemError(errno);
    }
    int ready_count = 0;
    for (size_t i = 0; i < count; ++i) {
      const short revents = fds[i].revents;
      if (revents & POLLNVAL) return -base::kWsaENotSock;
      entries[i].ready = ReadyConditions(entries[i].want, revents);
      if (entries[i].ready) {
        ++ready_count;
      } else if (revents & (POLLERR | POLLHUP)) {
        // poll reports these whether asked or not; stop watching the socket so a failed connect
        // that only the write condition watches does not end the wait early.
        fds[i].fd = -1;
      }
    }
    bool was_woken = false;
    if (watch_wake && (fds[count].revents & POLLIN)) was_woken = wake->Consume();
    if (ready_count > 0 || was_woken) {
      if (woken) *woken = was_woken;
      return ready_count;
    }
    if (polled_result == 0 || wait_ms == 0) return 0;
  }
}

}  // namespace beamora::net

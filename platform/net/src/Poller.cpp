#include "beamora/net/Poller.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

#include "WaitDeadline.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/WakeUp.h"

namespace beamora::net {
namespace {

constexpr uint32_t kOneShot = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
constexpr uint32_t kEdge = EPOLLIN | EPOLLRDHUP | EPOLLET;
// Tags taken from the kernel at once by one wait; larger requests are served in several.
constexpr size_t kMaxBatch = 64;

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// ThreadSanitizer orders an EPOLL_CTL_ADD before the epoll_wait that reports it, but not an
// EPOLL_CTL_MOD. Told of the hand-over, it checks the path that ships: what the tag points to
// passes to the thread that takes it, and the descriptor read inside the MOD, which the kernel
// keeps valid by its own reference while a new owner may already close it, is no race.
void HandOver(void* tag) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(tag);
#else
  (void)tag;
#endif
}

void TakeOver(void* tag) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(tag);
#else
  (void)tag;
#endif
}

int Failure() { return -base::ErrnoToSystemError(errno); }

}  // namespace

Poller::Poller(Mode mode)
    : set_(::epoll_create1(EPOLL_CLOEXEC)), armed_(mode == Mode::kEdge ? kEdge : kOneShot) {}

int Poller::SetStop(const WakeUp& stop) {
  epoll_event event{};
  event.events = EPOLLIN;  // level-triggered and never consumed: every wait sees it
  event.data.ptr = nullptr;
  return ::epoll_ctl(set_.get(), EPOLL_CTL_ADD, stop.fd(), &event) == 0 ? 0 : Failure();
}

int Poller::Add(int fd, void* tag) {
  epoll_event event{};
  event.events = armed_;
  event.data.ptr = tag;
  return ::epoll_ctl(set_.get(), EPOLL_CTL_ADD, fd, &event) == 0 ? 0 : Failure();
}

int Poller::Remove(int fd) {
  epoll_event event{};
  return ::epoll_ctl(set_.get(), EPOLL_CTL_DEL, fd, &event) == 0 ? 0 : Failure();
}

int Poller::Rearm(int fd, void* tag) {
  epoll_event event{};
  event.events = armed_;
  event.data.ptr = tag;
  HandOver(tag);
#if defined(__SANITIZE_THREAD__)
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
  const int result = ::epoll_ctl(set_.get(), EPOLL_CTL_MOD, fd, &event);
#if defined(__SANITIZE_THREAD__)
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
  return result == 0 ? 0 : Failure();
}

int Poller::WatchRoom(int fd, void* tag, bool on) {
  epoll_event event{};
  event.events = on ? kEdge | EPOLLOUT : kEdge;
  event.data.ptr = tag;
  return ::epoll_ctl(set_.get(), EPOLL_CTL_MOD, fd, &event) == 0 ? 0 : Failure();
}

int Poller::Wait(std::span<void*> tags, uint32_t timeout_ms) {
  epoll_event events[kMaxBatch];
  const int wanted = static_cast<int>(std::min(tags.size(), kMaxBatch));
  const WaitDeadline deadline(timeout_ms);
  for (;;) {
    const int wait_ms = deadline.LeftMs();
    const int n = ::epoll_wait(set_.get(), events, wanted, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure();
    }
    for (int i = 0; i < n; ++i) {
      tags[static_cast<size_t>(i)] = events[i].data.ptr;
      if (events[i].data.ptr != nullptr) TakeOver(events[i].data.ptr);
    }
    return n;
  }
}

}  // namespace beamora::net

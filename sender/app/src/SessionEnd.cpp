#include "SessionEnd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace beamora::sender {

namespace {

// What the pipe carries besides signal numbers (which are 1 to 64).
constexpr unsigned char kStopByte = 0;
constexpr unsigned char kBeginByte = 255;

// The pipe's writing end for the handlers; -1 while no object is alive.
std::atomic<int> g_write_fd{-1};

void Send(int fd, unsigned char byte) {
  // The pipe never fills in practice (a byte per signal); a full one only drops a repeat.
  while (write(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

void OnSignal(int signal) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) Send(fd, static_cast<unsigned char>(signal));
  errno = saved;
}

}  // namespace

SessionEnd::SessionEnd(std::chrono::milliseconds bound) : bound_(bound) {
  if (pipe2(pipe_, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "beamora-sender: no pipe for the end signals: %s\n", std::strerror(errno));
    return;
  }
  // The handlers must never wait on the pipe.
  fcntl(pipe_[1], F_SETFL, fcntl(pipe_[1], F_GETFL) | O_NONBLOCK);
  g_write_fd = pipe_[1];
  thread_ = std::thread([this] { Run(); });
  struct sigaction action = {};
  action.sa_handler = &OnSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    // A signal the starter chose to ignore (nohup, a background job of a shell) stays ignored.
    sigaction(kSignals[i], nullptr, &previous_[i]);
    if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
}

SessionEnd::~SessionEnd() {
  if (!thread_.joinable()) return;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &previous_[i], nullptr);
  g_write_fd = -1;
  Send(pipe_[1], kStopByte);
  thread_.join();
  close(pipe_[0]);
  close(pipe_[1]);
}

void SessionEnd::SetNotice(Notice notice) {
  const std::lock_guard lock(mutex_);
  notice_ = std::move(notice);
  if (notice_ && pending_) {
    pending_ = false;
    notice_();
  }
}

void SessionEnd::Begin() {
  if (pipe_[1] >= 0) Send(pipe_[1], kBeginByte);
}

void SessionEnd::Deliver() {
  const std::lock_guard lock(mutex_);
  if (notice_)
    notice_();
  else
    pending_ = true;
}

void SessionEnd::Run() {
  for (;;) {
    int timeout_ms = -1;
    if (deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        const int signal = caught_.load();
        std::fprintf(stderr,
                     "beamora-sender: the exit did not finish within %lld ms; ending at once\n",
                     static_cast<long long>(bound_.count()));
        // Nothing of the process's own may run any more: the exit is what hangs.
        _exit(signal ? 128 + signal : 1);
      }
      timeout_ms = static_cast<int>(left.count());
    }
    pollfd readable{pipe_[0], POLLIN, 0};
    if (poll(&readable, 1, timeout_ms) <= 0) continue;
    unsigned char bytes[64];
    const ssize_t n = read(pipe_[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) {
      if (bytes[i] == kStopByte) return;
      if (!deadline_) {
        deadline_ = std::chrono::steady_clock::now() + bound_;
      }
      if (bytes[i] == kBeginByte) continue;
      // Only the first signal starts the exit; later ones find it running.
      int none = 0;
      if (caught_.compare_exchange_strong(none, bytes[i])) Deliver();
    }
  }
}

}  // namespace beamora::sender

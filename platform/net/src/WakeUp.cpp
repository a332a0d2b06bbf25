#include "beamora/net/WakeUp.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace beamora::net {

WakeUp::WakeUp() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeUp::~WakeUp() {
  if (fd_ >= 0) close(fd_);
}

void WakeUp::Signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  // EAGAIN means the counter is at its limit, which is still "signalled".
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool WakeUp::Consume() {
  if (fd_ < 0) return false;
  uint64_t count = 0;
  ssize_t got;
  while ((got = read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
  }
  return got == sizeof count && count > 0;
}

}  // namespace beamora::net

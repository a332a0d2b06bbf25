#pragma once
// A wait's time-out in milliseconds (kWaitForever: none) as a deadline, so that a wait that a
// signal interrupts goes on with the time left instead of starting over.

#include <chrono>
#include <cstdint>

#include "beamora/net/SocketWait.h"

namespace beamora::net {

class WaitDeadline {
 public:
  explicit WaitDeadline(uint32_t timeout_ms)
      : forever_(timeout_ms == kWaitForever),
        deadline_(Clock::now() + std::chrono::milliseconds(timeout_ms)) {}

  // The time left as poll and epoll_wait take it: -1 for no limit, 0 once the deadline passed.
  int LeftMs() const {
    if (forever_) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  bool forever_;
  Clock::time_point deadline_;
};

}  // namespace beamora::net

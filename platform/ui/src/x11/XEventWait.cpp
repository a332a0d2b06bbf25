/*
 * Waits until the X connection has queued events, the wake descriptor turns readable, the timeout
 * passes or the connection breaks. XPending is asked first in each round because Xlib may already
 * hold buffered events that poll cannot see.
 */
#include "beamora/ui/XEventWait.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

namespace beamora::ui {

XWait WaitForXEvents(Display* display, int timeout_ms, int wake_fd) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout waits without limit; zero returns kTimedOut after one XPending check.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    if (XPending(display) > 0) return XWait::kEvents;
    int wait_ms = -1;
    if (timeout_ms >= 0) {
      // Rounding up keeps a remaining 0.4 ms as a 1 ms wait instead of a zero-timeout spin.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return XWait::kTimedOut;
      wait_ms = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int ready = poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return XWait::kLost;
    }
    if (wake_fd >= 0 && fds[1].revents != 0) return XWait::kWoken;
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return XWait::kLost;
    // Readable: XPending reads it. What came may be only replies or errors; then wait again.
  }
}

}  // namespace beamora::ui

/*
 * Starts a thread that waits on a condition variable for up to the limit and aborts the process
 * with a message if done_ is still false by then. The destructor sets done_ under the mutex, wakes
 * the thread and joins it, so the watched scope must end within the limit.
 */
#include "Watchdog.h"

#include <cstdio>
#include <cstdlib>

namespace beamora::test {

Watchdog::Watchdog(std::chrono::milliseconds limit, std::string what) {
  thread_ = std::thread([this, limit, what = std::move(what)] {
    std::unique_lock lock(mutex_);
    // The predicate form copes with spurious wakeups and with a destructor that set done_ before
    // the thread began waiting.
    if (!done_cv_.wait_for(lock, limit, [this] { return done_; })) {
      std::fprintf(stderr, "watchdog: %s did not finish within %lld ms\n", what.c_str(),
                   static_cast<long long>(limit.count()));
      std::abort();
    }
  });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_cv_.notify_all();
  thread_.join();
}

}  // namespace beamora::test

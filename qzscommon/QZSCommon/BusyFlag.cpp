#include "BusyFlag.h"

#include <condition_variable>
#include <mutex>

#include "beamora/base/TickClock.h"

namespace {

// The clear happens under this lock, so a waiter that found a flag up cannot miss its fall
// between the check and its wait.
std::mutex& WakeLock() {
  static std::mutex lock;
  return lock;
}

std::condition_variable_any& Wake() {
  static std::condition_variable_any wake;
  return wake;
}

}  // namespace

void BusyFlag::Store(bool busy) {
  if (busy) {
    busy_ = true;
    return;
  }
  {
    std::lock_guard<std::mutex> guard(WakeLock());
    busy_ = false;
  }
  Wake().notify_all();
}

bool BusyFlag::TryRaise() {
  bool expected = false;
  return busy_.compare_exchange_strong(expected, true);
}

bool BusyFlag::WaitUntilIdle(uint32_t timeout_ms, const std::function<bool()>& idle) {
  std::unique_lock<std::mutex> lock(WakeLock());
  const uint64_t deadline = beamora::base::Clock().NowMs() + timeout_ms;
  return beamora::base::Clock().WaitUntil(Wake(), lock, deadline, idle);
}

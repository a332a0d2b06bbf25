#pragma once
// State shared between callbacks on the chain thread and the test thread: the test waits for a
// condition on it (with a bound, so a missing event fails instead of hanging).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace castlink::test {

template <typename T>
class Shared {
 public:
  // Changes the state under the lock and wakes waiters.
  void Update(const std::function<void(T&)>& change) {
    {
      std::lock_guard lock(mutex_);
      change(state_);
    }
    cv_.notify_all();
  }
  // True once pred holds; false after the bound.
  bool WaitFor(const std::function<bool(const T&)>& pred,
               std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return pred(state_); });
  }
  T Get() {
    std::lock_guard lock(mutex_);
    return state_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  T state_{};
};

// For what only a getter shows (the controller's play state and flags): true once pred holds,
// looked at every 5 ms; false after the bound.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace castlink::test

#pragma once
// The shared hold of a channel adaptor's owner lock while the adaptor calls into its client
// (the receiver's events, a lost connection). Holds are noted per thread, so a client can tell
// that it is being destroyed from inside one of its own callbacks: its destructor would then
// wait for a lock its own thread holds.

#include <algorithm>
#include <shared_mutex>
#include <vector>

class OwnerLock {
 public:
  explicit OwnerLock(std::shared_mutex& mutex) : mutex_(&mutex), lock_(mutex) {
    Held().push_back(mutex_);
  }
  ~OwnerLock() {
    std::vector<const std::shared_mutex*>& held = Held();
    held.erase(std::find(held.begin(), held.end(), mutex_));
  }
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  // Whether the calling thread holds mutex through an OwnerLock now.
  static bool HeldByThisThread(const std::shared_mutex& mutex) {
    const std::vector<const std::shared_mutex*>& held = Held();
    return std::find(held.begin(), held.end(), &mutex) != held.end();
  }

 private:
  static std::vector<const std::shared_mutex*>& Held() {
    thread_local std::vector<const std::shared_mutex*> held;
    return held;
  }
  const std::shared_mutex* mutex_;
  std::shared_lock<std::shared_mutex> lock_;
};

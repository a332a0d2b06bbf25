#pragma once
// A busy marker that a waiter can block on until it goes down, instead of polling it. Set and
// read like an atomic bool from any thread; each clear wakes the threads in WaitUntilIdle (all
// flags of the process share one wake-up, so a waiter may check more than one flag: a client's
// channels and its own blocking steps).

#include <atomic>
#include <cstdint>
#include <functional>

class BusyFlag {
 public:
  BusyFlag() = default;
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

  BusyFlag& operator=(bool busy) {
    Store(busy);
    return *this;
  }
  void Store(bool busy);
  bool load() const { return busy_.load(); }
  operator bool() const { return busy_.load(); }  // NOLINT: reads like the atomic it replaces
  // Sets the flag when it was down; false (and nothing changed) when it was up already.
  bool TryRaise();

  // Blocks until idle() holds or timeout_ms passed on the process clock, waking whenever any
  // flag goes down. The result of idle() at the end.
  static bool WaitUntilIdle(uint32_t timeout_ms, const std::function<bool()>& idle);

 private:
  std::atomic<bool> busy_{false};
};

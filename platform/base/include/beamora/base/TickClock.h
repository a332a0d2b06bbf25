#pragma once
// The one clock every time-out, tick and wait goes through. The process clock is real
// (CLOCK_MONOTONIC) unless a test installs a FakeTickClock, which moves only when advanced, so
// 20 s, 30 s and 3 h rules run without sleeping.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace beamora::base {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class TickClock {
 public:
  virtual ~TickClock() = default;
  // Milliseconds since an arbitrary start; never goes back.
  virtual uint64_t NowMs() const = 0;
  // Blocks the caller until the clock has moved ms forward.
  virtual void SleepMs(uint32_t ms) = 0;
  // Waits on cv (lock held by the caller, released while waiting) until pred() holds or the
  // clock reaches deadline_ms. Returns pred(). Spurious wake-ups are handled here.
  // deadline_ms = std::numeric_limits<uint64_t>::max() waits without a deadline.
  virtual bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                         uint64_t deadline_ms, const std::function<bool()>& pred) = 0;
};

// The process clock (real unless a test replaced it).
TickClock& Clock();
// Whether the process clock is the real one: a wait may then go on a plain condition variable
// (no test clock needs to reach it), whose notification does not hold a lock of its own.
bool ClockIsReal();
// Installs clock as the process clock; nullptr restores the real one. The caller keeps
// ownership and must restore before destroying it. Not for production code.
void SetClockForTesting(TickClock* clock);

// GetTickCount-style unsigned 32-bit milliseconds that wrap after 49.7 days.
uint32_t GetTickCount();
// The same count at the system tick's resolution (a few ms behind at most, as coarse as the
// platform's own tick count), cheap enough to stamp every queued message; follows a test's
// clock as GetTickCount does.
uint32_t GetMessageTickCount();
// Elapsed ms from an earlier tick to a later one; correct across the 32-bit wrap.
inline uint32_t TickDiff(uint32_t later, uint32_t earlier) { return later - earlier; }
void Sleep(uint32_t ms);

// Local wall-clock time with milliseconds, for log lines.
struct LocalTime {
  uint16_t year, month, day, hour, minute, second, millisecond;
};
LocalTime GetLocalTime();

// A clock that tests advance by hand. Waits on it (WaitUntil, SleepMs, Event waits) return as
// soon as Advance moves it past their deadline.
class FakeTickClock : public TickClock {
 public:
  explicit FakeTickClock(uint64_t start_ms = 1000);
  uint64_t NowMs() const override;
  void SleepMs(uint32_t ms) override;
  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 uint64_t deadline_ms, const std::function<bool()>& pred) override;
  void Advance(uint64_t ms);
  // Number of threads currently blocked in a wait on this clock (lets a test advance only once
  // the thread under test is waiting).
  int Waiters() const;
  // Blocks the test's thread, up to real_timeout of real time, until some thread waits on this
  // clock for exactly deadline_ms; false when none did. A test that steps a thread from one
  // timed wait to the next advances only once the thread is parked there, so no step is lost
  // to a thread that had not started its wait yet.
  bool AwaitWaiter(uint64_t deadline_ms, std::chrono::milliseconds real_timeout) {
    return AwaitWaiter(deadline_ms, deadline_ms, real_timeout);
  }
  // The same for a deadline from from_ms to to_ms (both included).
  bool AwaitWaiter(uint64_t from_ms, uint64_t to_ms, std::chrono::milliseconds real_timeout);

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any moved_;
  uint64_t now_ms_;
  int waiters_ = 0;
  std::multiset<uint64_t> deadlines_;  // of the waits now blocked (waits without one left out)
  std::condition_variable waiter_came_;
  // Condition variables of threads in WaitUntil, notified by Advance (each entry once per wait).
  std::vector<std::condition_variable_any*> waiting_cvs_;
};

// Installs a FakeTickClock as the process clock for a scope.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(uint64_t start_ms = 1000) : clock_(start_ms) {
    SetClockForTesting(&clock_);
  }
  ~ScopedFakeClock() { SetClockForTesting(nullptr); }
  FakeTickClock& operator*() { return clock_; }
  FakeTickClock* operator->() { return &clock_; }

 private:
  FakeTickClock clock_;
};

}  // namespace beamora::base

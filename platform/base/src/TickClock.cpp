#include "beamora/base/TickClock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace beamora::base {
namespace {

// Advance notifies the condition variables of the threads in WaitUntil, but it cannot do so
// under each caller's own lock (that would invert the lock order with NowMs), so a notification
// may land between a caller's check and its wait. Waiters therefore also re-check after this
// much real time: a missed notification costs at most one slice, never a lost wake-up.
constexpr auto kFakeWaitSlice = std::chrono::milliseconds(2);

class RealTickClock final : public TickClock {
 public:
  uint64_t NowMs() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  }

  void SleepMs(uint32_t ms) override {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000u);
    ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
    // Resume after signals until the whole time has passed.
    while (nanosleep(&ts, &ts) != 0) {
    }
  }

  bool WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                 uint64_t deadline_ms, const std::function<bool()>& pred) override {
    if (deadline_ms == std::numeric_limits<uint64_t>::max()) {
      cv.wait(lock, pred);
      return true;
    }
    // steady_clock is CLOCK_MONOTONIC on Linux, so the deadline carries over directly.
    while (!pred()) {
      const uint64_t now = NowMs();
      if (now >= deadline_ms) return false;
      cv.wait_for(lock, std::chrono::milliseconds(deadline_ms - now));
    }
    return true;
  }
};

// Never destroyed: threads that outlive main (a server a static owner joins at exit) still read
// the clock after the function-local statics made after it are gone.
RealTickClock& RealClock() {
  static RealTickClock* const clock = new RealTickClock;
  return *clock;
}

std::atomic<TickClock*> g_clock{nullptr};

}  // namespace

TickClock& Clock() {
  TickClock* clock = g_clock.load(std::memory_order_acquire);
  return clock ? *clock : RealClock();
}

void SetClockForTesting(TickClock* clock) { g_clock.store(clock, std::memory_order_release); }

bool ClockIsReal() { return g_clock.load(std::memory_order_acquire) == nullptr; }

uint32_t GetTickCount() { return static_cast<uint32_t>(Clock().NowMs()); }

uint32_t GetMessageTickCount() {
  if (g_clock.load(std::memory_order_acquire) != nullptr) return GetTickCount();
  // The kernel's last tick, read without the clock source (which costs a guest far more).
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                               static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void Sleep(uint32_t ms) { Clock().SleepMs(ms); }

LocalTime GetLocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm parts{};
  localtime_r(&ts.tv_sec, &parts);
  LocalTime t{};
  t.year = static_cast<uint16_t>(parts.tm_year + 1900);
  t.month = static_cast<uint16_t>(parts.tm_mon + 1);
  t.day = static_cast<uint16_t>(parts.tm_mday);
  t.hour = static_cast<uint16_t>(parts.tm_hour);
  t.minute = static_cast<uint16_t>(parts.tm_min);
  t.second = static_cast<uint16_t>(parts.tm_sec);
  t.millisecond = static_cast<uint16_t>(ts.tv_nsec / 1000000L);
  return t;
}

FakeTickClock::FakeTickClock(uint64_t start_ms) : now_ms_(start_ms) {}

uint64_t FakeTickClock::NowMs() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return now_ms_;
}

void FakeTickClock::SleepMs(uint32_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t deadline = now_ms_ + ms;
  ++waiters_;
  const auto registered = deadlines_.insert(deadline);
  waiter_came_.notify_all();
  moved_.wait(lock, [&] { return now_ms_ >= deadline; });
  deadlines_.erase(registered);
  --waiters_;
}

bool FakeTickClock::WaitUntil(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                              uint64_t deadline_ms, const std::function<bool()>& pred) {
  const bool timed = deadline_ms != std::numeric_limits<uint64_t>::max();
  std::multiset<uint64_t>::iterator registered;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ++waiters_;
    waiting_cvs_.push_back(&cv);
    if (timed) registered = deadlines_.insert(deadline_ms);
  }
  waiter_came_.notify_all();
  bool result = false;
  while (true) {
    if (pred()) {
      result = true;
      break;
    }
    if (NowMs() >= deadline_ms) break;
    // Set() on the caller's side notifies cv directly; Advance is seen within one slice.
    cv.wait_for(lock, kFakeWaitSlice);
  }
  {
    std::lock_guard<std::mutex> guard(mutex_);
    --waiters_;
    if (timed) deadlines_.erase(registered);
    // Removed under mutex_, so Advance never notifies a condition variable that is gone.
    waiting_cvs_.erase(std::find(waiting_cvs_.begin(), waiting_cvs_.end(), &cv));
  }
  return result;
}

void FakeTickClock::Advance(uint64_t ms) {
  std::lock_guard<std::mutex> guard(mutex_);
  now_ms_ += ms;
  moved_.notify_all();
  for (std::condition_variable_any* cv : waiting_cvs_) cv->notify_all();
}

int FakeTickClock::Waiters() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiters_;
}

bool FakeTickClock::AwaitWaiter(uint64_t from_ms, uint64_t to_ms,
                                std::chrono::milliseconds real_timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return waiter_came_.wait_for(lock, real_timeout, [&] {
    const auto first = deadlines_.lower_bound(from_ms);
    return first != deadlines_.end() && *first <= to_ms;
  });
}

}  // namespace beamora::base

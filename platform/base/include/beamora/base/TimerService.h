#pragma once
// Periodic callbacks on a thread of their own, for code that needs a timer but may be called on
// a thread without a message loop (and stopped from another). The period runs on the process
// clock (TickClock), so a FakeTickClock drives it in tests.
//
// Cancel guarantees that the callback is not running and will never run again once it returns
// (unless it is called from inside that very callback, where it only prevents the next run), so
// an object may cancel its timer in its destructor and then go away safely.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace beamora::base {

class TimerService {
 public:
  using Callback = std::function<void()>;

  TimerService();
  // Cancels every timer and joins the thread.
  ~TimerService();
  TimerService(const TimerService&) = delete;
  TimerService& operator=(const TimerService&) = delete;

  // Calls fn every period_ms (at least 1) from the service's thread, the first time one period
  // from now. Returns the timer's id (never 0).
  uint32_t Start(uint32_t period_ms, Callback fn);
  // Stops a timer; waits for a run in progress on another thread. Unknown ids and 0 are
  // ignored. Returns whether the timer existed.
  bool Cancel(uint32_t id);
  // Number of callbacks run so far (for tests that wait for a tick).
  uint64_t Runs() const;

  // The process-wide service, started on first use and ended at exit (after the objects made
  // after it, before the process clock). While no timer exists its thread waits without the
  // clock, so tests may install and remove a fake clock around it.
  static TimerService& Shared();

 private:
  struct Timer {
    uint32_t period_ms;
    uint64_t due_ms;
    Callback fn;
  };
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::map<uint32_t, Timer> timers_;
  uint32_t next_id_ = 1;
  uint32_t running_id_ = 0;  // the timer whose callback runs now, 0 when none
  std::thread::id thread_id_;
  uint64_t runs_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace beamora::base

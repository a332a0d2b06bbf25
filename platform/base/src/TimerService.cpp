#include "beamora/base/TimerService.h"

#include <limits>

#include "beamora/base/TickClock.h"

namespace beamora::base {

TimerService::TimerService() : thread_([this] { Run(); }) {}

TimerService::~TimerService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    timers_.clear();
  }
  changed_.notify_all();
  thread_.join();
}

TimerService& TimerService::Shared() {
  // The process clock is made first, so that it outlives the service at exit.
  Clock();
  static TimerService service;
  return service;
}

uint32_t TimerService::Start(uint32_t period_ms, Callback fn) {
  if (period_ms == 0) period_ms = 1;
  uint32_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    if (next_id_ == 0) next_id_ = 1;
    timers_[id] = Timer{period_ms, Clock().NowMs() + period_ms, std::move(fn)};
  }
  changed_.notify_all();
  return id;
}

bool TimerService::Cancel(uint32_t id) {
  if (id == 0) return false;
  std::unique_lock lock(mutex_);
  const bool existed = timers_.erase(id) > 0;
  // A run in progress ends before we return, unless we are that run.
  if (std::this_thread::get_id() != thread_id_) {
    changed_.wait(lock, [&] { return running_id_ != id; });
  }
  changed_.notify_all();
  return existed;
}

uint64_t TimerService::Runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void TimerService::Run() {
  std::unique_lock lock(mutex_);
  thread_id_ = std::this_thread::get_id();
  while (!stopping_) {
    uint64_t due = std::numeric_limits<uint64_t>::max();
    for (const auto& [id, timer] : timers_) due = std::min(due, timer.due_ms);
    const size_t count = timers_.size();
    const uint32_t next = next_id_;
    // Woken early when a timer is added or removed, to recompute the earliest deadline.
    const auto changed = [&] { return stopping_ || timers_.size() != count || next_id_ != next; };
    if (timers_.empty()) {
      // Idle: no clock is involved, so a test may swap the process clock meanwhile.
      changed_.wait(lock, changed);
    } else {
      Clock().WaitUntil(changed_, lock, due, changed);
    }
    if (stopping_) break;
    const uint64_t now = Clock().NowMs();
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.due_ms > now) {
        ++it;
        continue;
      }
      const uint32_t id = it->first;
      it->second.due_ms = now + it->second.period_ms;
      Callback fn = it->second.fn;
      running_id_ = id;
      lock.unlock();
      fn();
      lock.lock();
      running_id_ = 0;
      ++runs_;
      changed_.notify_all();
      // The map may have changed while unlocked: continue after the id we ran.
      it = timers_.upper_bound(id);
    }
  }
}

}  // namespace beamora::base

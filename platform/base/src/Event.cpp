#include "beamora/base/Event.h"

#include <limits>
#include <vector>

#include "beamora/base/TickClock.h"

namespace beamora::base {

Event::Event(Mode mode, bool initially_set) : mode_(mode), set_(initially_set) {}

void Event::Set() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  // Listeners run outside the state lock so they may Set/Wait/TryConsume this event; the
  // dispatch lock makes RemoveListener wait for a call in flight, so a removed listener is
  // never called once RemoveListener has returned.
  std::lock_guard<std::recursive_mutex> dispatch(dispatch_mutex_);
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    calls.reserve(listeners_.size());
    for (const auto& [id, fn] : listeners_) calls.push_back(fn);
  }
  for (const auto& fn : calls) fn();
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return set_;
}

bool Event::TryConsume() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (!set_) return false;
  if (mode_ == Mode::kAutoReset) set_ = false;
  return true;
}

bool Event::Wait(uint32_t timeout_ms) {
  TickClock& clock = Clock();
  const uint64_t deadline =
      timeout_ms == kInfinite ? std::numeric_limits<uint64_t>::max() : clock.NowMs() + timeout_ms;
  std::unique_lock<std::mutex> lock(mutex_);
  if (!set_ && timeout_ms != 0) {
    clock.WaitUntil(cv_, lock, deadline, [this] { return set_; });
  }
  if (!set_) return false;
  if (mode_ == Mode::kAutoReset) set_ = false;
  return true;
}

int Event::AddListener(std::function<void()> fn) {
  std::lock_guard<std::mutex> guard(mutex_);
  const int id = next_listener_++;
  listeners_.emplace(id, std::move(fn));
  return id;
}

void Event::RemoveListener(int id) {
  std::lock_guard<std::recursive_mutex> dispatch(dispatch_mutex_);
  std::lock_guard<std::mutex> guard(mutex_);
  listeners_.erase(id);
}

}  // namespace beamora::base

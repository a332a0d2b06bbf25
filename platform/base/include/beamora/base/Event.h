#pragma once
// Auto-reset and manual-reset events with the semantics of the platform the system was designed
// on, waited on through the process TickClock. Listeners let multi-source waits (the pumped
// waits of the window core) wake when an event is set.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace beamora::base {

class Event {
 public:
  enum class Mode { kAutoReset, kManualReset };
  explicit Event(Mode mode, bool initially_set = false);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was set; an auto-reset event is reset by a successful call.
  bool TryConsume();
  // Waits until set (consuming an auto-reset event) or timeout_ms passed on the process clock;
  // kInfinite waits forever. True when the event was obtained.
  bool Wait(uint32_t timeout_ms);

  // fn runs on the setting thread, outside the event's lock, every time Set() is called.
  // Returns an id for RemoveListener. A listener must be removed before its target dies.
  int AddListener(std::function<void()> fn);
  void RemoveListener(int id);

 private:
  const Mode mode_;
  mutable std::mutex mutex_;
  // Held while listeners run and by RemoveListener (recursive: a listener may remove itself).
  std::recursive_mutex dispatch_mutex_;
  std::condition_variable_any cv_;
  bool set_;
  int next_listener_ = 1;
  std::map<int, std::function<void()>> listeners_;
};

}  // namespace beamora::base

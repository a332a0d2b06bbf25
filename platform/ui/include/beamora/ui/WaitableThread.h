#pragma once
// A thread whose end can be waited for with a time-out and while pumping messages
// (PumpedWaitForThread). Joined by Join or the destructor; never detached, never killed.

#include <functional>
#include <thread>

#include "beamora/base/Event.h"

namespace beamora::ui {

class WaitableThread {
 public:
  explicit WaitableThread(std::function<void()> body);
  ~WaitableThread();  // joins
  WaitableThread(const WaitableThread&) = delete;
  WaitableThread& operator=(const WaitableThread&) = delete;

  // Set (manual reset) once the body has returned.
  base::Event& Finished() { return finished_; }
  bool HasFinished() const { return finished_.IsSet(); }
  // Waits without pumping; true once the thread has ended and been joined.
  bool Join(uint32_t timeout_ms);

 private:
  base::Event finished_{base::Event::Mode::kManualReset};
  std::thread thread_;
};

}  // namespace beamora::ui

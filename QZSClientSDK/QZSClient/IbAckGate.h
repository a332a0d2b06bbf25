#pragma once
// The sender's side of the image channel's acknowledgements: the last serial the receiver took
// in, and the flow-control wait on it (the window rule is IbFlowWindow's).
// Threads: OnAck on the channel's dispatcher thread; Wait on the send thread; Wake from the
// thread that stops the client.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class IbAckGate {
 public:
  // Back to "no acknowledgement yet" (Start: serials begin again at 1).
  void Reset();
  void OnAck(uint32_t serial);
  uint32_t LastAcked() const { return lastAcked_.load(); }

  // Waits while keepWaiting() holds and the window is full (IbFlowWindow::MustWait), in at most
  // IbFlowWindow::kMaxWaits waits of kWaitStepMs on the acknowledgement (or until Wake) each,
  // on the process tick clock. Returns the number of waits made.
  int Wait(uint32_t lastSent, int window, const std::function<bool()>& keepWaiting);
  // Ends a wait in progress at once (the caller's keepWaiting turns false first).
  void Wake();

 private:
  std::atomic<uint32_t> lastAcked_{0};
  std::mutex mutex_;
  std::condition_variable_any changed_;
  uint64_t signals_ = 0;  // guarded by mutex_: counts acknowledgements and wakes
};

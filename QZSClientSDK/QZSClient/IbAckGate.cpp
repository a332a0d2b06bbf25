/*
 * Keeps the last acknowledged serial and parks the send thread while the window is full. OnAck and
 * Wake bump a counter under the mutex and notify. Wait rechecks the window after each step.
 */
#include "IbAckGate.h"

#include "IbFlowWindow.h"
#include "beamora/base/TickClock.h"

void IbAckGate::Reset() { lastAcked_ = 0; }

void IbAckGate::OnAck(uint32_t serial) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastAcked_ = serial;
    ++signals_;
  }
  changed_.notify_all();
}

void IbAckGate::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++signals_;
  }
  changed_.notify_all();
}

int IbAckGate::Wait(uint32_t lastSent, int window, const std::function<bool()>& keepWaiting) {
  auto& clock = beamora::base::Clock();
  int waits = 0;
  while (waits < IbFlowWindow::kMaxWaits && keepWaiting() &&
         IbFlowWindow::MustWait(lastAcked_.load(), lastSent, window)) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A changed counter, not a new serial, ends the step, so Wake ends it even when no
    // acknowledgement came.
    const uint64_t seen = signals_;
    clock.WaitUntil(changed_, lock, clock.NowMs() + IbFlowWindow::kWaitStepMs,
                    [&] { return signals_ != seen; });
    ++waits;
  }
  return waits;
}

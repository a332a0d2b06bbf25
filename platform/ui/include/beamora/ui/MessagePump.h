#pragma once
// Pumps and pumped waits: how a blocking call keeps the calling window thread responsive.
// All of them are free functions of the calling thread; on a thread without a message queue the
// pumps do nothing and the waits only wait.

#include <functional>

#include "beamora/base/Event.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

class WaitableThread;

// Removes, translates and dispatches every waiting message of the calling thread, of any window
// and any kind, until none is left; never blocks. A WM_QUIT it meets stays pending (the pump
// stops there) so the enclosing loop still ends. Returns 0.
int PumpAllMessages();
// Repeats: take one waiting WM_TIMER, or when there is none one WM_PAINT, and dispatch it;
// stops when neither is waiting. All other messages stay queued (messages sent from other
// threads are still served). Returns 0.
int PumpTimerAndPaintMessages();

enum class PumpMode {
  kAllMessages,    // PumpAllMessages while waiting
  kTimerAndPaint,  // PumpTimerAndPaintMessages while waiting
};

// Waits until event is set (consuming an auto-reset event) or timeout_ms pass on the process
// clock (base::kInfinite = no time-out), dispatching the calling thread's messages meanwhile.
// WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD PumpedWaitForEvent(base::Event& event, uint32_t timeout_ms,
                         PumpMode mode = PumpMode::kAllMessages);
// The same for the end of a thread; WAIT_OBJECT_0 once it has ended (and was joined).
DWORD PumpedWaitForThread(WaitableThread& thread, uint32_t timeout_ms,
                          PumpMode mode = PumpMode::kAllMessages);
// The same, also ending when stop is set first (the waiter's owner went): WAIT_ABANDONED, and
// the thread runs on until its own end, joined by its owner later.
DWORD PumpedWaitForThread(WaitableThread& thread, base::Event& stop, uint32_t timeout_ms,
                          PumpMode mode = PumpMode::kAllMessages);
// The one way work that may block (the network, a Wi-Fi scan, a device) leaves a window
// thread: it runs on a WaitableThread while the calling thread keeps dispatching its messages;
// returns once the work has ended. The work must not touch what the dispatched messages change.
void RunPumped(const std::function<void()>& work, PumpMode mode = PumpMode::kAllMessages);
// Lets timeout_ms pass while dispatching.
void PumpedSleep(uint32_t timeout_ms, PumpMode mode = PumpMode::kAllMessages);

}  // namespace beamora::ui

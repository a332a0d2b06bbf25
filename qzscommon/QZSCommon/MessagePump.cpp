// The message pumps the SDK's waits call, as installed from above.
#include "MessagePump.h"

#include <atomic>

namespace {

// Constant-initialised, so an installation from another library's static initialiser finds them.
std::atomic<MessagePumpFunction> g_pumpAll{nullptr};
std::atomic<MessagePumpFunction> g_pumpTimerAndPaint{nullptr};

int Run(const std::atomic<MessagePumpFunction>& pump) {
  const MessagePumpFunction f = pump.load(std::memory_order_acquire);
  return f ? f() : 0;
}

}  // namespace

void SetMessagePumps(MessagePumpFunction pumpAll, MessagePumpFunction pumpTimerAndPaint) {
  g_pumpAll.store(pumpAll, std::memory_order_release);
  g_pumpTimerAndPaint.store(pumpTimerAndPaint, std::memory_order_release);
}

int PumpAllMessages() { return Run(g_pumpAll); }

int PumpTimerAndPaintMessages() { return Run(g_pumpTimerAndPaint); }

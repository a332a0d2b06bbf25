/*
 * Waits for an event, a thread's end or a time-out while the calling thread's message queue keeps
 * being served. All waits share PumpedWait, which registers a listener on each given event, tests
 * its done() condition, then the deadline, pumps messages and blocks until something changes. A
 * thread with no queue blocks on a PlainWaiter instead and pumps nothing. The public waits report
 * WAIT_OBJECT_0 when their condition holds and WAIT_TIMEOUT at the deadline; the stop variant
 * reports WAIT_ABANDONED.
 */
#include "beamora/ui/MessagePump.h"

#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "ThreadQueue.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/WaitableThread.h"

namespace beamora::ui {
namespace {

// Deadline for an infinite time-out; the clock's millisecond count never reaches it.
constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

// Removes only a message whose id is exactly id and never the quit; returns false when none is
// queued.
bool TakeOne(detail::ThreadQueue& queue, UINT id, MSG* msg) {
  detail::RetrieveFilter filter;
  filter.min = id;
  filter.max = id;
  filter.allow_quit = false;
  return queue.Retrieve(msg, filter, true);
}

// What the waits block on without a queue of their own: an event's listener wakes it.
struct PlainWaiter {
  std::mutex mutex;
  std::condition_variable_any cv;
  // Raised on each wake, under the mutex; a waiter compares it with the value it read before
  // testing done().
  uint64_t sequence = 0;
  void Wake() {
    std::lock_guard<std::mutex> lock(mutex);
    ++sequence;
    cv.notify_all();
  }
};

// The one pumped wait: done() is tested first each round, then the time-out, then the pump runs;
// then the thread blocks until its queue changes, one of wake_on is set, the next wanted timer
// falls due, or the time-out.
DWORD PumpedWait(std::initializer_list<base::Event*> wake_on, const std::function<bool()>& done,
                 uint32_t timeout_ms, PumpMode mode) {
  base::TickClock& clock = base::Clock();
  const uint64_t deadline =
      timeout_ms == base::kInfinite ? kNoDeadline : clock.NowMs() + timeout_ms;
  auto queue = detail::CurrentQueue();
  // The listener lambdas copy this shared pointer, so the waiter stays alive as long as a listener
  // holding it.
  auto plain = queue ? nullptr : std::make_shared<PlainWaiter>();
  std::vector<std::pair<base::Event*, int>> listeners;
  for (base::Event* event : wake_on) {
    if (!event) continue;
    listeners.emplace_back(event, event->AddListener([queue, plain] {
      if (queue)
        queue->Wake();
      else
        plain->Wake();
    }));
  }
  detail::RetrieveFilter filter;
  // Only in timer-and-paint mode is the change wait narrowed to WM_TIMER; otherwise it uses the
  // default filter.
  if (mode == PumpMode::kTimerAndPaint) {
    filter.min = WM_TIMER;
    filter.max = WM_TIMER;
  }
  DWORD result = WAIT_TIMEOUT;
  while (true) {
    // Read before done() is tested, so a wake that lands between the test and the block ends the
    // block at once.
    uint64_t seen = 0;
    if (queue) {
      seen = queue->Sequence();
    } else {
      std::lock_guard<std::mutex> lock(plain->mutex);
      seen = plain->sequence;
    }
    if (done()) {
      result = WAIT_OBJECT_0;
      break;
    }
    // With a time-out of 0 the deadline is now: done() is tested once, then WAIT_TIMEOUT is
    // returned without pumping.
    if (clock.NowMs() >= deadline) break;
    if (queue) {
      if (mode == PumpMode::kAllMessages)
        PumpAllMessages();
      else
        PumpTimerAndPaintMessages();
      queue->WaitForChange(seen, deadline, filter);
    } else {
      std::unique_lock<std::mutex> lock(plain->mutex);
      clock.WaitUntil(plain->cv, lock, deadline, [&] { return plain->sequence != seen; });
    }
  }
  // The loop leaves only by break, so every listener is removed before returning.
  for (const auto& [event, id] : listeners) event->RemoveListener(id);
  return result;
}

}  // namespace

int PumpAllMessages() {
  auto queue = detail::CurrentQueue();
  if (!queue) return 0;
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave the quit for the loop that owns the thread instead of swallowing it.
      queue->RestoreQuit(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  return 0;
}

int PumpTimerAndPaintMessages() {
  auto queue = detail::CurrentQueue();
  if (!queue) return 0;
  while (true) {
    // Sends are served ahead of each message; timers are taken before paints.
    detail::ServeSends(*queue);
    MSG msg;
    if (!TakeOne(*queue, WM_TIMER, &msg) && !TakeOne(*queue, WM_PAINT, &msg)) break;
    DispatchMessage(&msg);
  }
  return 0;
}

DWORD PumpedWaitForEvent(base::Event& event, uint32_t timeout_ms, PumpMode mode) {
  return PumpedWait(
      {&event}, [&] { return event.TryConsume(); }, timeout_ms, mode);
}

DWORD PumpedWaitForThread(WaitableThread& thread, uint32_t timeout_ms, PumpMode mode) {
  const DWORD result = PumpedWait(
      {&thread.Finished()}, [&] { return thread.HasFinished(); }, timeout_ms, mode);
  // The thread has finished, so joining here does not block for long.
  if (result == WAIT_OBJECT_0) thread.Join(base::kInfinite);
  return result;
}

DWORD PumpedWaitForThread(WaitableThread& thread, base::Event& stop, uint32_t timeout_ms,
                          PumpMode mode) {
  bool stopped = false;
  const DWORD result = PumpedWait(
      {&thread.Finished(), &stop},
      [&] {
        if (thread.HasFinished()) return true;
        // A finished thread wins over the stop event, and stopped is set only when the thread is
        // not finished.
        stopped = stop.IsSet();
        return stopped;
      },
      timeout_ms, mode);
  if (stopped) return WAIT_ABANDONED;
  if (result == WAIT_OBJECT_0) thread.Join(base::kInfinite);
  return result;
}

void RunPumped(const std::function<void()>& work, PumpMode mode) {
  WaitableThread worker(work);
  // An infinite wait ends only once the worker finishes, so it is joined before returning.
  PumpedWaitForThread(worker, base::kInfinite, mode);
}

void PumpedSleep(uint32_t timeout_ms, PumpMode mode) {
  // done() is never true, so this returns only at the time-out.
  PumpedWait(
      {}, [] { return false; }, timeout_ms, mode);
}

}  // namespace beamora::ui

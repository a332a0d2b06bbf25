/*
 * Implements the per-thread message queue. Any thread can post, send, set timers, request paints
 * or end modal frames under the queue's mutex, and each change bumps a sequence counter and wakes
 * the owning thread if it is waiting. The owning thread retrieves in a fixed order: posted
 * messages, then WM_QUIT, then paints, then due timers. Between retrievals it blocks in
 * WaitForChange until the sequence moves or the nearest wanted timer falls due. A thread-local
 * holder creates the queue on first use and registers it by thread id. At thread exit it destroys
 * the thread's windows, closes the queue and unregisters it.
 */
#include "ThreadQueue.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "WindowTable.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::ui::detail {
namespace {

constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();
constexpr UINT kMinTimerMs = 10;  // shorter periods would starve everything but timers
// The cap keeps every period within uint32_t before it is added to the 64-bit millisecond clock.
constexpr UINT kMaxTimerMs = 0x7FFFFFFF;

// Queues by thread id, so PostThreadMessage and GetWindowThreadId reach a thread's queue.
struct Registry {
  std::mutex mutex;
  // Weak pointers keep the registry from holding a queue alive, so QueueOfThread gives null once
  // the owning thread's holder has let go.
  std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;

  static Registry& Instance() {
    static Registry registry;
    return registry;
  }
};

// The calling thread's queue; at thread end its windows are destroyed and waiting senders
// released before the queue leaves the registry.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;

  ~QueueHolder() {
    if (!queue) return;
    // Windows are destroyed before Close, while the queue still accepts posts and sends. Close
    // then refuses anything further.
    DestroyThreadWindows(queue->thread_id());
    queue->Close();
    Registry& registry = Registry::Instance();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues.erase(queue->thread_id());
  }
};

// Destroyed at thread exit, which runs the cleanup above for a thread that ever made a queue.
thread_local QueueHolder t_holder;

}  // namespace

ThreadQueue::ThreadQueue(DWORD thread_id) : thread_id_(thread_id) {
  // The owner and a posting thread each hold the lock for a few dozen instructions: one that
  // finds it taken spins a little before it sleeps, instead of a system call to sleep and
  // another to wake it for every collision.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
  pthread_mutex_init(mutex_.native_handle(), &attr);
  pthread_mutexattr_destroy(&attr);
}

bool RetrieveFilter::WantsWindow(HWND h) const {
  // Null accepts any target, kThreadMessagesOnly accepts only windowless messages, and any other
  // handle must match exactly.
  if (hwnd == nullptr) return true;
  if (hwnd == kThreadMessagesOnly) return h == nullptr;
  return h == hwnd;
}

// Only the owning thread ever waits on cv_, so one notification reaches every waiter.
void ThreadQueue::BumpLocked() {
  // Every writer holds mutex_, so the separate load and store never lose an increment. The release
  // store publishes the change to the lock-free Sequence reader.
  sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  if (waiters_ > 0) cv_.notify_one();
}

bool ThreadQueue::Post(const MSG& msg, bool screen_point) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A full queue refuses the post instead of growing. The limit counts posted messages only, not
    // sends, timers or paints.
    if (closed_ || posted_.size() >= kMaxPostedMessages) return false;
    posted_.push_back(Posted{msg, screen_point});
    sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    wake = waiters_ > 0;
  }
  // Notified after unlocking so the woken thread does not block on the lock we still hold
  // (this is the hot path of every cross-thread post).
  if (wake) cv_.notify_one();
  return true;
}

bool ThreadQueue::PostFirst(const MSG& msg) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || posted_.size() >= kMaxPostedMessages) return false;
    // Same checks and wake-up as Post, but queued ahead of everything posted so far.
    posted_.push_front(Posted{msg, false});
    sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    wake = waiters_ > 0;
  }
  if (wake) cv_.notify_one();
  return true;
}

void ThreadQueue::PostQuit(int exit_code) {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  // There is at most one pending quit, so a second PostQuit before retrieval only replaces the
  // exit code.
  quit_code_ = exit_code;
  BumpLocked();
}

void ThreadQueue::RestoreQuit(int exit_code) {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  // No bump, so a thread that is already waiting is not woken by a quit it put back itself.
  quit_code_ = exit_code;
}

bool ThreadQueue::EnqueueSend(std::shared_ptr<PendingSend> send) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  sends_.push_back(std::move(send));
  // Set under the lock, so TakeSend can test it without the lock and skip locking when nothing is
  // pending.
  has_sends_ = true;
  BumpLocked();
  return true;
}

void ThreadQueue::CompleteSend(PendingSend& send, LRESULT result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Runs on the sender's queue, whose lock guards done and result. The bump wakes the sender in
  // WaitForReplyOrSend.
  send.result = result;
  send.done = true;
  BumpLocked();
}

void ThreadQueue::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  BumpLocked();
}

UINT_PTR ThreadQueue::SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Application timers are clamped to at least kMinTimerMs, so a period of 0 or 5 ms runs every 10
  // ms.
  return SetTimerLocked(hwnd, id, std::clamp(ms, kMinTimerMs, kMaxTimerMs), callback, false);
}

void ThreadQueue::SetSystemTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  SetTimerLocked(hwnd, id, std::clamp<UINT>(ms, 1, kMaxTimerMs), callback, true);
}

UINT_PTR ThreadQueue::SetTimerLocked(HWND hwnd, UINT_PTR id, uint32_t period, TIMERPROC callback,
                                     bool system) {
  // The first due time counts from the moment of setting, for new and reset timers alike.
  const uint64_t due = base::Clock().NowMs() + period;
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) {
    return t.hwnd == hwnd && t.id == id && t.system == system;
  });
  // Only a new thread timer (no window, not a system timer) gets a generated id, and the caller's
  // id is ignored. Resetting an existing thread timer keeps its id.
  if (hwnd == nullptr && !system && it == timers_.end()) {
    // A thread timer gets an id of its own; skip ids still in use after a wrap.
    do {
      id = next_thread_timer_id_++;
    } while (id == 0 || std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) {
               return t.hwnd == nullptr && t.id == id && !t.system;
             }));
  }
  if (it != timers_.end()) {
    // A reset keeps the timer's id and position but restarts its period from now.
    it->period_ms = period;
    it->due_ms = due;
    it->callback = callback;
  } else {
    timers_.push_back(Timer{hwnd, id, period, due, callback, system});
  }
  BumpLocked();  // a waiting thread must take the new deadline into account
  return id;
}

bool ThreadQueue::KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return KillTimerLocked(hwnd, id, false);
}

bool ThreadQueue::KillSystemTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(mutex_);
  return KillTimerLocked(hwnd, id, true);
}

bool ThreadQueue::KillTimerLocked(HWND hwnd, UINT_PTR id, bool system) {
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) {
    return t.hwnd == hwnd && t.id == id && t.system == system;
  });
  if (it == timers_.end()) return false;
  // No bump: a waiter whose deadline came from this timer wakes at that time and finds nothing to
  // retrieve.
  timers_.erase(it);
  return true;
}

bool ThreadQueue::TimerCallback(HWND hwnd, UINT_PTR id, TIMERPROC* callback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CallbackLocked(hwnd, id, false, callback);
}

bool ThreadQueue::SystemTimerCallback(HWND hwnd, UINT_PTR id, TIMERPROC* callback) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CallbackLocked(hwnd, id, true, callback);
}

bool ThreadQueue::CallbackLocked(HWND hwnd, UINT_PTR id, bool system, TIMERPROC* callback) const {
  for (const Timer& t : timers_) {
    if (t.hwnd == hwnd && t.id == id && t.system == system) {
      *callback = t.callback;
      return true;
    }
  }
  return false;
}

void ThreadQueue::AddPaint(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At most one paint entry per window, so repeated requests give one WM_PAINT.
  if (std::find(paint_.begin(), paint_.end(), hwnd) != paint_.end()) return;
  paint_.push_back(hwnd);
  BumpLocked();
}

void ThreadQueue::RemovePaint(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  // No bump is needed, since removing work never gives a waiter something to do.
  std::erase(paint_, hwnd);
}

void ThreadQueue::Forget(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops the window's posted messages, timers, paint request and any stored early end. Modal
  // frames stay; the bump lets a loop for the window wake and see it is gone.
  std::erase_if(posted_, [&](const Posted& p) { return p.msg.hwnd == hwnd; });
  std::erase_if(timers_, [&](const Timer& t) { return t.hwnd == hwnd; });
  std::erase(paint_, hwnd);
  pending_ends_.erase(hwnd);
  BumpLocked();  // a modal loop of this window must notice its end
}

bool ThreadQueue::EndModal(HWND hwnd, int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Searches newest first, so with nested loops for the same window the innermost open frame ends.
  for (auto it = modal_.rbegin(); it != modal_.rend(); ++it) {
    ModalFrame& frame = **it;
    if (frame.hwnd == hwnd && !frame.ended) {
      frame.ended = true;
      frame.result = result;
      BumpLocked();
      return true;
    }
  }
  // No open frame: the result waits for the next PushModal of hwnd, and a later call replaces an
  // earlier one. This path returns true as well.
  pending_ends_[hwnd] = result;
  return true;
}

bool ThreadQueue::InModal(HWND hwnd) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(modal_.begin(), modal_.end(),
                     [&](const auto& f) { return f->hwnd == hwnd && !f->ended; });
}

ThreadQueue::ModalFrame* ThreadQueue::PushModal(HWND hwnd) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto frame = std::make_unique<ModalFrame>();
  frame->hwnd = hwnd;
  // A stored early end is used up, so only one loop for the window ends at once because of it.
  if (auto it = pending_ends_.find(hwnd); it != pending_ends_.end()) {
    frame->ended = true;
    frame->result = it->second;
    pending_ends_.erase(it);
  }
  modal_.push_back(std::move(frame));
  // Each frame is owned through its own unique_ptr, so the returned pointer stays valid as modal_
  // grows, until PopModal.
  return modal_.back().get();
}

void ThreadQueue::PopModal(ModalFrame* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Removal by identity, so frames can be popped in any order.
  std::erase_if(modal_, [&](const auto& f) { return f.get() == frame; });
}

bool ThreadQueue::ModalEnded(const ModalFrame* frame, int* result) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Read under the lock because EndModal writes ended and result from other threads.
  if (!frame->ended) return false;
  *result = frame->result;
  return true;
}

std::shared_ptr<PendingSend> ThreadQueue::TakeSend() {
  // The unlocked test skips the lock on most fetches. A send enqueued just after it also bumps the
  // sequence, so a waiter still wakes for it.
  if (!has_sends_.load()) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (sends_.empty()) return nullptr;
  auto send = std::move(sends_.front());
  sends_.pop_front();
  has_sends_ = !sends_.empty();
  return send;
}

bool ThreadQueue::Retrieve(MSG* msg, const RetrieveFilter& filter, bool remove,
                           bool* screen_point) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (screen_point) *screen_point = false;
  // Posted messages, in order.
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    // The first posted message the filter wants, in arrival order. Unwanted messages stay where
    // they are.
    if (filter.WantsId(it->msg.message) && filter.WantsWindow(it->msg.hwnd)) {
      *msg = it->msg;
      if (screen_point) *screen_point = it->screen_point;
      if (remove) {
        // The usual case, the oldest message, without the general erase's shuffling.
        if (it == posted_.begin())
          posted_.pop_front();
        else
          posted_.erase(it);
      }
      return true;
    }
  }
  const DWORD now_tick = base::GetTickCount();
  // WM_QUIT once no wanted posted message is left, whatever the id range (as the platform
  // does), but never to a window filter.
  if (quit_ && filter.allow_quit &&
      (filter.hwnd == nullptr || filter.hwnd == kThreadMessagesOnly)) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quit_code_), 0, now_tick, {}};
    // A peek without remove leaves the quit pending.
    if (remove) quit_ = false;
    return true;
  }
  // Paint: stays requested until the window is validated.
  if (filter.WantsId(WM_PAINT)) {
    // The first window in request order that the filter wants. remove has no effect here;
    // RemovePaint clears the request.
    for (HWND h : paint_) {
      if (filter.WantsWindow(h)) {
        *msg = MSG{h, WM_PAINT, 0, 0, now_tick, {}};
        return true;
      }
    }
  }
  // Timers: the one due longest; taking it starts its next period.
  if (filter.WantsId(WM_TIMER) || filter.WantsId(WM_SYSTIMER)) {
    const uint64_t now = base::Clock().NowMs();
    Timer* best = nullptr;
    for (Timer& t : timers_) {
      // The most overdue wanted timer wins, and on a tie the earlier entry in timers_ is kept.
      if (t.due_ms <= now && filter.WantsId(t.system ? WM_SYSTIMER : WM_TIMER) &&
          filter.WantsWindow(t.hwnd) && (!best || t.due_ms < best->due_ms))
        best = &t;
    }
    if (best) {
      *msg = MSG{best->hwnd, best->system ? WM_SYSTIMER : WM_TIMER,
                 best->id,   reinterpret_cast<LPARAM>(best->callback),
                 now_tick,   {}};
      // The next due time counts from now, not from the old due time, so a late timer does not
      // fire in a burst. A peek leaves the timer due.
      if (remove) best->due_ms = now + best->period_ms;
      return true;
    }
  }
  return false;
}

uint64_t ThreadQueue::Sequence() const { return sequence_.load(); }

void ThreadQueue::WaitForChange(uint64_t seen, uint64_t deadline_ms, const RetrieveFilter& filter) {
  // Output the thread asked to flush goes out before it blocks.
  FlushIfAsked();
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t deadline = deadline_ms;
  // Only timers the filter would retrieve shorten the wait. With no deadline and a wanted timer
  // due at 500, the wait ends at 500.
  for (const Timer& t : timers_)
    if (filter.WantsId(t.system ? WM_SYSTIMER : WM_TIMER) && filter.WantsWindow(t.hwnd))
      deadline = std::min(deadline, t.due_ms);
  ++waiters_;
  // The predicate is checked again after every wake, so spurious wakes and bumps from before seen
  // do not end the wait early.
  base::Clock().WaitUntil(cv_, lock, deadline, [&] { return sequence_ != seen; });
  --waiters_;
}

void ThreadQueue::WaitForReplyOrSend(const PendingSend& send) {
  FlushIfAsked();
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiters_;
  // Also returns when a send arrives, so the caller can serve incoming sends while waiting for its
  // own reply.
  base::Clock().WaitUntil(cv_, lock, kNoDeadline, [&] { return send.done || !sends_.empty(); });
  --waiters_;
}

bool ThreadQueue::IsReplied(const PendingSend& send) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return send.done;
}

void ThreadQueue::Close() {
  std::deque<std::shared_ptr<PendingSend>> abandoned;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // Pending sends are taken out under the lock and answered with 0 after it is released, because
    // CompleteSend takes each sender's queue lock.
    abandoned.swap(sends_);
    has_sends_ = false;
    posted_.clear();
    timers_.clear();
    paint_.clear();
  }
  for (auto& send : abandoned) send->sender->CompleteSend(*send, 0);
}

// Null on a thread that has never made its queue.
std::shared_ptr<ThreadQueue> CurrentQueue() { return t_holder.queue; }

ThreadQueue& CurrentQueueRef() {
  if (!t_holder.queue) {
    // Created on first use and registered by thread id, so other threads can find it through
    // QueueOfThread.
    auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
    Registry& registry = Registry::Instance();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.queues[queue->thread_id()] = queue;
    t_holder.queue = std::move(queue);
  }
  return *t_holder.queue;
}

std::shared_ptr<ThreadQueue> CurrentQueueCreate() {
  CurrentQueueRef();
  return t_holder.queue;
}

std::shared_ptr<ThreadQueue> QueueOfThread(DWORD thread_id) {
  Registry& registry = Registry::Instance();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto it = registry.queues.find(thread_id);
  // lock() gives null when the owning thread has already dropped its queue.
  return it == registry.queues.end() ? nullptr : it->second.lock();
}

void ServeSends(ThreadQueue& queue) {
  // Loops until no send is left, including sends that arrive while one is being served. Each send
  // runs its window procedure with no queue lock held.
  while (auto send = queue.TakeSend()) {
    const LRESULT result = CallProcedure(send->hwnd, send->message, send->wParam, send->lParam);
    send->sender->CompleteSend(*send, result);
  }
  // Every look at the queue ends a busy stretch of the thread, or the paints of a served send.
  FlushIfAsked();
}

namespace {
thread_local bool t_flush_asked = false;
}  // namespace

void FlushIfAsked() {
  if (!t_flush_asked) return;
  // The flag is cleared before flushing, so a FlushWhenIdle made during the flush asks again.
  t_flush_asked = false;
  if (WindowBackend* backend = GetWindowBackend()) backend->FlushThreadOutput();
}

}  // namespace beamora::ui::detail

namespace beamora::ui {

// Only sets the calling thread's flag. The output goes out at that thread's next FlushIfAsked,
// such as ServeSends or the start of a wait.
void FlushWhenIdle() { detail::t_flush_asked = true; }

}  // namespace beamora::ui

#pragma once
// The per-thread message queue behind the public message functions (internal).
//
// Lock order: the window table's lock may be held while a queue's lock is taken, never the
// other way round. Window procedures, timer callbacks and sent-message handlers never run under
// either lock.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "beamora/ui/Types.h"

namespace beamora::ui::detail {

class ThreadQueue;

// A message sent from another thread, served by the target's thread inside its next retrieval
// call, answered through the sender's queue.
struct PendingSend {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::shared_ptr<ThreadQueue> sender;
  // Guarded by the sender's queue lock.
  bool done = false;
  LRESULT result = 0;
};

// Which messages a retrieval takes.
struct RetrieveFilter {
  HWND hwnd = nullptr;  // null: any; kThreadMessagesOnly: messages without a window; else exact
  UINT min = 0;         // min == max == 0: every id
  UINT max = 0;
  bool allow_quit = true;

  bool WantsId(UINT id) const { return (min == 0 && max == 0) || (id >= min && id <= max); }
  bool WantsWindow(HWND h) const;
};

inline const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD thread_id);
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  DWORD thread_id() const { return thread_id_; }

  // --- any thread ---
  // False when the queue is full or closed. screen_point marks mouse input whose lParam is
  // computed from msg.pt (screen) when it is retrieved, against the window's position then.
  bool Post(const MSG& msg, bool screen_point = false);
  // Queues msg to be retrieved before everything posted so far: the character of a key comes
  // before the key's release that was already waiting.
  bool PostFirst(const MSG& msg);
  void PostQuit(int exit_code);
  // False when the queue is closed (its thread ended).
  bool EnqueueSend(std::shared_ptr<PendingSend> send);
  // Called on the sender's queue by the serving thread.
  void CompleteSend(PendingSend& send, LRESULT result);
  // Wakes a thread blocked in WaitForChange.
  void Wake();
  UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC callback);
  bool KillTimer(HWND hwnd, UINT_PTR id);
  // The callback of a live timer; false when there is no such timer.
  bool TimerCallback(HWND hwnd, UINT_PTR id, TIMERPROC* callback) const;
  // The platform's own timers (WM_SYSTIMER, ids apart from the window's): exact periods from
  // 1 ms, so hover times keep their meaning; always with a callback.
  void SetSystemTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC callback);
  bool KillSystemTimer(HWND hwnd, UINT_PTR id);
  bool SystemTimerCallback(HWND hwnd, UINT_PTR id, TIMERPROC* callback) const;
  void AddPaint(HWND hwnd);
  void RemovePaint(HWND hwnd);
  // Drops everything queued for a window that is being destroyed.
  void Forget(HWND hwnd);
  bool EndModal(HWND hwnd, int result);
  bool InModal(HWND hwnd) const;

  // --- owning thread ---
  std::shared_ptr<PendingSend> TakeSend();
  // *screen_point (optional) tells whether msg.lParam still has to be computed from msg.pt.
  bool Retrieve(MSG* msg, const RetrieveFilter& filter, bool remove, bool* screen_point = nullptr);
  // Puts a WM_QUIT that was taken back, without waking anyone (a pump that stops at it).
  void RestoreQuit(int exit_code);
  // Changes whenever something arrives; snapshot it before looking, then WaitForChange.
  uint64_t Sequence() const;
  // Blocks until Sequence() != seen, a timer the filter wants falls due, or deadline_ms.
  void WaitForChange(uint64_t seen, uint64_t deadline_ms, const RetrieveFilter& filter);
  // Blocks until send is done or a message is sent to this thread.
  void WaitForReplyOrSend(const PendingSend& send);
  bool IsReplied(const PendingSend& send) const;

  struct ModalFrame {
    HWND hwnd = nullptr;
    bool ended = false;
    int result = 0;
  };
  // Starts a frame; when an end for hwnd was requested before, it is already ended.
  ModalFrame* PushModal(HWND hwnd);
  void PopModal(ModalFrame* frame);
  bool ModalEnded(const ModalFrame* frame, int* result) const;

  // Thread end: answers every waiting sender with 0 and refuses further posts and sends.
  void Close();

 private:
  struct Timer {
    HWND hwnd;
    UINT_PTR id;
    uint32_t period_ms;
    uint64_t due_ms;
    TIMERPROC callback;
    bool system;
  };
  struct Posted {
    MSG msg;
    bool screen_point;
  };
  UINT_PTR SetTimerLocked(HWND hwnd, UINT_PTR id, uint32_t period, TIMERPROC callback, bool system);
  bool KillTimerLocked(HWND hwnd, UINT_PTR id, bool system);
  bool CallbackLocked(HWND hwnd, UINT_PTR id, bool system, TIMERPROC* callback) const;
  void BumpLocked();

  const DWORD thread_id_;
  // What a post and a fetch touch share one cache line: the lock, the sequence, the flags.
  alignas(64) mutable std::mutex mutex_;
  // Written under mutex_; read without it by Sequence, the first step of every message's fetch.
  std::atomic<uint64_t> sequence_{0};
  // Threads blocked on cv_ (under mutex_): a post with nobody waiting notifies nobody.
  int waiters_ = 0;
  // Whether sends_ holds anything, so a fetch looks for sends without taking the lock.
  std::atomic<bool> has_sends_{false};
  bool closed_ = false;
  std::condition_variable_any cv_;
  std::deque<Posted> posted_;
  std::deque<std::shared_ptr<PendingSend>> sends_;
  bool quit_ = false;
  int quit_code_ = 0;
  std::vector<Timer> timers_;
  UINT_PTR next_thread_timer_id_ = 1;
  std::vector<HWND> paint_;
  std::vector<std::unique_ptr<ModalFrame>> modal_;
  std::map<HWND, int> pending_ends_;
};

// The calling thread's queue, or null when it has none.
std::shared_ptr<ThreadQueue> CurrentQueue();
// The calling thread's queue, made on first use.
// The same queue without a copy of its owner (no reference count touched that posting threads
// touch too): for the calling thread's own use while it runs.
ThreadQueue& CurrentQueueRef();
std::shared_ptr<ThreadQueue> CurrentQueueCreate();
// The queue of a thread by id, or null.
std::shared_ptr<ThreadQueue> QueueOfThread(DWORD thread_id);

// Serves every message other threads have sent to the calling thread.
void ServeSends(ThreadQueue& queue);

// The backend output the calling thread asked to send when idle (FlushWhenIdle) goes out.
void FlushIfAsked();

}  // namespace beamora::ui::detail

#include "beamora/ui/MessageQueue.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "InputState.h"
#include "ThreadQueue.h"
#include "WindowTable.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::ui {

using detail::PendingSend;
using detail::RetrieveFilter;
using detail::ThreadQueue;
using detail::WindowRecord;
using detail::WindowTable;

namespace {

constexpr uint64_t kNoDeadline = std::numeric_limits<uint64_t>::max();

wchar_t DefaultKeyTranslator(WPARAM vk, LPARAM data) {
  const bool shift = (data & kKeyDataShift) != 0;
  // Ctrl with a letter is that letter's control character (Ctrl+V = 0x16, paste).
  if (vk >= 'A' && vk <= 'Z' && (data & kKeyDataControl)) return static_cast<wchar_t>(vk - 'A' + 1);
  if (vk >= 'A' && vk <= 'Z') return static_cast<wchar_t>(vk - 'A' + (shift ? 'A' : 'a'));
  if (vk >= '0' && vk <= '9' && !shift) return static_cast<wchar_t>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return static_cast<wchar_t>('0' + vk - VK_NUMPAD0);
  switch (vk) {
    case VK_OEM_PERIOD:
      return shift ? L'>' : L'.';
    case VK_DECIMAL:
      return L'.';
    case VK_OEM_1:
      return shift ? L':' : L';';
    case VK_OEM_COMMA:
      return shift ? L'<' : L',';
    case VK_OEM_MINUS:
      return shift ? L'_' : L'-';
    case VK_SPACE:
      return L' ';
    case VK_TAB:
      return L'\t';
    case VK_RETURN:
      return L'\r';
    case VK_BACK:
      return L'\b';
    case VK_ESCAPE:
      return 0x1B;
    default:
      return 0;
  }
}

std::atomic<KeyTranslator> g_key_translator{&DefaultKeyTranslator};

// The queue and thread of a window, or null when the handle is invalid.
std::shared_ptr<ThreadQueue> QueueOfWindow(HWND hwnd) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  return rec ? rec->queue : nullptr;
}

// The queue of the window this thread posted to last, kept while no window went since (the
// table's stamp stands still): a stream of posts to one window takes the table's lock once, not
// per message, and leaves the queue's reference count alone. Null when the handle is invalid.
ThreadQueue* PostTargetQueue(HWND hwnd) {
  struct LastPost {
    HWND hwnd = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    uint64_t stamp = 0;
  };
  thread_local LastPost last;
  WindowTable& table = WindowTable::Instance();
  if (hwnd == last.hwnd && last.queue && table.ProcStamp() == last.stamp) return last.queue.get();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  if (!rec) {
    last = LastPost{};
    return nullptr;
  }
  last = LastPost{hwnd, rec->queue, table.ProcStamp()};
  return last.queue.get();
}

MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg;
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = base::GetMessageTickCount();
  return msg;
}

RetrieveFilter MakeFilter(HWND hwnd, UINT min, UINT max) {
  RetrieveFilter filter;
  filter.hwnd = hwnd;
  filter.min = min;
  filter.max = max;
  return filter;
}

}  // namespace

bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ThreadQueue* queue = hwnd ? PostTargetQueue(hwnd) : &detail::CurrentQueueRef();
  return queue && queue->Post(MakeMsg(hwnd, message, wParam, lParam));
}

bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = detail::QueueOfThread(thread_id);
  return queue && queue->Post(MakeMsg(nullptr, message, wParam, lParam));
}

void PostQuitMessage(int exit_code) { detail::CurrentQueueCreate()->PostQuit(exit_code); }

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto target = QueueOfWindow(hwnd);
  if (!target) return 0;
  if (target->thread_id() == GetCurrentThreadId())
    return detail::CallProcedure(hwnd, message, wParam, lParam);

  auto self = detail::CurrentQueueCreate();
  auto send = std::make_shared<PendingSend>();
  send->hwnd = hwnd;
  send->message = message;
  send->wParam = wParam;
  send->lParam = lParam;
  send->sender = self;
  if (!target->EnqueueSend(send)) return 0;
  // Serve what others send us while we wait, so two threads sending to each other both finish.
  while (true) {
    detail::ServeSends(*self);
    if (self->IsReplied(*send)) break;
    self->WaitForReplyOrSend(*send);
  }
  return send->result;  // written before done was set, under our queue's lock
}

bool PeekMessage(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove_flags) {
  ThreadQueue& queue = detail::CurrentQueueRef();
  detail::ServeSends(queue);
  const bool remove = (remove_flags & PM_REMOVE) != 0;
  bool screen_point = false;
  if (!queue.Retrieve(msg, MakeFilter(hwnd, min, max), remove, &screen_point)) return false;
  if (screen_point) detail::CompleteInputMessage(msg, remove);
  return true;
}

bool GetMessage(MSG* msg, HWND hwnd, UINT min, UINT max) {
  ThreadQueue& queue = detail::CurrentQueueRef();
  const RetrieveFilter filter = MakeFilter(hwnd, min, max);
  while (true) {
    const uint64_t seen = queue.Sequence();
    detail::ServeSends(queue);
    bool screen_point = false;
    if (queue.Retrieve(msg, filter, true, &screen_point)) {
      if (screen_point) detail::CompleteInputMessage(msg, true);
      return msg->message != WM_QUIT;
    }
    queue.WaitForChange(seen, kNoDeadline, filter);
  }
}

void WaitMessage() {
  auto queue = detail::CurrentQueueCreate();
  const RetrieveFilter filter;
  const uint64_t seen = queue->Sequence();
  detail::ServeSends(*queue);
  MSG msg;
  if (queue->Retrieve(&msg, filter, false)) return;
  queue->WaitForChange(seen, kNoDeadline, filter);
}

bool TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return false;
  char32_t ch;
  if (msg->lParam & kKeyDataHasLayoutChar)
    ch = KeyDataLayoutChar(msg->lParam);
  else
    ch = g_key_translator.load()(msg->wParam, msg->lParam);
  if (ch == 0) return false;
  auto queue = QueueOfWindow(msg->hwnd);
  if (!queue) return false;
  const UINT message = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
  // One message per UTF-16 unit; a pair goes in order ahead of everything queued after the key.
  const LPARAM data = msg->lParam & 0xFFFFFFFF;
  if (ch >= 0x10000) {
    const char32_t v = ch - 0x10000;
    const WPARAM high = 0xD800 + (v >> 10), low = 0xDC00 + (v & 0x3FF);
    return queue->PostFirst(MakeMsg(msg->hwnd, message, low, data)) &&
           queue->PostFirst(MakeMsg(msg->hwnd, message, high, data));
  }
  return queue->PostFirst(MakeMsg(msg->hwnd, message, static_cast<WPARAM>(ch), data));
}

void SetKeyTranslator(KeyTranslator translator) {
  g_key_translator.store(translator ? translator : &DefaultKeyTranslator);
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_SYSTIMER) {
    auto queue = detail::CurrentQueue();
    TIMERPROC callback = nullptr;
    if (queue && queue->SystemTimerCallback(msg->hwnd, msg->wParam, &callback) && callback &&
        reinterpret_cast<LPARAM>(callback) == msg->lParam)
      callback(msg->hwnd, WM_SYSTIMER, msg->wParam, base::GetTickCount());
    return 0;
  }
  if (msg->message == WM_TIMER && msg->lParam != 0) {
    // Only the callback of a live timer of this thread is called: a WM_TIMER posted with a
    // made-up lParam must never become a call through an arbitrary address.
    auto queue = detail::CurrentQueue();
    TIMERPROC callback = nullptr;
    if (queue && (msg->hwnd == nullptr || GetWindowThreadId(msg->hwnd) == queue->thread_id()) &&
        queue->TimerCallback(msg->hwnd, msg->wParam, &callback) &&
        reinterpret_cast<LPARAM>(callback) == msg->lParam) {
      callback(msg->hwnd, WM_TIMER, msg->wParam, base::GetTickCount());
    }
    return 0;
  }
  if (!msg->hwnd) return 0;
  const LRESULT result = detail::CallProcedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // A paint handler that did not validate would get WM_PAINT forever; validate for it.
  if (msg->message == WM_PAINT) {
    RECT update;
    if (GetUpdateRect(msg->hwnd, &update)) ValidateRect(msg->hwnd, nullptr);
  }
  return result;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC callback) {
  auto queue = hwnd ? QueueOfWindow(hwnd) : detail::CurrentQueueCreate();
  if (!queue) return 0;
  const UINT_PTR result = queue->SetTimer(hwnd, id, ms, callback);
  // A window destroyed meanwhile must not keep a timer.
  if (hwnd && !IsWindow(hwnd)) {
    queue->KillTimer(hwnd, id);
    return 0;
  }
  return result;
}

bool KillTimer(HWND hwnd, UINT_PTR id) {
  auto queue = hwnd ? QueueOfWindow(hwnd) : detail::CurrentQueue();
  return queue && queue->KillTimer(hwnd, id);
}

bool InvalidateRect(HWND hwnd, const RECT* rect, bool /*erase*/) {
  RECT area{};
  bool queued = false;
  WindowTable& table = WindowTable::Instance();
  {
    std::lock_guard<std::mutex> lock(table.mutex());
    WindowRecord* rec = table.Find(hwnd);
    if (!rec) return false;
    // A window on its way out paints no more: its queue has forgotten it already, and a paint
    // asked for now would stay queued for a window that is gone.
    if (rec->destroying) return true;
    for (WindowRecord* r = rec; r; r = table.Find(r->parent))
      if (!(r->style & WS_VISIBLE)) return true;  // hidden windows have nothing to paint
    const RECT client{0, 0, rec->rect.right - rec->rect.left, rec->rect.bottom - rec->rect.top};
    area = rect ? *rect : client;
    area.left = std::max(area.left, client.left);
    area.top = std::max(area.top, client.top);
    area.right = std::min(area.right, client.right);
    area.bottom = std::min(area.bottom, client.bottom);
    if (area.left >= area.right || area.top >= area.bottom) {
      // An empty rectangle still asks for paint when nothing else does (zero-size windows).
      if (rec->invalid) return true;
      area = client;
    }
    if (rec->invalid) {
      rec->update.left = std::min(rec->update.left, area.left);
      rec->update.top = std::min(rec->update.top, area.top);
      rec->update.right = std::max(rec->update.right, area.right);
      rec->update.bottom = std::max(rec->update.bottom, area.bottom);
    } else {
      rec->invalid = true;
      rec->update = area;
    }
    rec->queue->AddPaint(hwnd);
    queued = true;
  }
  if (queued) {
    if (WindowBackend* backend = GetWindowBackend()) backend->WindowInvalidated(hwnd, area);
  }
  return true;
}

bool ValidateRect(HWND hwnd, const RECT* rect) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  if (!rec) return false;
  if (!rec->invalid) return true;
  // One rectangle stands for the update area here; it is cleared only when the part validated
  // covers it (the drawing layer's region type refines this).
  if (rect && (rect->left > rec->update.left || rect->top > rec->update.top ||
               rect->right < rec->update.right || rect->bottom < rec->update.bottom))
    return true;
  rec->invalid = false;
  rec->update = RECT{};
  rec->queue->RemovePaint(hwnd);
  return true;
}

bool GetUpdateRect(HWND hwnd, RECT* rect) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  if (!rec || !rec->invalid) {
    if (rect) *rect = RECT{};
    return false;
  }
  if (rect) *rect = rec->update;
  return true;
}

bool UpdateWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return false;
  if (GetUpdateRect(hwnd, nullptr)) {
    SendMessage(hwnd, WM_PAINT, 0, 0);
    if (GetUpdateRect(hwnd, nullptr)) ValidateRect(hwnd, nullptr);
  }
  return true;
}

bool RedrawWindow(HWND hwnd, const RECT* rect, UINT flags) {
  if (!IsWindow(hwnd)) return false;
  std::vector<HWND> windows{hwnd};
  if (flags & RDW_ALLCHILDREN) {
    for (size_t i = 0; i < windows.size(); ++i)
      for (HWND child : GetChildWindows(windows[i])) windows.push_back(child);
  }
  if (flags & RDW_INVALIDATE) {
    for (HWND w : windows) InvalidateRect(w, w == hwnd ? rect : nullptr, (flags & RDW_ERASE) != 0);
  }
  if (flags & RDW_UPDATENOW) {
    for (HWND w : windows) UpdateWindow(w);
  }
  return true;
}

bool HasMessageQueue() { return detail::CurrentQueue() != nullptr; }

void EnsureMessageQueue() { detail::CurrentQueueCreate(); }

}  // namespace beamora::ui

/*
 * Keeps every window in one process-wide WindowTable, guarded by its mutex, with a record per
 * window: owning thread and queue, class, procedure, style, rectangle, parent, owner and children.
 * State is read or changed under that lock, mostly through WithRecord. Window procedures and
 * SendMessage are called only after the lock is released, so each step that follows a procedure
 * call looks the record up again. Creation runs WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE, then
 * an optional ShowWindow. Destruction runs WM_DESTROY and then WM_NCDESTROY, across owned windows
 * and children. An optional WindowBackend is told about creation, destruction and changes to
 * visibility, position, style, text and icons.
 */
#include "beamora/ui/Window.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "DrawnTextRecord.h"
#include "InputState.h"
#include "ThreadQueue.h"
#include "WindowTable.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::ui {

using detail::WindowRecord;
using detail::WindowTable;

namespace detail {
namespace {

// Receiver of window notifications; null means nobody is told. It is atomic so SetWindowBackend
// can replace it while other threads load it.
std::atomic<WindowBackend*> g_backend{nullptr};

// Removes the window, its timers and its queued messages, after its last message.
void DestroyRecursive(HWND hwnd, bool send_destroy);

}  // namespace

// Calls the window's current procedure on the caller's thread. It returns 0 without calling when
// the handle is unknown, belongs to another thread, or has no procedure.
LRESULT CallProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // The last window this thread called, while no procedure changed and no window went since:
  // a stream of messages to one window takes the table's lock once, not per message (the lock
  // every posting thread takes too).
  struct LastCall {
    HWND hwnd = nullptr;
    WNDPROC proc = nullptr;
    uint64_t stamp = 0;
  };
  thread_local LastCall last;
  WindowTable& table = WindowTable::Instance();
  WNDPROC proc = nullptr;
  // A cache hit skips the thread check. That is sound because the cache is thread_local and is
  // filled only after the check passed. A null hwnd never hits the cache.
  if (hwnd != nullptr && hwnd == last.hwnd && table.ProcStamp() == last.stamp) {
    proc = last.proc;
  } else {
    std::lock_guard<std::mutex> lock(table.mutex());
    WindowRecord* rec = table.Find(hwnd);
    if (!rec || rec->thread_id != GetCurrentThreadId()) return 0;
    proc = rec->proc;
    // The stamp is read under the lock with the procedure, so a later
    // SetWindowLongPtr(GWLP_WNDPROC), which bumps it, makes this entry miss.
    last = {hwnd, proc, table.ProcStamp()};
  }
  if (!proc) return 0;
  const ProcedureScope scope(hwnd);
  return proc(hwnd, message, wParam, lParam);
}

// Handles are collected under the lock and destroyed after releasing it, because destruction calls
// procedures and takes the lock again. DestroyWindow refuses windows of other threads, so this
// acts only when called on thread_id itself. Owned top-level windows also have no parent and are
// listed. If their owner destroys them first, their own DestroyWindow finds no record and returns
// false.
void DestroyThreadWindows(DWORD thread_id) {
  std::vector<HWND> tops;
  {
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex());
    table.ForEach([&](WindowRecord& rec) {
      if (rec.thread_id == thread_id && rec.parent == nullptr) tops.push_back(rec.hwnd);
    });
  }
  for (HWND hwnd : tops) DestroyWindow(hwnd);
}

namespace {

// Works in this order: mark the window, destroy its owned windows, send WM_DESTROY, and destroy
// its children. Then it drops queued messages, informs input state, sends WM_NCDESTROY, tells the
// backend, and unlinks the record. The lock is released around every procedure call, so the table
// is queried again each time.
void DestroyRecursive(HWND hwnd, bool send_destroy) {
  WindowTable& table = WindowTable::Instance();
  std::vector<HWND> owned;
  std::shared_ptr<ThreadQueue> queue;
  {
    std::lock_guard<std::mutex> lock(table.mutex());
    WindowRecord* rec = table.Find(hwnd);
    if (!rec) return;
    // Once marked, DestroyWindow, CreateWindowHooked with this as parent, FindWindow and the
    // recursion below all treat the window as going, so no window is destroyed twice.
    rec->destroying = true;
    queue = rec->queue;
    const DWORD me = rec->thread_id;
    table.ForEach([&](WindowRecord& other) {
      if (other.owner != hwnd) return;
      // Windows of other threads only lose their owner; they cannot be destroyed from here.
      if (other.thread_id == me && !other.destroying)
        owned.push_back(other.hwnd);
      else
        other.owner = nullptr;
    });
  }
  // Owned windows go before this window's own WM_DESTROY, so each of them receives its messages
  // while the owner still exists.
  for (HWND w : owned) DestroyRecursive(w, true);

  // send_destroy is false only when WM_NCCREATE refused creation. Such a window gets WM_NCDESTROY
  // but never WM_DESTROY.
  if (send_destroy) CallProcedure(hwnd, WM_DESTROY, 0, 0);

  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(table.mutex());
    // The child list is copied because WM_DESTROY handlers and the recursive calls can change it.
    if (WindowRecord* rec = table.Find(hwnd)) children = rec->children;
  }
  for (HWND child : children) {
    bool mark = false;
    {
      std::lock_guard<std::mutex> lock(table.mutex());
      // A child already being destroyed, for example by its own procedure during WM_DESTROY, is
      // skipped.
      if (WindowRecord* rec = table.Find(child); rec && !rec->destroying) mark = true;
    }
    if (mark) DestroyRecursive(child, true);
  }

  // The queue was captured under the first lock; the record is still present at this point.
  queue->Forget(hwnd);
  InputWindowDestroyed(hwnd);
  CallProcedure(hwnd, WM_NCDESTROY, 0, 0);
  // The backend is told while the record is still in the table, so it can still query the handle.
  if (WindowBackend* backend = g_backend.load()) backend->WindowDestroyed(hwnd);

  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  if (!rec) return;
  // The parent's children list is cleaned here rather than earlier, so the parent lists this child
  // for its whole destruction.
  if (rec->parent) {
    if (WindowRecord* parent = table.Find(rec->parent)) std::erase(parent->children, hwnd);
  }
  table.Remove(hwnd);
}

}  // namespace

// Creates a window on the calling thread and returns its handle, or null in these cases: an
// unknown class, a missing or dying parent, a child without a parent, WM_NCCREATE returning 0,
// WM_CREATE returning -1, or the window destroyed by any creation message. before_first runs after
// the handle exists and before any message, so the caller can attach state that WM_NCCREATE
// already sees.
HWND CreateWindowHooked(uint32_t ex_style, std::wstring_view class_name, std::wstring_view title,
                        uint32_t style, int x, int y, int width, int height, HWND parent,
                        intptr_t id, void* param, const std::function<void(HWND)>& before_first) {
  // The window's thread and queue are taken from this queue, so the creating thread owns the
  // window.
  auto queue = CurrentQueueCreate();
  // WS_POPUP with WS_CHILD is a popup owned by parent (a menu-like window), not a child.
  const bool child = (style & WS_CHILD) && !(style & WS_POPUP);
  // Negative sizes become 0; for example, a width of -5 at x=10 gives a rect with left 10 and
  // right 10.
  width = std::max(width, 0);
  height = std::max(height, 0);
  WindowTable& table = WindowTable::Instance();
  HWND hwnd = nullptr;
  std::shared_ptr<const WindowClassInfo> cls;
  {
    std::lock_guard<std::mutex> lock(table.mutex());
    cls = table.FindClass(class_name);
    if (!cls) return nullptr;
    WindowRecord* parent_rec = nullptr;
    if (parent) {
      parent_rec = table.Find(parent);
      if (!parent_rec || parent_rec->destroying) return nullptr;
    } else if (child) {
      return nullptr;  // a child window needs a parent
    }
    auto rec = std::make_unique<WindowRecord>();
    rec->thread_id = queue->thread_id();
    rec->queue = queue;
    rec->cls = cls;
    rec->proc = cls->proc;
    rec->style = style & ~WS_VISIBLE;  // ShowWindow below makes it visible with its messages
    rec->ex_style = ex_style;
    // Only a child keeps its id as the window id; the CREATESTRUCT below still carries id in hMenu
    // for every window.
    rec->id = child ? id : 0;
    rec->rect = RECT{x, y, x + width, y + height};
    rec->title.assign(title);
    if (child) {
      rec->parent = parent;
    } else if (parent_rec) {
      // The owner of a top-level window is always a top-level window.
      HWND root = parent;
      // A popup given a child as parent is owned by that child's top-level window. For example,
      // parent C inside top-level T gives owner T.
      for (WindowRecord* r = parent_rec; r && r->parent; r = table.Find(r->parent))
        root = r->parent;
      rec->owner = root;
    }
    hwnd = table.Add(std::move(rec));
    // Find cannot fail here: the parent was found under this same lock.
    if (child) table.Find(parent)->children.push_back(hwnd);
  }
  if (before_first) before_first(hwnd);

  // A copy is made because a wstring_view need not be NUL-terminated, and lpszName must be.
  const std::wstring title_copy(title);
  CREATESTRUCT cs;
  cs.lpCreateParams = param;
  cs.hMenu = id;
  cs.hwndParent = parent;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = style;
  cs.lpszName = title_copy.c_str();
  cs.lpszClass = cls->name.c_str();
  cs.dwExStyle = ex_style;
  // DefWindowProc answers 1 to WM_NCCREATE; 0 means refusal, and the record is removed without
  // WM_DESTROY.
  if (!CallProcedure(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyRecursive(hwnd, false);
    return nullptr;
  }
  if (CallProcedure(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    // The full destruction sequence runs here, because WM_CREATE has already been delivered.
    DestroyWindow(hwnd);
    return nullptr;
  }
  // A procedure may have destroyed the window while handling WM_CREATE.
  if (!IsWindow(hwnd)) return nullptr;
  // The initial size and position are reported as if changed, each packed as 16-bit words.
  CallProcedure(hwnd, WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
  CallProcedure(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
  if (WindowBackend* backend = g_backend.load(); backend && IsWindow(hwnd))
    backend->WindowCreated(hwnd);
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  // Null when the window did not survive its first WM_SHOWWINDOW or paint.
  return IsWindow(hwnd) ? hwnd : nullptr;
}

}  // namespace detail

namespace {

// Runs fn on the window's record under the table lock; returns fallback for an invalid handle.
template <typename R, typename Fn>
R WithRecord(HWND hwnd, R fallback, Fn&& fn) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  return rec ? fn(*rec, table) : fallback;
}

// A child's rect is relative to its parent, and a top-level rect is in screen coordinates, so the
// origin is the sum up the parent chain. For example, a top-level window at (100,50) holding a
// child at (10,20) gives (110,70).
POINT ScreenOrigin(WindowTable& table, const WindowRecord& rec) {
  POINT p{rec.rect.left, rec.rect.top};
  for (const WindowRecord* r = table.Find(rec.parent); r; r = table.Find(r->parent)) {
    p.x += r->rect.left;
    p.y += r->rect.top;
  }
  return p;
}

}  // namespace

// A class needs a name and a procedure; otherwise it is refused before the table is touched.
bool RegisterClass(const WNDCLASS& wc) {
  if (wc.lpszClassName.empty() || !wc.lpfnWndProc) return false;
  auto cls = std::make_shared<detail::WindowClassInfo>();
  cls->name = wc.lpszClassName;
  cls->style = wc.style;
  cls->proc = wc.lpfnWndProc;
  cls->cursor = wc.hCursor;
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  return table.AddClass(std::move(cls));
}

// Refused while any window, including one still being destroyed, uses the class.
bool UnregisterClass(std::wstring_view class_name) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  auto cls = table.FindClass(class_name);
  if (!cls) return false;
  bool in_use = false;
  table.ForEach([&](WindowRecord& rec) { in_use = in_use || rec.cls == cls; });
  return !in_use && table.RemoveClass(class_name);
}

bool GetClassInfo(std::wstring_view class_name, WNDCLASS* wc) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  auto cls = table.FindClass(class_name);
  if (!cls) return false;
  wc->style = cls->style;
  wc->lpfnWndProc = cls->proc;
  wc->lpszClassName = cls->name;
  wc->hCursor = cls->cursor;
  return true;
}

HWND CreateWindowEx(uint32_t ex_style, std::wstring_view class_name, std::wstring_view title,
                    uint32_t style, int x, int y, int width, int height, HWND parent, intptr_t id,
                    void* param) {
  return detail::CreateWindowHooked(ex_style, class_name, title, style, x, y, width, height, parent,
                                    id, param, nullptr);
}

// Only the owning thread may destroy a window, and only once. A call made while destruction is
// under way, from a WM_DESTROY handler for instance, returns false.
bool DestroyWindow(HWND hwnd) {
  const bool ok = WithRecord(hwnd, false, [](WindowRecord& rec, WindowTable&) {
    return rec.thread_id == GetCurrentThreadId() && !rec.destroying;
  });
  if (!ok) return false;
  detail::DestroyRecursive(hwnd, true);
  return true;
}

bool IsWindow(HWND hwnd) {
  return WithRecord(hwnd, false, [](WindowRecord&, WindowTable&) { return true; });
}

// A child's parent, otherwise a top-level window's owner, or null.
HWND GetParent(HWND hwnd) {
  return WithRecord(hwnd, HWND{}, [](WindowRecord& rec, WindowTable&) {
    return rec.parent ? rec.parent : rec.owner;
  });
}

HWND GetOwner(HWND hwnd) {
  return WithRecord(hwnd, HWND{}, [](WindowRecord& rec, WindowTable&) { return rec.owner; });
}

// GA_PARENT gives only the true parent, so an owned top-level window yields null. GA_ROOT climbs
// to the top-level window, and any other flag gives null.
HWND GetAncestor(HWND hwnd, UINT flags) {
  return WithRecord(hwnd, HWND{}, [&](WindowRecord& rec, WindowTable& table) -> HWND {
    if (flags == GA_PARENT) return rec.parent;
    if (flags != GA_ROOT) return nullptr;
    WindowRecord* r = &rec;
    while (r->parent) {
      WindowRecord* up = table.Find(r->parent);
      if (!up) break;
      r = up;
    }
    return r->hwnd;
  });
}

// The walk starts at hwnd's parent, so IsChild(h, h) is false; descendants at any depth count.
bool IsChild(HWND parent, HWND hwnd) {
  return WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable& table) {
    for (WindowRecord* r = table.Find(rec.parent); r; r = table.Find(r->parent))
      if (r->hwnd == parent) return true;
    return false;
  });
}

std::vector<HWND> GetChildWindows(HWND hwnd) {
  return WithRecord(hwnd, std::vector<HWND>{},
                    [](WindowRecord& rec, WindowTable&) { return rec.children; });
}

DWORD GetWindowThreadId(HWND hwnd) {
  return WithRecord(hwnd, DWORD{0}, [](WindowRecord& rec, WindowTable&) { return rec.thread_id; });
}

// The kernel thread id is fetched once per thread and then reused.
DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

namespace {

// Records the iconic flag; true when it changed. Sends nothing.
bool StoreIconic(HWND hwnd, bool iconic, RECT* rect) {
  // The rect is copied out even when the flag is unchanged; an invalid handle gives false and
  // leaves rect untouched.
  return WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable&) {
    *rect = rec.rect;
    if (((rec.style & WS_MINIMIZE) != 0) == iconic) return false;
    if (iconic)
      rec.style |= WS_MINIMIZE;
    else
      rec.style &= ~WS_MINIMIZE;
    return true;
  });
}

// A minimised window reports size 0. Otherwise width and height are packed as 16-bit words; for
// example, 640x480 gives low word 640 and high word 480.
LPARAM SizeParam(bool iconic, const RECT& r) {
  return iconic ? 0
                : MAKELPARAM(static_cast<uint16_t>(r.right - r.left),
                             static_cast<uint16_t>(r.bottom - r.top));
}

}  // namespace

// Returns whether the window was visible before. Any command except SW_HIDE shows the window, so
// SW_MINIMIZE on a hidden window makes it visible and minimised. For example, SW_MINIMIZE on a
// visible window changes only the iconic flag and sends WM_SIZE with SIZE_MINIMIZED and lParam 0.
bool ShowWindow(HWND hwnd, int cmd) {
  const bool show = cmd != SW_HIDE;
  // Minimising and restoring change only the iconic flag of a visible window.
  const bool minimize = cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE;
  const bool restore = cmd == SW_RESTORE || cmd == SW_SHOWNORMAL;
  bool was_visible = false;
  bool changed = WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable&) {
    was_visible = (rec.style & WS_VISIBLE) != 0;
    return was_visible != show;
  });
  if (changed) {
    // WM_SHOWWINDOW is delivered before the style flips, so the procedure still sees the old
    // visibility. Because CallProcedure is used, it reaches the procedure only on the window's own
    // thread.
    detail::CallProcedure(hwnd, WM_SHOWWINDOW, show ? 1 : 0, 0);
    WithRecord(hwnd, 0, [&](WindowRecord& rec, WindowTable&) {
      if (show) {
        rec.style |= WS_VISIBLE;
      } else {
        rec.style &= ~WS_VISIBLE;
        rec.invalid = false;
        // A hidden window owes no paint, so its pending WM_PAINT and invalid flag are dropped.
        rec.queue->RemovePaint(hwnd);
      }
      return 0;
    });
  }
  RECT rect{};
  const bool iconic_changed = (minimize || restore) && StoreIconic(hwnd, minimize, &rect);
  WindowBackend* backend = detail::g_backend.load();
  const bool activate = cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWMINNOACTIVE;
  if (changed && backend) backend->WindowShown(hwnd, show, activate);
  if (iconic_changed) {
    // Only a top-level window's iconic state is reported to the backend.
    if (backend && !GetAncestor(hwnd, GA_PARENT)) backend->WindowIconicChanged(hwnd, minimize);
    SendMessage(hwnd, WM_SIZE, minimize ? SIZE_MINIMIZED : SIZE_RESTORED,
                SizeParam(minimize, rect));
  }
  if (changed && show) InvalidateRect(hwnd, nullptr, true);
  if (iconic_changed && !minimize) InvalidateRect(hwnd, nullptr, true);
  return was_visible;
}

// which indexes icons, from 0 up to ICON_BIG; larger values give null without a lookup.
HICON GetWindowIcon(HWND hwnd, WPARAM which) {
  if (which > ICON_BIG) return nullptr;
  return WithRecord(hwnd, HICON{},
                    [&](WindowRecord& rec, WindowTable&) { return rec.icons[which]; });
}

bool IsIconic(HWND hwnd) {
  return WithRecord(hwnd, false,
                    [](WindowRecord& rec, WindowTable&) { return (rec.style & WS_MINIMIZE) != 0; });
}

// Applies an iconic state that comes from the display side. Messages are posted, not sent, and it
// returns true whether or not anything changed; only an invalid handle gives false.
bool SyncWindowIconic(HWND top_level, bool iconic) {
  RECT rect{};
  if (!IsWindow(top_level)) return false;
  if (!StoreIconic(top_level, iconic, &rect)) return true;
  PostMessage(top_level, WM_SIZE, iconic ? SIZE_MINIMIZED : SIZE_RESTORED, SizeParam(iconic, rect));
  if (!iconic) InvalidateRect(top_level, nullptr, true);
  return true;
}

// A window counts as visible only when it and every ancestor carry WS_VISIBLE.
bool IsWindowVisible(HWND hwnd) {
  return WithRecord(hwnd, false, [](WindowRecord& rec, WindowTable& table) {
    for (WindowRecord* r = &rec; r; r = table.Find(r->parent))
      if (!(r->style & WS_VISIBLE)) return false;
    return true;
  });
}

// Returns whether the window was disabled before; WM_ENABLE is sent only when the state actually
// changes.
bool EnableWindow(HWND hwnd, bool enable) {
  bool was_disabled = false;
  const bool changed = WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable&) {
    was_disabled = (rec.style & WS_DISABLED) != 0;
    if (was_disabled == !enable) return false;
    if (enable)
      rec.style &= ~WS_DISABLED;
    else
      rec.style |= WS_DISABLED;
    return true;
  });
  if (changed) SendMessage(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  return was_disabled;
}

bool IsWindowEnabled(HWND hwnd) {
  return WithRecord(hwnd, false,
                    [](WindowRecord& rec, WindowTable&) { return !(rec.style & WS_DISABLED); });
}

// x and y are relative to the parent for a child. The screen rectangle for the backend is computed
// under the same lock as the change. WM_SIZE goes before WM_MOVE, the backend is told for any
// window, and an unchanged rectangle sends nothing but still returns true.
bool MoveWindow(HWND hwnd, int x, int y, int width, int height, bool repaint) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  bool moved = false, sized = false;
  RECT screen{};
  const bool ok = WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable& table) {
    const RECT old = rec.rect;
    rec.rect = RECT{x, y, x + width, y + height};
    moved = old.left != x || old.top != y;
    sized = (old.right - old.left) != width || (old.bottom - old.top) != height;
    const POINT origin = ScreenOrigin(table, rec);
    screen = RECT{origin.x, origin.y, origin.x + width, origin.y + height};
    return true;
  });
  if (!ok) return false;
  if (sized)
    SendMessage(hwnd, WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
  if (moved)
    SendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<uint16_t>(x), static_cast<uint16_t>(y)));
  if ((moved || sized)) {
    if (WindowBackend* backend = detail::g_backend.load()) backend->WindowMoved(hwnd, screen);
    if (repaint) InvalidateRect(hwnd, nullptr, true);
  }
  return true;
}

// Stores a rectangle reported by the display for a top-level window; children are refused. A size
// change posts WM_SIZE and repaints the whole window.
bool SyncWindowRect(HWND top_level, const RECT& screen_rect) {
  const int width = std::max(0, static_cast<int>(screen_rect.right - screen_rect.left));
  const int height = std::max(0, static_cast<int>(screen_rect.bottom - screen_rect.top));
  bool moved = false, sized = false;
  const bool ok = WithRecord(top_level, false, [&](WindowRecord& rec, WindowTable&) {
    if (rec.parent) return false;
    const RECT old = rec.rect;
    rec.rect =
        RECT{screen_rect.left, screen_rect.top, screen_rect.left + width, screen_rect.top + height};
    moved = old.left != rec.rect.left || old.top != rec.rect.top;
    sized = (old.right - old.left) != width || (old.bottom - old.top) != height;
    return true;
  });
  if (!ok) return false;
  // Posted: the caller is the display's thread, which must not wait for the window's.
  if (sized) {
    PostMessage(top_level, WM_SIZE, SIZE_RESTORED,
                MAKELPARAM(static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
    InvalidateRect(top_level, nullptr, true);
  }
  if (moved)
    PostMessage(top_level, WM_MOVE, 0,
                MAKELPARAM(static_cast<uint16_t>(screen_rect.left),
                           static_cast<uint16_t>(screen_rect.top)));
  return true;
}

// The width and height come from the stored rect, and the position comes from ScreenOrigin.
bool GetWindowRect(HWND hwnd, RECT* rect) {
  return WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable& table) {
    const POINT o = ScreenOrigin(table, rec);
    *rect = RECT{o.x, o.y, o.x + (rec.rect.right - rec.rect.left),
                 o.y + (rec.rect.bottom - rec.rect.top)};
    return true;
  });
}

// The client area is the whole window, with no frame subtracted, starting at 0,0.
bool GetClientRect(HWND hwnd, RECT* rect) {
  return WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable&) {
    *rect = RECT{0, 0, rec.rect.right - rec.rect.left, rec.rect.bottom - rec.rect.top};
    return true;
  });
}

bool ClientToScreen(HWND hwnd, POINT* pt) {
  return WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable& table) {
    const POINT o = ScreenOrigin(table, rec);
    pt->x += o.x;
    pt->y += o.y;
    return true;
  });
}

bool ScreenToClient(HWND hwnd, POINT* pt) {
  return WithRecord(hwnd, false, [&](WindowRecord& rec, WindowTable& table) {
    const POINT o = ScreenOrigin(table, rec);
    pt->x -= o.x;
    pt->y -= o.y;
    return true;
  });
}

// The text goes through WM_SETTEXT, so the procedure decides whether to store it; DefWindowProc
// stores it and returns 1. The copy supplies the NUL terminator that a wstring_view lacks.
bool SetWindowText(HWND hwnd, std::wstring_view text) {
  const std::wstring copy(text);
  return IsWindow(hwnd) &&
         SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(copy.c_str())) != 0;
}

std::wstring GetWindowText(HWND hwnd) {
  return WithRecord(hwnd, std::wstring{},
                    [](WindowRecord& rec, WindowTable&) { return rec.title; });
}

std::wstring GetClassName(HWND hwnd) {
  return WithRecord(hwnd, std::wstring{},
                    [](WindowRecord& rec, WindowTable&) { return rec.cls->name; });
}

UINT GetClassStyle(HWND hwnd) {
  return WithRecord(hwnd, UINT{0}, [](WindowRecord& rec, WindowTable&) { return rec.cls->style; });
}

// An unknown index gives 0, which cannot be told apart from a stored 0.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  return WithRecord(hwnd, LONG_PTR{0}, [&](WindowRecord& rec, WindowTable&) -> LONG_PTR {
    switch (index) {
      case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(rec.proc);
      case GWLP_ID:
        return rec.id;
      case GWL_STYLE:
        return static_cast<LONG_PTR>(rec.style);
      case GWL_EXSTYLE:
        return static_cast<LONG_PTR>(rec.ex_style);
      case GWLP_USERDATA:
        return rec.user_data;
      default:
        return 0;
    }
  });
}

// Returns the previous value, or 0 for an unknown index or a null procedure. The backend is told
// only when the style or extended style of a top-level window really changed.
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  bool restyled_top_level = false;
  const LONG_PTR result =
      WithRecord(hwnd, LONG_PTR{0}, [&](WindowRecord& rec, WindowTable&) -> LONG_PTR {
        LONG_PTR old = 0;
        switch (index) {
          case GWLP_WNDPROC:
            if (!value) return 0;  // a window always has a procedure
            old = reinterpret_cast<LONG_PTR>(rec.proc);
            rec.proc = reinterpret_cast<WNDPROC>(value);
            // Bumping the stamp makes every thread's CallProcedure cache miss once, so the new
            // procedure is used on the next call.
            WindowTable::Instance().BumpProcStamp();
            break;
          case GWLP_ID:
            old = rec.id;
            rec.id = value;
            break;
          case GWL_STYLE:
            // Visibility changes go through ShowWindow so its messages and paint follow.
            old = static_cast<LONG_PTR>(rec.style);
            // For example, setting WS_VISIBLE on a hidden window leaves it hidden, and clearing
            // WS_VISIBLE on a shown window leaves it shown.
            rec.style = (static_cast<uint32_t>(value) & ~WS_VISIBLE) | (rec.style & WS_VISIBLE);
            break;
          case GWL_EXSTYLE:
            old = static_cast<LONG_PTR>(rec.ex_style);
            rec.ex_style = static_cast<uint32_t>(value);
            break;
          case GWLP_USERDATA:
            old = rec.user_data;
            rec.user_data = value;
            break;
          default:
            return 0;
        }
        if ((index == GWL_STYLE && static_cast<uint32_t>(old) != rec.style) ||
            (index == GWL_EXSTYLE && static_cast<uint32_t>(old) != rec.ex_style))
          restyled_top_level = rec.parent == nullptr;
        return old;
      });
  if (WindowBackend* backend = detail::g_backend.load(); backend && restyled_top_level)
    backend->WindowStyleChanged(hwnd);
  return result;
}

int GetDlgCtrlID(HWND hwnd) { return static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID)); }

// Searches direct children only, in the order they were created, and returns the first match.
HWND GetDlgItem(HWND parent, int id) {
  return WithRecord(parent, HWND{}, [&](WindowRecord& rec, WindowTable& table) -> HWND {
    for (HWND child : rec.children)
      if (WindowRecord* c = table.Find(child); c && c->id == id) return child;
    return nullptr;
  });
}

// An empty class or title matches any window; a class name that is not registered finds nothing.
// The result is the first top-level window, not being destroyed, that ForEach visits.
HWND FindWindow(std::wstring_view class_name, std::wstring_view title) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  auto cls = class_name.empty() ? nullptr : table.FindClass(class_name);
  if (!class_name.empty() && !cls) return nullptr;
  HWND found = nullptr;
  table.ForEach([&](WindowRecord& rec) {
    if (found || rec.parent || rec.destroying) return;
    if (cls && rec.cls != cls) return;
    if (!title.empty() && rec.title != title) return;
    found = rec.hwnd;
  });
  return found;
}

// Calls proc directly, with no thread check and no ProcedureScope, unlike CallProcedure.
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Default handling for messages a procedure does not handle itself. Any message not listed gets 0.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      return 1;
    case WM_CLOSE:
      // Closing defaults to destruction, which succeeds only on the window's own thread.
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT: {
      bool top_level = false;
      const LRESULT stored = WithRecord(hwnd, LRESULT{0}, [&](WindowRecord& rec, WindowTable&) {
        const auto* text = reinterpret_cast<const wchar_t*>(lParam);
        // A null text stores an empty title.
        rec.title = text ? text : L"";
        top_level = rec.parent == nullptr;
        return LRESULT{1};
      });
      if (WindowBackend* backend = detail::g_backend.load(); backend && top_level)
        backend->WindowTextChanged(hwnd);
      return stored;
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(GetWindowText(hwnd).size());
    case WM_GETTEXT: {
      // wParam is the buffer size in characters, terminator included.
      auto* buffer = reinterpret_cast<wchar_t*>(lParam);
      // For example, a title of Hello with wParam 4 copies Hel, writes a terminator and returns 3;
      // wParam 0 writes nothing.
      if (!buffer || wParam == 0) return 0;
      const std::wstring text = GetWindowText(hwnd);
      const size_t n = std::min<size_t>(text.size(), wParam - 1);
      std::wmemcpy(buffer, text.data(), n);
      buffer[n] = L'\0';
      return static_cast<LRESULT>(n);
    }
    case WM_PAINT:
      // Validating stops the same paint from being requested again.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_NCHITTEST:
      return HTCLIENT;
    case WM_SETICON:
    case WM_GETICON: {
      // WM_SETICON returns the previous icon and WM_GETICON returns the current one; the backend
      // hears only of a set on a top-level window.
      if (wParam > ICON_BIG) return 0;
      bool top_level = false;
      HICON old = nullptr;
      WithRecord(hwnd, 0, [&](WindowRecord& rec, WindowTable&) {
        old = rec.icons[wParam];
        if (message == WM_SETICON) rec.icons[wParam] = reinterpret_cast<HICON>(lParam);
        top_level = rec.parent == nullptr;
        return 0;
      });
      if (WindowBackend* backend = detail::g_backend.load();
          backend && top_level && message == WM_SETICON)
        backend->WindowIconChanged(hwnd);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_MOUSEWHEEL: {
      // A wheel turn nobody under the mouse wanted goes up to the parent.
      HWND parent =
          WithRecord(hwnd, HWND{}, [](WindowRecord& rec, WindowTable&) { return rec.parent; });
      return parent ? SendMessage(parent, message, wParam, lParam) : 0;
    }
    case WM_SYSCOMMAND:
      // The low four bits are masked off before the command is compared.
      switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
          ShowWindow(hwnd, SW_MINIMIZE);
          break;
        case SC_RESTORE:
          ShowWindow(hwnd, SW_RESTORE);
          break;
        case SC_CLOSE:
          SendMessage(hwnd, WM_CLOSE, 0, 0);
          break;
        default:
          break;
      }
      return 0;
    case WM_SETCURSOR: {
      // The parent may set the cursor for its children (a container's drag cursor).
      HWND parent =
          WithRecord(hwnd, HWND{}, [](WindowRecord& rec, WindowTable&) { return rec.parent; });
      if (parent && SendMessage(parent, WM_SETCURSOR, wParam, lParam)) return 1;
      // Asked on behalf of a child: the child's own class cursor comes next, not ours.
      if (reinterpret_cast<HWND>(wParam) != hwnd) return 0;
      HCURSOR cursor = WithRecord(hwnd, HCURSOR{},
                                  [](WindowRecord& rec, WindowTable&) { return rec.cls->cursor; });
      if (!cursor) return 0;
      SetCursor(cursor);
      return 1;
    }
    default:
      return 0;
  }
}

// The record only stores the pointer; nothing shown here deletes it.
void SetWindowObject(HWND hwnd, WindowObject* object) {
  WithRecord(hwnd, 0, [&](WindowRecord& rec, WindowTable&) {
    rec.object = object;
    return 0;
  });
}

WindowObject* GetWindowObject(HWND hwnd) {
  return WithRecord(hwnd, static_cast<WindowObject*>(nullptr),
                    [](WindowRecord& rec, WindowTable&) { return rec.object; });
}

void SetWindowBackend(WindowBackend* backend) { detail::g_backend.store(backend); }
WindowBackend* GetWindowBackend() { return detail::g_backend.load(); }

}  // namespace beamora::ui

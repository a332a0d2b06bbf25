/*
 * Emulates a Win32-style input layer on top of the window table. Injected mouse, wheel and key
 * events update one process-wide InputState and are posted as messages to the queue of the window
 * they reach. Hit testing walks the table's z-order and descends into visible, enabled children.
 * Capture, focus and activation changes notify the old and new windows with sent messages only
 * after the state lock is released. TrackMouseEvent arms hover and leave tracking: hover runs a
 * system timer on the window's queue, and leaves are collected under the lock and posted
 * afterwards. Double-clicks are built from two matching presses close in time and place.
 */
#include "beamora/ui/Input.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "InputState.h"
#include "ThreadQueue.h"
#include "WindowTable.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::ui {

using detail::WindowRecord;
using detail::WindowTable;

namespace {

// The double-click and hover rectangles: 4 x 4 pixels (SM_CXDOUBLECLK, SM_CXMOUSEHOVER) centred
// on the first point, right and bottom edges outside, so a point 2 left or up is in and 2
// right or down is out.
constexpr int kDoubleClickSide = 4;
constexpr int kHoverSide = 4;

// With side 4, half is 2, so a centre x of 10 accepts x from 8 to 11 inclusive.
bool InsideSquare(POINT centre, int side, POINT pt) {
  const int half = side / 2;
  return pt.x >= centre.x - half && pt.x < centre.x + half && pt.y >= centre.y - half &&
         pt.y < centre.y + half;
}
// A single timer id is enough because system timers are keyed by window as well.
constexpr UINT_PTR kHoverTimerId = 0xB0E1;

// One entry per tracked window; it is removed once neither hover nor leave is armed.
struct Tracking {
  HWND hwnd = nullptr;
  bool hover = false;
  bool leave = false;
  UINT hover_ms = kDefaultHoverTimeMs;
  POINT anchor{};  // where the current hover wait started
};

// The press that could open a double-click; it is cleared after a completed pair or when its
// window is destroyed.
struct LastPress {
  HWND hwnd = nullptr;
  UINT message = 0;
  DWORD time = 0;
  POINT pt{};
};

// Everything the input layer knows, under one lock. Lock order: this lock before the window
// table's; window procedures are never called with it held.
struct InputState {
  std::mutex mutex;
  POINT cursor{};
  // Indexed by virtual-key code; true while the key or button is down.
  std::array<bool, 256> keys{};
  HWND capture = nullptr;
  HWND focus = nullptr;
  HWND foreground = nullptr;
  HCURSOR shape = nullptr;
  LastPress last_press;
  std::vector<Tracking> tracking;

  static InputState& Instance() {
    static InputState state;
    return state;
  }
  Tracking* Find(HWND hwnd) {
    for (Tracking& t : tracking)
      if (t.hwnd == hwnd) return &t;
    return nullptr;
  }
  // Builds the MK_ button and modifier flags that mouse messages carry in wParam.
  WPARAM KeyFlags() const {
    WPARAM flags = 0;
    if (keys[VK_LBUTTON]) flags |= MK_LBUTTON;
    if (keys[VK_RBUTTON]) flags |= MK_RBUTTON;
    if (keys[VK_MBUTTON]) flags |= MK_MBUTTON;
    if (keys[VK_SHIFT]) flags |= MK_SHIFT;
    if (keys[VK_CONTROL]) flags |= MK_CONTROL;
    return flags;
  }
};

bool Inside(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// x, y relative to the parent's client area (screen for top-level windows).
bool Hits(const WindowRecord& rec, int x, int y) {
  // rect is in parent client coordinates, and region is tested relative to the window's own
  // top-left.
  if (!(rec.style & WS_VISIBLE) || !Inside(rec.rect, x, y)) return false;
  return !rec.region || rec.region->Contains(x - rec.rect.left, y - rec.rect.top);
}

// Returns the deepest hit window under the first top-level window in z_order() that contains the
// point. The caller holds the table mutex. Disabled children are skipped, but a disabled top-level
// window is still returned.
HWND HitTestLocked(WindowTable& table, POINT pt) {
  for (HWND top : table.z_order()) {
    WindowRecord* rec = table.Find(top);
    if (!rec || rec->destroying || !Hits(*rec, pt.x, pt.y)) continue;
    // Later children are drawn over earlier ones, so they are hit first.
    int x = pt.x - rec->rect.left;
    int y = pt.y - rec->rect.top;
    // Each pass goes down one level into the hit child and makes x, y relative to it; the loop
    // stops when no child contains the point.
    for (bool descended = true; descended;) {
      descended = false;
      for (auto it = rec->children.rbegin(); it != rec->children.rend(); ++it) {
        WindowRecord* child = table.Find(*it);
        if (!child || child->destroying || (child->style & WS_DISABLED) || !Hits(*child, x, y))
          continue;
        x -= child->rect.left;
        y -= child->rect.top;
        rec = child;
        descended = true;
        break;
      }
    }
    return rec->hwnd;
  }
  return nullptr;
}

// Called under InputState's lock from several places, which follows the lock order: input lock
// first, then table lock.
HWND HitTest(POINT pt) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  return HitTestLocked(table, pt);
}

struct Delivery {
  std::shared_ptr<detail::ThreadQueue> queue;
  MSG msg;
};

// The queue of a live, enabled window, or null. A window whose parent (or any ancestor) is
// disabled is disabled with it: a dialog's owner disabled while the dialog runs keeps its buttons
// enabled in their own styles, and a click on them must not start a second action meanwhile.
std::shared_ptr<detail::ThreadQueue> InputQueueOf(HWND hwnd) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  if (!rec) return nullptr;
  // Walks the parent chain, so a disabled or dying ancestor blocks input to every descendant.
  for (WindowRecord* up = rec; up != nullptr; up = up->parent ? table.Find(up->parent) : nullptr)
    if (up->destroying || (up->style & WS_DISABLED)) return nullptr;
  return rec->queue;
}

void PostInput(HWND hwnd, UINT message, WPARAM wParam, POINT screen) {
  auto queue = InputQueueOf(hwnd);
  if (!queue) return;
  MSG msg;
  msg.hwnd = hwnd;
  msg.message = message;
  msg.wParam = wParam;
  msg.time = base::GetTickCount();
  msg.pt = screen;
  // lParam is left unset here; CompleteInputMessage fills it from msg.pt when the message is
  // retrieved.
  queue->Post(msg, true);
}

// Declared ahead because StartHoverTimer passes it as the timer callback.
void HoverTimerProc(HWND hwnd, UINT, UINT_PTR id, DWORD);

// Unlike InputQueueOf, this ignores disabled and dying state, so hover timers can still be started
// and stopped on such windows.
std::shared_ptr<detail::ThreadQueue> QueueOf(HWND hwnd) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  return rec ? rec->queue : nullptr;
}

void StartHoverTimer(HWND hwnd, UINT ms) {
  if (auto queue = QueueOf(hwnd)) queue->SetSystemTimer(hwnd, kHoverTimerId, ms, &HoverTimerProc);
}

void StopHoverTimer(HWND hwnd) {
  if (auto queue = QueueOf(hwnd)) queue->KillSystemTimer(hwnd, kHoverTimerId);
}

// Killing the timer first makes each arming fire at most once. A notice is posted only if the
// mouse is still over hwnd (or hwnd holds the capture) and inside the hover square around the
// anchor.
void HoverTimerProc(HWND hwnd, UINT, UINT_PTR, DWORD) {
  InputState& s = InputState::Instance();
  StopHoverTimer(hwnd);
  POINT at{};
  WPARAM flags = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    Tracking* t = s.Find(hwnd);
    if (!t || !t->hover) return;
    const HWND over = s.capture ? s.capture : HitTest(s.cursor);
    if (over != hwnd || !InsideSquare(t->anchor, kHoverSide, s.cursor)) return;
    t->hover = false;  // one notice per arming
    // Hover alone is one-shot tracking, so the entry goes; with leave armed it stays, waiting for
    // the leave.
    if (!t->leave) std::erase_if(s.tracking, [&](const Tracking& x) { return x.hwnd == hwnd; });
    at = s.cursor;
    flags = s.KeyFlags();
  }
  // Posted after the lock is released, so nothing runs while the input state is held.
  PostInput(hwnd, WM_MOUSEHOVER, flags, at);
}

// Leave notices for tracked windows the mouse is no longer over; none while a capture is held.
std::vector<HWND> CollectLeavesLocked(InputState& s, HWND over) {
  std::vector<HWND> left;
  if (s.capture) return left;
  // Each leave-armed entry for a window other than over is removed, so every leave is reported
  // once.
  std::erase_if(s.tracking, [&](const Tracking& t) {
    if (!t.leave || t.hwnd == over) return false;
    left.push_back(t.hwnd);
    return true;
  });
  return left;
}

void SendLeaves(const std::vector<HWND>& left, POINT at) {
  for (HWND hwnd : left) {
    StopHoverTimer(hwnd);
    PostInput(hwnd, WM_MOUSELEAVE, 0, at);
  }
}

}  // namespace

namespace detail {

// Clears every reference to the dying window. The backend is told of a lost capture only after the
// lock is released.
void InputWindowDestroyed(HWND hwnd) {
  InputState& s = InputState::Instance();
  std::unique_lock<std::mutex> lock(s.mutex);
  const bool had_capture = s.capture == hwnd;
  if (had_capture) s.capture = nullptr;
  if (s.focus == hwnd) s.focus = nullptr;
  if (s.foreground == hwnd) s.foreground = nullptr;
  if (s.last_press.hwnd == hwnd) s.last_press = LastPress{};
  std::erase_if(s.tracking, [&](const Tracking& t) { return t.hwnd == hwnd; });
  lock.unlock();
  if (WindowBackend* backend = GetWindowBackend(); backend && had_capture)
    backend->CaptureChanged(nullptr);
}

void CompleteInputMessage(MSG* msg, bool removing) {
  POINT client = msg->pt;
  // Conversion happens at retrieval, so a window moved after posting still gets coordinates
  // relative to where it is now. Negative values keep their sign bits in the 16-bit words, for
  // GET_X_LPARAM.
  ScreenToClient(msg->hwnd, &client);
  if (msg->message != WM_MOUSELEAVE)
    msg->lParam = MAKELPARAM(static_cast<uint16_t>(client.x), static_cast<uint16_t>(client.y));
  const bool sets_cursor = msg->message == WM_MOUSEMOVE || msg->message == WM_LBUTTONDOWN ||
                           msg->message == WM_RBUTTONDOWN || msg->message == WM_MBUTTONDOWN;
  // Only on removal, not on a peek, and not while any window holds the capture. The high word
  // carries the mouse message that caused it.
  if (removing && sets_cursor && GetCapture() == nullptr)
    SendMessage(msg->hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(msg->hwnd),
                MAKELPARAM(static_cast<uint16_t>(HTCLIENT), static_cast<uint16_t>(msg->message)));
}

}  // namespace detail

// TME_CANCEL clears the named kinds of tracking. Any other call arms them, creating the entry if
// needed.
bool TrackMouseEvent(TRACKMOUSEEVENT* tme) {
  if (!tme || !IsWindow(tme->hwndTrack)) return false;
  const HWND hwnd = tme->hwndTrack;
  InputState& s = InputState::Instance();
  bool start_hover = false;
  UINT hover_ms = 0;
  std::vector<HWND> left;
  POINT at{};
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (tme->dwFlags & TME_CANCEL) {
      if (Tracking* t = s.Find(hwnd)) {
        if (tme->dwFlags & TME_HOVER) t->hover = false;
        if (tme->dwFlags & TME_LEAVE) t->leave = false;
        if (!t->hover && !t->leave)
          std::erase_if(s.tracking, [&](const Tracking& x) { return x.hwnd == hwnd; });
      }
    } else {
      Tracking* t = s.Find(hwnd);
      if (!t) {
        s.tracking.push_back(Tracking{hwnd});
        t = &s.tracking.back();
      }
      if (tme->dwFlags & TME_LEAVE) t->leave = true;
      if (tme->dwFlags & TME_HOVER) {
        t->hover = true;
        // HOVER_DEFAULT maps to kDefaultHoverTimeMs; any other value is used as milliseconds.
        t->hover_ms = tme->dwHoverTime == HOVER_DEFAULT ? kDefaultHoverTimeMs : tme->dwHoverTime;
        // The hover wait is measured from where the mouse is at the moment of arming.
        t->anchor = s.cursor;
        start_hover = true;
        hover_ms = t->hover_ms;
      }
      // Arming leave while the mouse is already elsewhere reports the leave at once.
      const HWND over = s.capture ? s.capture : HitTest(s.cursor);
      left = CollectLeavesLocked(s, over);
      at = s.cursor;
    }
  }
  // The timer is started outside the lock because it takes the window table's lock.
  if (start_hover) StartHoverTimer(hwnd, hover_ms);
  SendLeaves(left, at);
  return true;
}

// The backend hears of the new capture before the old holder receives WM_CAPTURECHANGED, whose
// lParam names the new window. Setting the same window again sends nothing.
HWND SetCapture(HWND hwnd) {
  if (!IsWindow(hwnd)) return nullptr;
  InputState& s = InputState::Instance();
  HWND old;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    old = s.capture;
    s.capture = hwnd;
  }
  if (WindowBackend* backend = GetWindowBackend()) backend->CaptureChanged(hwnd);
  if (old && old != hwnd) SendMessage(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

// Always succeeds, even with no capture; leave notices held back during the capture are posted
// here.
bool ReleaseCapture() {
  InputState& s = InputState::Instance();
  HWND old;
  std::vector<HWND> left;
  POINT at{};
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    old = s.capture;
    s.capture = nullptr;
    at = s.cursor;
    // The leave held back during the capture is due now when the mouse is elsewhere.
    left = CollectLeavesLocked(s, HitTest(s.cursor));
  }
  if (WindowBackend* backend = GetWindowBackend(); backend && old) backend->CaptureChanged(nullptr);
  if (old) SendMessage(old, WM_CAPTURECHANGED, 0, 0);
  SendLeaves(left, at);
  return true;
}

HWND GetCapture() {
  InputState& s = InputState::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.capture;
}

// A null hwnd clears the focus. The old window gets WM_KILLFOCUS naming the new one, then the new
// window gets WM_SETFOCUS naming the old.
HWND SetFocus(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  InputState& s = InputState::Instance();
  HWND old;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    old = s.focus;
    if (old == hwnd) return old;
    s.focus = hwnd;
  }
  if (old) SendMessage(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessage(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  InputState& s = InputState::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.focus;
}

bool SetForegroundWindow(HWND hwnd) {
  // Activation always applies to the top-level ancestor, and that ancestor is raised even when it
  // is already foreground.
  const HWND root = GetAncestor(hwnd, GA_ROOT);
  if (!root) return false;
  {
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex());
    table.Raise(root);
  }
  InputState& s = InputState::Instance();
  HWND old;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    old = s.foreground;
    if (old == root) return true;
    s.foreground = root;
  }
  // The window losing activation hears first; each lParam names the other window.
  if (old) SendMessage(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(root));
  SendMessage(root, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  return true;
}

HWND GetForegroundWindow() {
  InputState& s = InputState::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.foreground;
}

HWND WindowFromPoint(POINT screen) { return HitTest(screen); }

bool GetCursorPos(POINT* pt) {
  if (!pt) return false;
  InputState& s = InputState::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  *pt = s.cursor;
  return true;
}

// Only the down bit 0x8000 is reported; out-of-range codes read as up.
int16_t GetAsyncKeyState(int virtual_key) {
  if (virtual_key < 0 || virtual_key > 255) return 0;
  InputState& s = InputState::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.keys[static_cast<size_t>(virtual_key)] ? static_cast<int16_t>(0x8000) : 0;
}

UINT GetDoubleClickTime() { return kDoubleClickTimeMs; }

// Only the built-in arrow, wait and hand cursors load, and only with no module; the returned
// handle is the id value itself.
HCURSOR LoadCursor(void* module, uintptr_t cursor_id) {
  if (module) return nullptr;
  switch (cursor_id) {
    case IDC_ARROW:
    case IDC_WAIT:
    case IDC_HAND:
      return reinterpret_cast<HCURSOR>(cursor_id);
    default:
      return nullptr;
  }
}

HCURSOR SetCursor(HCURSOR cursor) {
  InputState& s = InputState::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  return std::exchange(s.shape, cursor);
}

HCURSOR GetCursor() {
  InputState& s = InputState::Instance();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.shape;
}

// Order: leave notices for windows the mouse left, then a hover restart, then the move itself.
void InjectMouseMove(POINT screen) {
  InputState& s = InputState::Instance();
  HWND target;
  WPARAM flags;
  std::vector<HWND> left;
  HWND restart_hover = nullptr;
  UINT hover_ms = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cursor = screen;
    target = s.capture ? s.capture : HitTest(screen);
    flags = s.KeyFlags();
    left = CollectLeavesLocked(s, target);
    if (Tracking* t = s.Find(target); t && t->hover) {
      // Leaving the hover rectangle starts the wait again from the new point.
      if (!InsideSquare(t->anchor, kHoverSide, screen)) {
        t->anchor = screen;
        restart_hover = target;
        hover_ms = t->hover_ms;
      }
    }
  }
  SendLeaves(left, screen);
  if (restart_hover) StartHoverTimer(restart_hover, hover_ms);
  if (target) PostInput(target, WM_MOUSEMOVE, flags, screen);
}

// The mouse has left every window: each leave-armed entry is reported, unless a capture is held.
void InjectMouseOutside(POINT screen) {
  InputState& s = InputState::Instance();
  std::vector<HWND> left;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cursor = screen;
    left = CollectLeavesLocked(s, nullptr);
  }
  SendLeaves(left, screen);
}

// Only the three buttons' down and up messages are handled; anything else is ignored.
void InjectMouseButton(UINT message, POINT screen) {
  UINT vk = 0;
  bool down = false;
  switch (message) {
    case WM_LBUTTONDOWN:
      vk = VK_LBUTTON;
      down = true;
      break;
    case WM_LBUTTONUP:
      vk = VK_LBUTTON;
      break;
    case WM_RBUTTONDOWN:
      vk = VK_RBUTTON;
      down = true;
      break;
    case WM_RBUTTONUP:
      vk = VK_RBUTTON;
      break;
    case WM_MBUTTONDOWN:
      vk = VK_MBUTTON;
      down = true;
      break;
    case WM_MBUTTONUP:
      vk = VK_MBUTTON;
      break;
    default:
      return;
  }
  InputState& s = InputState::Instance();
  HWND target;
  WPARAM flags;
  UINT deliver = message;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cursor = screen;
    s.keys[vk] = down;
    target = s.capture ? s.capture : HitTest(screen);
    flags = s.KeyFlags();
    if (down && target) {
      const DWORD now = base::GetTickCount();
      const LastPress& last = s.last_press;
      // A double-click needs CS_DBLCLKS on the target's class, the same window and button, the
      // second press within kDoubleClickTimeMs, and the point inside the 4 x 4 square. For
      // example, presses at (10, 10) and (11, 9) inside the time limit pair up.
      const bool dbl = (GetClassStyle(target) & CS_DBLCLKS) && last.hwnd == target &&
                       last.message == message && now - last.time <= kDoubleClickTimeMs &&
                       InsideSquare(last.pt, kDoubleClickSide, screen);
      if (dbl) {
        deliver = message + 2;       // WM_xBUTTONDBLCLK follows WM_xBUTTONUP
        s.last_press = LastPress{};  // a third press starts a new pair
      } else {
        s.last_press = LastPress{target, message, now, screen};
      }
    }
  }
  if (target) PostInput(target, deliver, flags, screen);
}

// Reaches the window through InputQueueOf like other input, but sets lParam itself in screen
// coordinates and passes the signed delta in wParam's high word.
void InjectMouseWheel(int delta, POINT screen) {
  InputState& s = InputState::Instance();
  HWND target;
  WPARAM flags;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.cursor = screen;
    target = s.capture ? s.capture : HitTest(screen);
    flags = s.KeyFlags();
  }
  if (!target) return;
  auto queue = InputQueueOf(target);
  if (!queue) return;
  MSG msg;
  msg.hwnd = target;
  msg.message = WM_MOUSEWHEEL;
  msg.wParam = MAKEWPARAM(static_cast<uint16_t>(flags), static_cast<uint16_t>(delta));
  // The wheel's point stays in screen coordinates.
  msg.lParam = MAKELPARAM(static_cast<uint16_t>(screen.x), static_cast<uint16_t>(screen.y));
  msg.time = base::GetTickCount();
  msg.pt = screen;
  queue->Post(msg);
}

namespace {

// VK_PACKET only carries a character and does not change key state. Keys go to the focus window,
// or to the foreground window when nothing has focus.
void PostKey(UINT virtual_key, bool down, UINT scan_code, LPARAM layout_char) {
  if (virtual_key > 255) return;
  InputState& s = InputState::Instance();
  HWND target;
  bool alt, shift, control;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (virtual_key != VK_PACKET) s.keys[virtual_key] = down;
    target = s.focus ? s.focus : s.foreground;
    alt = s.keys[VK_MENU];
    shift = s.keys[VK_SHIFT];
    control = s.keys[VK_CONTROL];
  }
  if (!target) return;
  // Ctrl+Alt is how AltGr arrives: its keys type characters, they are not system keys.
  const bool sys = (alt && !control) || (virtual_key == VK_MENU && !control);
  const UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  // lParam: repeat count 1; scan code; context bit with Alt; previous-state and transition bits
  // on release.
  LPARAM data = 1 | (static_cast<LPARAM>(scan_code & 0x1FF) << 16);
  if (alt) data |= LPARAM{1} << 29;
  if (shift) data |= kKeyDataShift;
  if (control) data |= kKeyDataControl;
  if (!down) data |= static_cast<LPARAM>(0xC0000000u);
  // layout_char adds the flag and the character stored from bit 32 up; it is 0 when there is no
  // character.
  data |= layout_char;
  auto queue = InputQueueOf(target);
  if (!queue) return;
  MSG msg;
  msg.hwnd = target;
  msg.message = message;
  msg.wParam = virtual_key;
  msg.lParam = data;
  msg.time = base::GetTickCount();
  // Called after the state lock is released, because GetCursorPos takes it again.
  GetCursorPos(&msg.pt);
  queue->Post(msg);
}

// Values past U+10FFFF become 0, but the has-character flag is still set.
LPARAM LayoutCharData(char32_t character) {
  if (character > 0x10FFFF) character = 0;
  return kKeyDataHasLayoutChar | static_cast<LPARAM>(static_cast<uint64_t>(character) << 32);
}

}  // namespace

void InjectKey(UINT virtual_key, bool down) { PostKey(virtual_key, down, 0, 0); }

void InjectKey(UINT virtual_key, bool down, UINT scan_code) {
  PostKey(virtual_key, down, scan_code, 0);
}

void InjectKeyWithChar(UINT virtual_key, UINT scan_code, char32_t character) {
  PostKey(virtual_key, true, scan_code, LayoutCharData(character));
}

// Posts a down and up VK_PACKET pair; only the down message carries the character.
void InjectCharacter(char32_t character) {
  if (character == 0 || character > 0x10FFFF) return;
  PostKey(VK_PACKET, true, 0, LayoutCharData(character));
  PostKey(VK_PACKET, false, 0, 0);
}

}  // namespace beamora::ui

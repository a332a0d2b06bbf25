/*
 * Binds CWnd objects to windows and turns each message into a call to a virtual handler. Bind
 * records the object as the window's object and installs StaticWindowProc, keeping the previous
 * procedure in super_proc_; StaticWindowProc finds the object and calls Route, which pushes a
 * CurrentMessage frame and runs WindowProc. WindowProc unpacks the parameters for the On handlers,
 * whose base versions call Default, which runs the saved procedure (or the library default) and
 * records its result in the frame. WM_NCDESTROY ends the binding: the procedure is restored, the
 * object link cleared, then PostNcDestroy runs.
 */
#include "beamora/ui/Wnd.h"

#include <mutex>

#include "WindowTable.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"

namespace beamora::ui {
namespace {

constexpr wchar_t kFrameworkClass[] = L"BeamoraWnd";

// Sign-extends each 16-bit half so positions left of or above the origin stay negative; e.g. a low
// word of 0xFFFF gives x = -1.
POINT PointFrom(LPARAM lParam) {
  return POINT{static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam))),
               static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)))};
}

// Registers the fallback class once per process, even with several threads racing; its procedure
// is the plain default, and Bind later subclasses each window made from it.
void EnsureFrameworkClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &::beamora::ui::DefWindowProc;
    wc.lpszClassName = kFrameworkClass;
    RegisterClass(wc);
  });
}

}  // namespace

CWnd::CWnd() = default;

CWnd::~CWnd() {
  if (m_hWnd) {
    // Destroying from the destructor must not reach overrides of a half-destroyed object; the
    // window is detached first and destroyed as a plain window.
    HWND hwnd = Detach();
    ::beamora::ui::DestroyWindow(hwnd);
  }
}

// Null when the window has no object or its object is not a CWnd.
CWnd* CWnd::FromHandle(HWND hwnd) { return dynamic_cast<CWnd*>(GetWindowObject(hwnd)); }

void CWnd::Bind(HWND hwnd) {
  m_hWnd = hwnd;
  // The object link is set before the procedure is swapped, so the first message reaching
  // StaticWindowProc already finds this object.
  SetWindowObject(hwnd, this);
  super_proc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StaticWindowProc)));
}

void CWnd::Unbind() {
  if (!m_hWnd) return;
  // The previous procedure is put back only while the window still exists; a null super_proc_
  // means there is nothing to restore.
  if (super_proc_ && IsWindow(m_hWnd))
    SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(super_proc_));
  SetWindowObject(m_hWnd, nullptr);
  super_proc_ = nullptr;
  m_hWnd = nullptr;
}

bool CWnd::CreateEx(uint32_t ex_style, const wchar_t* class_name, std::wstring_view title,
                    uint32_t style, const RECT& rect, HWND parent, intptr_t id, void* param) {
  // One object binds to one window at a time, so an object that already has a handle refuses.
  if (m_hWnd) return false;
  if (!class_name) {
    EnsureFrameworkClass();
    class_name = kFrameworkClass;
  }
  // The hook calls Bind before the first message, so WM_NCCREATE and WM_CREATE already reach this
  // object's overrides; m_hWnd is set only through that hook.
  HWND hwnd = detail::CreateWindowHooked(ex_style, class_name, title, style, rect.left, rect.top,
                                         rect.right - rect.left, rect.bottom - rect.top, parent, id,
                                         param, [this](HWND h) { Bind(h); });
  return hwnd != nullptr;
}

bool CWnd::Attach(HWND hwnd) {
  // Refuses when this object is already bound, the handle is dead, another object owns the window,
  // or another thread owns it.
  if (m_hWnd || !IsWindow(hwnd) || GetWindowObject(hwnd) ||
      GetWindowThreadId(hwnd) != GetCurrentThreadId())
    return false;
  Bind(hwnd);
  return true;
}

HWND CWnd::Detach() {
  HWND hwnd = m_hWnd;
  Unbind();
  return hwnd;
}

// False without a handle; otherwise the outcome of destroying the bound window.
bool CWnd::DestroyWindow() { return m_hWnd && ::beamora::ui::DestroyWindow(m_hWnd); }

LRESULT CWnd::StaticWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* wnd = FromHandle(hwnd);
  // Messages for a window whose object link is gone go to the library default, not to the saved
  // procedure.
  if (!wnd) return ::beamora::ui::DefWindowProc(hwnd, message, wParam, lParam);
  return wnd->Route(message, wParam, lParam);
}

LRESULT CWnd::Route(UINT message, WPARAM wParam, LPARAM lParam) {
  CurrentMessage frame{message, wParam, lParam, false, 0};
  // The previous frame is saved and restored, so a handler that sends another message to this
  // window gets its own frame and Default still sees the outer message afterwards.
  CurrentMessage* saved = current_;
  current_ = &frame;
  LRESULT result = WindowProc(message, wParam, lParam);
  current_ = saved;
  if (message == WM_NCDESTROY) {
    // The last message: the object lets go of the handle before its owner may delete it.
    Unbind();
    // Runs after the unbinding and last in Route, so an override can delete the object; only the
    // local result is touched afterwards.
    PostNcDestroy();
  }
  return result;
}

LRESULT CWnd::Default() {
  // Outside a routed message there is nothing to forward, so the result is 0.
  if (!current_) return 0;
  current_->defaulted = true;
  // The result is kept in the frame so WindowProc can return it for handlers that have no result
  // of their own.
  current_->default_result = DefWindowProc(current_->message, current_->wParam, current_->lParam);
  return current_->default_result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // super_proc_ is the procedure that was installed before Bind, so subclassed windows keep their
  // original behaviour.
  if (super_proc_) return CallWindowProc(super_proc_, m_hWnd, message, wParam, lParam);
  return ::beamora::ui::DefWindowProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handlers without a result of their own give what their default processing gave (0 when
  // they did not ask for it).
  auto defaulted = [this] {
    return current_ && current_->defaulted ? current_->default_result : 0;
  };
  // Decoded for every message but meaningful only for mouse messages, which carry a signed
  // position in lParam.
  const POINT pt = PointFrom(lParam);
  const UINT flags = static_cast<UINT>(wParam);
  switch (message) {
    case WM_CREATE:
      return OnCreate(reinterpret_cast<CREATESTRUCT*>(lParam));
    case WM_DESTROY:
      OnDestroy();
      return defaulted();
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_TIMER:
      OnTimer(wParam);
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_ERASEBKGND:
      // The handler's bool becomes 1 or 0 as the message result.
      return OnEraseBkgnd(wParam) ? 1 : 0;
    case WM_SIZE:
      // Width and height are the unsigned low and high words of lParam.
      OnSize(flags, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)));
      return 0;
    case WM_MOVE:
      OnMove(pt.x, pt.y);
      return 0;
    case WM_SHOWWINDOW:
      OnShowWindow(wParam != 0, static_cast<UINT>(lParam));
      return 0;
    case WM_ENABLE:
      OnEnable(wParam != 0);
      return 0;
    case WM_SETFOCUS:
      OnSetFocus(reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_KILLFOCUS:
      OnKillFocus(reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_ACTIVATE:
      // The low word of wParam is the activation state and a non-zero high word the minimized
      // flag.
      OnActivate(LOWORD(wParam), reinterpret_cast<HWND>(lParam), HIWORD(wParam) != 0);
      return 0;
    case WM_KEYDOWN:
      OnKeyDown(flags, LOWORD(static_cast<uintptr_t>(lParam)),
                HIWORD(static_cast<uintptr_t>(lParam)));
      return 0;
    case WM_KEYUP:
      OnKeyUp(flags, LOWORD(static_cast<uintptr_t>(lParam)),
              HIWORD(static_cast<uintptr_t>(lParam)));
      return 0;
    case WM_CHAR:
      OnChar(flags, LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam)));
      return 0;
    case WM_MOUSEMOVE:
      OnMouseMove(flags, pt);
      return 0;
    case WM_LBUTTONDOWN:
      OnLButtonDown(flags, pt);
      return 0;
    case WM_LBUTTONUP:
      OnLButtonUp(flags, pt);
      return 0;
    case WM_LBUTTONDBLCLK:
      OnLButtonDblClk(flags, pt);
      return 0;
    case WM_RBUTTONDOWN:
      OnRButtonDown(flags, pt);
      return 0;
    case WM_RBUTTONUP:
      OnRButtonUp(flags, pt);
      return 0;
    case WM_RBUTTONDBLCLK:
      OnRButtonDblClk(flags, pt);
      return 0;
    case WM_MOUSEWHEEL:
      // The high word of wParam is the wheel delta, read as signed so scrolling toward the user is
      // negative.
      return OnMouseWheel(LOWORD(wParam), static_cast<short>(HIWORD(wParam)), pt) ? 1 : 0;
    case WM_MOUSEHOVER:
      OnMouseHover(flags, pt);
      return 0;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      return 0;
    case WM_CAPTURECHANGED:
      OnCaptureChanged(reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_SETCURSOR:
      return OnSetCursor(reinterpret_cast<HWND>(wParam), LOWORD(static_cast<uintptr_t>(lParam)),
                         HIWORD(static_cast<uintptr_t>(lParam)))
                 ? 1
                 : 0;
    case WM_COPYDATA:
      return OnCopyData(reinterpret_cast<HWND>(wParam), lParam) ? 1 : 0;
    case WM_HSCROLL:
      OnHScroll(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_VSCROLL:
      OnVScroll(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_INPUT:
      OnInput(wParam, lParam);
      return defaulted();
    case WM_COMMAND:
      // Not handled: the default processing, unless the handler already asked for it.
      if (OnCommand(wParam, lParam)) return 0;
      // Default is called here only when the handler neither handled the command nor already
      // called it, so the default never runs twice.
      return current_ && current_->defaulted ? current_->default_result : Default();
    case WM_NOTIFY:
      // OnNotify's own result is returned; the base version returns whatever Default gave.
      return OnNotify(wParam, lParam);
    default:
      // Goes through the member DefWindowProc, so unhandled messages reach super_proc_ when one is
      // saved.
      return DefWindowProc(message, wParam, lParam);
  }
}

// The base version translates nothing and lets every message go on to dispatch.
bool CWnd::PreTranslateMessage(MSG*) { return false; }

// Returning false makes WindowProc run the default processing for the command.
bool CWnd::OnCommand(WPARAM, LPARAM) { return false; }
LRESULT CWnd::OnNotify(WPARAM, LPARAM) { return Default(); }
// The base versions only forward to Default; overrides that skip calling Default leave defaulted()
// at 0.
int CWnd::OnCreate(CREATESTRUCT*) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnPaint() { Default(); }
bool CWnd::OnEraseBkgnd(WPARAM) { return Default() != 0; }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnShowWindow(bool, UINT) { Default(); }
void CWnd::OnEnable(bool) { Default(); }
void CWnd::OnSetFocus(HWND) { Default(); }
void CWnd::OnKillFocus(HWND) { Default(); }
void CWnd::OnActivate(UINT, HWND, bool) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnMouseMove(UINT, POINT) { Default(); }
void CWnd::OnLButtonDown(UINT, POINT) { Default(); }
void CWnd::OnLButtonUp(UINT, POINT) { Default(); }
void CWnd::OnLButtonDblClk(UINT, POINT) { Default(); }
void CWnd::OnRButtonDown(UINT, POINT) { Default(); }
void CWnd::OnRButtonUp(UINT, POINT) { Default(); }
void CWnd::OnRButtonDblClk(UINT, POINT) { Default(); }
bool CWnd::OnMouseWheel(UINT, short, POINT) { return Default() != 0; }
void CWnd::OnMouseHover(UINT, POINT) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnCaptureChanged(HWND) { Default(); }
bool CWnd::OnSetCursor(HWND, UINT, UINT) { return Default() != 0; }
bool CWnd::OnCopyData(HWND, LPARAM) { return Default() != 0; }
void CWnd::OnHScroll(UINT, UINT, HWND) { Default(); }
void CWnd::OnVScroll(UINT, UINT, HWND) { Default(); }
void CWnd::OnInput(WPARAM, LPARAM) { Default(); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::beamora::ui::SendMessage(m_hWnd, message, wParam, lParam);
}
bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::beamora::ui::PostMessage(m_hWnd, message, wParam, lParam);
}
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT ms, TIMERPROC callback) {
  // SetTimer and KillTimer check for a handle first; the other wrappers pass m_hWnd on as it is,
  // even when null.
  return m_hWnd ? ::beamora::ui::SetTimer(m_hWnd, id, ms, callback) : 0;
}
bool CWnd::KillTimer(UINT_PTR id) { return m_hWnd && ::beamora::ui::KillTimer(m_hWnd, id); }
void CWnd::Invalidate(bool erase) { InvalidateRect(m_hWnd, nullptr, erase); }
bool CWnd::ShowWindow(int cmd) { return ::beamora::ui::ShowWindow(m_hWnd, cmd); }
bool CWnd::EnableWindow(bool enable) { return ::beamora::ui::EnableWindow(m_hWnd, enable); }
bool CWnd::IsWindowVisible() const { return ::beamora::ui::IsWindowVisible(m_hWnd); }
bool CWnd::IsWindowEnabled() const { return ::beamora::ui::IsWindowEnabled(m_hWnd); }
void CWnd::MoveWindow(const RECT& r, bool repaint) {
  ::beamora::ui::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
}
void CWnd::GetClientRect(RECT* rect) const { ::beamora::ui::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(RECT* rect) const { ::beamora::ui::GetWindowRect(m_hWnd, rect); }
void CWnd::SetWindowText(std::wstring_view text) { ::beamora::ui::SetWindowText(m_hWnd, text); }
std::wstring CWnd::GetWindowText() const { return ::beamora::ui::GetWindowText(m_hWnd); }
CWnd* CWnd::GetParent() const { return FromHandle(::beamora::ui::GetParent(m_hWnd)); }
int CWnd::GetDlgCtrlID() const { return ::beamora::ui::GetDlgCtrlID(m_hWnd); }
// Both forward the bound handle to the modal loop functions.
int CWnd::RunModalLoop() { return ::beamora::ui::RunModalLoop(m_hWnd); }
void CWnd::EndModalLoop(int result) { ::beamora::ui::EndModalLoop(m_hWnd, result); }

}  // namespace beamora::ui

/*
 * Runs a modal dialog on the toolkit's window and modal-loop calls, and builds a message box from
 * it. DoModal creates the popup, pushes it on a per-thread stack and disables the owner. It then
 * runs WM_INITDIALOG, sets focus and blocks in RunModalLoop until EndDialog ends the loop, after
 * which it restores owner, foreground and focus. During the loop PreTranslateMessage turns Tab,
 * Enter and Escape into focus moves or IDOK/IDCANCEL commands, which OnCommand routes to
 * OnOK/OnCancel. Pressing in the title band and moving the pointer drags the window under mouse
 * capture.
 */
#include "beamora/ui/Dialog.h"

#include <algorithm>
#include <vector>

#include "beamora/ui/Controls.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/SystemMetrics.h"

namespace beamora::ui {

namespace {

// Dialogs whose DoModal is running on this thread, most recently started last;
// GetActiveModalDialog reads the back.
thread_local std::vector<CDialog*> t_dialogs;

// Every descendant of hwnd in creation order, depth first.
void Descendants(HWND hwnd, std::vector<HWND>* out) {
  for (HWND child : GetChildWindows(hwnd)) {
    out->push_back(child);
    Descendants(child, out);
  }
}

// Checkboxes and radio buttons share the button class but not these style types, so Enter on them
// falls through to IDOK.
bool IsPushButton(HWND hwnd) {
  if (GetClassName(hwnd) != WC_BUTTON) return false;
  const auto type = static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE)) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

}  // namespace

CDialog::CDialog(const RECT& rect, std::wstring title, HWND owner)
    : m_rect(rect), m_title(std::move(title)), m_owner(owner) {}

CDialog::~CDialog() = default;

intptr_t CDialog::DoModal() {
  // A menu tracked meanwhile (the dialog may come from a message its loop dispatched) would keep
  // the pointer and the keys: the dialog could be neither clicked nor typed into.
  EndMenu();
  InitCommonControls();
  // Fails before anything is pushed or disabled, so there is nothing to undo.
  if (!CreateEx(m_exStyle, m_className, m_title, WS_POPUP | m_style, m_rect, m_owner, 0)) return -1;
  t_dialogs.push_back(this);
  // What was active before comes back when the dialog ends (an enclosing dialog included).
  const HWND prev_foreground = GetForegroundWindow();
  const HWND prev_focus = GetFocus();
  // Only an owner this call disabled is re-enabled, so an owner that was already disabled stays
  // disabled afterwards.
  const bool owner_was_enabled = m_owner && ::beamora::ui::IsWindowEnabled(m_owner);
  if (owner_was_enabled) ::beamora::ui::EnableWindow(m_owner, false);
  // WindowProc turns OnInitDialog's bool into 1 or 0; nonzero asks for focus on the first tab
  // stop.
  const bool default_focus = SendMessage(WM_INITDIALOG, 0, 0) != 0;
  ShowWindow(SW_SHOW);
  // Tab stops count only once the dialog is visible.
  if (default_focus) {
    // Passing nullptr yields the first stop, since null is never in the stop list.
    if (HWND first = NextTabStop(nullptr, false)) SetFocus(first);
  }
  SetForegroundWindow(m_hWnd);
  // Keys must reach this dialog's pre-translation, not a control of the window below.
  if (GetFocus() != m_hWnd && !IsChild(m_hWnd, GetFocus())) SetFocus(m_hWnd);
  UpdateWindow(m_hWnd);
  const int result = RunModalLoop();
  // The owner may have been destroyed while the loop ran.
  if (owner_was_enabled && IsWindow(m_owner)) ::beamora::ui::EnableWindow(m_owner, true);
  // Removed by identity rather than by popping the back.
  t_dialogs.erase(std::find(t_dialogs.begin(), t_dialogs.end(), this));
  // The window may already be gone by the time the loop returns.
  if (m_hWnd) DestroyWindow();
  if (IsWindow(prev_foreground))
    SetForegroundWindow(prev_foreground);
  else if (m_owner && IsWindow(m_owner))
    SetForegroundWindow(m_owner);
  // Focus is restored after foreground so it lands inside the reactivated window.
  if (IsWindow(prev_focus)) SetFocus(prev_focus);
  return result;
}

void CDialog::EndDialog(int result) { EndModalLoop(result); }

bool CDialog::OnInitDialog() { return true; }
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }
void CDialog::OnClose() { OnCancel(); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) return OnInitDialog() ? 1 : 0;
  return CWnd::WindowProc(message, wParam, lParam);
}

bool CDialog::OnCommand(WPARAM wParam, LPARAM lParam) {
  switch (LOWORD(wParam)) {
    case IDOK:
      OnOK();
      return true;
    case IDCANCEL:
      OnCancel();
      return true;
    default:
      return CWnd::OnCommand(wParam, lParam);
  }
}

void CDialog::OnPaint() {
  // The toolkit's look: a title band over a light body.
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(m_hWnd, &ps);
  if (!hdc) return;
  RECT rc;
  ::beamora::ui::GetClientRect(m_hWnd, &rc);
  FillSolidRect(hdc, rc, RGB(0xED, 0xED, 0xED));
  FillSolidRect(hdc, RECT{0, 0, rc.right, kDialogTitleHeight}, RGB(0x2A, 0x5C, 0xAA));
  SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, RGB(255, 255, 255));
  // Title text is inset 10 pixels on each side and centred vertically in the band.
  RECT title{10, 0, rc.right - 10, kDialogTitleHeight};
  DrawText(hdc, ::beamora::ui::GetWindowText(m_hWnd), &title, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  OnPaintBody(hdc);
  RECT edge = rc;
  // The raised edge is drawn after OnPaintBody so a subclass's body painting cannot cover the
  // frame.
  DrawEdge(hdc, &edge, EDGE_RAISED, BF_RECT);
  EndPaint(m_hWnd, &ps);
}

void CDialog::OnPaintBody(HDC) {}

void CDialog::OnLButtonDown(UINT flags, POINT pt) {
  // Only presses with y in [0, kDialogTitleHeight) start a drag; others go to the base handler.
  if (pt.y < 0 || pt.y >= kDialogTitleHeight) return CWnd::OnLButtonDown(flags, pt);
  m_dragFrom = pt;
  m_bDragging = true;
  SetCapture(m_hWnd);
}

void CDialog::OnMouseMove(UINT flags, POINT pt) {
  if (!m_bDragging || GetCapture() != m_hWnd) return CWnd::OnMouseMove(flags, pt);
  // The point pressed stays under the pointer: the window follows by the pointer's offset.
  const int dx = pt.x - m_dragFrom.x, dy = pt.y - m_dragFrom.y;
  if (dx == 0 && dy == 0) return;
  RECT r{};
  GetWindowRect(&r);
  MoveWindow(RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}, true);
}

void CDialog::OnLButtonUp(UINT flags, POINT pt) {
  if (!m_bDragging) return CWnd::OnLButtonUp(flags, pt);
  m_bDragging = false;
  ReleaseCapture();
}

void CDialog::OnCaptureChanged(HWND new_capture) {
  // Losing capture to another window ends the drag so later moves no longer shift the window.
  if (new_capture != m_hWnd) m_bDragging = false;
  CWnd::OnCaptureChanged(new_capture);
}

// Rebuilt on each call: a stop needs WS_TABSTOP and must be visible and enabled. Wraps around,
// e.g. with 3 stops and from at index 0, backwards gives (0+3-1)%3 = 2. An unknown from gives the
// last stop backwards, the first otherwise.
HWND CDialog::NextTabStop(HWND from, bool backwards) const {
  std::vector<HWND> all;
  Descendants(m_hWnd, &all);
  std::vector<HWND> stops;
  for (HWND h : all)
    if ((GetWindowLongPtr(h, GWL_STYLE) & WS_TABSTOP) && ::beamora::ui::IsWindowVisible(h) &&
        ::beamora::ui::IsWindowEnabled(h))
      stops.push_back(h);
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), from);
  if (it == stops.end()) return backwards ? stops.back() : stops.front();
  const size_t i = static_cast<size_t>(it - stops.begin());
  const size_t n = stops.size();
  return stops[backwards ? (i + n - 1) % n : (i + 1) % n];
}

bool CDialog::PreTranslateMessage(MSG* msg) {
  // Anything that is not a key press in this dialog or a descendant returns false and is
  // dispatched normally.
  if (msg->message != WM_KEYDOWN || !m_hWnd) return false;
  if (msg->hwnd != m_hWnd && !IsChild(m_hWnd, msg->hwnd)) return false;
  switch (msg->wParam) {
    case VK_TAB: {
      const bool back = (msg->lParam & kKeyDataShift) != 0;
      if (HWND next = NextTabStop(GetFocus(), back)) SetFocus(next);
      return true;
    }
    case VK_RETURN: {
      HWND focus = GetFocus();
      // Enter clicks a focused push button; otherwise it becomes IDOK through WM_COMMAND, so
      // OnCommand overrides see it.
      if (focus && IsChild(m_hWnd, focus) && IsPushButton(focus))
        ::beamora::ui::SendMessage(focus, BM_CLICK, 0, 0);
      else
        SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      return true;
    }
    case VK_ESCAPE:
      SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return true;
    default:
      return false;
  }
}

CDialog* GetActiveModalDialog() { return t_dialogs.empty() ? nullptr : t_dialogs.back(); }

namespace {

class MessageDialog : public CDialog {
 public:
  MessageDialog(const RECT& rect, std::wstring caption, std::wstring text, UINT type, HWND owner)
      : CDialog(rect, std::move(caption), owner), text_(std::move(text)), type_(type) {}

 protected:
  bool OnInitDialog() override {
    RECT rc;
    GetClientRect(&rc);
    // The text fills the body below the band, leaving 58 pixels at the bottom for the buttons.
    CreateWindowEx(0, WC_STATIC, text_, WS_CHILD | WS_VISIBLE, 16, kDialogTitleHeight + 14,
                   rc.right - 32, rc.bottom - kDialogTitleHeight - 58, m_hWnd, 0xFFFF, nullptr);
    struct B {
      int id;
      const wchar_t* text;
    };
    std::vector<B> buttons;
    // The low four bits select the button set; any other value gets a single OK.
    switch (type_ & 0xF) {
      case MB_OKCANCEL:
        buttons = {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}};
        break;
      case MB_YESNO:
        buttons = {{IDYES, L"Yes"}, {IDNO, L"No"}};
        break;
      default:
        buttons = {{IDOK, L"OK"}};
        break;
    }
    const int w = 80, h = 24, gap = 10;
    // Buttons are right-aligned: with two, x starts at right-186 and the second ends at right-16.
    int x = rc.right - 16 - static_cast<int>(buttons.size()) * (w + gap) + gap;
    for (const B& b : buttons) {
      CreateWindowEx(0, WC_BUTTON, b.text,
                     WS_CHILD | WS_VISIBLE | WS_TABSTOP |
                         (b.id == buttons.front().id ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                     x, rc.bottom - 16 - h, w, h, m_hWnd, b.id, nullptr);
      x += w + gap;
    }
    return true;
  }
  bool OnCommand(WPARAM wParam, LPARAM lParam) override {
    const int id = LOWORD(wParam);
    if (id == IDYES || id == IDNO) {
      EndDialog(id);
      return true;
    }
    // A Yes/No box has no Cancel button, so an IDCANCEL command, as Escape sends, answers IDNO.
    if (id == IDCANCEL && (type_ & 0xF) == MB_YESNO) {
      EndDialog(IDNO);
      return true;
    }
    return CDialog::OnCommand(wParam, lParam);
  }

 private:
  std::wstring text_;
  UINT type_;
};

}  // namespace

int MessageBox(HWND owner, std::wstring_view text, std::wstring_view caption, UINT type) {
  const int w = 340, h = 150;
  const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  // Centred on the screen, e.g. a 1920-wide screen gives left 790 and right 1130.
  const RECT rect{(sx - w) / 2, (sy - h) / 2, (sx + w) / 2, (sy + h) / 2};
  MessageDialog dialog(rect, std::wstring(caption), std::wstring(text), type, owner);
  return static_cast<int>(dialog.DoModal());
}

}  // namespace beamora::ui

/*
 * A single popup tooltip window serving many registered regions. AddTip records a window, a
 * rectangle and a text, and a poll timer runs while any tip exists or a menu is open. Each poll
 * finds the region under the cursor. Entering a region starts a show timer; when it fires, the
 * popup is sized to the text and placed near the cursor, and a hide timer later hides it. Leaving
 * the region, pressing a mouse button or clicking the tip also hides it. A process-wide pointer to
 * the newest instance lets SetMenuOpen update its polling, and while a menu is open the tip is
 * parked at a fixed spot.
 */
#include "CTipWnd.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "beamora/ui/Controls.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

namespace {

constexpr wchar_t kTipClass[] = L"BeamoraTipWnd";
// CS_VREDRAW | CS_HREDRAW | CS_SAVEBITS | CS_BYTEALIGNCLIENT.
constexpr bui::UINT kTipClassStyle = 0x1803;
constexpr bui::COLORREF kBackground = bui::RGB(255, 255, 225);
constexpr int kInset = 3;
constexpr int kCursorOffset = 7;
constexpr bui::BYTE kDefaultCharset = 1;
constexpr bui::BYTE kOutTtPrecis = 4;

// Shared by every instance; 1 while a menu is open.
std::atomic<int> g_menu_open{0};
// The program's tooltip window, told when the menu opens so that its poll parks it.
std::atomic<CTipWnd*> g_instance{nullptr};

bool AnyButtonDown() {
  // Bit 0x8000 of the async state is set while the button is down, whichever window has focus.
  return (bui::GetAsyncKeyState(bui::VK_LBUTTON) & 0x8000) ||
         (bui::GetAsyncKeyState(bui::VK_MBUTTON) & 0x8000) ||
         (bui::GetAsyncKeyState(bui::VK_RBUTTON) & 0x8000);
}

}  // namespace

CTipWnd::CTipWnd() = default;

CTipWnd::~CTipWnd() {
  CTipWnd* self = this;
  // Clears the shared pointer only if it still names this object, so destroying an older tip
  // leaves a newer one registered.
  g_instance.compare_exchange_strong(self, nullptr);
  if (m_hWnd) DestroyWindow();
}

void CTipWnd::SetMenuOpen(bool open) {
  g_menu_open = open ? 1 : 0;
  if (CTipWnd* tip = g_instance.load()) tip->UpdatePoll();
}
bool CTipWnd::IsMenuOpen() { return g_menu_open.load() == 1; }

bool CTipWnd::Create(bui::HWND parent) {
  static std::once_flag once;
  // Registered once per process, the first time any tip is created.
  std::call_once(once, [] {
    bui::WNDCLASS wc;
    wc.style = kTipClassStyle;
    wc.lpfnWndProc = &bui::DefWindowProc;
    wc.lpszClassName = kTipClass;
    bui::RegisterClass(wc);
  });
  if (!CreateEx(0, kTipClass, L"TipWnd", bui::WS_POPUP, bui::RECT{0, 0, 0, 0}, parent, 0))
    return false;
  g_instance = this;
  // UpdatePoll does nothing before the window exists. Resetting the flag here lets it start the
  // timer for tips that were added earlier.
  m_polling = false;
  UpdatePoll();
  bui::LOGFONT lf;
  lf.lfHeight = 14;
  lf.lfWeight = 400;
  lf.lfCharSet = kDefaultCharset;
  lf.lfOutPrecision = kOutTtPrecis;
  lf.lfFaceName = L"Microsoft Sans Serif";
  m_font.reset(bui::CreateFontIndirect(&lf));
  SendMessage(bui::WM_SETFONT, reinterpret_cast<bui::WPARAM>(m_font.get()), 0);
  return true;
}

void CTipWnd::SetLayered() {
  m_bLayered = 1;
  if (!m_hWnd) return;
  bui::SetWindowLongPtr(m_hWnd, bui::GWL_EXSTYLE,
                        bui::GetWindowLongPtr(m_hWnd, bui::GWL_EXSTYLE) | bui::WS_EX_LAYERED);
  // Alpha 255 keeps the layered window fully opaque.
  bui::SetLayeredWindowAttributes(m_hWnd, 0, 255, bui::LWA_ALPHA);
}

void CTipWnd::AddTip(bui::HWND hwnd, const bui::RECT& rect, std::wstring text) {
  // Entries are never merged; when regions overlap, the first one added wins in
  // FindEntryUnderCursor.
  m_tips.push_back(std::make_unique<TipEntry>(TipEntry{hwnd, rect, std::move(text)}));
  UpdatePoll();
}

void CTipWnd::UpdatePoll() {
  if (!m_hWnd) return;
  const bool wanted = !m_tips.empty() || IsMenuOpen();
  // exchange stores the new state and returns the old one; if nothing changed, the timer is
  // already in the right state.
  if (m_polling.exchange(wanted) == wanted) return;
  if (wanted)
    SetTimer(kPollTimer, kPollMs);
  else
    KillTimer(kPollTimer);
}

void CTipWnd::Hide() { ShowWindow(bui::SW_HIDE); }

void CTipWnd::OnTimer(bui::UINT_PTR id) {
  if (id == kHideTimer) {
    Hide();
    KillTimer(kHideTimer);  // one hide per shown tip
    return;
  }
  // While a menu is open, every timer tick, whatever its id, shows the window again at the park
  // point.
  if (IsMenuOpen())
    bui::SetWindowPos(m_hWnd, bui::HWND_TOP, kParkX, kParkY, 0, 0,
                      bui::SWP_NOACTIVATE | bui::SWP_SHOWWINDOW);
  if (id == kPollTimer) Poll();
  if (id == kShowTimer) ShowCurrent();
}

int CTipWnd::FindEntryUnderCursor() const {
  bui::POINT cursor;
  bui::GetCursorPos(&cursor);
  const bui::HWND under = bui::WindowFromPoint(cursor);
  for (size_t i = 0; i < m_tips.size(); ++i) {
    const TipEntry& e = *m_tips[i];
    if (e.hwnd != under) continue;
    // Equal left/right and top/bottom, such as all zeros, means the whole window.
    const bool whole = e.rect.left == e.rect.right && e.rect.top == e.rect.bottom;
    bui::POINT local = cursor;
    bui::ScreenToClient(e.hwnd, &local);
    // Right and bottom are exclusive in client coordinates; e.g. rect (0,0,20,10) matches x 0..19
    // and y 0..9.
    if (whole || (local.x >= e.rect.left && local.x < e.rect.right && local.y >= e.rect.top &&
                  local.y < e.rect.bottom))
      return static_cast<int>(i);
  }
  return -1;
}

void CTipWnd::Poll() {
  ++m_polls;
  if (m_tips.empty()) {
    // The menu has closed since: nothing left to poll for.
    UpdatePoll();
    return;
  }
  // m_nCurrent is kept, so after the button is released the same region does not show the tip
  // again until the cursor leaves it.
  if (m_nCurrent != -1 && AnyButtonDown()) {
    Hide();
    return;
  }
  const int found = FindEntryUnderCursor();
  // Staying on the same region changes nothing, so a tip hidden by its timer stays hidden.
  if (found == m_nCurrent && found != -1) return;
  Hide();
  // Leaving every region ends the tip, so coming back shows it again.
  m_nCurrent = found;
  // Moving to another region restarts the same timer. Leaving every region leaves -1 for
  // ShowCurrent, which then shows nothing.
  if (found != -1) SetTimer(kShowTimer, kShowMs);
}

void CTipWnd::ShowCurrent() {
  if (m_nCurrent != -1 && m_nCurrent < static_cast<int>(m_tips.size()) && !AnyButtonDown()) {
    const std::wstring& text = m_tips[m_nCurrent]->text;
    if (!text.empty()) {
      bui::SIZE ext{};
      {
        // A memory DC takes the font only for measuring, and dc owns it for this block only.
        const bui::OwnedDC dc(bui::CreateCompatibleDC(nullptr));
        bui::SelectObject(dc, m_font);
        bui::GetTextExtentPoint32(dc, text, &ext);
      }
      Invalidate();
      bui::POINT cursor;
      bui::GetCursorPos(&cursor);
      const int box_w = ext.cx + 2 * kInset, box_h = ext.cy + 2 * kInset;
      const int max_x = bui::GetSystemMetrics(bui::SM_CXVIRTUALSCREEN) - box_w;
      const int max_y = bui::GetSystemMetrics(bui::SM_CYVIRTUALSCREEN) - box_h;
      // Clamped so the box fits the virtual screen; e.g. with 1920 wide and a 200-wide box, x is
      // at most 1720.
      const int x = std::clamp(cursor.x + kCursorOffset, 0, std::max(0, max_x));
      const int y = std::clamp(cursor.y + kCursorOffset, 0, std::max(0, max_y));
      bui::SetWindowPos(m_hWnd, bui::HWND_TOP, x + kCursorOffset, y + kCursorOffset, box_w, box_h,
                        bui::SWP_NOACTIVATE | bui::SWP_SHOWWINDOW);
      SetTimer(kHideTimer, kHideMs);
    }
  }
  // Killed whether or not anything was shown, so each region entry shows the tip at most once.
  KillTimer(kShowTimer);
}

void CTipWnd::OnPaint() {
  bui::PAINTSTRUCT ps;
  bui::HDC hdc = bui::BeginPaint(m_hWnd, &ps);
  if (!hdc) return;
  // Paints only while the current entry exists and has text.
  if (m_nCurrent >= 0 && m_nCurrent < static_cast<int>(m_tips.size()) &&
      !m_tips[m_nCurrent]->text.empty()) {
    bui::RECT rc;
    GetClientRect(&rc);
    bui::FillSolidRect(hdc, rc, kBackground);
    bui::HGDIOBJ old_font = bui::SelectObject(hdc, m_font);
    bui::SetBkMode(hdc, bui::TRANSPARENT);
    bui::SetTextColor(hdc, bui::RGB(0, 0, 0));
    bui::RECT text{rc.left + kInset, rc.top + kInset, rc.right - kInset, rc.bottom - kInset};
    bui::DrawText(hdc, m_tips[m_nCurrent]->text, &text, 0);
    bui::HGDIOBJ old_pen = bui::SelectObject(hdc, bui::GetStockObject(bui::BLACK_PEN));
    // Left and top edges sit on the client edge; bottom and right are one pixel in, since LineTo
    // leaves out its end point.
    bui::MoveToEx(hdc, rc.left, rc.bottom, nullptr);
    bui::LineTo(hdc, rc.left, rc.top);
    bui::LineTo(hdc, rc.right, rc.top);
    bui::MoveToEx(hdc, rc.left, rc.bottom - 1, nullptr);
    bui::LineTo(hdc, rc.right - 1, rc.bottom - 1);
    bui::LineTo(hdc, rc.right - 1, rc.top);
    bui::SelectObject(hdc, old_pen);
    bui::SelectObject(hdc, old_font);
  }
  bui::EndPaint(m_hWnd, &ps);
}

void CTipWnd::OnLButtonDown(bui::UINT, bui::POINT) {
  Hide();
  KillTimer(kHideTimer);
}

void CTipWnd::OnRButtonDown(bui::UINT, bui::POINT) {
  Hide();
  KillTimer(kHideTimer);
}

}  // namespace beamora::sender::ui

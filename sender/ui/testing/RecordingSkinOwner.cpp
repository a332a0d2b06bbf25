/*
 * Stands in for the window that owns the skinned controls in tests. Open creates a w×h memory back
 * buffer filled with the background colour and a popup window of the same size. Blits and paints
 * copy from that buffer to the window. Each skin callback becomes a Call in calls and is passed to
 * on_call as it is stored, and Count and Of look up that log by name. Mouse presses, releases and
 * commands are kept as MSG records, and with drag_on_press set, a press drags the window until
 * release or loss of capture.
 */
#include "RecordingSkinOwner.h"

#include "CKVin.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

RecordingSkinOwner::RecordingSkinOwner() = default;

RecordingSkinOwner::~RecordingSkinOwner() {
  // The window may never have been created or may already be gone, hence the check.
  if (m_hWnd) DestroyWindow();
}

bool RecordingSkinOwner::Open(int x, int y, int w, int h, bool visible, bui::COLORREF background) {
  width_ = w;
  height_ = h;
  // The buffer is created before the window, so Copy and OnPaint always have a buffer to copy from
  // once the window exists.
  back_dc_.reset(bui::CreateCompatibleDC(nullptr));
  back_bitmap_.reset(bui::CreateCompatibleBitmap(back_dc_, w, h));
  bui::SelectObject(back_dc_, back_bitmap_);
  bui::FillSolidRect(back_dc_, bui::RECT{0, 0, w, h}, background);
  if (!CreateEx(0, nullptr, L"Skinned owner", bui::WS_POPUP | (visible ? bui::WS_VISIBLE : 0),
                bui::RECT{x, y, x + w, y + h}, nullptr, 0))
    return false;
  return true;
}

void RecordingSkinOwner::Record(Call call) {
  calls.push_back(call);
  // on_call receives the stored entry after it is logged, so Count already includes it.
  if (on_call) on_call(calls.back());
}

int RecordingSkinOwner::Count(std::string_view what) const {
  int n = 0;
  // A match adds 1, any other entry adds 0.
  for (const Call& c : calls) n += c.what == what;
  return n;
}

std::vector<RecordingSkinOwner::Call> RecordingSkinOwner::Of(std::string_view what) const {
  std::vector<Call> out;
  for (const Call& c : calls)
    if (c.what == what) out.push_back(c);
  return out;
}

std::shared_ptr<bui::Surface> RecordingSkinOwner::BackSurface() const {
  return bui::GetBitmapSurface(back_bitmap_);
}

void RecordingSkinOwner::Copy(int x, int y, int w, int h) {
  const bui::WindowDC dc(m_hWnd);
  // Without a window DC nothing is copied, but the Call has already been logged.
  if (!dc) return;
  bui::BitBlt(dc, x, y, w, h, back_dc_, x, y, bui::SRCCOPY);
}

void RecordingSkinOwner::BlitControl(CKVin& control, int x, int y) {
  const bui::RECT r{x, y, x + control.Width(), y + control.Height()};
  // The logged rectangle is the control's size placed at x,y, and the same area is then copied to
  // the window.
  Record(Call{"BlitControl", 0, control.m_nID, 0, r});
  Copy(x, y, control.Width(), control.Height());
}

void RecordingSkinOwner::BlitControlAt(CKVin& control, int x, int y) {
  const bui::RECT r{x, y, x + control.Width(), y + control.Height()};
  Record(Call{"BlitControlAt", 0, control.m_nID, 0, r});
  Copy(x, y, control.Width(), control.Height());
}

void RecordingSkinOwner::BlitBackBuffer() {
  // The whole buffer is copied, from 0,0 to width_,height_.
  Record(Call{"BlitBackBuffer", 0, 0, 0, bui::RECT{0, 0, width_, height_}});
  Copy(0, 0, width_, height_);
}

void RecordingSkinOwner::OnButtonClick(uint32_t code, CKVin& button) {
  Record(Call{"OnButtonClick", code, button.m_nID});
}

void RecordingSkinOwner::OnCommandButton(CKVin& button) {
  Record(Call{"OnCommandButton", 0, button.m_nID});
}

void RecordingSkinOwner::OnVideoVolumeScroll(int offset) {
  Record(Call{"OnVideoVolumeScroll", 0, 0, offset});
}
void RecordingSkinOwner::OnVideoTimeScroll(int offset) {
  Record(Call{"OnVideoTimeScroll", 0, 0, offset});
}
void RecordingSkinOwner::RepositionTopBar(int offset) {
  Record(Call{"RepositionTopBar", 0, 0, offset});
}
void RecordingSkinOwner::SetVideoVolume(int value) { Record(Call{"SetVideoVolume", 0, 0, value}); }
void RecordingSkinOwner::SeekVideo(int value) { Record(Call{"SeekVideo", 0, 0, value}); }

void RecordingSkinOwner::StartPlayPositionTimer(bui::UINT ms) {
  Record(Call{"StartPlayPositionTimer", 0, 0, static_cast<int>(ms)});
}

void RecordingSkinOwner::StopPlayPositionTimer() { Record(Call{"StopPlayPositionTimer"}); }

void RecordingSkinOwner::OnPaint() {
  bui::PAINTSTRUCT ps;
  bui::HDC hdc = bui::BeginPaint(m_hWnd, &ps);
  if (!hdc) return;
  // Paints the whole back buffer, whatever the invalid area is.
  bui::BitBlt(hdc, 0, 0, width_, height_, back_dc_, 0, 0, bui::SRCCOPY);
  bui::EndPaint(m_hWnd, &ps);
}

void RecordingSkinOwner::OnLButtonDown(bui::UINT flags, bui::POINT pt) {
  // The coordinates are packed as 16-bit values, as in a real message, and the point is kept as
  // well.
  messages.push_back(
      bui::MSG{m_hWnd, bui::WM_LBUTTONDOWN, flags,
               bui::MAKELPARAM(static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y)), 0, pt});
  if (!drag_on_press) return;
  // The press point is kept in client coordinates. Each move shifts the window by the cursor's
  // offset from that point, so the point stays under the cursor.
  dragging_ = true;
  drag_from_ = pt;
  bui::SetCapture(m_hWnd);
}

void RecordingSkinOwner::OnMouseMove(bui::UINT, bui::POINT pt) {
  if (!dragging_) return;
  bui::RECT r;
  GetWindowRect(&r);
  // Passing false asks for no repaint while the window moves.
  bui::MoveWindow(m_hWnd, r.left + pt.x - drag_from_.x, r.top + pt.y - drag_from_.y, width_,
                  height_, false);
}

void RecordingSkinOwner::OnLButtonUp(bui::UINT flags, bui::POINT pt) {
  messages.push_back(
      bui::MSG{m_hWnd, bui::WM_LBUTTONUP, flags,
               bui::MAKELPARAM(static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y)), 0, pt});
  if (dragging_) {
    dragging_ = false;
    bui::ReleaseCapture();
  }
}

// When another window takes the capture, the drag ends without a button release.
void RecordingSkinOwner::OnCaptureChanged(bui::HWND) { dragging_ = false; }

bool RecordingSkinOwner::OnCommand(bui::WPARAM wParam, bui::LPARAM lParam) {
  // Every command is logged and reported as handled.
  messages.push_back(bui::MSG{m_hWnd, bui::WM_COMMAND, wParam, lParam, 0, {}});
  return true;
}

}  // namespace beamora::sender::ui

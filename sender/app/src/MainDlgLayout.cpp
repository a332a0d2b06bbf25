// The bar's controls, views and drawing: every control paints into the back buffer, and only
// the changed rectangle (one control, the top strip, or the client area) is copied to the window.

#include <algorithm>
#include <chrono>
#include <thread>

#include "CKVButton.h"
#include "CKVImage.h"
#include "CKVQZSClientEx.h"
#include "MainDlg.h"
#include "MainLayoutTable.h"
#include "QZSClient.h"
#include "Translations.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"
#include "shotrkit/CaptureLayer.h"
#include "shotrkit/DisplaySettings.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVButton;
using beamora::sender::ui::CKVImage;
using beamora::sender::ui::CKVin;
using beamora::sender::ui::SkinLayoutRecord;

namespace {

constexpr int kBallRange = 180;
// The presentation play buttons of other skins; the bar's table has none of them.
constexpr std::string_view kPlayButtonNames[] = {
    "KVINMAIN_PRESENTATON_PLAYFUL_BUTTON", "KVINMAIN_PRESENTATON_PLAY1_BUTTON",
    "KVINMAIN_PRESENTATON_PLAY2_BUTTON", "KVINMAIN_PRESENTATON_PLAY3_BUTTON",
    "KVINMAIN_PRESENTATON_PLAY4_BUTTON"};

std::wstring Wide(const char16_t* s) {
  std::wstring out;
  for (; *s; ++s) out.push_back(static_cast<wchar_t>(*s));
  return out;
}

// A bar's fill stretched to its length; the bitmap's key colour stays transparent.
void DrawFill(const bui::Image* image, bui::HDC hdc, int x, int y, int w, int h) {
  if (!image || !hdc) return;
  bui::ImageAttributes keyed;
  keyed.SetColorKey(beamora::sender::ui::kMagentaKey, beamora::sender::ui::kMagentaKey);
  bui::Graphics g(hdc);
  g.DrawImage(*image, bui::RECT{x, y, x + w, y + h},
              bui::RECT{0, 0, image->width(), image->height()}, &keyed);
}

int TimeOffset(float position) {
  return static_cast<int>(std::clamp(position, 0.0f, static_cast<float>(kBallRange)));
}

}  // namespace

void CKVinMainDlg::CreateBackBuffer() {
  if (m_hBackDC) return;
  m_hBackDC.reset(bui::CreateCompatibleDC(nullptr));
  m_hBackBitmap.reset(bui::CreateCompatibleBitmap(m_hBackDC, kMainWidth, kMainHeight));
  m_hOldBitmap = bui::SelectObject(m_hBackDC, m_hBackBitmap);
  bui::FillSolidRect(m_hBackDC, bui::RECT{0, 0, kMainWidth, kMainHeight}, 0xFFFFFF);
}

int CKVinMainDlg::CreateControls() {
  const auto table = MainLayoutTable();
  m_layout.assign(table.begin(), table.end());
  for (const SkinLayoutRecord& r : m_layout) {
    if (r.IsTerminator()) break;
    std::unique_ptr<CKVin> control;
    const bool button = r.ClassIs(u"CKVButton");
    if (button) {
      control = std::make_unique<CKVButton>();
    } else {
      // The table holds buttons and images only.
      control = std::make_unique<CKVImage>();
    }
    const int frames = std::max(1, r.nFrames);
    control->m_nID = static_cast<uint32_t>(r.nId);
    control->m_strName = Wide(r.szName);
    control->m_strClass =
        button ? beamora::sender::ui::kClassButton : beamora::sender::ui::kClassImage;
    control->m_nImageId = r.nImageId;
    control->m_bVisible = r.nVisible ? 1 : 0;
    control->m_nLayoutFrames = frames;
    control->m_bTopLevel = 1;
    control->m_strFontFamily = m_strFontFace;
    control->SetOwner(this, beamora::sender::ui::kMainDlgClass);
    control->m_strCaption = TranslateWide(Wide(r.szCaption));
    if (r.nTooltipId != 0) control->m_strTooltip = TranslateString(r.nTooltipId);
    control->m_rect = {r.x, r.y, r.x + r.w / frames, r.y + r.h};
    // The second connection also takes the hover area of the tip beside and below it.
    if (r.NameIs(u"KVINMAIN_CONNECTION2_IMAGE")) {
      control->m_rect.right += 4;
      control->m_rect.bottom += 10;
    }
    if (button) {
      auto* b = static_cast<CKVButton*>(control.get());
      b->m_nFontSize = 11;
      b->m_clrCaption = 0xFF000000;
    }
    if (r.IsPng()) {
      control->m_png.m_nStripWidth = r.w;
      control->m_png.m_nStripHeight = r.h;
      control->CreateWithPng(r.nImageId);
    } else if (button) {
      control->CreateWithBitmap(r.nImageId);
    } else {
      // A bitmap image has no window: presses over it reach the bar itself.
      if (r.nImageId != 0) control->LoadBitmapResource(r.nImageId);
      control->m_nFrameCount = frames;
    }
    AddChild(std::move(control));
  }
  return 0;
}

CKVin* CKVinMainDlg::ControlAt(size_t i) const {
  return i < m_children.size() ? m_children[i].get() : nullptr;
}

CKVin* CKVinMainDlg::FindControl(uint32_t id) const {
  for (const auto& c : m_children)
    if (c->m_nID == id) return c.get();
  return nullptr;
}

void CKVinMainDlg::ShowPanel(int view) {
  const bool search = view == kViewSearch;
  const bool presentation = view == kViewPresentation;
  const bool streaming = view == kViewStreaming;
  m_nView = view;
  const int state = GetClientState();
  for (const auto& c : m_children) {
    auto set = [&](bool shown) { c->m_bVisible = shown ? 1 : 0; };
    switch (c->m_nID) {
      case 10007:
        set(search && m_bReconnectOffer);
        break;
      case 10056:
      case 10057:
      case 10058:
      case 10060:
        if (!streaming) set(search);
        break;
      case 10059:
        if (!streaming) {
          set(search);
          static_cast<CKVImage*>(c.get())->m_nFrame = search ? 3 : 0;
        }
        break;
      case 10064:
        if (!streaming) set(search && m_bLinkBroken);
        break;
      case 10065:
        if (!streaming) set(false);
        break;
      case 10061:
        set(presentation);
        break;
      case 10062:
        set(presentation && m_model.LongPrebuffer());
        break;
      case 10069:
        set(presentation && !m_model.LongPrebuffer());
        break;
      case 10053:
        set(presentation && m_model.LongPrebuffer());
        if (presentation)
          static_cast<CKVButton*>(c.get())->m_nForcedFrame = m_play.videoMode ? 2 : 1;
        break;
      case 10054:
        set(presentation && state != QZSClient::kStatusPresenting);
        break;
      case 10055:
        set(presentation && state == QZSClient::kStatusPresenting);
        break;
      case 10043:
        set(!presentation && state == QZSClient::kStatusMediaFile);
        break;
      case 10042:
      case 10044:
      case 10045:
      case 10046:
      case 10047:
      case 10048:
      case 10049:
      case 10050:
      case 10051:
      case 10052:
      case 10029:
      case 10032:
        set(streaming && !m_model.HidesStreaming());
        break;
      case 10030:
      case 10031:
        set(presentation && !m_model.HidesStreaming());
        break;
      default:
        break;
    }
    // A hidden control's window must not take the presses meant for what is shown beneath.
    if (c->m_hWnd && (c->m_bVisible == 1) != bui::IsWindowVisible(c->m_hWnd))
      c->ShowWindow(c->m_bVisible == 1 ? bui::SW_SHOW : bui::SW_HIDE);
  }
}

int CKVinMainDlg::RedrawControls() {
  const int t = TimeOffset(m_play.progress);
  const int v = std::max(0, m_play.volumePosition);
  for (size_t i = 0; i < m_children.size() && i < m_layout.size(); ++i) {
    CKVin& c = *m_children[i];
    const SkinLayoutRecord& r = m_layout[i];
    const bool visible = c.m_bVisible == 1;
    switch (c.m_nID) {
      case 10050:
        if (visible && m_play.duration != 0)
          DrawFill(c.BitmapImage(), m_hBackDC, r.x, r.y, t + 3, 10);
        break;
      case 10049:
        if (visible) DrawFill(c.BitmapImage(), m_hBackDC, r.x, r.y, v + 3, 10);
        break;
      case 10052:
      case 10051:
        if (visible && (c.m_nID == 10051 || m_play.duration != 0)) {
          const int x = r.x + (c.m_nID == 10051 ? v : t);
          c.m_rect = {x, r.y, x + r.w, r.y + r.h};
          if (c.m_hWnd) c.MoveWindow(c.m_rect);
          c.Draw();
        }
        break;
      default:
        c.Draw();
        break;
    }
  }
  DrawPlayButtons();
  BlitTopStrip();
  return 0;
}

int CKVinMainDlg::Redraw() {
  if (!m_bDrawAllowed) return 0;
  m_bDrawAllowed = 0;
  RedrawControls();
  m_bDrawAllowed = 1;
  return 0;
}

void CKVinMainDlg::DrawPlayButtons() {
  for (const auto& c : m_children)
    for (std::string_view name : kPlayButtonNames)
      if (c->IsNamed(name)) c->Draw();
}

namespace {

// Copies (x, y, w, h) of the back buffer to the same place of the window, inside both.
void CopyToWindow(bui::HWND hwnd, bui::HDC back, int x, int y, int w, int h) {
  if (!hwnd || !back) return;
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(x + w, kMainWidth), y1 = std::min(y + h, kMainHeight);
  if (x1 <= x0 || y1 <= y0) return;
  const bui::WindowDC dc(hwnd);
  if (!dc) return;
  bui::BitBlt(dc, x0, y0, x1 - x0, y1 - y0, back, x0, y0, bui::SRCCOPY);
}

}  // namespace

void CKVinMainDlg::BlitControl(CKVin& control) {
  ++m_nBackGeneration;
  const bui::RECT& r = control.m_rect;
  CopyToWindow(m_hWnd, m_hBackDC, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void CKVinMainDlg::BlitControl(CKVin& control, int, int) { BlitControl(control); }

void CKVinMainDlg::BlitControlAt(CKVin& control, int x, int y) {
  ++m_nBackGeneration;
  CopyToWindow(m_hWnd, m_hBackDC, x, y, control.Width(), control.Height());
}

void CKVinMainDlg::BlitTopStrip() {
  ++m_nBackGeneration;
  CopyToWindow(m_hWnd, m_hBackDC, 0, 0, kTopStripWidth, kTopStripHeight);
}

void CKVinMainDlg::BlitBackBuffer() {
  ++m_nBackGeneration;
  bui::RECT c{};
  bui::GetClientRect(m_hWnd, &c);
  CopyToWindow(m_hWnd, m_hBackDC, 0, 0, c.right, c.bottom);
}

void CKVinMainDlg::SetRoundedShape() {
  // The window keeps a copy of its shape; the region handle stays ours to delete.
  const bui::OwnedRegion shape(
      bui::CreateRoundRectRgn(0, 0, kMainWidth + 1, kMainHeight + 1, 9, 9));
  bui::SetWindowRgn(m_hWnd, shape, true);
}

void CKVinMainDlg::SetNormalRegion() {
  SetRoundedShape();
  bui::RECT r{};
  bui::GetWindowRect(m_hWnd, &r);
  bui::MoveWindow(m_hWnd, r.left, r.top, kMainWidth, kMainHeight, true);
}

void CKVinMainDlg::MakeLayered() {
  bui::SetWindowLongPtr(m_hWnd, bui::GWL_EXSTYLE,
                        bui::GetWindowLongPtr(m_hWnd, bui::GWL_EXSTYLE) | bui::WS_EX_LAYERED);
  bui::SetLayeredWindowAttributes(m_hWnd, 0, 255, bui::LWA_ALPHA);
  // A layered bar stays out of the receiver's picture; the X server knows no layered style, so
  // the capture library is told by its mark.
  SetCaptureLayerMark(m_hWnd, true);
  m_bLayered = 1;
}

void CKVinMainDlg::RemoveLayered() {
  const auto style = bui::GetWindowLongPtr(m_hWnd, bui::GWL_EXSTYLE);
  if (style & bui::WS_EX_LAYERED) {
    bui::SetWindowLongPtr(m_hWnd, bui::GWL_EXSTYLE,
                          style & ~static_cast<bui::LONG_PTR>(bui::WS_EX_LAYERED));
    bui::RedrawWindow(m_hWnd, nullptr,
                      bui::RDW_FRAME | bui::RDW_ALLCHILDREN | bui::RDW_ERASE | bui::RDW_INVALIDATE);
  }
  SetCaptureLayerMark(m_hWnd, false);
  m_bLayered = 0;
}

uint8_t CKVinMainDlg::CurrentPlayPosition() const {
  if (m_play.state.word() & 0x400000) return 1;
  if (m_play.state.word() & 0x200000) return 2;
  if (m_play.state.word() & 0x100000) return 3;
  if (m_play.state.word() & 0x80000) return 4;
  return 0x80;
}

void CKVinMainDlg::RestartCapture(bool layer) {
  // A busy client would drop the stop and the start and answer as if it had done them. The
  // caller's flag is kept: every start hands the capture layer to the client again.
  if (m_pClient && m_pClient->IsBusy()) {
    Redraw();
    bui::InvalidateRect(m_hWnd, nullptr, true);
    return;
  }
  bool ran = false;
  if (m_pClient && m_pClient->GetStatus() == QZSClient::kStatusPresenting) {
    m_pClient->StopPlayImage();
    ran = true;
  }
  if (layer) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (m_pClient) m_pClient->SetCapLayer(layer);
  SetDirectDraw(layer ? 1 : 0);
  if (ran && m_pClient->StartPlayImage(CurrentPlayPosition()) < 0) {
    m_play.state.Set((m_play.state.word() & ~PresentationState::kPresentationBits) |
                     PresentationState::kConnected);
    m_play.started = false;
    ShowPanel(kViewPresentation);
    UpdatePlayButtons();
  }
  Redraw();
  bui::InvalidateRect(m_hWnd, nullptr, true);
}

void CKVinMainDlg::RestartWithCaptureLayer() { RestartCapture(true); }

void CKVinMainDlg::RestartWithoutCaptureLayer() { RestartCapture(false); }

void CKVinMainDlg::ResetPresentationView() {
  KillTimer(kTimerAudioRefresh);
  KillTimer(kTimerSignal);
  CloseLoginCodeWindow();
  m_play.signal.Reset();
  m_play.state.Set((m_play.state.word() &
                    ~(PresentationState::kPresentationBits | PresentationState::kConnected)) |
                   PresentationState::kConnected);
  m_play.started = false;
  ShowPanel(kViewPresentation);
  Redraw();
  bui::InvalidateRect(m_hWnd, nullptr, true);
}

int CKVinMainDlg::GetClientState() {
  return m_pClient ? m_pClient->GetStatus() : QZSClient::kStatusDisconnected;
}

bool CKVinMainDlg::IsDisconnected() {
  return !m_pClient || m_pClient->GetStatus() == QZSClient::kStatusDisconnected;
}

void CKVinMainDlg::SetConnectResult(int result) {
  if (CKVin* reconnect = FindControl(kViewSearch))
    reconnect->m_bVisible = result == kConnectSucceeded ? 0 : 1;
}

void CKVinMainDlg::OnPaint() {
  bui::PAINTSTRUCT ps;
  bui::HDC dc = bui::BeginPaint(m_hWnd, &ps);
  if (m_bDrawAllowed) {
    if (m_bRedrawPending) {
      m_bDrawAllowed = 0;
      RedrawControls();
      m_bDrawAllowed = 1;
      m_bRedrawPending = 0;
    }
    if (dc && m_hBackDC) {
      bui::RECT c{};
      bui::GetClientRect(m_hWnd, &c);
      bui::BitBlt(dc, 0, 0, std::min<int>(c.right, kMainWidth),
                  std::min<int>(c.bottom, kMainHeight), m_hBackDC, 0, 0, bui::SRCCOPY);
    }
  }
  bui::EndPaint(m_hWnd, &ps);
}

void CKVinMainDlg::OnShowWindow(bool show, bui::UINT status) {
  CDialog::OnShowWindow(show, status);
  if (m_bDrawAllowed) Redraw();
  bui::InvalidateRect(m_hWnd, nullptr, true);
}

void CKVinMainDlg::OnDestroy() {
  m_eventTarget = nullptr;
  CDialog::OnDestroy();
  DeleteChildren();
}

}  // namespace beamora::sender

// Every control paints into the back buffer, and only the changed rectangle (one control, the top
// strip, a slider's strip, or the client area) is copied to the window.

#include "MainBarCanvas.h"

#include <algorithm>
#include <cstring>

#include "CKVButton.h"
#include "CKVImage.h"
#include "LoginCodeWindow.h"
#include "MainLayoutTable.h"
#include "PresentationFields.h"
#include "QZSClient.h"
#include "ReceiverModel.h"
#include "Translations.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowBackend.h"
#include "beamora/ui/WindowStack.h"
#include "shotrkit/CaptureLayer.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVButton;
using beamora::sender::ui::CKVImage;
using beamora::sender::ui::CKVin;
using beamora::sender::ui::SkinLayoutRecord;

namespace {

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

// The bounds of the pixels within r (inside both) where the two surfaces differ; empty when
// none does.
bui::RECT DifferingPart(const bui::Surface& a, const bui::Surface& b, const bui::RECT& r) {
  bui::RECT changed{r.right, r.bottom, r.left, r.top};
  const size_t bytes = static_cast<size_t>(r.right - r.left) * sizeof(uint32_t);
  for (int y = r.top; y < r.bottom; ++y) {
    const uint32_t* was = a.Row(y);
    const uint32_t* now = b.Row(y);
    if (std::memcmp(was + r.left, now + r.left, bytes) == 0) continue;
    int left = r.left, right = r.right;
    while (was[left] == now[left]) ++left;
    while (was[right - 1] == now[right - 1]) --right;
    changed = {std::min<int>(changed.left, left), std::min<int>(changed.top, y),
               std::max<int>(changed.right, right), y + 1};
  }
  return bui::RectIsEmpty(changed) ? bui::RECT{0, 0, 0, 0} : changed;
}

}  // namespace

MainBarCanvas::MainBarCanvas(MainBarCanvasHost& host, beamora::sender::ui::MainWindowHooks& input)
    : host_(host), input_(input) {}

MainBarCanvas::~MainBarCanvas() {
  for (BarBeneath& kept : barBeneath_) kept.Release();
  if (backDC_) bui::SelectObject(backDC_, oldBitmap_);
  backDC_.reset();
  backBitmap_.reset();
  DeleteChildren();
}

void MainBarCanvas::CreateBackBuffer() {
  if (backDC_) return;
  backDC_.reset(bui::CreateCompatibleDC(nullptr));
  backBitmap_.reset(bui::CreateCompatibleBitmap(backDC_, kMainWidth, kMainHeight));
  oldBitmap_ = bui::SelectObject(backDC_, backBitmap_);
  bui::FillSolidRect(backDC_, bui::RECT{0, 0, kMainWidth, kMainHeight}, 0xFFFFFF);
}

int MainBarCanvas::CreateControls() {
  const auto table = MainLayoutTable();
  layout_.assign(table.begin(), table.end());
  for (const SkinLayoutRecord& r : layout_) {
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
    control->m_strFontFamily = fontFace_;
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

CKVin* MainBarCanvas::ControlAt(size_t i) const {
  return i < m_children.size() ? m_children[i].get() : nullptr;
}

CKVin* MainBarCanvas::FindControl(uint32_t id) const {
  for (const auto& c : m_children)
    if (c->m_nID == id) return c.get();
  return nullptr;
}

bool MainBarCanvas::RouterViewShown() const {
  auto shown = [this](std::string_view name) {
    for (const auto& c : m_children)
      if (c->IsNamed(name)) return c->m_bVisible != 0;
    return false;
  };
  return shown("KVINMAIN_ROUTER_IMAGE") && !shown("KVINMAIN_RECONNECT_BUTTON");
}

void MainBarCanvas::ShowPanel(int view) {
  const bool search = view == kViewSearch;
  const bool presentation = view == kViewPresentation;
  const bool streaming = view == kViewStreaming;
  view_ = view;
  const int state = host_.ClientState();
  const ReceiverModel& model = host_.Model();
  for (const auto& c : m_children) {
    auto set = [&](bool shown) { c->m_bVisible = shown ? 1 : 0; };
    switch (c->m_nID) {
      case 10007:
        set(search && reconnectOffered_);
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
        if (!streaming) set(search && linkBroken_);
        break;
      case 10065:
        if (!streaming) set(false);
        break;
      case 10061:
        set(presentation);
        break;
      case 10062:
        set(presentation && model.LongPrebuffer());
        break;
      case 10069:
        set(presentation && !model.LongPrebuffer());
        break;
      case 10053:
        set(presentation && model.LongPrebuffer());
        if (presentation)
          static_cast<CKVButton*>(c.get())->m_nForcedFrame = host_.Play().videoMode() ? 2 : 1;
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
        set(streaming && !model.HidesStreaming());
        break;
      case 10030:
      case 10031:
        set(presentation && !model.HidesStreaming());
        break;
      default:
        break;
    }
    // A hidden control's window must not take the presses meant for what is shown beneath.
    if (c->m_hWnd && (c->m_bVisible == 1) != bui::IsWindowVisible(c->m_hWnd))
      c->ShowWindow(c->m_bVisible == 1 ? bui::SW_SHOW : bui::SW_HIDE);
  }
}

int MainBarCanvas::TimeOffset() const {
  return static_cast<int>(
      std::clamp(host_.Play().progress(), 0.0f, static_cast<float>(kTimeBarWidth)));
}

int MainBarCanvas::RedrawControls() {
  const PresentationFields& play = host_.Play();
  const int t = TimeOffset();
  const int v = std::max(0, play.volumePosition());
  for (size_t i = 0; i < m_children.size() && i < layout_.size(); ++i) {
    CKVin& c = *m_children[i];
    const SkinLayoutRecord& r = layout_[i];
    const bool visible = c.m_bVisible == 1;
    switch (c.m_nID) {
      case 10050:
        if (visible && play.duration() != 0)
          DrawFill(c.BitmapImage(), backDC_, r.x, r.y, t + 3, 10);
        break;
      case 10049:
        if (visible) DrawFill(c.BitmapImage(), backDC_, r.x, r.y, v + 3, 10);
        break;
      case 10052:
      case 10051:
        if (visible && (c.m_nID == 10051 || play.duration() != 0)) {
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

int MainBarCanvas::Redraw() {
  if (!drawAllowed_) return 0;
  drawAllowed_ = false;
  RedrawControls();
  drawAllowed_ = true;
  return 0;
}

void MainBarCanvas::RedrawOrDefer() {
  if (!drawAllowed_) {
    redrawPending_ = true;
    return;
  }
  Redraw();
}

void MainBarCanvas::DrawPlayButtons() {
  for (const auto& c : m_children)
    for (std::string_view name : kPlayButtonNames)
      if (c->IsNamed(name)) c->Draw();
}

void MainBarCanvas::DrawVideoItemBars(int which) {
  if (!drawAllowed_) {
    redrawPending_ = true;
    return;
  }
  // The strip a step may change: the bar and the whole way of its ball. What lies beneath the
  // fill and the ball (the dock, the bar, the buttons beside it) is kept from the first step on
  // while nothing else is drawn, so a step copies that back and draws only the fill, the ball and
  // what lies above them. Once the strip shows the bar at a known place, a step changes no more
  // than the ball's way from there and the fill (stretched, all of it changes with its length,
  // and it is drawn whole so that it is sampled as a full redraw samples it): only that part of
  // the strip is restored, drawn and copied to the window.
  const uint32_t fillId = which == 1 ? 10049 : 10050;
  const uint32_t ballId = which == 1 ? 10051 : 10052;
  const uint32_t barId = which == 1 ? 10048 : 10047;
  bui::RECT strip{0, 0, 0, 0};
  int ballX = 0, ballWidth = 0, ballTop = 0, ballBottom = 0;
  const SkinLayoutRecord* fill = nullptr;
  size_t firstMoving = m_children.size();
  for (size_t i = 0; i < m_children.size() && i < layout_.size(); ++i) {
    const auto& r = layout_[i];
    const CKVin& c = *m_children[i];
    if (c.m_nID >= 10049 && c.m_nID <= 10052) firstMoving = std::min(firstMoving, i);
    if (c.m_nID == ballId) ballX = r.x, ballWidth = r.w, ballTop = r.y, ballBottom = r.y + r.h;
    if (c.m_nID == barId) strip = {r.x, r.y, r.x + r.w, r.y + r.h};
    if (c.m_nID == fillId) fill = &r;
  }
  if (strip.right <= strip.left || !backDC_) {
    Redraw();
    return;
  }
  strip.right += ballWidth;
  // The ball's picture reaches a few pixels beyond its row; the margin takes in what it leaves.
  constexpr int kBallMargin = 6;
  strip.top = std::min<int>(strip.top, ballTop) - kBallMargin;
  strip.bottom = std::max<int>(strip.bottom, ballBottom) + kBallMargin;
  strip.left -= kBallMargin;
  const PresentationFields& play = host_.Play();
  const int t = TimeOffset();
  const int v = std::max(0, play.volumePosition());
  const int at = which == 1 ? v : t;
  BarBeneath& kept = barBeneath_[which == 1 ? 0 : 1];
  const bool keptValid = kept.Holds(strip, backGeneration_);
  bui::RECT area = strip;
  if (keptValid && kept.drawnAt >= 0) {
    const int from = std::min(kept.drawnAt, at), to = std::max(kept.drawnAt, at);
    area = {ballX + from - kBallMargin, strip.top, ballX + to + ballWidth + kBallMargin,
            strip.bottom};
    // A fill is drawn 3 pixels longer than its way, 10 high.
    if (fill)
      area = {std::min<int>(area.left, fill->x), area.top, std::max(area.right, fill->x + to + 3),
              area.bottom};
    area = bui::IntersectRects(area, strip);
  }
  // Whether a control's picture (one frame of its strip, and the ball's few pixels) meets a part.
  auto meets = [&](size_t i, const bui::RECT& part) {
    const auto& r = layout_[i];
    // A fill is drawn 3 pixels longer than its way.
    const int frameWidth = r.w / std::max(1, r.nFrames) + 3;
    return r.x < part.right && r.x + frameWidth > part.left && r.y - 7 < part.bottom &&
           r.y + r.h + 7 > part.top;
  };
  const bui::OwnedRegion clip(bui::CreateRectRgn(area.left, area.top, area.right, area.bottom));
  drawAllowed_ = false;
  auto drawChild = [&](size_t i) {
    CKVin& c = *m_children[i];
    const auto& r = layout_[i];
    switch (c.m_nID) {
      case 10049:
      case 10050: {
        if (c.m_nID == 10050 && play.duration() == 0) break;
        const int length = (c.m_nID == 10049 ? v : t) + 3;
        if (c.m_nID == fillId) {
          if (const bui::Image* stretched = kept.StretchedFill(backDC_, c, r, length)) {
            bui::Graphics g(backDC_);
            g.DrawImage(*stretched, bui::RECT{r.x, r.y, r.x + length, r.y + 10},
                        bui::RECT{0, 0, length, 10});
            break;
          }
        }
        DrawFill(c.BitmapImage(), backDC_, r.x, r.y, length, 10);
        break;
      }
      case 10051:
      case 10052: {
        if (c.m_nID == 10052 && play.duration() == 0) break;
        const int x = r.x + (c.m_nID == 10051 ? v : t);
        c.m_rect = {x, r.y, x + r.w, r.y + r.h};
        // The strip is copied below: the move itself need not repaint the bar.
        if (c.m_hWnd) c.MoveWindow(c.m_rect, false);
        c.Draw();
        break;
      }
      default:
        c.Draw();
        break;
    }
  };
  const size_t count = std::min(m_children.size(), layout_.size());
  bui::SelectClipRgn(backDC_, clip);
  if (keptValid) {
    kept.Restore(backDC_, area);
  } else {
    for (size_t i = 0; i < firstMoving && i < count; ++i)
      if (m_children[i]->m_bVisible == 1 && meets(i, strip)) drawChild(i);
    kept.Keep(backDC_, strip, backGeneration_);
  }
  for (size_t i = firstMoving; i < count; ++i) {
    CKVin& c = *m_children[i];
    if (c.m_bVisible != 1) continue;
    // The other bar's ball is where it was put last, not in its layout row.
    const bool otherBall = (c.m_nID == 10051 || c.m_nID == 10052) && c.m_nID != ballId;
    const bool own = c.m_nID == fillId || c.m_nID == ballId;
    if (own || (otherBall ? c.m_rect.left < area.right && c.m_rect.right > area.left &&
                                c.m_rect.top - 7 < area.bottom && c.m_rect.bottom + 7 > area.top
                          : meets(i, area)))
      drawChild(i);
  }
  kept.drawnAt = at;
  drawAllowed_ = true;
  bui::SelectClipRgn(backDC_, nullptr);
  const bui::HWND window = host_.Window();
  // Of the area, only what differs from what the window shows goes to it and on to the screen:
  // the margins around the ball and, while its stretch samples the same, the fill's start stay.
  // Every pixel sent costs more on its way to the screen than looking at it here.
  if (const auto shown = bui::GetWindowSurface(window)) {
    const auto drawn = bui::GetDCSurface(backDC_);
    const bui::RECT inside = bui::IntersectRects(
        area, bui::RECT{0, 0, std::min(shown->width(), drawn ? drawn->width() : 0),
                        std::min(shown->height(), drawn ? drawn->height() : 0)});
    if (drawn && inside.left == area.left && inside.top == area.top && inside.right == area.right &&
        inside.bottom == area.bottom) {
      shown->Flush();
      drawn->Flush();
      area = DifferingPart(*shown, *drawn, area);
      if (bui::RectIsEmpty(area)) return;
    }
  }
  if (window && backDC_) {
    const bui::WindowDC dc(window);
    if (dc) {
      // Clipped before the copy, the window DC tells the screen of the changed area alone.
      const bui::OwnedRegion changed(
          bui::CreateRectRgn(area.left, area.top, area.right, area.bottom));
      bui::SelectClipRgn(dc, changed);
      bui::BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, backDC_,
                  area.left, area.top, bui::SRCCOPY);
    }
  }
}

void MainBarCanvas::DrawConnectingFrame(int which) {
  for (const auto& c : m_children) {
    int frame = 0;
    if (which == 0 && c->m_nID == 10060) {
      frame = connectFrame_[0] = NextRouterToTvFrame(connectFrame_[0]);
    } else if (which == 1 && c->m_nID == 10059) {
      frame = connectFrame_[1] =
          NextLaptopToRouterFrame(connectFrame_[1], std::max(1, c->m_nLayoutFrames));
    } else {
      continue;
    }
    if (auto* image = dynamic_cast<CKVImage*>(c.get())) image->m_nFrame = frame;
    if (c->m_bVisible == 1) c->DrawFrame(frame);
    BlitControl(*c);
    return;
  }
}

void MainBarCanvas::ResetConnectingFrame(int which) { connectFrame_[which == 0 ? 0 : 1] = 0; }

void MainBarCanvas::BlitControl(CKVin& control) {
  ++backGeneration_;
  const bui::RECT& r = control.m_rect;
  CopyToWindow(host_.Window(), backDC_, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void MainBarCanvas::BlitControl(CKVin& control, int, int) { BlitControl(control); }

void MainBarCanvas::BlitControlAt(CKVin& control, int x, int y) {
  ++backGeneration_;
  CopyToWindow(host_.Window(), backDC_, x, y, control.Width(), control.Height());
}

void MainBarCanvas::BlitTopStrip() {
  ++backGeneration_;
  CopyToWindow(host_.Window(), backDC_, 0, 0, kTopStripWidth, kTopStripHeight);
}

void MainBarCanvas::BlitBackBuffer() {
  ++backGeneration_;
  const bui::HWND window = host_.Window();
  bui::RECT c{};
  bui::GetClientRect(window, &c);
  CopyToWindow(window, backDC_, 0, 0, c.right, c.bottom);
}

void MainBarCanvas::Paint() {
  const bui::HWND window = host_.Window();
  bui::PAINTSTRUCT ps;
  bui::HDC dc = bui::BeginPaint(window, &ps);
  if (drawAllowed_) {
    if (redrawPending_) {
      drawAllowed_ = false;
      RedrawControls();
      drawAllowed_ = true;
      redrawPending_ = false;
    }
    if (dc && backDC_) {
      bui::RECT c{};
      bui::GetClientRect(window, &c);
      bui::BitBlt(dc, 0, 0, std::min<int>(c.right, kMainWidth),
                  std::min<int>(c.bottom, kMainHeight), backDC_, 0, 0, bui::SRCCOPY);
    }
  }
  bui::EndPaint(window, &ps);
}

void MainBarCanvas::SetRoundedShape() {
  // The window keeps a copy of its shape; the region handle stays ours to delete.
  const bui::OwnedRegion shape(
      bui::CreateRoundRectRgn(0, 0, kMainWidth + 1, kMainHeight + 1, 9, 9));
  bui::SetWindowRgn(host_.Window(), shape, true);
}

void MainBarCanvas::SetNormalRegion() {
  SetRoundedShape();
  const bui::HWND window = host_.Window();
  bui::RECT r{};
  bui::GetWindowRect(window, &r);
  bui::MoveWindow(window, r.left, r.top, kMainWidth, kMainHeight, true);
}

void MainBarCanvas::ApplyStartupShape() {
  if (compact_) {
    compactShapeStale_ = true;
  } else {
    SetNormalRegion();
  }
}

void MainBarCanvas::LeaveCompactForm() {
  const bool stale = compactShapeStale_;
  // Cleared first: the new shape moves the window, which reports a restored size again.
  compact_ = false;
  compactShapeStale_ = false;
  if (stale) SetNormalRegion();
}

void MainBarCanvas::MakeLayered() {
  const bui::HWND window = host_.Window();
  bui::SetWindowLongPtr(window, bui::GWL_EXSTYLE,
                        bui::GetWindowLongPtr(window, bui::GWL_EXSTYLE) | bui::WS_EX_LAYERED);
  bui::SetLayeredWindowAttributes(window, 0, 255, bui::LWA_ALPHA);
  // A layered bar stays out of the receiver's picture; the X server knows no layered style, so
  // the capture library is told by its mark.
  SetCaptureLayerMark(window, true);
  layered_ = true;
}

void MainBarCanvas::RemoveLayered() {
  const bui::HWND window = host_.Window();
  const auto style = bui::GetWindowLongPtr(window, bui::GWL_EXSTYLE);
  if (style & bui::WS_EX_LAYERED) {
    bui::SetWindowLongPtr(window, bui::GWL_EXSTYLE,
                          style & ~static_cast<bui::LONG_PTR>(bui::WS_EX_LAYERED));
    bui::RedrawWindow(window, nullptr,
                      bui::RDW_FRAME | bui::RDW_ALLCHILDREN | bui::RDW_ERASE | bui::RDW_INVALIDATE);
  }
  SetCaptureLayerMark(window, false);
  layered_ = false;
}

}  // namespace beamora::sender

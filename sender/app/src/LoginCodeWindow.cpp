/*
 * Shows a login code in a borderless topmost popup, either as white text on black, with a label
 * followed by the code in a larger font, or as a bitmap picture. Show closes any earlier window,
 * builds the label font and passes the object as creation data; Proc stores it at WM_CREATE and
 * routes paints back to it. The first paint draws into a cached bitmap that later paints copy, and
 * a 50 ms timer invalidates the window until that cache exists. Close frees the font, cache,
 * window and class. Two helpers advance animation frame counters.
 */
#include "LoginCodeWindow.h"

#include "CKVImageDrawing.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;

namespace {

constexpr wchar_t kLabel[] = L" LOGIN CODE: ";

bui::HFONT MakeArial(int height, int escapement) {
  bui::LOGFONT font;
  font.lfHeight = height;
  font.lfEscapement = escapement;
  font.lfWeight = 600;
  font.lfFaceName = L"Arial";
  return bui::CreateFontIndirect(&font);
}

int PixelsPerInchY(bui::HDC hdc) {
  const int dpi = hdc ? bui::GetDeviceCaps(hdc, bui::LOGPIXELSY) : 0;
  // 96 when there is no DC or it reports no density.
  return dpi > 0 ? dpi : 96;
}

}  // namespace

LoginCodeWindow::LoginCodeWindow() = default;

LoginCodeWindow::~LoginCodeWindow() { Close(); }

bool LoginCodeWindow::Show(const std::wstring& code, Mode mode) {
  Close();
  mode_ = mode;
  code_ = code;
  {
    const bui::OwnedDC screen(bui::CreateCompatibleDC(nullptr));
    // At 96 dpi the label height is MulDiv(-36, 96, 130) = -27; the screen DC is freed when the
    // block ends.
    labelFont_.reset(MakeArial(bui::MulDiv(-36, PixelsPerInchY(screen), 130), 0));
  }
  if (!labelFont_) return false;
  if (mode_ == kPicture) {
    // The picture object is made once and kept; its bitmap is reloaded on each Show.
    if (!picture_) picture_ = std::make_unique<beamora::sender::ui::CKVImageDrawing>();
    picture_->LoadBitmapResource(kLoginCodePictureId);
  }
  bui::WNDCLASS wc;
  wc.style = bui::CS_HREDRAW | bui::CS_VREDRAW;
  wc.lpfnWndProc = &LoginCodeWindow::Proc;
  wc.lpszClassName = kLoginCodeWindowClass;
  // The class may be left from a failed creation: it is ours either way.
  registered_ = bui::RegisterClass(wc) || bui::GetClassInfo(kLoginCodeWindowClass, &wc);
  const bool text = mode_ == kText;
  // Text mode is 340 by 58 at the corner and picture mode 96 by 41 at 14,14; this is the creation
  // data Proc stores.
  hwnd_ = bui::CreateWindowEx(bui::WS_EX_TOOLWINDOW | bui::WS_EX_TOPMOST, kLoginCodeWindowClass,
                              L"", bui::WS_POPUP | bui::WS_VISIBLE, text ? 0 : 14, text ? 0 : 14,
                              text ? 340 : 96, text ? 58 : 41, nullptr, 0, this);
  return hwnd_ != nullptr;
}

// Closes only a shown picture window; otherwise returns 0.
int LoginCodeWindow::CloseWarning() { return hwnd_ && mode_ == kPicture ? Close() : 0; }

int LoginCodeWindow::Close() {
  labelFont_.reset();
  // The original object goes back into the cache DC before the DC and then its bitmap are freed.
  if (cacheDc_) bui::SelectObject(cacheDc_, cacheOld_);
  cacheDc_.reset();
  cache_.reset();
  int result = 0;
  if (hwnd_) {
    result = bui::DestroyWindow(hwnd_) ? 1 : 0;
    hwnd_ = nullptr;
  }
  if (registered_) {
    bui::UnregisterClass(kLoginCodeWindowClass);
    registered_ = false;
  }
  return result;
}

bui::LRESULT LoginCodeWindow::Proc(bui::HWND hwnd, bui::UINT message, bui::WPARAM wParam,
                                   bui::LPARAM lParam) {
  // Null for messages that arrive before WM_CREATE stores the pointer.
  auto* self = reinterpret_cast<LoginCodeWindow*>(bui::GetWindowLongPtr(hwnd, bui::GWLP_USERDATA));
  switch (message) {
    case bui::WM_CREATE: {
      const auto* create = reinterpret_cast<const bui::CREATESTRUCT*>(lParam);
      bui::SetWindowLongPtr(hwnd, bui::GWLP_USERDATA,
                            reinterpret_cast<bui::LONG_PTR>(create->lpCreateParams));
      bui::SetTimer(hwnd, kLoginCodeRepaintTimer, 50, nullptr);
      break;
    }
    case bui::WM_TIMER:
      // The content is drawn once and never changes: a tick repaints only until that first
      // picture is there. Covering windows are handled where they happen: an expose repaints
      // from the window's pixels, and the window system lifts a covered topmost tool window.
      if (wParam == kLoginCodeRepaintTimer && !(self && self->hwnd_ == hwnd && self->cacheDc_))
        bui::InvalidateRect(hwnd, nullptr, false);
      return 0;
    case bui::WM_PAINT:
      // Painted only while the object still owns this window.
      if (self && self->hwnd_ == hwnd) {
        self->Paint();
        return 0;
      }
      break;
    case bui::WM_DESTROY:
      bui::KillTimer(hwnd, kLoginCodeRepaintTimer);
      break;
    default:
      break;
  }
  return bui::DefWindowProc(hwnd, message, wParam, lParam);
}

void LoginCodeWindow::Paint() {
  bui::PAINTSTRUCT ps;
  bui::HDC hdc = bui::BeginPaint(hwnd_, &ps);
  if (!hdc) return;
  bui::RECT client{};
  bui::GetClientRect(hwnd_, &client);
  const int w = client.right - client.left, h = client.bottom - client.top;
  if (!cacheDc_) {
    cacheDc_.reset(bui::CreateCompatibleDC(hdc));
    // When the bitmap cannot be made the DC stays, so there is no retry: every later paint draws
    // directly, and the timer stops invalidating.
    cache_.reset(cacheDc_ ? bui::CreateCompatibleBitmap(hdc, w, h) : nullptr);
    if (cache_) {
      cacheOld_ = bui::SelectObject(cacheDc_, cache_);
      Draw(cacheDc_, client);
    }
  }
  if (cache_)
    bui::BitBlt(hdc, 0, 0, w, h, cacheDc_, 0, 0, bui::SRCCOPY);
  else
    Draw(hdc, client);
  bui::EndPaint(hwnd_, &ps);
}

void LoginCodeWindow::Draw(bui::HDC hdc, const bui::RECT& client) {
  bui::FillSolidRect(hdc, client, bui::RGB(0, 0, 0));
  bui::SetTextColor(hdc, bui::RGB(255, 255, 255));
  bui::SetBkColor(hdc, bui::RGB(0, 0, 0));
  bui::HGDIOBJ previous = bui::SelectObject(hdc, labelFont_);
  if (mode_ == kText) {
    bui::TextOut(hdc, 0, 15, kLabel);
    bui::SIZE label{};
    bui::GetTextExtentPoint32(hdc, kLabel, &label);
    // At 96 dpi the code height is MulDiv(-36, 96, 80) = -43; this font is freed at the end of the
    // block, after the label font is selected back.
    const bui::OwnedFont codeFont(MakeArial(bui::MulDiv(-36, PixelsPerInchY(hdc), 80), 2));
    if (codeFont) {
      bui::SelectObject(hdc, codeFont);
      bui::TextOut(hdc, label.cx, 0, code_);
      bui::SelectObject(hdc, labelFont_);
    }
  } else if (picture_) {
    picture_->DrawPart(hdc, 0, 0, 95, 40, 95, 40, picture_->BitmapImage());
  }
  bui::SelectObject(hdc, previous);
}

// Counts 0 to 3 and wraps: 2 gives 3, 3 gives 0, and a negative counter restarts at 0.
int NextRouterToTvFrame(int counter) { return counter >= 3 || counter < 0 ? 0 : counter + 1; }

int NextLaptopToRouterFrame(int counter, int frameCount) {
  // Counts 0 to frameCount and wraps: with 5 frames, 4 gives 5 and 5 gives 0.
  const int next = counter + 1;
  return next > frameCount || next < 0 ? 0 : next;
}

}  // namespace beamora::sender

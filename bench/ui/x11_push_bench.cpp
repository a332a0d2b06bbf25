// What one paint costs on X11, on a private 1920x1080 Xvfb with this process and the server
// pinned to the same two cores: a 1280x720 window repaints a 72x23 button (a hover frame) and
// the X11 backend puts it on the screen, against the same window repainted and pushed whole in
// the same run (what every paint cost when each push carried the whole window). Each sample
// ends when the server has processed the pixels: X11Backend::Flush makes a round trip on every
// connection that carried any (the painting threads' push connection for the button, the main
// one for the whole window), which also sends what was still buffered. Rounds interleave the
// two kinds and alternate their order; figures are medians with the 10th and 90th percentiles.
// Beside them, for reading the button's figure only: a bare round trip on a connection of its
// own that sent nothing else, timed in the button's turns, the least any push that waits for
// the server costs.
// Goal: the button's paint at most 10% of the whole window's; exits with status 1 when missed.

#include <X11/Xlib.h>

#include <cstdio>
#include <vector>

#include "PinCpus.h"
#include "Rounds.h"
#include "Spread.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace {

using namespace beamora::ui;
using beamora::bench::TimeUs;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr RECT kButton{600, 340, 672, 363};
constexpr int kRounds = 40;
constexpr int kPerRound = 10;

int g_frame = 0;

// A window of stripes whose colour changes with every paint, so each push carries new pixels.
LRESULT StripesProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != WM_PAINT) return DefWindowProc(hwnd, message, wParam, lParam);
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(hwnd, &ps);
  ++g_frame;
  for (int y = 0; y < kHeight; y += 16)
    FillSolidRect(hdc, RECT{0, y, kWidth, y + 16},
                  RGB((y + g_frame) & 0xFF, (y * 3) & 0xFF, g_frame & 0xFF));
  EndPaint(hwnd, &ps);
  return 0;
}

}  // namespace

int main() {
  beamora::test::XvfbServer xvfb("1920x1080x24");
  if (!xvfb.ok()) {
    std::printf("x11_push_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  beamora::bench::PinToCpus(2, {xvfb.pid()});

  auto backend = X11Backend::Open(xvfb.display().c_str());
  if (!backend) {
    std::printf("x11_push_bench: cannot open the display\n");
    return 1;
  }
  SetWindowBackend(backend.get());
  WNDCLASS wc;
  wc.lpfnWndProc = &StripesProc;
  wc.lpszClassName = L"PushBenchWindow";
  RegisterClass(wc);
  HWND hwnd = CreateWindowEx(0, L"PushBenchWindow", L"push", WS_POPUP, 100, 100, kWidth, kHeight,
                             nullptr, 0, nullptr);
  ShowWindow(hwnd, SW_SHOW);
  for (int i = 0; i < 5; ++i) {
    PumpAllMessages();
    backend->Flush();
  }

  auto paint = [&](const RECT* area) {
    InvalidateRect(hwnd, area, false);
    UpdateWindow(hwnd);
    backend->Flush();
  };
  Display* bare = XOpenDisplay(xvfb.display().c_str());
  if (!bare) {
    std::printf("x11_push_bench: cannot open a second connection\n");
    return 1;
  }
  std::vector<double> button, whole, round_trip;
  auto run_button = [&](int) {
    for (int i = 0; i < kPerRound; ++i) button.push_back(TimeUs([&] { paint(&kButton); }));
    for (int i = 0; i < kPerRound; ++i) round_trip.push_back(TimeUs([&] { XSync(bare, False); }));
  };
  auto run_whole = [&](int) {
    for (int i = 0; i < kPerRound; ++i) whole.push_back(TimeUs([&] { paint(nullptr); }));
  };
  beamora::bench::InterleaveRounds(kRounds, run_whole, run_button);
  const auto counts = backend->Pushes();
  DestroyWindow(hwnd);
  SetWindowBackend(nullptr);
  XCloseDisplay(bare);

  const auto b = beamora::bench::Summarise(button), w = beamora::bench::Summarise(whole),
             rt = beamora::bench::Summarise(round_trip);
  std::printf("x11_push_bench: %dx%d window, %s, %d samples each, pinned with Xvfb to 2 cores\n",
              kWidth, kHeight, backend->UsesShm() ? "MIT-SHM" : "XPutImage", kRounds * kPerRound);
  std::printf("  button 72x23 paint+push  median %8.1f us  (p10 %8.1f, p90 %8.1f)\n", b.median,
              b.p10, b.p90);
  std::printf("  whole window paint+push  median %8.1f us  (p10 %8.1f, p90 %8.1f)  [reference]\n",
              w.median, w.p10, w.p90);
  std::printf("  bare round trip          median %8.1f us  (p10 %8.1f, p90 %8.1f)  [floor]\n",
              rt.median, rt.p10, rt.p90);
  const double ratio = b.median / w.median;
  const bool met = ratio <= 0.10;
  std::printf("  ratio button/whole %.3f (goal <= 0.10): %s; %llu pushes, %llu pixels\n", ratio,
              met ? "met" : "NOT met", static_cast<unsigned long long>(counts.pushes),
              static_cast<unsigned long long>(counts.pixels));
  return met ? 0 : 1;
}

#include "Hubprobe.h"

#include <memory>
#include <mutex>

#include "Closetab.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/watchers/X11Desktop.h"

namespace {

using beamora::ui::DWORD;
using beamora::ui::UINT;
using beamora::ui::UINT_PTR;
using beamora::watchers::Rect;
using beamora::watchers::X11Desktop;

constexpr char kMediaCenterClass[] = "eHome Render Window";
constexpr char kMediaCenterTitle[] = "Windows Media Center";
constexpr unsigned kWatchPeriodMs = 2000;
// The caption bits (WS_BORDER and WS_DLGFRAME) cleared from the saved style.
constexpr uint32_t kWithoutCaption = 0xFF3FFFFF;
// SM_CXBORDER and SM_CYBORDER: the thin border of the system the offsets were chosen for.
constexpr int kBorder = 1;
// How far past the border the window's origin goes, so no frame line stays on screen.
constexpr int kEdgeOffset = 6;
// The first placement reaches well past every edge; retries use a tighter size.
constexpr int kFirstOverhang = 114;
constexpr int kRetryOverhang = 6;
// A window that never moves past the left edge (or has gone) is not worth more than this.
constexpr int kMaxRetries = 5;

struct State {
  std::mutex mutex;
  UINT_PTR timer = 0;
  std::unique_ptr<X11Desktop> desktop;
  Window window = 0;
  bool style_saved = false;
  uint32_t saved_style = 0;
  bool seen = false;
  int countdown = 0;
};

State& TheState() {
  static State* state = new State;  // also used while the process ends
  return *state;
}

X11Desktop* Desktop(State& state) {
  if (state.desktop && !state.desktop->connected()) state.desktop.reset();
  if (!state.desktop) state.desktop = X11Desktop::Open();
  return state.desktop.get();
}

// Reads the window's and its monitor's rectangles again, as the reshape does between steps.
void ReadRectangles(X11Desktop& desktop, Window window) {
  beamora::base::Sleep(500);
  const std::optional<Rect> rect = desktop.WindowRect(window);
  beamora::base::Sleep(500);
  if (rect) desktop.MonitorFromRect(*rect);
}

void Reshape(State& state, X11Desktop& desktop) {
  const Window window = state.window;
  desktop.Restore(window);
  beamora::base::Sleep(500);
  state.saved_style = desktop.Style(window);
  state.style_saved = true;
  desktop.SetStyle(window, state.saved_style & kWithoutCaption);
  beamora::base::Sleep(800);
  const int x = -kBorder - kEdgeOffset;
  const int y = -kBorder - kEdgeOffset;
  desktop.MoveResize(window, x, y, desktop.ScreenWidth() + kFirstOverhang,
                     desktop.ScreenHeight() + kFirstOverhang);
  desktop.Sync();
  for (int retry = 0; retry < kMaxRetries; ++retry) {
    const std::optional<Rect> rect = desktop.WindowRect(window);
    if (!rect || rect->left < 0) break;
    beamora::base::Sleep(1000);
    ReadRectangles(desktop, window);
    desktop.SetStyle(window, state.saved_style & kWithoutCaption);
    desktop.MoveResize(window, x, y, desktop.ScreenWidth() + kRetryOverhang,
                       desktop.ScreenHeight() + kRetryOverhang);
    desktop.Sync();
  }
  ReadRectangles(desktop, window);
  Closetab_Ordinal1();
  Closetab_Ordinal3(1);
  state.seen = false;
}

void WatchStep(beamora::ui::HWND, UINT, UINT_PTR, DWORD) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  X11Desktop* desktop = Desktop(state);
  if (!desktop) return;
  const Window window = desktop->FindWindow(kMediaCenterClass, kMediaCenterTitle);
  if (!window) return;
  state.window = window;
  const std::optional<Rect> rect = desktop->WindowRect(window);
  if (!rect) return;
  const std::optional<Rect> monitor = desktop->MonitorFromRect(*rect);
  if (!monitor || *monitor != *rect) return;
  if (!state.seen) {
    state.seen = true;
    state.countdown = 1;
    return;
  }
  if (--state.countdown > 0) return;
  Reshape(state, *desktop);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int Hubprobe_InitalizeAll(void) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  state.seen = false;
  state.timer = beamora::ui::SetTimer(nullptr, 0, kWatchPeriodMs, WatchStep);
  return 0;
}

__attribute__((visibility("default"))) int Hubprobe_ReleaseAll(void) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  if (state.timer) {
    beamora::ui::KillTimer(nullptr, state.timer);
    state.timer = 0;
  }
  int result = 0;
  X11Desktop* desktop = state.window ? Desktop(state) : nullptr;
  if (desktop) {
    desktop->ChangeState(state.window, true, "_NET_WM_STATE_ABOVE");
    desktop->ShowMaximized(state.window);
    if (state.style_saved) {
      result = static_cast<int>(desktop->Style(state.window));
      desktop->SetStyle(state.window, state.saved_style);
    }
    desktop->Sync();
  }
  state.seen = false;
  return result;
}

}  // extern "C"

// Unloading the library releases the window, as process detach did.
__attribute__((destructor)) static void ReleaseOnUnload() { Hubprobe_ReleaseAll(); }

#pragma once
// The headless backend: an in-memory virtual screen. It composes the visible top-level windows
// back to front (their window surfaces, clipped to their regions, layered ones at their alpha)
// over a plain desktop, takes injected mouse and keyboard input (times from the process
// TickClock), writes PNG snapshots and hands out frames with their damage, as a screen capture
// source expects. Install one per process with SetWindowBackend; it outlives its windows'
// use of it.
//
// Threads: the window core calls the WindowBackend members on window threads; Compose, Grab
// and the input calls may run on any thread. Compose reads window surfaces without stopping
// their painters, so a frame taken while a window paints may show that paint half done.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "beamora/ui/Region.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::ui {

class HeadlessScreen : public WindowBackend {
 public:
  // Also sets the screen size the system metrics report.
  HeadlessScreen(int width, int height);
  ~HeadlessScreen() override;

  int width() const { return width_; }
  int height() const { return height_; }

  // The screen as it looks now (a new surface, opaque).
  std::shared_ptr<Surface> Compose() const;
  bool WritePng(const std::string& path) const;
  // The screen as 32-bit B, G, R, A rows (top row first) and the screen rectangles that changed
  // since the last Grab (the whole screen the first time).
  void Grab(std::vector<uint8_t>& bgra, std::vector<RECT>& damage);

  // Input, in screen coordinates.
  void MoveMouse(int x, int y);
  void Press(int x, int y, UINT down_message = 0x0201);  // WM_LBUTTONDOWN
  void Release(int x, int y, UINT up_message = 0x0202);  // WM_LBUTTONUP
  void Click(int x, int y);                              // move, press and release
  void Key(UINT virtual_key, bool down);

  // WindowBackend: every change damages the window's screen rectangle.
  void WindowCreated(HWND hwnd) override;
  void WindowDestroyed(HWND hwnd) override;
  void WindowShown(HWND hwnd, bool visible, bool activate) override;
  void WindowMoved(HWND hwnd, const RECT& screen_rect) override;
  void WindowInvalidated(HWND hwnd, const RECT& client_rect) override;
  // Paint through a window DC and stacking changes damage the whole top-level window.
  void WindowPainted(HWND top_level, const RECT& area) override;
  void WindowStackChanged(HWND top_level) override;

  // The desktop colour behind all windows (COLORREF).
  static constexpr uint32_t kDesktopColor = 0x00604020;

 private:
  void Damage(const RECT& screen_rect);
  void DamageWindow(HWND hwnd);
  void DamageTopLevel(HWND top_level);

  const int width_;
  const int height_;
  mutable std::mutex mutex_;
  Region damage_;
  std::vector<std::pair<HWND, RECT>> last_rects_;  // where top-level windows were last seen
};

}  // namespace beamora::ui

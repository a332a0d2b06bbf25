/*
 * Renders an offscreen screen with no display, by composing the visible top-level windows over the
 * desktop colour, and feeds it input through the injection calls. Window notifications turn into
 * damage rectangles in screen coordinates, gathered into damage_ under mutex_. Grab drains that
 * damage and returns a fresh composed picture. last_rects_ remembers each top-level window's last
 * rectangle so a move damages both its old and new places.
 */
#include "beamora/ui/HeadlessScreen.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>

#include "beamora/ui/Color.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::ui {

// Sizes below one are raised to one; the whole screen starts damaged so the first grab reports
// everything.
HeadlessScreen::HeadlessScreen(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
  SetScreenSize(width_, height_);
  damage_ = Region(RECT{0, 0, width_, height_});
}

HeadlessScreen::~HeadlessScreen() = default;

std::shared_ptr<Surface> HeadlessScreen::Compose() const {
  auto screen = Surface::Create(width_, height_);
  if (!screen) return nullptr;
  cairo_t* cr = cairo_create(screen->cairo());
  const COLORREF desk = kDesktopColor;
  cairo_set_source_rgb(cr, GetRValue(desk) / 255.0, GetGValue(desk) / 255.0,
                       GetBValue(desk) / 255.0);
  cairo_paint(cr);
  std::vector<HWND> stack = GetTopLevelWindows();
  // Walking the list backwards paints its first window last, so that one ends up on top.
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    const HWND hwnd = *it;
    RECT r;
    if (!IsWindowVisible(hwnd) || !GetWindowRect(hwnd, &r)) continue;
    auto pixels = GetWindowSurface(hwnd);
    if (!pixels) continue;
    cairo_save(cr);
    // Region pieces are relative to the window's top left; the clip is their union, so only the
    // shape shows.
    if (auto shape = GetWindowRegion(hwnd)) {
      for (const RECT& piece : shape->rects())
        cairo_rectangle(cr, r.left + piece.left, r.top + piece.top, piece.right - piece.left,
                        piece.bottom - piece.top);
    } else {
      cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    cairo_clip(cr);
    cairo_set_source_surface(cr, pixels->cairo(), r.left, r.top);
    const BYTE alpha = GetWindowAlpha(hwnd);
    if (alpha == 255)
      cairo_paint(cr);
    else
      cairo_paint_with_alpha(cr, alpha / 255.0);
    // Restoring drops this window's clip before the next window.
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  return screen;
}

bool HeadlessScreen::WritePng(const std::string& path) const {
  auto screen = Compose();
  return screen && screen->WritePng(path);
}

void HeadlessScreen::Grab(std::vector<uint8_t>& bgra, std::vector<RECT>& damage) {
  // The damage is taken before the picture is composed: a paint that lands in between then shows
  // in this picture and is reported again by the next grab, instead of being reported now over a
  // picture composed before it and lost. Windows that moved since the last grab damage both
  // places.
  for (HWND hwnd : GetTopLevelWindows()) DamageWindow(hwnd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    damage = damage_.rects();
    damage_ = Region();
  }
  auto screen = Compose();
  // When composing fails the buffer is only resized, and its earlier bytes stay.
  bgra.resize(static_cast<size_t>(width_) * height_ * 4);
  if (screen) {
    // Flushing makes cairo's pending drawing visible in memory before the rows are read.
    screen->Flush();
    // Little-endian ARGB32 words are B, G, R, A in memory; the screen is opaque, so the
    // premultiplied values are the colours themselves.
    for (int y = 0; y < height_; ++y)
      std::memcpy(&bgra[static_cast<size_t>(y) * width_ * 4], screen->Row(y),
                  static_cast<size_t>(width_) * 4);
  }
}

void HeadlessScreen::MoveMouse(int x, int y) { InjectMouseMove(POINT{x, y}); }

void HeadlessScreen::Press(int x, int y, UINT down_message) {
  InjectMouseButton(down_message, POINT{x, y});
}

void HeadlessScreen::Release(int x, int y, UINT up_message) {
  InjectMouseButton(up_message, POINT{x, y});
}

void HeadlessScreen::Click(int x, int y) {
  MoveMouse(x, y);
  Press(x, y);
  Release(x, y);
}

void HeadlessScreen::Key(UINT virtual_key, bool down) { InjectKey(virtual_key, down); }

void HeadlessScreen::Damage(const RECT& screen_rect) {
  // Damage is clipped to the screen; what falls wholly outside is dropped.
  RECT clipped = IntersectRects(screen_rect, RECT{0, 0, width_, height_});
  if (RectIsEmpty(clipped)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  damage_.Union(clipped);
}

void HeadlessScreen::DamageWindow(HWND hwnd) {
  // Damage is tracked per root window, so a child's call works on its top-level.
  const HWND top = GetAncestor(hwnd, GA_ROOT);
  RECT now{};
  const bool alive = top && GetWindowRect(top, &now);
  RECT before{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(last_rects_.begin(), last_rects_.end(),
                           [&](const auto& e) { return e.first == top; });
    if (it != last_rects_.end()) {
      before = it->second;
      if (alive)
        it->second = now;
      else
        last_rects_.erase(it);
    } else if (alive) {
      // A newly seen window has a zero before rectangle, so it counts as moved; that empty
      // rectangle is then dropped by Damage and only its present place is damaged.
      last_rects_.emplace_back(top, now);
    }
  }
  const bool moved = !alive || before.left != now.left || before.top != now.top ||
                     before.right != now.right || before.bottom != now.bottom;
  if (!moved) return;
  // Called after the lock is released, since Damage takes the same non-recursive mutex. A window
  // that is gone damages its last known place; one never seen damages nothing.
  Damage(before);
  if (alive) Damage(now);
}

void HeadlessScreen::WindowCreated(HWND hwnd) { DamageWindow(hwnd); }
void HeadlessScreen::WindowDestroyed(HWND hwnd) {
  RECT r;
  // The remembered rectangle is removed under the window's own handle, not its root.
  if (GetWindowRect(hwnd, &r)) Damage(r);
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(last_rects_, [&](const auto& e) { return e.first == hwnd; });
}
void HeadlessScreen::WindowShown(HWND hwnd, bool, bool) {
  RECT r;
  // Showing and hiding both damage the whole window rectangle.
  if (GetWindowRect(hwnd, &r)) Damage(r);
}
void HeadlessScreen::WindowMoved(HWND hwnd, const RECT&) { DamageWindow(hwnd); }

void HeadlessScreen::WindowPainted(HWND top_level, const RECT&) { DamageTopLevel(top_level); }
void HeadlessScreen::WindowStackChanged(HWND top_level) { DamageTopLevel(top_level); }

// The whole top-level rectangle is damaged, whatever part was painted.
void HeadlessScreen::DamageTopLevel(HWND top_level) {
  RECT r;
  if (GetWindowRect(top_level, &r)) Damage(r);
}

void HeadlessScreen::WindowInvalidated(HWND hwnd, const RECT& client_rect) {
  POINT origin{0, 0};
  // Client coordinates become screen coordinates through the client origin; if that fails nothing
  // is damaged.
  if (!ClientToScreen(hwnd, &origin)) return;
  Damage(RECT{origin.x + client_rect.left, origin.y + client_rect.top, origin.x + client_rect.right,
              origin.y + client_rect.bottom});
}

}  // namespace beamora::ui

/*
 * Keeps the stacking order, shape and opacity of the windows held in the shared WindowTable, and
 * tells the window backend after each change. Top-level windows are ordered in the table's z_order
 * list, front first, while child windows are ordered in their parent's children list, back to
 * front. Each entry point holds the table mutex only around the record update and releases it
 * before TellBackend, invalidation, moving or showing, which go through other window calls.
 * TellBackend always reports the root ancestor, so a change to a child's order or shape is
 * reported as a change to its top-level window.
 */
#include "beamora/ui/WindowStack.h"

#include <algorithm>

#include "WindowTable.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::ui {

namespace {

// Does nothing when no backend is installed or the window has no root ancestor.
void TellBackend(HWND hwnd) {
  WindowBackend* backend = GetWindowBackend();
  const HWND top = GetAncestor(hwnd, GA_ROOT);
  if (backend && top) backend->WindowStackChanged(top);
}

}  // namespace

using detail::WindowRecord;
using detail::WindowTable;

// Returns a copy of the front-first list taken under the lock, so the caller can walk it while
// windows are raised or destroyed.
std::vector<HWND> GetTopLevelWindows() {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  return table.z_order();
}

bool BringWindowToTop(HWND hwnd) {
  {
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex());
    WindowRecord* rec = table.Find(hwnd);
    if (!rec) return false;
    // A child window passes a null handle, which Raise ignores, so only top-level windows change
    // order; the call still succeeds and the backend is still told.
    table.Raise(rec->parent ? nullptr : hwnd);
  }
  TellBackend(hwnd);
  return true;
}

// Applies order first, then geometry, then visibility; it fails only when GetWindowRect fails, so
// unknown insert_after values and child windows without a known parent still go on to move and
// show.
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  RECT rect;
  if (!GetWindowRect(hwnd, &rect)) return false;
  if (!(flags & SWP_NOZORDER)) {
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex());
    WindowRecord* rec = table.Find(hwnd);
    if (rec && !rec->parent) {
      // HWND_TOPMOST and HWND_NOTOPMOST move the window between bands by flipping WS_EX_TOPMOST
      // before Raise picks its place.
      if (insert_after == HWND_TOPMOST) rec->ex_style |= WS_EX_TOPMOST;
      if (insert_after == HWND_NOTOPMOST) rec->ex_style &= ~WS_EX_TOPMOST;
      auto& z = table.z_order();
      if (insert_after == HWND_TOP || insert_after == HWND_TOPMOST ||
          insert_after == HWND_NOTOPMOST || !table.Find(insert_after)) {
        table.Raise(hwnd);
      } else {
        // Otherwise the window goes directly behind insert_after in the front-first list; a known
        // handle that is not in the list makes find reach the end, so the window goes to the very
        // back.
        std::erase(z, hwnd);
        auto pos = std::find(z.begin(), z.end(), insert_after);
        z.insert(pos == z.end() ? pos : pos + 1, hwnd);
      }
    } else if (WindowRecord* parent = rec ? table.Find(rec->parent) : nullptr) {
      // Siblings are kept back to front: the last is drawn over the others and hit first.
      auto& siblings = parent->children;
      std::erase(siblings, hwnd);
      const bool to_top = insert_after == HWND_TOP || insert_after == HWND_TOPMOST ||
                          insert_after == HWND_NOTOPMOST;
      // A child lands just behind the named sibling; the three special values, or a sibling that
      // is not found, put it at the end, in front of all its siblings.
      siblings.insert(
          to_top ? siblings.end() : std::find(siblings.begin(), siblings.end(), insert_after),
          hwnd);
    }
  }
  if (!(flags & SWP_NOZORDER)) TellBackend(hwnd);
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
    // MoveWindow takes the position relative to the parent; GetWindowRect gave screen.
    RECT client;
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    if (HWND parent = GetAncestor(hwnd, GA_PARENT)) ClientToScreen(parent, &origin);
    // With SWP_NOMOVE the current screen position minus the parent's client origin is passed; e.g.
    // rect.left 300 with the parent's client area at screen x 100 gives nx 200.
    const int nx = (flags & SWP_NOMOVE) ? rect.left - origin.x : x;
    const int ny = (flags & SWP_NOMOVE) ? rect.top - origin.y : y;
    // With SWP_NOSIZE the width and height come from the client rectangle's right and bottom.
    const int ncx = (flags & SWP_NOSIZE) ? client.right : cx;
    const int ncy = (flags & SWP_NOSIZE) ? client.bottom : cy;
    MoveWindow(hwnd, nx, ny, ncx, ncy, true);
  }
  // SWP_NOACTIVATE shows the window without activating it; when both show and hide flags are set,
  // the hide runs last.
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  return true;
}

namespace {

// Replaces the shared region; a null region makes the whole rectangle the shape again. Callers
// still holding the previous pointer from GetWindowRegion keep it alive.
bool SetRegion(HWND hwnd, std::shared_ptr<const Region> region, bool redraw) {
  {
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex());
    WindowRecord* rec = table.Find(hwnd);
    if (!rec) return false;
    rec->region = std::move(region);
  }
  TellBackend(hwnd);
  if (redraw) InvalidateRect(hwnd, nullptr, true);
  return true;
}

}  // namespace

bool SetWindowRgn(HWND hwnd, const Region& region, bool redraw) {
  // Copies the caller's region, so later changes to that object do not reach the window.
  return SetRegion(hwnd, std::make_shared<const Region>(region), redraw);
}

bool RemoveWindowRgn(HWND hwnd, bool redraw) { return SetRegion(hwnd, nullptr, redraw); }

std::shared_ptr<const Region> GetWindowRegion(HWND hwnd) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  // Hands out the shared pointer itself, so the caller keeps the shape as of this call even if it
  // is replaced later.
  return rec ? rec->region : nullptr;
}

// The colour key is ignored and only LWA_ALPHA changes anything, yet every layered window is
// reported to the backend and invalidated without erasing.
bool SetLayeredWindowAttributes(HWND hwnd, COLORREF /*key*/, BYTE alpha, DWORD flags) {
  {
    WindowTable& table = WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex());
    WindowRecord* rec = table.Find(hwnd);
    if (!rec || !(rec->ex_style & WS_EX_LAYERED)) return false;
    if (flags & LWA_ALPHA) rec->alpha = alpha;
  }
  TellBackend(hwnd);
  InvalidateRect(hwnd, nullptr, false);
  return true;
}

BYTE GetWindowAlpha(HWND hwnd) {
  WindowTable& table = WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  WindowRecord* rec = table.Find(hwnd);
  // Unknown and non-layered windows read as fully opaque, 255.
  return rec && (rec->ex_style & WS_EX_LAYERED) ? rec->alpha : 255;
}

}  // namespace beamora::ui

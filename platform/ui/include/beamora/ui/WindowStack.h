#pragma once
// Stacking, shape and transparency of windows: the z-order of top-level windows, window regions
// (which clip painting and hit-testing) and layered windows with a constant alpha. A backend
// reads them to compose the screen.

#include <memory>
#include <vector>

#include "beamora/ui/Region.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(static_cast<intptr_t>(-2));

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;

inline constexpr DWORD LWA_COLORKEY = 0x00000001;
inline constexpr DWORD LWA_ALPHA = 0x00000002;

// Top-level windows from front to back (WS_EX_TOPMOST ones first).
std::vector<HWND> GetTopLevelWindows();
bool BringWindowToTop(HWND hwnd);
// Moves, sizes, re-stacks and shows/hides in one call, as the SWP_ flags say. insert_after is
// HWND_TOP, HWND_TOPMOST, HWND_NOTOPMOST or a window to go behind. A child is re-stacked among
// its siblings (HWND_TOP puts it over all of them).
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);

// The window's shape in window coordinates: outside it nothing is painted and the mouse goes
// to what lies behind. The window keeps its own copy.
bool SetWindowRgn(HWND hwnd, const Region& region, bool redraw);
bool RemoveWindowRgn(HWND hwnd, bool redraw);
// The shape, or null when the window has none (the whole rectangle).
std::shared_ptr<const Region> GetWindowRegion(HWND hwnd);

// With WS_EX_LAYERED set, the window is composed with this constant alpha (LWA_ALPHA); the
// colour key is kept but not used by the system. False for a window without WS_EX_LAYERED.
bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
// 255 for a window that is not layered.
BYTE GetWindowAlpha(HWND hwnd);

}  // namespace beamora::ui

/*
 * Answers colour and metric queries with fixed values, except the screen size, which SetScreenSize
 * stores in atomics that any thread can read. Indices that are not listed give 0. Also provides
 * MulDiv with rounding to nearest.
 */
#include "beamora/ui/SystemMetrics.h"

#include <atomic>
#include <cstdlib>

#include "beamora/ui/Color.h"

namespace beamora::ui {
namespace {

std::atomic<int> g_screen_width{1920};
std::atomic<int> g_screen_height{1080};

}  // namespace

COLORREF GetSysColor(int index) {
  switch (index) {
    case COLOR_MENU:
      return RGB(240, 240, 240);
    case COLOR_WINDOW:
      return RGB(255, 255, 255);
    case COLOR_MENUTEXT:
      return RGB(0, 0, 0);
    case COLOR_WINDOWTEXT:
      return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
      return RGB(51, 153, 255);
    case COLOR_HIGHLIGHTTEXT:
      return RGB(255, 255, 255);
    case COLOR_BTNFACE:
      return RGB(240, 240, 240);
    case COLOR_BTNSHADOW:
      return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
      return RGB(109, 109, 109);
    case COLOR_BTNTEXT:
      return RGB(0, 0, 0);
    case COLOR_BTNHIGHLIGHT:
      return RGB(255, 255, 255);
    case COLOR_3DDKSHADOW:
      return RGB(105, 105, 105);
    case COLOR_3DLIGHT:
      return RGB(227, 227, 227);
    default:
      return 0;
  }
}

int GetSystemMetrics(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
      // The virtual screen is reported as the same size as the single screen.
      return g_screen_width.load();
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
      return g_screen_height.load();
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      return 4;
    case SM_CXMENUCHECK:
    case SM_CYMENUCHECK:
      return 15;
    case SM_SERVERR2:
      return 0;
    default:
      return 0;
  }
}

// The two stores are separate, so a reader on another thread may briefly see the new width with
// the old height.
void SetScreenSize(int width, int height) {
  g_screen_width.store(width);
  g_screen_height.store(height);
}

int MulDiv(int number, int numerator, int denominator) {
  // A zero denominator gives -1 instead of dividing.
  if (denominator == 0) return -1;
  // The product is taken in 64 bits, so int times int never overflows before the division.
  const long long product = static_cast<long long>(number) * numerator;
  const long long half = std::llabs(denominator) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  // Rounds the magnitude and then applies the sign, so halves go away from zero. MulDiv(5, 1, 2) =
  // (5+1)/2 = 3, and MulDiv(-5, 1, 2) = -3.
  const long long q = (std::llabs(product) + half) / std::llabs(denominator);
  return static_cast<int>(negative ? -q : q);
}

}  // namespace beamora::ui

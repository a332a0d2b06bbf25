#pragma once
// The system colours and metrics the system reads, with the values of a Windows 7 desktop at
// 96 dpi (the look its skin was drawn against). The screen size comes from the backend.

#include <string>

#include "beamora/ui/Types.h"

namespace beamora::ui {

inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;
inline constexpr int SM_CXMENUCHECK = 71;
inline constexpr int SM_CYMENUCHECK = 72;
inline constexpr int SM_CXVIRTUALSCREEN = 78;
inline constexpr int SM_CYVIRTUALSCREEN = 79;
inline constexpr int SM_SERVERR2 = 89;

inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

// 0 (black) for an index outside the table.
COLORREF GetSysColor(int index);
// 0 for an index outside the table.
int GetSystemMetrics(int index);

// Set by the backend that owns the display (the headless screen, X11); 1920 x 1080 until then.
void SetScreenSize(int width, int height);

// number * numerator / denominator rounded half away from zero; -1 when denominator is 0.
int MulDiv(int number, int numerator, int denominator);

}  // namespace beamora::ui

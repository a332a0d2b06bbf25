#pragma once
// The GDI subset the system draws with, over cairo and Pango: device contexts on window
// surfaces and memory bitmaps, block transfers, brushes (solid and half-tone), pens and lines,
// a filled polygon, 3-D edges, fonts, text extent, TextOut and DrawText, and regions.
//
// Handles are checked tokens: a deleted object's handle stays invalid and calls with it fail.
// An object selected into a DC stays alive until it is deselected, even after DeleteObject
// (which then fails and leaves it, as GDI does). A DC belongs to the thread that made it.
// Coordinates are the DC's own (client coordinates for window DCs).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "beamora/ui/Color.h"
#include "beamora/ui/Region.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

struct HDC__;
using HDC = HDC__*;
struct HGDIOBJ__;
using HGDIOBJ = HGDIOBJ__*;
using HBITMAP = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HPEN = HGDIOBJ;
using HFONT = HGDIOBJ;
using HRGN = HGDIOBJ;

struct SIZE {
  int32_t cx = 0;
  int32_t cy = 0;
};

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  bool fErase = false;
  RECT rcPaint{};
};

struct LOGFONT {
  int32_t lfHeight = 0;  // < 0: character height in pixels; > 0: cell height
  int32_t lfWidth = 0;
  int32_t lfEscapement = 0;  // tenths of a degree, counter-clockwise
  int32_t lfOrientation = 0;
  int32_t lfWeight = 400;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = 1;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = 0;
  BYTE lfPitchAndFamily = 0;
  std::wstring lfFaceName;
};

// Raster operations, background modes, pen styles, stock objects.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_NULL = 5;
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int DEFAULT_GUI_FONT = 17;

// DrawText formats.
inline constexpr UINT DT_LEFT = 0x0000;
inline constexpr UINT DT_CENTER = 0x0001;
inline constexpr UINT DT_RIGHT = 0x0002;
inline constexpr UINT DT_VCENTER = 0x0004;
inline constexpr UINT DT_BOTTOM = 0x0008;
inline constexpr UINT DT_WORDBREAK = 0x0010;
inline constexpr UINT DT_SINGLELINE = 0x0020;
inline constexpr UINT DT_NOCLIP = 0x0100;
inline constexpr UINT DT_CALCRECT = 0x0400;
inline constexpr UINT DT_END_ELLIPSIS = 0x8000;

// DrawEdge.
inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT BDR_RAISEDINNER = 0x0004;
inline constexpr UINT BDR_SUNKENINNER = 0x0008;
inline constexpr UINT EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER;
inline constexpr UINT EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER;
inline constexpr UINT BF_LEFT = 0x0001;
inline constexpr UINT BF_TOP = 0x0002;
inline constexpr UINT BF_RIGHT = 0x0004;
inline constexpr UINT BF_BOTTOM = 0x0008;
inline constexpr UINT BF_RECT = BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM;

// --- device contexts ---
// A DC on the window's client area (its top-level window's surface, offset and clipped to the
// window and its region). Null for an invalid window. Release with ReleaseDC.
HDC GetDC(HWND hwnd);
bool ReleaseDC(HWND hwnd, HDC hdc);
// GetDC plus validation of the window; the DC is clipped to the update rectangle.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps);
bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps);
// A memory DC holding a 1 x 1 bitmap until another is selected; hdc may be null.
HDC CreateCompatibleDC(HDC hdc);
bool DeleteDC(HDC hdc);
// An opaque black bitmap of that size (a back buffer); null when too large.
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
// A bitmap holding a copy of the surface's pixels.
HBITMAP CreateBitmapFromSurface(const Surface& surface);
// The pixels of a bitmap (shared with it), or of the surface a DC draws on.
std::shared_ptr<Surface> GetBitmapSurface(HBITMAP bitmap);
std::shared_ptr<Surface> GetDCSurface(HDC hdc);
bool GetBitmapSize(HBITMAP bitmap, SIZE* size);

// Returns the previously selected object of that kind; null for an invalid handle. Selecting a
// region sets the clip region (a copy) and returns it.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
bool DeleteObject(HGDIOBJ object);
HGDIOBJ GetStockObject(int index);

// Clipping to a region in the DC's coordinates; null removes the DC's own clip.
int SelectClipRgn(HDC hdc, HRGN region);
// Moves where (0, 0) of the DC lies; returns the old origin in *old when given.
bool SetViewportOrgEx(HDC hdc, int x, int y, POINT* old);

COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF SetBkColor(HDC hdc, COLORREF color);
int SetBkMode(HDC hdc, int mode);

// --- brushes and pens ---
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH GetSysColorBrush(int index);  // shared; never needs deleting
// An 8 x 8 monochrome pattern: bit 7 of rows[0] is the top-left pixel; set bits take the DC's
// background colour, clear bits its text colour.
HBRUSH CreatePatternBrush8x8(const BYTE rows[8]);
// The half-tone pattern (alternating pixels: rows 0x55 and 0xAA).
HBRUSH CreateHalftoneBrush();
HPEN CreatePen(int style, int width, COLORREF color);

// --- drawing ---
bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop);
bool PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
bool FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
void FillSolidRect(HDC hdc, const RECT& rect, COLORREF color);
bool MoveToEx(HDC hdc, int x, int y, POINT* old);
// A line from the current position up to, not including, (x, y) in the selected pen.
bool LineTo(HDC hdc, int x, int y);
// Filled with the selected brush and outlined with the selected pen, without anti-aliasing.
bool Polygon(HDC hdc, const POINT* points, int count);
bool DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags);

// --- fonts and text ---
// The face is resolved through fontconfig aliases, so the names the system uses ("Microsoft
// Sans Serif", "Tahoma", "Arial", "MS Shell Dlg") reach installed fonts.
HFONT CreateFontIndirect(const LOGFONT* font);
// point_size_tenths at 96 dpi, as the dialog framework's CreatePointFont.
HFONT CreatePointFont(int point_size_tenths, std::wstring_view face);
bool GetObjectFont(HFONT font, LOGFONT* out);
// The installed family a face name resolves to (UTF-8), e.g. "Liberation Sans" for "Arial".
std::string ResolvedFontFamily(std::wstring_view face);
// The menu font of the desktop (lfMenuFont of the non-client metrics).
LOGFONT GetMenuLogFont();
int GetDeviceCaps(HDC hdc, int index);
bool GetTextExtentPoint32(HDC hdc, std::wstring_view text, SIZE* size);
// Text at (x, y) (its top-left), in the text colour, on the background colour when OPAQUE.
bool TextOut(HDC hdc, int x, int y, std::wstring_view text);
// Returns the text height; DT_CALCRECT measures into *rect without drawing.
int DrawText(HDC hdc, std::wstring_view text, RECT* rect, UINT format);

// --- regions ---
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_w, int ellipse_h);
bool PtInRegion(HRGN region, int x, int y);
// The region's shape (a copy), or an empty one for an invalid handle.
Region GetRegionData(HRGN region);
// A region handle of that shape (a copy).
HRGN ExtCreateRegion(const Region& region);
// Gives the window the region's shape; the system keeps a copy (the handle stays the
// caller's, unlike the platform where the system takes it). Null removes the shape.
bool SetWindowRgn(HWND hwnd, HRGN region, bool redraw);

// --- live handles (for tests and diagnostics) ---
// The objects and DCs alive in the process, leaving out the shared ones made once and never
// freed (stock objects, system colour brushes): a window whose life frees all it made leaves
// both as it found them.
struct GdiHandleCounts {
  size_t objects = 0;
  size_t dcs = 0;
  bool operator==(const GdiHandleCounts&) const = default;
};
GdiHandleCounts CountGdiHandles();

// --- window surfaces (for backends) ---
// The pixels of a top-level window (its size), made on first use. Null for a child window or
// an invalid one.
std::shared_ptr<Surface> GetWindowSurface(HWND top_level);

}  // namespace beamora::ui

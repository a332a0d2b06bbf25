#pragma once
// The value types of the window and message core. Handles are opaque: a window handle is a
// checked token (slot and generation), never a pointer, so a stale handle is detected instead
// of reaching a reused window.

#include <cstdint>

#include "beamora/region/Rect.h"

namespace beamora::ui {

struct HWND__;
using HWND = HWND__*;  // never dereferenced; see IsWindow
struct HCURSOR__;
using HCURSOR = HCURSOR__*;  // a cursor shape id (LoadCursor); never dereferenced

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using LONG_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using DWORD = uint32_t;
using BYTE = uint8_t;
// A colour as 0x00BBGGRR (red in the lowest byte).
using COLORREF = uint32_t;

struct POINT {
  int32_t x = 0;
  int32_t y = 0;
};

// The rectangle (right and bottom edges outside) is the region library's, so window shapes,
// damage and capture share one type.
using region::RECT;

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;  // GetTickCount() when the message was posted or generated
  POINT pt{};
};

// Window procedure: runs on the thread that owns hwnd.
using WNDPROC = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Timer callback: runs on the timer's thread from DispatchMessage; time is GetTickCount().
using TIMERPROC = void (*)(HWND hwnd, UINT message, UINT_PTR id, DWORD time);

// What WM_NCCREATE and WM_CREATE carry in lParam (a pointer to this, valid for the call).
struct CREATESTRUCT {
  void* lpCreateParams = nullptr;
  intptr_t hMenu = 0;  // the control id of a child window
  HWND hwndParent = nullptr;
  int32_t cy = 0;
  int32_t cx = 0;
  int32_t y = 0;
  int32_t x = 0;
  uint32_t style = 0;
  const wchar_t* lpszName = nullptr;
  const wchar_t* lpszClass = nullptr;
  uint32_t dwExStyle = 0;
};

constexpr uint16_t LOWORD(uintptr_t v) { return static_cast<uint16_t>(v & 0xFFFF); }
constexpr uint16_t HIWORD(uintptr_t v) { return static_cast<uint16_t>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(uint16_t lo, uint16_t hi) {
  return static_cast<WPARAM>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
}
// The signed client coordinates of a mouse message (negative left of or above the window,
// which a window holding the capture receives).
constexpr int GET_X_LPARAM(LPARAM v) {
  return static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(v)));
}
constexpr int GET_Y_LPARAM(LPARAM v) {
  return static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(v)));
}
constexpr LPARAM MAKELPARAM(uint16_t lo, uint16_t hi) {
  return static_cast<LPARAM>(static_cast<uint32_t>(lo) | (static_cast<uint32_t>(hi) << 16));
}

}  // namespace beamora::ui

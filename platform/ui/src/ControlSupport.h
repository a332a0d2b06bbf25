#pragma once
// What the control procedures share (internal): per-control state, notifications to the
// parent, background colours from WM_CTLCOLOR*, the paint bracket and the font messages.

#include <deque>
#include <memory>
#include <unordered_map>

#include "beamora/ui/Controls.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::ui::detail {

// Control state lives with the thread that owns the control: every message of a window runs
// there, so no lock is needed.
template <typename T>
struct StateTable {
  std::unordered_map<HWND, std::unique_ptr<T>> live;
  // States of destroyed controls, freed only after many later ones: a procedure further up the
  // stack (whose handler destroyed the window) may still hold a reference to its state.
  std::deque<std::unique_ptr<T>> retired;
  static constexpr size_t kRetiredKept = 64;
};

template <typename T>
StateTable<T>& StatesOf() {
  thread_local StateTable<T> table;
  return table;
}

template <typename T>
T& StateOf(HWND hwnd) {
  auto& slot = StatesOf<T>().live[hwnd];
  if (!slot) slot = std::make_unique<T>();
  return *slot;
}

// The control's state goes with its window (window handles are never used again).
template <typename T>
void DropStateOf(HWND hwnd) {
  StateTable<T>& table = StatesOf<T>();
  auto it = table.live.find(hwnd);
  if (it == table.live.end()) return;
  table.retired.push_back(std::move(it->second));
  table.live.erase(it);
  if (table.retired.size() > StateTable<T>::kRetiredKept) table.retired.pop_front();
}

inline uint32_t StyleOf(HWND hwnd) {
  return static_cast<uint32_t>(GetWindowLongPtr(hwnd, GWL_STYLE));
}

inline void Command(HWND hwnd, UINT code) {
  if (HWND parent = GetParent(hwnd))
    SendMessage(parent, WM_COMMAND, MAKEWPARAM(static_cast<uint16_t>(GetDlgCtrlID(hwnd)), code),
                reinterpret_cast<LPARAM>(hwnd));
}

inline LRESULT Notify(HWND hwnd, NMHDR* hdr, UINT code) {
  hdr->hwndFrom = hwnd;
  hdr->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(hwnd));
  hdr->code = code;
  HWND parent = GetParent(hwnd);
  return parent ? SendMessage(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr)) : 0;
}

// Fills the control's background (or only area of it) with what its parent answers to the
// WM_CTLCOLOR* message, or the given system colour when the parent leaves it to the default.
inline void FillBackground(HWND hwnd, HDC hdc, UINT ctlcolor, COLORREF fallback,
                           const RECT* area = nullptr) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  if (area) rc = *area;
  SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
  SetBkColor(hdc, fallback);
  HWND parent = GetParent(hwnd);
  auto brush =
      parent ? reinterpret_cast<HBRUSH>(SendMessage(parent, ctlcolor, reinterpret_cast<WPARAM>(hdc),
                                                    reinterpret_cast<LPARAM>(hwnd)))
             : nullptr;
  if (brush)
    FillRect(hdc, &rc, brush);
  else
    FillSolidRect(hdc, rc, fallback);
}

struct Painter {
  explicit Painter(HWND h) : hwnd(h) {
    hdc = BeginPaint(hwnd, &ps);
    GetClientRect(hwnd, &rc);
    if (hdc) {
      HFONT font = reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0));
      SelectObject(hdc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    }
  }
  ~Painter() {
    if (hdc) EndPaint(hwnd, &ps);
  }
  HWND hwnd;
  PAINTSTRUCT ps;
  HDC hdc = nullptr;
  RECT rc{};
};

// The sunken box of an edit-like control (edit, address, drop-down), on the parent's edit colour
// while enabled and its static colour while disabled; grey text when disabled.
inline void PaintFieldBox(HWND hwnd, HDC hdc, const RECT& rc, UINT enabled_ctlcolor) {
  const bool enabled = IsWindowEnabled(hwnd);
  FillBackground(hwnd, hdc, enabled ? enabled_ctlcolor : WM_CTLCOLORSTATIC,
                 GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  RECT edge = rc;
  DrawEdge(hdc, &edge, EDGE_SUNKEN, BF_RECT);
  if (!enabled) SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
}

// Fonts chosen with WM_SETFONT, per control.
struct FontSlot {
  HFONT font = nullptr;
};

inline LRESULT CommonMessages(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                              bool* handled) {
  *handled = true;
  switch (message) {
    case WM_SETFONT:
      StateOf<FontSlot>(hwnd).font = reinterpret_cast<HFONT>(wParam);
      if (lParam) InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(StateOf<FontSlot>(hwnd).font);
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    default:
      *handled = false;
      return 0;
  }
}

// What every control procedure does first: the shared messages, and its state dropped with the
// window (WM_NCDESTROY is answered here). True when the message is answered (*result).
template <typename T>
bool ControlPrelude(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  bool handled;
  *result = CommonMessages(hwnd, message, wParam, lParam, &handled);
  if (!handled && message == WM_NCDESTROY) {
    DropStateOf<T>(hwnd);
    DropStateOf<FontSlot>(hwnd);
    *result = 0;
    return true;
  }
  return handled;
}

inline bool PointIn(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
inline POINT PointOf(LPARAM lParam) { return POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}; }

// Registers one standard control's class with the arrow cursor.
void RegisterControlClass(const wchar_t* name, WNDPROC proc, UINT style);

// Registers the list view, drop-down list, trackbar and tooltip classes.
void RegisterListControls();
// Registers the toolbar and progress bar classes.
void RegisterBarControls();
// A popup menu below a control, at least min_width wide; returns the chosen id or 0.
int TrackPopupMenuWithWidth(HMENU menu, int x, int y, HWND owner, int min_width);

}  // namespace beamora::ui::detail

// The list-like controls: report list view, drop-down list, trackbar and the tooltip control.

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ControlSupport.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Color.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::ui {

// Image list access for the list view (Controls.cpp owns the lists).
std::shared_ptr<Surface> ImageListImage(HIMAGELIST list, int index);

namespace detail {

namespace {

// ---------------------------------------------------------------- list view
constexpr int kHeaderHeight = 20;
constexpr int kRowHeight = 18;

// texts[0] is the item's own text and later entries are subitems. image indexes the image list,
// with -1 meaning none.
struct ListRow {
  std::vector<std::wstring> texts;
  int image = -1;
};

// selected -1 means nothing selected, and top is the first visible row. 0xFFFFFFFF in bk or
// text_bk means the default: the window colour, or no row fill.
struct ListState {
  std::vector<LVCOLUMN> columns;
  std::vector<ListRow> rows;
  int selected = -1;
  int top = 0;
  int thumb_grab = -1;  // while the scroll thumb is dragged: where in it the mouse took it
  HIMAGELIST images = nullptr;
  COLORREF bk = 0xFFFFFFFF;
  COLORREF text_bk = 0xFFFFFFFF;
};

// Counts whole rows below the header, less a 2-pixel border, and is at least 1. A client height of
// 100 gives (100 - 20 - 2) / 18 = 4.
int VisibleRows(HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  return std::max(1, (rc.bottom - kHeaderHeight - 2) / kRowHeight);
}

// With 10 rows and 4 visible, top is kept between 0 and 6; it is 0 whenever all rows fit.
void ClampTop(HWND hwnd, ListState& s) {
  const int most = std::max(0, static_cast<int>(s.rows.size()) - VisibleRows(hwnd));
  s.top = std::clamp(s.top, 0, most);
}

// Scrolls just enough. For example, with top 0 and 4 visible rows, row 7 makes top 4, putting it
// on the last visible line.
void EnsureVisible(HWND hwnd, ListState& s, int row) {
  if (row < 0) return;
  if (row < s.top) s.top = row;
  if (row >= s.top + VisibleRows(hwnd)) s.top = row - VisibleRows(hwnd) + 1;
  ClampTop(hwnd, s);
}

// The vertical scroll bar, shown along the right edge while the rows overflow: arrow buttons
// at both ends and a thumb sized to the visible share of the rows.
constexpr int kScrollWidth = 16;
constexpr int kMinThumb = 10;

// All rectangles are in client coordinates. Nothing else is set when shown is false.
struct ScrollGeometry {
  bool shown = false;
  RECT bar{}, up{}, down{}, thumb{};
  int track_top = 0;
  int track_length = 0;  // where the thumb's top can go, plus the thumb
  int most = 0;          // the largest top row
};

ScrollGeometry ScrollOf(HWND hwnd, const ListState& s) {
  ScrollGeometry g;
  const int n = static_cast<int>(s.rows.size());
  const int visible = VisibleRows(hwnd);
  // With every row visible there is no bar, which also keeps most above zero for the division
  // below.
  if (n <= visible) return g;
  RECT rc;
  GetClientRect(hwnd, &rc);
  g.shown = true;
  g.most = n - visible;
  g.bar = RECT{rc.right - kScrollWidth, 0, rc.right, rc.bottom};
  // On short lists the arrows shrink to a third of the height, so the track keeps some room.
  const int arrow = std::min(kScrollWidth, static_cast<int>(rc.bottom) / 3);
  g.up = RECT{g.bar.left, 0, g.bar.right, arrow};
  g.down = RECT{g.bar.left, rc.bottom - arrow, g.bar.right, rc.bottom};
  g.track_top = arrow;
  g.track_length = std::max(1, static_cast<int>(rc.bottom) - 2 * arrow);
  // The thumb's length is proportional to the share of rows visible. A 100-pixel track showing 4
  // of 20 rows gives 20 pixels, at least kMinThumb unless the track itself is shorter.
  const int thumb =
      std::clamp(g.track_length * visible / n, std::min(kMinThumb, g.track_length), g.track_length);
  // The top row maps linearly onto the free track. With track_top 16, track 100, thumb 20, top 8
  // and most 16, the thumb starts at 16 + 80 * 8 / 16 = 56.
  const int at = g.track_top + (g.track_length - thumb) * std::clamp(s.top, 0, g.most) / g.most;
  g.thumb = RECT{g.bar.left, at, g.bar.right, at + thumb};
  return g;
}

// The requested top is clamped, and the control repaints only when the top actually moved.
void ScrollTo(HWND hwnd, ListState& s, int top) {
  const int old = s.top;
  s.top = top;
  ClampTop(hwnd, s);
  if (s.top != old) InvalidateRect(hwnd, nullptr, true);
}

// Draws an 8-pixel-wide triangle pointing up or down on a raised button face.
void PaintArrow(HDC hdc, const RECT& box, bool up) {
  FillSolidRect(hdc, box, GetSysColor(COLOR_BTNFACE));
  RECT edge = box;
  DrawEdge(hdc, &edge, EDGE_RAISED, BF_RECT);
  const int cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  const int base = up ? cy + 2 : cy - 2, tip = up ? cy - 2 : cy + 2;
  const POINT pts[3] = {POINT{cx - 4, base}, POINT{cx, tip}, POINT{cx + 4, base}};
  const OwnedBrush brush(CreateSolidBrush(GetSysColor(COLOR_BTNTEXT)));
  const OwnedPen pen(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT)));
  HGDIOBJ old_brush = SelectObject(hdc, brush), old_pen = SelectObject(hdc, pen);
  Polygon(hdc, pts, 3);
  // The old brush and pen are put back before the owned ones go out of scope at the end of the
  // function.
  SelectObject(hdc, old_brush);
  SelectObject(hdc, old_pen);
}

void PaintScrollBar(HDC hdc, const ScrollGeometry& g) {
  if (!g.shown) return;
  FillSolidRect(hdc, g.bar, GetSysColor(COLOR_3DLIGHT));
  PaintArrow(hdc, g.up, true);
  PaintArrow(hdc, g.down, false);
  FillSolidRect(hdc, g.thumb, GetSysColor(COLOR_BTNFACE));
  RECT edge = g.thumb;
  DrawEdge(hdc, &edge, EDGE_RAISED, BF_RECT);
}

// A press on the scroll bar: arrows scroll a row, the track a page, the thumb starts a drag.
void ScrollBarPress(HWND hwnd, ListState& s, const ScrollGeometry& g, POINT pt) {
  const int page = std::max(1, VisibleRows(hwnd) - 1);
  if (PointIn(g.up, pt)) {
    ScrollTo(hwnd, s, s.top - 1);
  } else if (PointIn(g.down, pt)) {
    ScrollTo(hwnd, s, s.top + 1);
  } else if (PointIn(g.thumb, pt)) {
    // Remembers where in the thumb the press landed, so the drag keeps that spot under the mouse.
    // The capture keeps moves arriving after the mouse leaves the control.
    s.thumb_grab = pt.y - g.thumb.top;
    SetCapture(hwnd);
  } else if (pt.y < g.thumb.top) {
    ScrollTo(hwnd, s, s.top - page);
  } else {
    ScrollTo(hwnd, s, s.top + page);
  }
}

// Inverse of the thumb placement in ScrollOf, rounded to the nearest row. With room 80 and most
// 16, along 40 gives (640 + 40) / 80 = 8.
void ThumbDragged(HWND hwnd, ListState& s, int y) {
  const ScrollGeometry g = ScrollOf(hwnd, s);
  if (!g.shown) return;
  const int room = std::max(1, g.track_length - (g.thumb.bottom - g.thumb.top));
  const int along = std::clamp(y - s.thumb_grab - g.track_top, 0, room);
  ScrollTo(hwnd, s, (along * g.most + room / 2) / room);
}

// Sends one LVN_ITEMCHANGED for the row losing the selection, then one for the row gaining it.
void SelectRow(HWND hwnd, ListState& s, int row) {
  if (row == s.selected) return;
  const int old = s.selected;
  s.selected = row;
  InvalidateRect(hwnd, nullptr, true);
  NMLISTVIEW nm;
  if (old >= 0) {
    nm.iItem = old;
    nm.uOldState = LVIS_SELECTED | LVIS_FOCUSED;
    nm.uNewState = 0;
    nm.uChanged = LVIF_STATE;
    Notify(hwnd, &nm.hdr, LVN_ITEMCHANGED);
  }
  if (row >= 0) {
    nm = NMLISTVIEW{};
    nm.iItem = row;
    nm.uOldState = 0;
    nm.uNewState = LVIS_SELECTED | LVIS_FOCUSED;
    nm.uChanged = LVIF_STATE;
    Notify(hwnd, &nm.hdr, LVN_ITEMCHANGED);
  }
}

// Paints the background, the header cells and their filler, the rows from top down to the client
// bottom, the sunken border, and finally the scroll bar over the right edge.
void PaintList(HWND hwnd, ListState& s) {
  Painter p(hwnd);
  if (!p.hdc) return;
  const COLORREF bk = s.bk == 0xFFFFFFFF ? GetSysColor(COLOR_WINDOW) : s.bk;
  FillSolidRect(p.hdc, p.rc, bk);
  SetBkMode(p.hdc, TRANSPARENT);
  // Header.
  int x = 0;
  for (const LVCOLUMN& c : s.columns) {
    RECT cell{x, 0, x + c.cx, kHeaderHeight};
    FillSolidRect(p.hdc, cell, GetSysColor(COLOR_BTNFACE));
    RECT edge = cell;
    DrawEdge(p.hdc, &edge, EDGE_RAISED, BF_RECT);
    RECT t{cell.left + 6, cell.top, cell.right - 4, cell.bottom};
    SetTextColor(p.hdc, GetSysColor(COLOR_BTNTEXT));
    DrawText(p.hdc, c.pszText, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    x += c.cx;
  }
  if (x < p.rc.right)
    FillSolidRect(p.hdc, RECT{x, 0, p.rc.right, kHeaderHeight}, GetSysColor(COLOR_BTNFACE));
  // Rows.
  const int n = static_cast<int>(s.rows.size());
  for (int i = s.top; i < n; ++i) {
    const int y = kHeaderHeight + (i - s.top) * kRowHeight;
    if (y >= p.rc.bottom) break;
    // Each row is at least as wide as all columns together, so the highlight covers columns that
    // run past the client area.
    RECT row{0, y, std::max(x, static_cast<int>(p.rc.right)), y + kRowHeight};
    const bool sel = i == s.selected;
    if (sel)
      FillSolidRect(p.hdc, row, GetSysColor(COLOR_HIGHLIGHT));
    else if (s.text_bk != 0xFFFFFFFF)
      FillSolidRect(p.hdc, row, s.text_bk);
    SetTextColor(p.hdc, GetSysColor(sel ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    int cx = 0;
    for (size_t c = 0; c < s.columns.size(); ++c) {
      int left = cx + 4;
      // Images appear only in the first column. The 18 pixels are reserved whenever the row names
      // an image, even if the lookup returns nothing.
      if (c == 0 && s.images && s.rows[i].image >= 0) {
        if (auto img = ImageListImage(s.images, s.rows[i].image)) {
          // Masked pixels are clear in the list's images: blend, so the row shows through.
          Graphics g(p.hdc);
          g.DrawImage(*Image::FromSurface(img),
                      RECT{left, y + 1, left + img->width(), y + 1 + img->height()},
                      RECT{0, 0, img->width(), img->height()});
        }
        left += 18;
      }
      RECT t{left, y, cx + s.columns[c].cx - 2, y + kRowHeight};
      // Rows with fewer texts than columns leave the later cells blank.
      if (c < s.rows[i].texts.size())
        DrawText(p.hdc, s.rows[i].texts[c], &t,
                 DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
      cx += s.columns[c].cx;
    }
  }
  RECT edge = p.rc;
  DrawEdge(p.hdc, &edge, EDGE_SUNKEN, BF_RECT);
  PaintScrollBar(p.hdc, ScrollOf(hwnd, s));
}

// Returns -1 on the header, on the scroll bar, or below the last row. With top 3, y 58 gives 3 +
// 38 / 18 = 5.
int RowAt(HWND hwnd, ListState& s, POINT pt) {
  if (pt.y < kHeaderHeight) return -1;
  if (const ScrollGeometry g = ScrollOf(hwnd, s); g.shown && PointIn(g.bar, pt)) return -1;
  const int row = s.top + (pt.y - kHeaderHeight) / kRowHeight;
  return row < static_cast<int>(s.rows.size()) ? row : -1;
}

// Adds column widths left to right; -1 past the last column.
int ColumnAt(const ListState& s, int x) {
  int cx = 0;
  for (size_t c = 0; c < s.columns.size(); ++c) {
    cx += s.columns[c].cx;
    if (x < cx) return static_cast<int>(c);
  }
  return -1;
}

LRESULT ListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  // Returns early when ControlPrelude has already answered the message.
  if (ControlPrelude<ListState>(hwnd, message, wParam, lParam, &r)) return r;
  ListState& s = StateOf<ListState>(hwnd);
  switch (message) {
    case WM_PAINT:
      PaintList(hwnd, s);
      return 0;
    case LVM_INSERTCOLUMNW: {
      const auto* col = reinterpret_cast<const LVCOLUMN*>(lParam);
      if (!col) return -1;
      // An out-of-range index appends the column; the index actually used is returned.
      const int at = std::clamp(static_cast<int>(wParam), 0, static_cast<int>(s.columns.size()));
      s.columns.insert(s.columns.begin() + at, *col);
      InvalidateRect(hwnd, nullptr, true);
      return at;
    }
    case LVM_DELETECOLUMN:
      if (wParam >= s.columns.size()) return 0;
      s.columns.erase(s.columns.begin() + static_cast<ptrdiff_t>(wParam));
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    case LVM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const LVITEM*>(lParam);
      if (!item) return -1;
      // Only the item text is stored, as texts[0]. A selection at or after the insertion point
      // shifts so it stays on the same row.
      const int at = std::clamp(item->iItem, 0, static_cast<int>(s.rows.size()));
      ListRow row;
      row.texts.push_back((item->mask & LVIF_TEXT) ? item->pszText : std::wstring());
      row.image = (item->mask & LVIF_IMAGE) ? item->iImage : -1;
      s.rows.insert(s.rows.begin() + at, row);
      if (s.selected >= at) ++s.selected;
      InvalidateRect(hwnd, nullptr, true);
      return at;
    }
    case LVM_SETITEMTEXTW: {
      const auto* item = reinterpret_cast<const LVITEM*>(lParam);
      if (!item || wParam >= s.rows.size() || item->iSubItem < 0) return 0;
      auto& texts = s.rows[wParam].texts;
      // The texts vector grows to reach the subitem; any gap is filled with empty strings.
      if (texts.size() <= static_cast<size_t>(item->iSubItem)) texts.resize(item->iSubItem + 1);
      texts[item->iSubItem] = item->pszText;
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    }
    case LVM_GETITEMTEXTW: {
      auto* item = reinterpret_cast<LVITEM*>(lParam);
      if (!item || wParam >= s.rows.size()) return 0;
      const auto& texts = s.rows[wParam].texts;
      // pszText receives a copy of the text (empty for a missing subitem), and its length is
      // returned.
      item->pszText = static_cast<size_t>(item->iSubItem) < texts.size() ? texts[item->iSubItem]
                                                                         : std::wstring();
      return static_cast<LRESULT>(item->pszText.size());
    }
    case LVM_GETITEMCOUNT:
      return static_cast<LRESULT>(s.rows.size());
    case LVM_DELETEITEM:
      if (wParam >= s.rows.size()) return 0;
      s.rows.erase(s.rows.begin() + static_cast<ptrdiff_t>(wParam));
      // The selection is cleared if its row is deleted, and moves up one if a row above it goes.
      if (s.selected == static_cast<int>(wParam))
        s.selected = -1;
      else if (s.selected > static_cast<int>(wParam))
        --s.selected;
      ClampTop(hwnd, s);
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    case LVM_DELETEALLITEMS:
      s.rows.clear();
      s.selected = -1;
      s.top = 0;
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    case LVM_GETNEXTITEM:
      // Single selection: the selected row after start (start -1: from the first).
      if ((lParam & LVNI_SELECTED) && s.selected > static_cast<int>(static_cast<intptr_t>(wParam)))
        return s.selected;
      return -1;
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEM*>(lParam);
      if (!item) return 0;
      const int row = static_cast<int>(static_cast<intptr_t>(wParam));
      if (item->stateMask & LVIS_SELECTED) {
        // Selecting a row past the end clears the selection. Deselecting affects only the selected
        // row, or any row when the index is -1.
        if (item->state & LVIS_SELECTED)
          SelectRow(hwnd, s, row < static_cast<int>(s.rows.size()) ? row : -1);
        else if (row == -1 || row == s.selected)
          SelectRow(hwnd, s, -1);
      }
      return 1;
    }
    case LVM_ENSUREVISIBLE:
      EnsureVisible(hwnd, s, static_cast<int>(wParam));
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    case LVM_GETTOPINDEX:
      return s.top;
    case LVM_SETIMAGELIST: {
      HIMAGELIST old = s.images;
      s.images = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(hwnd, nullptr, true);
      return reinterpret_cast<LRESULT>(old);
    }
    case LVM_SETBKCOLOR:
      s.bk = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    case LVM_SETTEXTBKCOLOR:
      s.text_bk = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return 0;  // rows are always selected whole
    // A double-click also selects the row; a header double-click does nothing.
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      SetFocus(hwnd);
      const POINT pt = PointOf(lParam);
      if (const ScrollGeometry g = ScrollOf(hwnd, s); g.shown && PointIn(g.bar, pt)) {
        ScrollBarPress(hwnd, s, g, pt);
        return 0;
      }
      if (pt.y < kHeaderHeight) {
        const int col = ColumnAt(s, pt.x);
        if (col >= 0 && message == WM_LBUTTONDOWN) {
          NMLISTVIEW nm;
          nm.iItem = -1;
          nm.iSubItem = col;
          nm.ptAction = pt;
          Notify(hwnd, &nm.hdr, LVN_COLUMNCLICK);
        }
        return 0;
      }
      const int row = RowAt(hwnd, s, pt);
      if (row >= 0) SelectRow(hwnd, s, row);
      // The click notice goes out even on empty space (iItem -1), and the column is at least 0.
      NMITEMACTIVATE nm;
      nm.iItem = row;
      nm.iSubItem = std::max(0, ColumnAt(s, pt.x));
      nm.ptAction = pt;
      Notify(hwnd, &nm.hdr, message == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK);
      return 0;
    }
    case WM_KEYDOWN: {
      const int n = static_cast<int>(s.rows.size());
      if (n == 0) return 0;
      int row = s.selected;
      // With no selection, both Down and Up go to row 0, and Page Down goes to row page.
      if (wParam == VK_DOWN) row = std::min(n - 1, row + 1);
      if (wParam == VK_UP) row = std::max(0, row - 1);
      if (wParam == VK_HOME) row = 0;
      if (wParam == VK_END) row = n - 1;
      const int page = std::max(1, VisibleRows(hwnd) - 1);
      if (wParam == VK_PRIOR) row = std::max(0, row - page);
      if (wParam == VK_NEXT) row = std::min(n - 1, std::max(0, row) + page);
      if (row != s.selected) {
        SelectRow(hwnd, s, row);
        EnsureVisible(hwnd, s, row);
        InvalidateRect(hwnd, nullptr, true);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      // Only a drag started on the thumb follows the mouse.
      if (s.thumb_grab >= 0) ThumbDragged(hwnd, s, GET_Y_LPARAM(lParam));
      return 0;
    case WM_LBUTTONUP:
      if (s.thumb_grab >= 0) {
        s.thumb_grab = -1;
        ReleaseCapture();
      }
      return 0;
    // Losing the capture to another window ends the drag.
    case WM_CAPTURECHANGED:
      s.thumb_grab = -1;
      return 0;
    case WM_MOUSEWHEEL:
      // Three rows a notch.
      ScrollTo(hwnd, s, s.top - static_cast<int16_t>(HIWORD(wParam)) * 3 / WHEEL_DELTA);
      return 0;
    case WM_VSCROLL: {
      const int page = std::max(1, VisibleRows(hwnd) - 1);
      switch (LOWORD(wParam)) {
        case SB_LINEUP:
          ScrollTo(hwnd, s, s.top - 1);
          break;
        case SB_LINEDOWN:
          ScrollTo(hwnd, s, s.top + 1);
          break;
        case SB_PAGEUP:
          ScrollTo(hwnd, s, s.top - page);
          break;
        case SB_PAGEDOWN:
          ScrollTo(hwnd, s, s.top + page);
          break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
          // The high word is taken as the new top row itself.
          ScrollTo(hwnd, s, HIWORD(wParam));
          break;
        case SB_TOP:
          ScrollTo(hwnd, s, 0);
          break;
        case SB_BOTTOM:
          // Asking for the row count is clamped by ScrollTo to the last possible top.
          ScrollTo(hwnd, s, static_cast<int>(s.rows.size()));
          break;
        default:
          break;
      }
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- drop-down list
struct ComboState {
  std::vector<std::wstring> items;
  int selected = -1;
  bool dropped = false;
};

// notify is false for CB_SETCURSEL, so only the user's own choices send CBN_SELCHANGE.
void ComboSelect(HWND hwnd, ComboState& s, int index, bool notify) {
  if (index == s.selected) return;
  s.selected = index;
  InvalidateRect(hwnd, nullptr, true);
  if (notify) Command(hwnd, CBN_SELCHANGE);
}

// Shows the items as a popup menu under the control, as wide as the control, with the current item
// checked. Command ids are index + 1, so 0 means nothing was chosen. dropped blocks a second drop
// while the menu is tracking.
void ComboDrop(HWND hwnd, ComboState& s) {
  if (s.items.empty() || s.dropped) return;
  HMENU menu = CreatePopupMenu();
  for (size_t i = 0; i < s.items.size(); ++i)
    AppendMenu(menu, static_cast<int>(i) == s.selected ? MF_CHECKED : MF_STRING, i + 1, s.items[i]);
  RECT r;
  GetWindowRect(hwnd, &r);
  s.dropped = true;
  const int chosen = TrackPopupMenuWithWidth(menu, r.left, r.bottom, hwnd, r.right - r.left);
  DestroyMenu(menu);
  // The control may have been destroyed while the menu ran. The state is fetched again instead of
  // using s, which may no longer exist.
  if (!IsWindow(hwnd)) return;
  ComboState& now = StateOf<ComboState>(hwnd);
  now.dropped = false;
  if (chosen > 0) ComboSelect(hwnd, now, chosen - 1, true);
}

LRESULT ComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  if (ControlPrelude<ComboState>(hwnd, message, wParam, lParam, &r)) return r;
  ComboState& s = StateOf<ComboState>(hwnd);
  switch (message) {
    case WM_PAINT: {
      Painter p(hwnd);
      if (!p.hdc) return 0;
      const bool enabled = IsWindowEnabled(hwnd);
      PaintFieldBox(hwnd, p.hdc, p.rc, WM_CTLCOLORLISTBOX);
      // The drop button is 17 pixels wide, or half the control on narrow ones.
      const int bw = std::min(17, static_cast<int>(p.rc.right) / 2);
      RECT button{p.rc.right - bw - 2, 2, p.rc.right - 2, p.rc.bottom - 2};
      FillSolidRect(p.hdc, button, GetSysColor(COLOR_BTNFACE));
      RECT bedge = button;
      DrawEdge(p.hdc, &bedge, EDGE_RAISED, BF_RECT);
      const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2;
      POINT tri[3] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 2}};
      const OwnedBrush ink(CreateSolidBrush(GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT)));
      HGDIOBJ old_brush = SelectObject(p.hdc, ink);
      HGDIOBJ old_pen = SelectObject(p.hdc, GetStockObject(NULL_PEN));
      Polygon(p.hdc, tri, 3);
      SelectObject(p.hdc, old_pen);
      SelectObject(p.hdc, old_brush);
      if (s.selected >= 0 && s.selected < static_cast<int>(s.items.size())) {
        SetBkMode(p.hdc, TRANSPARENT);
        RECT t{4, 0, button.left - 2, p.rc.bottom};
        DrawText(p.hdc, s.items[s.selected], &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      }
      return 0;
    }
    case CB_ADDSTRING:
      // Appends with no sorting and returns the new item's index.
      if (!lParam) return CB_ERR;
      s.items.emplace_back(reinterpret_cast<const wchar_t*>(lParam));
      return static_cast<LRESULT>(s.items.size() - 1);
    case CB_GETCOUNT:
      return static_cast<LRESULT>(s.items.size());
    case CB_GETCURSEL:
      return s.selected;
    case CB_SETCURSEL: {
      const auto i = static_cast<intptr_t>(wParam);
      // An out-of-range index, including -1, selects nothing.
      ComboSelect(hwnd, s,
                  i >= 0 && i < static_cast<intptr_t>(s.items.size()) ? static_cast<int>(i) : -1,
                  false);
      return s.selected;
    }
    case CB_GETLBTEXT:
      if (wParam >= s.items.size() || !lParam) return CB_ERR;
      *reinterpret_cast<std::wstring*>(lParam) = s.items[wParam];
      return static_cast<LRESULT>(s.items[wParam].size());
    case CB_RESETCONTENT:
      s.items.clear();
      s.selected = -1;
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case CB_SHOWDROPDOWN:
      if (wParam) ComboDrop(hwnd, s);
      return 1;
    case CB_GETDROPPEDSTATE:
      return s.dropped;
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      ComboDrop(hwnd, s);
      return 0;
    case WM_KEYDOWN: {
      const int n = static_cast<int>(s.items.size());
      if (n == 0) return 0;
      // With no selection, both Down and Up go to item 0.
      if (wParam == VK_DOWN) ComboSelect(hwnd, s, std::min(n - 1, s.selected + 1), true);
      if (wParam == VK_UP) ComboSelect(hwnd, s, std::max(0, s.selected - 1), true);
      return 0;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- trackbar
struct TrackbarState {
  int min = 0;
  int max = 100;
  int pos = 0;
  bool dragging = false;
  // Values below 1 are raised to 1 where this is read.
  int tick_frequency = 1;  // TBS_AUTOTICKS: a tick every so many positions
  std::vector<int> ticks;  // set one by one (TBM_SETTIC), in range, sorted, no duplicates
};

// Every tick the trackbar shows, in order: the range's ends and, between them, the automatic
// ticks (TBS_AUTOTICKS) or the ones set one by one. None with TBS_NOTICKS.
std::vector<int> TickPositions(HWND hwnd, const TrackbarState& s) {
  const uint32_t style = StyleOf(hwnd);
  if (style & TBS_NOTICKS) return {};
  std::vector<int> out{s.min};
  if (style & TBS_AUTOTICKS) {
    const int step = std::max(1, s.tick_frequency);
    for (int64_t t = static_cast<int64_t>(s.min) + step; t < s.max; t += step)
      out.push_back(static_cast<int>(t));
  } else {
    for (int t : s.ticks)
      if (t > s.min && t < s.max) out.push_back(t);
  }
  if (s.max != s.min) out.push_back(s.max);
  return out;
}

constexpr int kThumb = 10;

bool Vertical(HWND hwnd) { return (StyleOf(hwnd) & TBS_VERT) != 0; }

// The distance the thumb's leading edge can travel: the client length less the thumb, and at least
// 1.
int TrackLength(HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  return std::max(1, (Vertical(hwnd) ? rc.bottom : rc.right) - kThumb);
}

// Maps the point, offset by half a thumb, onto the range, rounded to nearest. With len 90, range
// 100 and x 50: along 45, (4500 + 45) / 90 = 50.
int PosFromPoint(HWND hwnd, const TrackbarState& s, POINT pt) {
  const int along = (Vertical(hwnd) ? pt.y : pt.x) - kThumb / 2;
  const int len = TrackLength(hwnd);
  const int range = s.max - s.min;
  const int pos = s.min + (std::clamp(along, 0, len) * range + len / 2) / len;
  return std::clamp(pos, s.min, s.max);
}

// The low word carries the notification code and the high word the position, truncated to 16 bits;
// lParam names the trackbar.
void TellScroll(HWND hwnd, UINT code, int pos) {
  if (HWND parent = GetParent(hwnd))
    SendMessage(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL,
                MAKEWPARAM(static_cast<uint16_t>(code), static_cast<uint16_t>(pos)),
                reinterpret_cast<LPARAM>(hwnd));
}

LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  if (ControlPrelude<TrackbarState>(hwnd, message, wParam, lParam, &r)) return r;
  TrackbarState& s = StateOf<TrackbarState>(hwnd);
  switch (message) {
    case WM_PAINT: {
      Painter p(hwnd);
      if (!p.hdc) return 0;
      FillBackground(hwnd, p.hdc, WM_CTLCOLORSTATIC, GetSysColor(COLOR_BTNFACE));
      const bool vert = Vertical(hwnd);
      const int len = TrackLength(hwnd);
      const int range = std::max(1, s.max - s.min);
      // The thumb's offset in pixels. range is at least 1, so an empty range does not divide by
      // zero.
      const int at = (s.pos - s.min) * len / range;
      RECT channel =
          vert
              ? RECT{p.rc.right / 2 - 2, kThumb / 2, p.rc.right / 2 + 2, p.rc.bottom - kThumb / 2}
              : RECT{kThumb / 2, p.rc.bottom / 2 - 2, p.rc.right - kThumb / 2, p.rc.bottom / 2 + 2};
      RECT cedge = channel;
      DrawEdge(p.hdc, &cedge, EDGE_SUNKEN, BF_RECT);
      RECT thumb = vert ? RECT{2, at, p.rc.right - 2, at + kThumb}
                        : RECT{at, 2, at + kThumb, p.rc.bottom - 2};
      FillSolidRect(p.hdc, thumb, GetSysColor(COLOR_BTNFACE));
      RECT tedge = thumb;
      DrawEdge(p.hdc, &tedge, EDGE_RAISED, BF_RECT);
      // Ticks below (right of) the channel.
      const COLORREF tick_colour = GetSysColor(COLOR_BTNTEXT);
      for (int t : TickPositions(hwnd, s)) {
        // Each tick lines up with the thumb's centre at that position.
        const int c = kThumb / 2 + (t - s.min) * len / range;
        FillSolidRect(p.hdc,
                      vert ? RECT{p.rc.right - 4, c, p.rc.right - 1, c + 1}
                           : RECT{c, p.rc.bottom - 4, c + 1, p.rc.bottom - 1},
                      tick_colour);
      }
      return 0;
    }
    case TBM_GETPOS:
      return s.pos;
    case TBM_GETRANGEMIN:
      return s.min;
    case TBM_GETRANGEMAX:
      return s.max;
    case TBM_SETTICFREQ:
      s.tick_frequency = std::max(1, static_cast<int>(wParam));
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case TBM_SETTIC: {
      const int t = static_cast<int>(lParam);
      // Out-of-range ticks are refused. A duplicate is not inserted again, but the call still
      // reports success.
      if (t < s.min || t > s.max) return 0;
      auto at = std::lower_bound(s.ticks.begin(), s.ticks.end(), t);
      if (at == s.ticks.end() || *at != t) s.ticks.insert(at, t);
      InvalidateRect(hwnd, nullptr, true);
      return 1;
    }
    case TBM_CLEARTICS:
      s.ticks.clear();
      // wParam asks for a repaint.
      if (wParam) InvalidateRect(hwnd, nullptr, true);
      return 0;
    case TBM_GETNUMTICS:
      // The count includes both ends of the range.
      return static_cast<LRESULT>(TickPositions(hwnd, s).size());
    case TBM_SETPOS:
      s.pos = std::clamp(static_cast<int>(lParam), s.min, s.max);
      if (wParam) InvalidateRect(hwnd, nullptr, true);
      return 0;
    case TBM_SETRANGE:
      // The low word is the minimum and the high word the maximum, both signed 16-bit. A maximum
      // below the minimum is raised to it, and the position is clamped into the new range.
      s.min = static_cast<int16_t>(LOWORD(static_cast<uintptr_t>(lParam)));
      s.max = std::max(
          s.min, static_cast<int>(static_cast<int16_t>(HIWORD(static_cast<uintptr_t>(lParam)))));
      s.pos = std::clamp(s.pos, s.min, s.max);
      if (wParam) InvalidateRect(hwnd, nullptr, true);
      return 0;
    // A press jumps the thumb to the point and captures the mouse for the drag.
    case WM_LBUTTONDOWN:
      SetFocus(hwnd);
      SetCapture(hwnd);
      s.dragging = true;
      s.pos = PosFromPoint(hwnd, s, PointOf(lParam));
      InvalidateRect(hwnd, nullptr, true);
      TellScroll(hwnd, TB_THUMBTRACK, s.pos);
      return 0;
    case WM_MOUSEMOVE:
      if (s.dragging) {
        const int pos = PosFromPoint(hwnd, s, PointOf(lParam));
        if (pos != s.pos) {
          s.pos = pos;
          InvalidateRect(hwnd, nullptr, true);
          TellScroll(hwnd, TB_THUMBTRACK, s.pos);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (s.dragging) {
        s.dragging = false;
        ReleaseCapture();
        TellScroll(hwnd, TB_ENDTRACK, s.pos);
      }
      return 0;
    case WM_KEYDOWN: {
      int pos = s.pos;
      // Each arrow moves one step, and both TB_THUMBTRACK and TB_ENDTRACK are sent at once.
      if (wParam == VK_RIGHT || wParam == VK_DOWN) ++pos;
      if (wParam == VK_LEFT || wParam == VK_UP) --pos;
      pos = std::clamp(pos, s.min, s.max);
      if (pos != s.pos) {
        s.pos = pos;
        InvalidateRect(hwnd, nullptr, true);
        TellScroll(hwnd, TB_THUMBTRACK, s.pos);
        TellScroll(hwnd, TB_ENDTRACK, s.pos);
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- tooltip
struct TooltipState {
  std::vector<TOOLINFO> tools;
  bool active = true;
  // The index of the tool awaiting kTipTimer, or -1. shown is the index of the displayed tool, or
  // -1.
  int pending = -1;  // the tool the mouse rests on
  int shown = -1;
  DWORD shown_at = 0;
};

constexpr UINT_PTR kTipTimer = 1;
// While a tip shows, the mouse is looked at this often: the tool's window hears of no move once
// the mouse has left it, so only the tip itself can notice.
constexpr UINT_PTR kTipWatchTimer = 2;
constexpr UINT kTipWatchMs = 100;

// Stops both timers and hides the window only if a tip was showing.
void HideTip(HWND hwnd, TooltipState& s) {
  KillTimer(hwnd, kTipTimer);
  KillTimer(hwnd, kTipWatchTimer);
  s.pending = -1;
  if (s.shown >= 0) {
    s.shown = -1;
    ShowWindow(hwnd, SW_HIDE);
  }
}

// The mouse is over the tool's rectangle, in its window as shown now.
bool MouseOnTool(const TOOLINFO& tool) {
  if (!IsWindowVisible(tool.hwnd)) return false;
  POINT cursor{};
  GetCursorPos(&cursor);
  if (!ScreenToClient(tool.hwnd, &cursor)) return false;
  return PointIn(tool.rect, cursor);
}

// This procedure does not go through ControlPrelude; it drops its own state on WM_NCDESTROY.
LRESULT TooltipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  TooltipState& s = StateOf<TooltipState>(hwnd);
  switch (message) {
    case WM_NCDESTROY:
      DropStateOf<TooltipState>(hwnd);
      return 0;
    case WM_PAINT: {
      Painter p(hwnd);
      if (!p.hdc) return 0;
      FillSolidRect(p.hdc, p.rc, RGB(255, 255, 225));
      FillSolidRect(p.hdc, RECT{0, 0, p.rc.right, 1}, RGB(0, 0, 0));
      FillSolidRect(p.hdc, RECT{0, p.rc.bottom - 1, p.rc.right, p.rc.bottom}, RGB(0, 0, 0));
      FillSolidRect(p.hdc, RECT{0, 0, 1, p.rc.bottom}, RGB(0, 0, 0));
      FillSolidRect(p.hdc, RECT{p.rc.right - 1, 0, p.rc.right, p.rc.bottom}, RGB(0, 0, 0));
      if (s.shown >= 0 && s.shown < static_cast<int>(s.tools.size())) {
        SetBkMode(p.hdc, TRANSPARENT);
        RECT t{4, 0, p.rc.right - 4, p.rc.bottom};
        DrawText(p.hdc, s.tools[s.shown].lpszText, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
      }
      return 0;
    }
    case TTM_ADDTOOLW:
      if (!lParam) return 0;
      // Stores a copy of the caller's TOOLINFO.
      s.tools.push_back(*reinterpret_cast<const TOOLINFO*>(lParam));
      return 1;
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(s.tools.size());
    case TTM_UPDATETIPTEXTW: {
      const auto* info = reinterpret_cast<const TOOLINFO*>(lParam);
      if (!info) return 0;
      for (TOOLINFO& t : s.tools)
        if (t.hwnd == info->hwnd && t.uId == info->uId) t.lpszText = info->lpszText;
      if (s.shown >= 0) InvalidateRect(hwnd, nullptr, true);
      return 0;
    }
    case TTM_ACTIVATE:
      s.active = wParam != 0;
      if (!s.active) HideTip(hwnd, s);
      return 0;
    case TTM_RELAYEVENT: {
      const MSG* m = reinterpret_cast<const MSG*>(lParam);
      if (!m || !s.active) return 0;
      if (m->message != WM_MOUSEMOVE) {
        // Any left, right or middle button message hides the tip.
        if (m->message >= WM_LBUTTONDOWN && m->message <= WM_MBUTTONDBLCLK) HideTip(hwnd, s);
        return 0;
      }
      POINT pt = m->pt;
      int hit = -1;
      for (size_t i = 0; i < s.tools.size(); ++i) {
        POINT local = pt;
        if (!ScreenToClient(s.tools[i].hwnd, &local)) continue;
        // When tool rectangles overlap, the last registered tool wins.
        if (PointIn(s.tools[i].rect, local)) hit = static_cast<int>(i);
      }
      if (hit < 0) {
        HideTip(hwnd, s);
      } else if (hit != s.pending && hit != s.shown) {
        HideTip(hwnd, s);
        s.pending = hit;
        SetTimer(hwnd, kTipTimer, kTooltipDelayMs, nullptr);
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kTipWatchTimer) {
        // The tip is hidden once its tool is gone, the mouse is off the tool, or it has shown for
        // kTooltipShownMs.
        if (s.shown < 0 || s.shown >= static_cast<int>(s.tools.size()) ||
            !MouseOnTool(s.tools[s.shown]) || base::GetTickCount() - s.shown_at >= kTooltipShownMs)
          HideTip(hwnd, s);
        return 0;
      }
      if (wParam == kTipTimer && s.pending >= 0) {
        // Killed at once, so the delay fires only once per wait.
        KillTimer(hwnd, kTipTimer);
        const int tool = std::exchange(s.pending, -1);
        // Nothing to say, or the mouse went on before the wait was over: no tip.
        if (tool >= static_cast<int>(s.tools.size()) || s.tools[tool].lpszText.empty() ||
            !MouseOnTool(s.tools[tool]))
          return 0;
        s.shown = tool;
        s.shown_at = base::GetTickCount();
        SetTimer(hwnd, kTipWatchTimer, kTipWatchMs, nullptr);
        POINT cursor{};
        GetCursorPos(&cursor);
        SIZE ext{};
        {
          const OwnedDC mem(CreateCompatibleDC(nullptr));
          SelectObject(mem, GetStockObject(DEFAULT_GUI_FONT));
          // The text is measured in a memory DC with DEFAULT_GUI_FONT to size the window.
          GetTextExtentPoint32(mem, s.tools[s.shown].lpszText, &ext);
        }
        // Placed 20 pixels below the cursor, with 10 and 6 pixels of padding around the text.
        MoveWindow(hwnd, cursor.x, cursor.y + 20, ext.cx + 10, ext.cy + 6, true);
        // Keeps the tip above other windows without taking activation.
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ShowWindow(hwnd, SW_SHOW);
        InvalidateRect(hwnd, nullptr, true);
      }
      return 0;
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

void RegisterListControls() {
  constexpr auto reg = &RegisterControlClass;
  // Only the list view class gets CS_DBLCLKS, so it alone receives WM_LBUTTONDBLCLK from the input
  // layer.
  reg(WC_LISTVIEW, &ListProc, CS_DBLCLKS);
  reg(WC_COMBOBOX, &ComboProc, 0);
  reg(TRACKBAR_CLASS, &TrackbarProc, 0);
  reg(TOOLTIPS_CLASS, &TooltipProc, 0);
}

}  // namespace detail
}  // namespace beamora::ui

// The toolbar and the progress bar.

#include <algorithm>
#include <string>
#include <vector>

#include "ControlSupport.h"
#include "beamora/ui/Input.h"

namespace beamora::ui {
namespace detail {
namespace {

// ---------------------------------------------------------------- toolbar
constexpr int kDefaultButtonWidth = 24;
// kDefaultButtonWidth and this height are floors for every button's size in ButtonSize, whatever
// the bitmap, the text or TB_SETBUTTONSIZE ask for.
constexpr int kDefaultButtonHeight = 22;
constexpr int kDefaultBitmap = 16;
// Width of a separator whose iBitmap is not positive; a positive iBitmap gives the separator's
// width, or a wrapped separator's height, in pixels instead.
constexpr int kSeparatorSize = 8;
// Space in pixels around the bitmap and between bitmap and text, used both when sizing buttons and
// when placing their text.
constexpr int kTextPadding = 4;

// Per-toolbar state kept by StateOf and dropped at WM_NCDESTROY; hot and pressed are positions in
// buttons, so they are shifted or cleared when buttons are inserted or deleted.
struct ToolbarState {
  std::vector<TBBUTTON> buttons;
  // Bitmap size from TB_SETBITMAPSIZE; it reserves room before or above the text in ButtonSize and
  // PaintToolbar.
  SIZE bitmap{kDefaultBitmap, kDefaultBitmap - 1};
  // A zero in either part leaves that dimension to the computed size, since ButtonSize takes the
  // largest.
  SIZE asked{0, 0};  // TB_SETBUTTONSIZE
  // Stored and returned by TB_SETEXTENDEDSTYLE and TB_GETEXTENDEDSTYLE; nothing else in the
  // control reads it.
  DWORD ex_style = 0;
  // Index of the highlighted button, or -1 for none; SetHotItem only lets usable buttons become
  // hot.
  int hot = -1;
  // Index of the button under a left press while the mouse is captured, or -1; the click fires
  // only if the release lands on the same index.
  int pressed = -1;
  // True while a TME_LEAVE request is active, so each mouse move does not ask again; cleared when
  // WM_MOUSELEAVE arrives.
  bool tracking_leave = false;
};

// A button can be hot, pressed or reached by the arrow keys only when it is not a separator, is
// enabled and is not hidden.
bool Usable(const TBBUTTON& b) {
  return !(b.fsStyle & BTNS_SEP) && (b.fsState & TBSTATE_ENABLED) && !(b.fsState & TBSTATE_HIDDEN);
}

// The size of every (non-separator) button: what the program asked for, grown to hold the
// widest text beside (TBSTYLE_LIST) or below the bitmap.
SIZE ButtonSize(HWND hwnd, const ToolbarState& s) {
  // Widest and tallest label over all non-separator buttons with text, measured in the font
  // Painter selects, so sizes match what is drawn.
  int text_w = 0, text_h = 0;
  if (HDC hdc = GetDC(hwnd)) {
    HFONT font = reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0));
    SelectObject(hdc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    for (const TBBUTTON& b : s.buttons) {
      if ((b.fsStyle & BTNS_SEP) || b.iString.empty()) continue;
      SIZE ext{};
      GetTextExtentPoint32(hdc, b.iString, &ext);
      text_w = std::max(text_w, static_cast<int>(ext.cx));
      text_h = std::max(text_h, static_cast<int>(ext.cy));
    }
    ReleaseDC(hwnd, hdc);
  }
  const bool list = (StyleOf(hwnd) & TBSTYLE_LIST) != 0;
  // With the default 16 x 15 bitmap, w = 24 and h = 22. A 40 x 13 label gives 68 x 22 in list
  // style (text beside) or 48 x 35 otherwise (text below), before the floors and the asked size
  // apply.
  int w = s.bitmap.cx + 2 * kTextPadding;
  int h = s.bitmap.cy + 2 * kTextPadding - 1;
  if (text_w) {
    w = list ? w + text_w + kTextPadding : std::max(w, text_w + 2 * kTextPadding);
    h = list ? std::max(h, text_h + 2 * kTextPadding) : h + text_h;
  }
  // Takes the largest of the computed size, the asked size and the defaults, so TB_SETBUTTONSIZE
  // can grow buttons but never shrink them below what the text needs.
  return SIZE{std::max({w, static_cast<int>(s.asked.cx), kDefaultButtonWidth}),
              std::max({h, static_cast<int>(s.asked.cy), kDefaultButtonHeight})};
}

// Every button's rectangle in client coordinates: left to right, a new row after a button
// with TBSTATE_WRAP (a wrapped separator is a thin row of its own). Hidden buttons are empty.
std::vector<RECT> Layout(HWND hwnd, const ToolbarState& s) {
  // Recomputed on every call with nothing cached, so any change to buttons, bitmap, font or style
  // takes effect at the next paint or hit test.
  const SIZE size = ButtonSize(hwnd, s);
  std::vector<RECT> rects;
  int x = 0, y = 0;
  for (const TBBUTTON& b : s.buttons) {
    if (b.fsState & TBSTATE_HIDDEN) {
      // A zero-size rectangle at the current position keeps rects indexed like buttons; PointIn
      // never matches it and PaintToolbar skips it.
      rects.push_back(RECT{x, y, x, y});
      continue;
    }
    const bool sep = (b.fsStyle & BTNS_SEP) != 0;
    const int sep_size = b.iBitmap > 0 ? b.iBitmap : kSeparatorSize;
    const bool wrap = (b.fsState & TBSTATE_WRAP) != 0;
    // Only a wrapped separator at the start of a row becomes a horizontal strip sep_size tall and
    // one button wide; elsewhere a separator is a vertical gap sep_size wide in the current row.
    if (sep && wrap && x == 0) {
      rects.push_back(RECT{0, y, size.cx, y + sep_size});
      y += sep_size;
      continue;
    }
    const int w = sep ? sep_size : size.cx;
    rects.push_back(RECT{x, y, x + w, y + size.cy});
    x += w;
    // The row break comes after the wrapped button: with 24 x 22 buttons, a wrapped button at x =
    // 48 ends at 72 and the next starts at (0, 22).
    if (wrap) {
      x = 0;
      y += size.cy;
    }
  }
  return rects;
}

// Returns the index of the rectangle containing pt, with *over_button true only when that item is
// not a separator; otherwise the nearest index with *over_button false, or -1 when there are no
// buttons.
int ButtonAt(HWND hwnd, const ToolbarState& s, POINT pt, bool* over_button) {
  const std::vector<RECT> rects = Layout(hwnd, s);
  int nearest = -1;
  long best = -1;
  for (size_t i = 0; i < rects.size(); ++i) {
    const RECT& r = rects[i];
    if (PointIn(r, pt)) {
      *over_button = !(s.buttons[i].fsStyle & BTNS_SEP);
      return static_cast<int>(i);
    }
    // dx and dy are zero along an axis where pt lies within the rectangle's span, so the distance
    // is to the nearest edge; a point 3 px left of a button and within its height scores 9.
    const long dx =
        std::max({0L, static_cast<long>(r.left - pt.x), static_cast<long>(pt.x - r.right)});
    const long dy =
        std::max({0L, static_cast<long>(r.top - pt.y), static_cast<long>(pt.y - r.bottom)});
    // Strict < keeps the first of equally near items.
    if (best < 0 || dx * dx + dy * dy < best) {
      best = dx * dx + dy * dy;
      nearest = static_cast<int>(i);
    }
  }
  *over_button = false;
  return nearest;
}

// Separators are skipped, so a command id shared with a separator finds the button; returns -1
// when no button has the id.
int IndexOfCommand(const ToolbarState& s, int id) {
  for (size_t i = 0; i < s.buttons.size(); ++i)
    if (s.buttons[i].idCommand == id && !(s.buttons[i].fsStyle & BTNS_SEP))
      return static_cast<int>(i);
  return -1;
}

// Indices past the end and unusable buttons are turned into -1; a repaint happens only when the
// hot item actually changes.
void SetHotItem(HWND hwnd, ToolbarState& s, int index) {
  if (index >= static_cast<int>(s.buttons.size()) || (index >= 0 && !Usable(s.buttons[index])))
    index = -1;
  if (index == s.hot) return;
  s.hot = index;
  InvalidateRect(hwnd, nullptr, false);
}

// Translates a button's state and the control's hot and pressed indices into the CDIS_ flags that
// custom draw receives and painting reads; TBSTATE_PRESSED and a live mouse press both give
// CDIS_SELECTED.
UINT ItemState(const ToolbarState& s, int i) {
  const TBBUTTON& b = s.buttons[i];
  UINT state = 0;
  if (i == s.hot) state |= CDIS_HOT;
  if (i == s.pressed || (b.fsState & TBSTATE_PRESSED)) state |= CDIS_SELECTED;
  if (b.fsState & TBSTATE_CHECKED) state |= CDIS_CHECKED;
  if (!(b.fsState & TBSTATE_ENABLED)) state |= CDIS_DISABLED | CDIS_GRAYED;
  return state;
}

void PaintToolbar(HWND hwnd, ToolbarState& s) {
  Painter p(hwnd);
  if (!p.hdc) return;
  NMTBCUSTOMDRAW cd;
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  cd.nmcd.hdc = p.hdc;
  cd.nmcd.rc = p.rc;
  // The parent sees CDDS_PREPAINT first: CDRF_SKIPDEFAULT leaves the whole control to it, and
  // CDRF_NOTIFYITEMDRAW asks for one CDDS_ITEMPREPAINT per visible button below.
  const LRESULT whole = Notify(hwnd, &cd.nmcd.hdr, NM_CUSTOMDRAW);
  if (whole & CDRF_SKIPDEFAULT) return;
  FillSolidRect(p.hdc, p.rc, GetSysColor(COLOR_BTNFACE));
  SetBkMode(p.hdc, TRANSPARENT);
  const std::vector<RECT> rects = Layout(hwnd, s);
  for (size_t i = 0; i < s.buttons.size(); ++i) {
    const TBBUTTON& b = s.buttons[i];
    RECT r = rects[i];
    // Hidden buttons have empty rectangles from Layout and get neither a notification nor drawing.
    if (RectIsEmpty(r)) continue;
    if (whole & CDRF_NOTIFYITEMDRAW) {
      NMTBCUSTOMDRAW item;
      item.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      item.nmcd.hdc = p.hdc;
      item.nmcd.rc = r;
      item.nmcd.dwItemSpec = static_cast<uintptr_t>(b.idCommand);
      item.nmcd.uItemState = ItemState(s, static_cast<int>(i));
      item.nmcd.lItemlParam = static_cast<LPARAM>(b.dwData);
      item.clrText = GetSysColor(COLOR_BTNTEXT);
      item.clrBtnFace = GetSysColor(COLOR_BTNFACE);
      // An item the parent answers with CDRF_SKIPDEFAULT is left entirely to the parent.
      if (Notify(hwnd, &item.nmcd.hdr, NM_CUSTOMDRAW) & CDRF_SKIPDEFAULT) continue;
    }
    if (b.fsStyle & BTNS_SEP) {
      // A separator wider than tall is a wrapped separator row and gets a horizontal 1-pixel line,
      // otherwise a vertical one; both are inset 2 px from their ends.
      const bool row = r.right - r.left > r.bottom - r.top;
      const RECT line =
          row ? RECT{r.left + 2, (r.top + r.bottom) / 2, r.right - 2, (r.top + r.bottom) / 2 + 1}
              : RECT{(r.left + r.right) / 2, r.top + 2, (r.left + r.right) / 2 + 1, r.bottom - 2};
      FillSolidRect(p.hdc, line, GetSysColor(COLOR_BTNSHADOW));
      continue;
    }
    const UINT state = ItemState(s, static_cast<int>(i));
    // Hot buttons get a raised border, pressed or checked ones a sunken border; other buttons have
    // no edge.
    if (state & (CDIS_HOT | CDIS_SELECTED | CDIS_CHECKED)) {
      RECT edge = r;
      DrawEdge(p.hdc, &edge,
               (state & (CDIS_SELECTED | CDIS_CHECKED)) ? BDR_SUNKENOUTER : BDR_RAISEDINNER,
               BF_RECT);
    }
    SetTextColor(p.hdc, GetSysColor((state & CDIS_DISABLED) ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    RECT text = r;
    // In list style the text starts after the bitmap's room and padding and is left aligned;
    // otherwise it sits below the bitmap, centred.
    if (StyleOf(hwnd) & TBSTYLE_LIST)
      text.left += s.bitmap.cx + 2 * kTextPadding;
    else
      text.top += s.bitmap.cy + kTextPadding;
    DrawText(p.hdc, b.iString, &text,
             DT_SINGLELINE | DT_VCENTER | ((StyleOf(hwnd) & TBSTYLE_LIST) ? DT_LEFT : DT_CENTER));
  }
}

// Only repaints with erase: positions are derived on demand by Layout, so there is nothing else to
// recompute.
void Relayout(HWND hwnd) { InvalidateRect(hwnd, nullptr, true); }

LRESULT ToolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  // Shared messages and WM_NCDESTROY are answered here; after it, StateOf creates the state on
  // first use.
  if (ControlPrelude<ToolbarState>(hwnd, message, wParam, lParam, &r)) return r;
  ToolbarState& s = StateOf<ToolbarState>(hwnd);
  const int count = static_cast<int>(s.buttons.size());
  switch (message) {
    case WM_PAINT:
      PaintToolbar(hwnd, s);
      return 0;
    case TB_BUTTONSTRUCTSIZE:
    // Accepted and ignored: the button array is read as TBBUTTON directly and sizes come from
    // ButtonSize.
    case TB_AUTOSIZE:
      return 0;
    case TB_ADDBUTTONSW:
    case TB_INSERTBUTTONW: {
      const auto* add = reinterpret_cast<const TBBUTTON*>(lParam);
      if (!add) return 0;
      // TB_ADDBUTTONSW appends wParam buttons from the array at lParam; TB_INSERTBUTTONW inserts
      // one before index wParam, clamped to the end.
      const size_t n = message == TB_ADDBUTTONSW ? wParam : 1;
      size_t at = message == TB_ADDBUTTONSW
                      ? s.buttons.size()
                      : std::min(static_cast<size_t>(wParam), s.buttons.size());
      for (size_t i = 0; i < n; ++i) s.buttons.insert(s.buttons.begin() + at++, add[i]);
      // An insertion at or before the hot button moves it one place along, so the same button
      // stays hot.
      if (message == TB_INSERTBUTTONW && s.hot >= static_cast<int>(wParam)) ++s.hot;
      Relayout(hwnd);
      return 1;
    }
    case TB_DELETEBUTTON:
      // An index at or past the end fails with 0.
      if (static_cast<int>(wParam) >= count) return 0;
      s.buttons.erase(s.buttons.begin() + static_cast<ptrdiff_t>(wParam));
      // The hot index follows the deleted button: cleared if it was that button, moved down one if
      // it came after it.
      if (s.hot == static_cast<int>(wParam))
        s.hot = -1;
      else if (s.hot > static_cast<int>(wParam))
        --s.hot;
      // Any press in progress is dropped so the next release cannot click a button that has moved
      // into the old index.
      s.pressed = -1;
      Relayout(hwnd);
      return 1;
    case TB_BUTTONCOUNT:
      return count;
    case TB_GETBUTTON: {
      auto* out = reinterpret_cast<TBBUTTON*>(lParam);
      if (!out || static_cast<int>(wParam) >= count) return 0;
      *out = s.buttons[wParam];
      return 1;
    }
    case TB_COMMANDTOINDEX:
      return IndexOfCommand(s, static_cast<int>(wParam));
    case TB_GETITEMRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      if (!out || static_cast<int>(wParam) >= count) return 0;
      *out = Layout(hwnd, s)[wParam];
      return 1;
    }
    case TB_SETBITMAPSIZE:
      // LOWORD is the width and HIWORD the height, as unsigned 16-bit values.
      s.bitmap =
          SIZE{LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam))};
      Relayout(hwnd);
      return 1;
    case TB_SETBUTTONSIZE:
      s.asked =
          SIZE{LOWORD(static_cast<uintptr_t>(lParam)), HIWORD(static_cast<uintptr_t>(lParam))};
      Relayout(hwnd);
      return 1;
    case TB_GETBUTTONSIZE: {
      const SIZE size = ButtonSize(hwnd, s);
      // Returned as width in the low and height in the high 16 bits.
      return MAKELPARAM(static_cast<uint16_t>(size.cx), static_cast<uint16_t>(size.cy));
    }
    case TB_GETBUTTONINFOW:
    case TB_SETBUTTONINFOW: {
      auto* info = reinterpret_cast<TBBUTTONINFO*>(lParam);
      if (!info) return -1;
      // TBIF_BYINDEX makes wParam an index, otherwise it is a command id looked up among
      // non-separator buttons; failure returns -1, a get returns the index and a set returns 1.
      const int i = (info->dwMask & TBIF_BYINDEX) ? static_cast<int>(wParam)
                                                  : IndexOfCommand(s, static_cast<int>(wParam));
      if (i < 0 || i >= count) return -1;
      TBBUTTON& b = s.buttons[i];
      if (message == TB_GETBUTTONINFOW) {
        info->idCommand = b.idCommand;
        info->fsState = b.fsState;
        info->fsStyle = b.fsStyle;
        info->lParam = b.dwData;
        info->pszText = b.iString;
        return i;
      }
      // Only fields named in dwMask are written; a hot button that becomes disabled, hidden or a
      // separator stops being hot.
      if (info->dwMask & TBIF_COMMAND) b.idCommand = info->idCommand;
      if (info->dwMask & TBIF_STATE) b.fsState = info->fsState;
      if (info->dwMask & TBIF_STYLE) b.fsStyle = info->fsStyle;
      if (info->dwMask & TBIF_LPARAM) b.dwData = info->lParam;
      if (info->dwMask & TBIF_TEXT) b.iString = info->pszText;
      if (s.hot == i && !Usable(b)) s.hot = -1;
      Relayout(hwnd);
      return 1;
    }
    case TB_GETBUTTONTEXTW: {
      const int i = IndexOfCommand(s, static_cast<int>(wParam));
      if (i < 0) return -1;
      // lParam here points to a std::wstring to receive the text, or is null to ask only for the
      // length in characters.
      if (auto* out = reinterpret_cast<std::wstring*>(lParam)) *out = s.buttons[i].iString;
      return static_cast<LRESULT>(s.buttons[i].iString.size());
    }
    case TB_ENABLEBUTTON:
    case TB_CHECKBUTTON:
    case TB_SETSTATE: {
      const int i = IndexOfCommand(s, static_cast<int>(wParam));
      if (i < 0) return 0;
      BYTE& st = s.buttons[i].fsState;
      // TB_ENABLEBUTTON and TB_CHECKBUTTON set or clear one bit by whether LOWORD(lParam) is
      // nonzero; TB_SETSTATE replaces the whole state byte.
      const BYTE bit = message == TB_ENABLEBUTTON ? TBSTATE_ENABLED : TBSTATE_CHECKED;
      if (message == TB_SETSTATE)
        st = static_cast<BYTE>(LOWORD(static_cast<uintptr_t>(lParam)));
      else
        st = LOWORD(static_cast<uintptr_t>(lParam)) ? (st | bit) : (st & ~bit);
      if (s.hot == i && !Usable(s.buttons[i])) s.hot = -1;
      InvalidateRect(hwnd, nullptr, false);
      return 1;
    }
    case TB_GETSTATE: {
      const int i = IndexOfCommand(s, static_cast<int>(wParam));
      return i < 0 ? -1 : s.buttons[i].fsState;
    }
    case TB_HITTEST: {
      const auto* pt = reinterpret_cast<const POINT*>(lParam);
      if (!pt) return -1;
      bool over = false;
      const int i = ButtonAt(hwnd, s, *pt, &over);
      // A miss is encoded as -1 minus the nearest index: nearest 2 gives -3 and an empty toolbar
      // gives -1. A point on a separator also counts as a miss.
      return over ? i : -1 - std::max(0, i);
    }
    case TB_GETHOTITEM:
      return s.hot;
    case TB_SETHOTITEM: {
      const int old = s.hot;
      // The intptr_t cast keeps a wParam of -1 negative; the previous hot index is returned.
      SetHotItem(hwnd, s, static_cast<int>(static_cast<intptr_t>(wParam)));
      return old;
    }
    case TB_SETEXTENDEDSTYLE: {
      const DWORD old = s.ex_style;
      s.ex_style = static_cast<DWORD>(lParam);
      return old;
    }
    case TB_GETEXTENDEDSTYLE:
      return s.ex_style;
    case WM_MOUSEMOVE: {
      bool over = false;
      const int i = ButtonAt(hwnd, s, PointOf(lParam), &over);
      // Only a usable non-separator button under the cursor becomes hot; moving onto a gap or a
      // separator clears it.
      SetHotItem(hwnd, s, over ? i : -1);
      if (!s.tracking_leave) {
        TRACKMOUSEEVENT tme;
        tme.dwFlags = TME_LEAVE;
        tme.hwndTrack = hwnd;
        // If TrackMouseEvent fails the flag stays false and the next move tries again.
        s.tracking_leave = TrackMouseEvent(&tme);
      }
      return 0;
    }
    case WM_MOUSELEAVE:
      s.tracking_leave = false;
      // While a press holds capture the hot item stays, so the button keeps showing its state when
      // the cursor leaves the window.
      if (GetCapture() != hwnd) SetHotItem(hwnd, s, -1);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      bool over = false;
      const int i = ButtonAt(hwnd, s, PointOf(lParam), &over);
      // Presses on gaps, separators and disabled or hidden buttons are ignored; the capture sends
      // the release here even outside the toolbar.
      if (!over || !Usable(s.buttons[i])) return 0;
      s.pressed = i;
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, false);
      return 0;
    }
    case WM_LBUTTONUP: {
      const int was = s.pressed;
      if (was < 0) return 0;
      s.pressed = -1;
      ReleaseCapture();
      InvalidateRect(hwnd, nullptr, false);
      bool over = false;
      const int i = ButtonAt(hwnd, s, PointOf(lParam), &over);
      // The click fires only when the release is over the same button that was pressed; the
      // WM_COMMAND carries its command id and BN_CLICKED, with the toolbar as lParam.
      if (over && i == was && i < static_cast<int>(s.buttons.size()))
        if (HWND parent = GetParent(hwnd))
          SendMessage(parent, WM_COMMAND,
                      MAKEWPARAM(static_cast<uint16_t>(s.buttons[i].idCommand), BN_CLICKED),
                      reinterpret_cast<LPARAM>(hwnd));
      return 0;
    }
    case WM_KEYDOWN: {
      // The arrows move the hot item over the usable buttons, wrapping round.
      int step = 0;
      if (wParam == VK_DOWN || wParam == VK_RIGHT) step = 1;
      if (wParam == VK_UP || wParam == VK_LEFT) step = -1;
      if (!step || count == 0) return 0;
      int i = s.hot;
      for (int k = 0; k < count; ++k) {
        // From no hot item, Down or Right picks the first usable button and Up or Left the last;
        // otherwise the index steps with wrap-around, so with 4 buttons Right from 3 goes to 0.
        // After count tries without a usable button the hot item is left unchanged.
        i = i < 0 ? (step > 0 ? 0 : count - 1) : (i + step + count) % count;
        if (Usable(s.buttons[i])) {
          SetHotItem(hwnd, s, i);
          break;
        }
      }
      return 0;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- progress bar
struct ProgressState {
  // The range defaults to 0..100 with step 10; the handlers keep max at least min and pos within
  // min..max.
  int min = 0;
  int max = 100;
  int pos = 0;
  int step = 10;
  // CLR_DEFAULT means paint with the system colours, COLOR_HIGHLIGHT for the bar and COLOR_BTNFACE
  // for the background.
  COLORREF bar = CLR_DEFAULT;
  COLORREF bk = CLR_DEFAULT;
};

void SetProgress(HWND hwnd, ProgressState& s, int pos) {
  // Clamps into the range; a value already shown causes no repaint.
  pos = std::clamp(pos, s.min, s.max);
  if (pos == s.pos) return;
  s.pos = pos;
  InvalidateRect(hwnd, nullptr, false);
}

LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  if (ControlPrelude<ProgressState>(hwnd, message, wParam, lParam, &r)) return r;
  ProgressState& s = StateOf<ProgressState>(hwnd);
  // Taken before the switch so the position-changing messages can return the position they
  // replaced.
  const int old = s.pos;
  switch (message) {
    case WM_PAINT: {
      Painter p(hwnd);
      if (!p.hdc) return 0;
      FillSolidRect(p.hdc, p.rc, s.bk == CLR_DEFAULT ? GetSysColor(COLOR_BTNFACE) : s.bk);
      RECT edge = p.rc;
      DrawEdge(p.hdc, &edge, BDR_SUNKENOUTER, BF_RECT);
      // A range of at least 1 avoids dividing by zero when min equals max; inner is the client
      // width less one pixel on each side for the edge.
      const int range = std::max(1, s.max - s.min);
      const int inner = std::max(0, static_cast<int>(p.rc.right) - 2);
      // The 64-bit product keeps large 32-bit ranges from overflowing; a 202-px-wide bar with
      // range 0..100 at pos 25 fills 25 * 200 / 100 = 50 pixels.
      const int filled = static_cast<int>(static_cast<int64_t>(s.pos - s.min) * inner / range);
      if (filled > 0)
        FillSolidRect(p.hdc, RECT{1, 1, 1 + filled, p.rc.bottom - 1},
                      s.bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : s.bar);
      return 0;
    }
    case PBM_SETRANGE:
    case PBM_SETRANGE32: {
      // The previous range is returned as two 16-bit halves even for PBM_SETRANGE32, so values
      // beyond 16 bits come back truncated.
      const LRESULT was = MAKELPARAM(static_cast<uint16_t>(s.min), static_cast<uint16_t>(s.max));
      if (message == PBM_SETRANGE) {
        // PBM_SETRANGE reads min and max as unsigned 16-bit halves of lParam; PBM_SETRANGE32 takes
        // them as full ints from wParam and lParam.
        s.min = LOWORD(static_cast<uintptr_t>(lParam));
        s.max = HIWORD(static_cast<uintptr_t>(lParam));
      } else {
        s.min = static_cast<int>(wParam);
        s.max = static_cast<int>(lParam);
      }
      // A max below min is raised to min, and the position is pulled into the new range.
      s.max = std::max(s.max, s.min);
      s.pos = std::clamp(s.pos, s.min, s.max);
      InvalidateRect(hwnd, nullptr, false);
      return was;
    }
    case PBM_GETRANGE:
      // A nonzero wParam asks for the minimum, zero for the maximum.
      return wParam ? s.min : s.max;
    case PBM_SETPOS:
      SetProgress(hwnd, s, static_cast<int>(wParam));
      return old;
    case PBM_DELTAPOS:
      // wParam is added as a signed offset and the result is clamped.
      SetProgress(hwnd, s, s.pos + static_cast<int>(wParam));
      return old;
    case PBM_SETSTEP: {
      const int was = s.step;
      s.step = static_cast<int>(wParam);
      return was;
    }
    case PBM_STEPIT: {
      // Past the end the bar starts again from the beginning, as the platform's does.
      int next = s.pos + s.step;
      // With 0..100, step 10 and pos 95, next is 105, which wraps to 0 + (105 - 100 - 1) % 101 =
      // 4. A step that goes below min lands on max.
      if (next > s.max) next = s.min + (next - s.max - 1) % std::max(1, s.max - s.min + 1);
      if (next < s.min) next = s.max;
      SetProgress(hwnd, s, next);
      return old;
    }
    case PBM_GETPOS:
      return s.pos;
    case PBM_SETBARCOLOR:
    case PBM_SETBKCOLOR: {
      COLORREF& slot = message == PBM_SETBARCOLOR ? s.bar : s.bk;
      const COLORREF was = slot;
      // The new colour is taken as given, CLR_DEFAULT returning the slot to the system colour; the
      // previous value is returned.
      slot = static_cast<COLORREF>(lParam);
      InvalidateRect(hwnd, nullptr, false);
      return was;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

void RegisterBarControls() {
  // CS_DBLCLKS makes double-clicks arrive as WM_LBUTTONDBLCLK, which ToolbarProc treats as another
  // press; the progress bar takes no class style.
  RegisterControlClass(TOOLBARCLASSNAME, &ToolbarProc, CS_DBLCLKS);
  RegisterControlClass(PROGRESS_CLASS, &ProgressProc, 0);
}

}  // namespace detail
}  // namespace beamora::ui

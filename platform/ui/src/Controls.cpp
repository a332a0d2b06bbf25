/*
 * Implements the button, static, edit and IP-address controls, plus image lists, the clipboard,
 * the bell and class registration. Each control's window procedure passes messages first through
 * ControlPrelude and keeps per-window state in the thread's StateOf tables. User actions change
 * that state, repaint through Painter and FillBackground (which lets the parent pick the
 * background with WM_CTLCOLOR*), and reach the parent as WM_COMMAND codes sent by Command. The
 * edit control keeps its text as the window text, and only the caret, anchor and scroll offset in
 * its state. Image lists live in a process-wide map guarded by a mutex and addressed by counter
 * handles, and InitCommonControls registers every class once, including those of
 * RegisterListControls and RegisterBarControls.
 */
#include "beamora/ui/Controls.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ControlSupport.h"
#include "beamora/ui/Color.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowBackend.h"

namespace beamora::ui {

using namespace detail;

namespace {

// ---------------------------------------------------------------- buttons
struct ButtonState {
  // Meaningful for check boxes and radio buttons, set by BM_SETCHECK; push buttons ignore it when
  // painting.
  bool checked = false;
  // Drawn as sunken; during a mouse drag it follows whether the cursor is inside the button.
  bool pressed = false;
  // True from a left press until release or lost capture; mouse moves and the release act only
  // while it holds.
  bool tracking = false;
};

void CheckRadioInGroup(HWND hwnd) {
  // The group runs from the nearest WS_GROUP sibling at or before the button to the next one.
  std::vector<HWND> siblings = GetChildWindows(GetParent(hwnd));
  // A button missing from its parent's child list leaves every radio unchanged.
  auto self = std::find(siblings.begin(), siblings.end(), hwnd);
  if (self == siblings.end()) return;
  // Siblings A (WS_GROUP, radio), B (radio), C (edit), D (WS_GROUP, radio): for B the walk goes
  // back to A and forward to just before D, checking B, unchecking A and skipping C. With no
  // WS_GROUP sibling before it, the group starts at the first child.
  auto first = self;
  while (first != siblings.begin() && !(StyleOf(*first) & WS_GROUP)) --first;
  for (auto it = first; it != siblings.end(); ++it) {
    if (it != first && (StyleOf(*it) & WS_GROUP)) break;
    // Non-button siblings and non-radio buttons inside the group are skipped but do not end it.
    if (GetClassName(*it) != WC_BUTTON) continue;
    const uint32_t type = StyleOf(*it) & BS_TYPEMASK;
    if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON)
      SendMessage(*it, BM_SETCHECK, *it == hwnd ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

void ButtonClicked(HWND hwnd) {
  const uint32_t type = StyleOf(hwnd) & BS_TYPEMASK;
  // Auto check boxes flip through BM_SETCHECK; plain check boxes and plain radios only report the
  // click.
  if (type == BS_AUTOCHECKBOX)
    SendMessage(hwnd, BM_SETCHECK, StateOf<ButtonState>(hwnd).checked ? BST_UNCHECKED : BST_CHECKED,
                0);
  else if (type == BS_AUTORADIOBUTTON)
    CheckRadioInGroup(hwnd);
  // Sent after the check state changes, so the parent reads the new state in its BN_CLICKED
  // handler.
  Command(hwnd, BN_CLICKED);
}

void PaintButton(HWND hwnd) {
  Painter p(hwnd);
  if (!p.hdc) return;
  ButtonState& s = StateOf<ButtonState>(hwnd);
  const uint32_t type = StyleOf(hwnd) & BS_TYPEMASK;
  const bool enabled = IsWindowEnabled(hwnd);
  const std::wstring text = GetWindowText(hwnd);
  RECT rc = p.rc;
  if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
    // The parent still receives WM_CTLCOLORBTN, though the face colour then covers the whole
    // rectangle.
    FillBackground(hwnd, p.hdc, WM_CTLCOLORBTN, GetSysColor(COLOR_BTNFACE));
    FillSolidRect(p.hdc, rc, GetSysColor(COLOR_BTNFACE));
    // A default button or the focused one gets a 1-pixel black frame, and the raised or sunken
    // edge is drawn inside it.
    if (type == BS_DEFPUSHBUTTON || GetFocus() == hwnd) {
      const OwnedBrush frame(CreateSolidBrush(RGB(0, 0, 0)));
      RECT outline = rc;
      for (RECT side : {RECT{rc.left, rc.top, rc.right, rc.top + 1},
                        RECT{rc.left, rc.bottom - 1, rc.right, rc.bottom},
                        RECT{rc.left, rc.top, rc.left + 1, rc.bottom},
                        RECT{rc.right - 1, rc.top, rc.right, rc.bottom}})
        FillRect(p.hdc, &side, frame);
      outline.left += 1;
      outline.top += 1;
      outline.right -= 1;
      outline.bottom -= 1;
      rc = outline;
    }
    RECT edge = rc;
    DrawEdge(p.hdc, &edge, s.pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
    SetBkMode(p.hdc, TRANSPARENT);
    SetTextColor(p.hdc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    RECT t = rc;
    // Pressed text moves 1 px right and down to match the sunken edge.
    if (s.pressed) {
      t.left += 1;
      t.top += 1;
    }
    DrawText(p.hdc, text, &t, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  if (type == BS_GROUPBOX) {
    // A group box lies over the controls it groups (it is usually made first): it draws its
    // frame and label only, or it would cover them whenever it repaints alone.
    SIZE ext{};
    GetTextExtentPoint32(p.hdc, text, &ext);
    // The frame's top edge sits half a text line down, so it runs through the middle of the label.
    RECT frame{rc.left, rc.top + ext.cy / 2, rc.right, rc.bottom};
    // Spaces pad the label so the gap in the frame is wider than the text; an empty caption leaves
    // no gap.
    const std::wstring label = text.empty() ? text : L" " + text + L" ";
    SIZE label_ext{};
    if (!label.empty()) GetTextExtentPoint32(p.hdc, label, &label_ext);
    const RECT label_rect{rc.left + 8, rc.top, rc.left + 8 + label_ext.cx, rc.top + label_ext.cy};
    DrawEdge(p.hdc, &frame, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
    if (!label.empty()) {
      // The label interrupts the frame's top edge.
      FillBackground(hwnd, p.hdc, WM_CTLCOLORSTATIC, GetSysColor(COLOR_BTNFACE), &label_rect);
      if (!enabled) SetTextColor(p.hdc, GetSysColor(COLOR_GRAYTEXT));
      SetBkMode(p.hdc, TRANSPARENT);
      TextOut(p.hdc, label_rect.left, label_rect.top, label);
    }
    return;
  }
  // Every other type is drawn as a check box or radio button on the parent's static colour.
  FillBackground(hwnd, p.hdc, WM_CTLCOLORSTATIC, GetSysColor(COLOR_BTNFACE));
  if (!enabled) SetTextColor(p.hdc, GetSysColor(COLOR_GRAYTEXT));
  // Check box and radio button: a 13 x 13 mark at the left, the caption after it.
  const int box = 13;
  // Vertically centred: in a 20-px-high button the mark runs from y = 3 to 16.
  const int top = rc.top + (rc.bottom - rc.top - box) / 2;
  RECT mark{rc.left, top, rc.left + box, top + box};
  FillSolidRect(p.hdc, mark, GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  RECT edge = mark;
  DrawEdge(p.hdc, &edge, EDGE_SUNKEN, BF_RECT);
  if (s.checked) {
    const COLORREF ink = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
      // A radio's dot is a 5 x 5 square inset 4 px inside the 13-px mark.
      FillSolidRect(p.hdc, RECT{mark.left + 4, mark.top + 4, mark.right - 4, mark.bottom - 4}, ink);
    } else {
      const OwnedPen pen(CreatePen(PS_SOLID, 2, ink));
      // The previous pen is selected back before OwnedPen goes out of scope, so the DC no longer
      // holds it when it is freed.
      HGDIOBJ old = SelectObject(p.hdc, pen);
      MoveToEx(p.hdc, mark.left + 3, mark.top + 6, nullptr);
      LineTo(p.hdc, mark.left + 5, mark.top + 9);
      LineTo(p.hdc, mark.left + 10, mark.top + 3);
      SelectObject(p.hdc, old);
    }
  }
  // The caption starts 4 px after the mark.
  RECT t{rc.left + box + 4, rc.top, rc.right, rc.bottom};
  DrawText(p.hdc, text, &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  // WM_SETFONT, WM_GETFONT, WM_ENABLE, WM_ERASEBKGND and WM_NCDESTROY are answered here.
  if (ControlPrelude<ButtonState>(hwnd, message, wParam, lParam, &r)) return r;
  ButtonState& s = StateOf<ButtonState>(hwnd);
  switch (message) {
    case WM_PAINT:
      PaintButton(hwnd);
      return 0;
    case BM_GETCHECK:
      return s.checked ? BST_CHECKED : BST_UNCHECKED;
    case BM_SETCHECK:
      // Any wParam other than BST_CHECKED unchecks; a repaint happens only on a change.
      if (s.checked != (wParam == BST_CHECKED)) {
        s.checked = wParam == BST_CHECKED;
        InvalidateRect(hwnd, nullptr, true);
      }
      return 0;
    case BM_CLICK:
      ButtonClicked(hwnd);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Group boxes take no clicks and no focus.
      if ((StyleOf(hwnd) & BS_TYPEMASK) == BS_GROUPBOX) return 0;
      // Focus is taken only by tab stops, so a click on a button without WS_TABSTOP leaves focus
      // where it was.
      if (StyleOf(hwnd) & WS_TABSTOP) SetFocus(hwnd);
      // Capture sends the following moves and the release here even outside the button.
      SetCapture(hwnd);
      s.tracking = true;
      s.pressed = true;
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_MOUSEMOVE:
      if (s.tracking) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        const bool inside = PointIn(rc, PointOf(lParam));
        // Repaints only when the cursor crosses the edge.
        if (inside != s.pressed) {
          s.pressed = inside;
          InvalidateRect(hwnd, nullptr, true);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (s.tracking) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        const bool inside = PointIn(rc, PointOf(lParam));
        // State is cleared before ReleaseCapture, so a WM_CAPTURECHANGED it causes finds tracking
        // false and does nothing.
        s.tracking = false;
        s.pressed = false;
        ReleaseCapture();
        InvalidateRect(hwnd, nullptr, true);
        // Releasing outside the button cancels the click.
        if (inside) ButtonClicked(hwnd);
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Capture taken by another window ends the press without a click.
      if (s.tracking) {
        s.tracking = false;
        s.pressed = false;
        InvalidateRect(hwnd, nullptr, true);
      }
      return 0;
    case WM_KEYUP:
      // Space clicks on key release, whatever the button type.
      if (wParam == VK_SPACE) ButtonClicked(hwnd);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Focus changes repaint because a focused push button gets a frame.
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_SETTEXT: {
      // Stored by DefWindowProc first so the repaint draws the new caption.
      LRESULT res = DefWindowProc(hwnd, message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, true);
      return res;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- static
struct StaticState {
  // Set by STM_SETIMAGE, which returns the handle it replaces; drawn only for SS_BITMAP statics.
  HBITMAP bitmap = nullptr;
};

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  if (ControlPrelude<StaticState>(hwnd, message, wParam, lParam, &r)) return r;
  switch (message) {
    case WM_PAINT: {
      Painter p(hwnd);
      if (!p.hdc) return 0;
      FillBackground(hwnd, p.hdc, WM_CTLCOLORSTATIC, GetSysColor(COLOR_BTNFACE));
      // The kind is read from the low style bits and compared with SS_BITMAP and SS_CENTER; every
      // other kind draws left-aligned text.
      const uint32_t kind = StyleOf(hwnd) & 0x1F;
      if (kind == SS_BITMAP) {
        if (HBITMAP bmp = StateOf<StaticState>(hwnd).bitmap) {
          // Drawn over the background, so clear pixels of the picture let it show.
          if (auto pixels = GetBitmapSurface(bmp)) {
            Graphics g(p.hdc);
            // Drawn at its own size at the top-left, with no scaling to the control.
            g.DrawImage(*Image::FromSurface(pixels), RECT{0, 0, pixels->width(), pixels->height()},
                        RECT{0, 0, pixels->width(), pixels->height()});
          }
        }
        return 0;
      }
      if (!IsWindowEnabled(hwnd)) SetTextColor(p.hdc, GetSysColor(COLOR_GRAYTEXT));
      SetBkMode(p.hdc, TRANSPARENT);
      RECT t = p.rc;
      // Text wraps at word boundaries inside the client area.
      DrawText(p.hdc, GetWindowText(hwnd), &t,
               (kind == SS_CENTER ? DT_CENTER : DT_LEFT) | DT_WORDBREAK);
      return 0;
    }
    case STM_SETIMAGE: {
      HBITMAP old = StateOf<StaticState>(hwnd).bitmap;
      StateOf<StaticState>(hwnd).bitmap = reinterpret_cast<HBITMAP>(lParam);
      InvalidateRect(hwnd, nullptr, true);
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_SETTEXT: {
      LRESULT res = DefWindowProc(hwnd, message, wParam, lParam);
      InvalidateRect(hwnd, nullptr, true);
      return res;
    }
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- edit
constexpr size_t kDefaultEditLimit = 0x7FFE;
// Control-key codes as WM_CHAR delivers them for Ctrl+A, Ctrl+C, Ctrl+V and Ctrl+X.
constexpr wchar_t kCtrlA = 0x01;
constexpr wchar_t kCtrlC = 0x03;
constexpr wchar_t kCtrlV = 0x16;
constexpr wchar_t kCtrlX = 0x18;
// Left inset of the text in pixels, also kept clear at the right when deciding how far to scroll.
constexpr int kEditMargin = 3;

// The selection runs between anchor and caret (empty when they meet); the caret is where
// typing goes and what Shift+arrows and a mouse drag move.
struct EditState {
  // Set on the first EditOf, which then copies ES_PASSWORD from the style into password.
  bool ready = false;
  // Maximum length typing may reach, in UTF-16 units; EM_LIMITTEXT with 0 restores the default.
  size_t limit = kDefaultEditLimit;
  // Zero shows the text; any other character is drawn in place of every character and blocks copy
  // and cut.
  wchar_t password = 0;
  // Offsets into the window text; they may lie past its end after the text shrinks, which
  // SelectionOf corrects.
  size_t caret = 0;
  size_t anchor = 0;
  int shift = 0;  // pixels the text is scrolled left by, as last painted
  // True during a mouse drag that holds capture.
  bool selecting = false;
  // Optional per-character test set by SetEditCharFilter; typed and pasted characters it rejects
  // are dropped without a beep.
  EditCharFilter filter = nullptr;
  // The first half of a character typed as a UTF-16 surrogate pair, until its second arrives.
  wchar_t high_surrogate = 0;
};

// Every edit handler reaches its state through here so the one-time setup runs first, whichever
// message arrives first.
EditState& EditOf(HWND hwnd) {
  EditState& s = StateOf<EditState>(hwnd);
  if (!s.ready) {
    s.ready = true;
    if (StyleOf(hwnd) & ES_PASSWORD) s.password = L'*';
  }
  return s;
}

struct Selection {
  size_t start, end;
  bool empty() const { return start == end; }
};

// Clamps caret and anchor into 0..len in the state itself, then orders them; length 3 with caret 5
// and anchor 1 becomes caret 3 and selection [1, 3).
Selection SelectionOf(EditState& s, size_t len) {
  s.caret = std::min(s.caret, len);
  s.anchor = std::min(s.anchor, len);
  return Selection{std::min(s.caret, s.anchor), std::max(s.caret, s.anchor)};
}

void Collapse(EditState& s, size_t at) { s.caret = s.anchor = at; }

// Stores the text without the WM_SETTEXT round trip, which the program's subclass may see.
void StoreEditText(HWND hwnd, const std::wstring& text) {
  // Going round WM_SETTEXT also skips EditProc's handling, which would move the caret to the end
  // and send EN_CHANGE; callers notify through EditChanged themselves.
  DefWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Removes the selected text; false when nothing was selected.
bool EraseSelection(HWND hwnd) {
  EditState& s = EditOf(hwnd);
  std::wstring text = GetWindowText(hwnd);
  const Selection sel = SelectionOf(s, text.size());
  if (sel.empty()) return false;
  // Caret and anchor both land where the selection began.
  text.erase(sel.start, sel.end - sel.start);
  Collapse(s, sel.start);
  StoreEditText(hwnd, text);
  return true;
}

bool TypeChar(HWND hwnd, wchar_t ch) {
  EditState& s = EditOf(hwnd);
  std::wstring text = GetWindowText(hwnd);
  const Selection sel = SelectionOf(s, text.size());
  if (ch == L'\b') {
    // Backspace removes the selection if there is one, else the character before the caret; at the
    // start it changes nothing.
    if (!sel.empty()) return EraseSelection(hwnd);
    if (s.caret == 0) return false;
    text.erase(s.caret - 1, 1);
    Collapse(s, s.caret - 1);
  } else {
    // Other control characters are dropped silently; only an ES_NUMBER non-digit and a full field
    // beep.
    if (ch < 0x20 || ch == 0x7F) return false;
    if ((StyleOf(hwnd) & ES_NUMBER) && (ch < L'0' || ch > L'9')) {
      Beep(0, 0);
      return false;
    }
    if (s.filter && !s.filter(ch)) return false;
    // The limit binds typing only: a longer text set by the program stays whole.
    if (text.size() - (sel.end - sel.start) >= s.limit) {
      Beep(0, 0);
      return false;
    }
    // The typed character replaces the selection: with limit 5 and "cd" selected in "abcde", 5 - 2
    // = 3 passes the check above and X gives "abXe", while with nothing selected X would be
    // refused.
    text.erase(sel.start, sel.end - sel.start);
    text.insert(sel.start, 1, ch);
    Collapse(s, sel.start + 1);
  }
  // Returns true only when the text changed; callers decide whether to notify.
  StoreEditText(hwnd, text);
  return true;
}

// What the edit shows: the text, or the password character as often.
std::wstring ShownText(HWND hwnd) {
  std::wstring text = GetWindowText(hwnd);
  // The mask keeps the length, so widths, caret positions and clicks are all measured on what is
  // drawn.
  if (const wchar_t password = EditOf(hwnd).password) text.assign(text.size(), password);
  return text;
}

HDC EditMeasureDC(HWND hwnd) {
  // Selects the same font Painter does, so measurements match painting; the caller releases the
  // DC.
  HDC hdc = GetDC(hwnd);
  if (hdc) {
    HFONT font = reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0));
    SelectObject(hdc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
  }
  return hdc;
}

// The character boundary nearest to client x.
size_t EditPositionAt(HWND hwnd, int x) {
  const std::wstring text = ShownText(hwnd);
  HDC hdc = EditMeasureDC(hwnd);
  // Without a DC the position is the end of the text.
  if (!hdc) return text.size();
  // Converts client x to a text offset by removing the margin and adding back the scroll from the
  // last paint.
  const int target = x - kEditMargin + EditOf(hwnd).shift;
  size_t best = 0;
  int best_distance = std::abs(target);
  // Every prefix is measured and the boundary with the least distance wins, ties going to the
  // earlier one; with prefix widths 7, 14, 21 and target 10, boundary 1 (distance 3) is chosen.
  for (size_t i = 1; i <= text.size(); ++i) {
    SIZE ext{};
    GetTextExtentPoint32(hdc, std::wstring_view(text).substr(0, i), &ext);
    const int distance = std::abs(target - static_cast<int>(ext.cx));
    if (distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  ReleaseDC(hwnd, hdc);
  return best;
}

void PaintEdit(HWND hwnd) {
  Painter p(hwnd);
  if (!p.hdc) return;
  EditState& s = EditOf(hwnd);
  PaintFieldBox(hwnd, p.hdc, p.rc, WM_CTLCOLOREDIT);
  const std::wstring text = ShownText(hwnd);
  const Selection sel = SelectionOf(s, text.size());
  SetBkMode(p.hdc, TRANSPARENT);
  SIZE ext{};
  GetTextExtentPoint32(p.hdc, L"Ag", &ext);
  // The height of "Ag" centres the line vertically.
  const int y = (p.rc.bottom - ext.cy) / 2;
  auto width_to = [&](size_t n) {
    SIZE before{};
    GetTextExtentPoint32(p.hdc, std::wstring_view(text).substr(0, n), &before);
    return static_cast<int>(before.cx);
  };
  const int caret_x = width_to(s.caret);
  // Scrolls left so the caret stays inside the box.
  const int room = p.rc.right - 2 * kEditMargin;
  // In a 100-px box room is 94; a caret 120 px into the text gives shift 29, text start x0 = -26
  // and the caret at x 94. A caret within the room gives shift 0.
  s.shift = std::max(0, caret_x + kEditMargin - room);
  const int x0 = kEditMargin - s.shift;
  TextOut(p.hdc, x0, y, text);
  const bool focused = GetFocus() == hwnd;
  // The selection shows only while focused: the selected part is painted again over a highlight
  // rectangle in highlight text colour.
  if (focused && !sel.empty()) {
    const int left = x0 + width_to(sel.start);
    const std::wstring_view chosen = std::wstring_view(text).substr(sel.start, sel.end - sel.start);
    SIZE chosen_ext{};
    GetTextExtentPoint32(p.hdc, chosen, &chosen_ext);
    FillSolidRect(p.hdc, RECT{left, y, left + static_cast<int>(chosen_ext.cx), y + ext.cy},
                  GetSysColor(COLOR_HIGHLIGHT));
    SetTextColor(p.hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    TextOut(p.hdc, left, y, chosen);
  }
  // The caret is a 1-px bar at its boundary, drawn only with focus.
  if (focused)
    FillSolidRect(p.hdc, RECT{x0 + caret_x, y, x0 + caret_x + 1, y + ext.cy},
                  GetSysColor(COLOR_WINDOWTEXT));
}

// Repaints and sends EN_CHANGE to the parent.
void EditChanged(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, true);
  Command(hwnd, EN_CHANGE);
}

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  if (ControlPrelude<EditState>(hwnd, message, wParam, lParam, &r)) return r;
  switch (message) {
    case WM_CREATE:
      // The caret starts after any text given at creation.
      Collapse(EditOf(hwnd), GetWindowText(hwnd).size());
      return 0;
    case WM_PAINT:
      PaintEdit(hwnd);
      return 0;
    case WM_SETTEXT: {
      LRESULT res = DefWindowProc(hwnd, message, wParam, lParam);
      // After a program's WM_SETTEXT, caret and anchor collapse at the end of the new text.
      Collapse(EditOf(hwnd), GetWindowText(hwnd).size());
      // The program's own changes notify too, as typing does.
      EditChanged(hwnd);
      return res;
    }
    case WM_CHAR:
      switch (static_cast<wchar_t>(wParam)) {
        // Shortcuts become messages, so a subclass handling WM_PASTE, WM_COPY or WM_CUT sees them
        // too; Ctrl+A selects everything through EM_SETSEL 0, -1.
        case kCtrlV:
          return SendMessage(hwnd, WM_PASTE, 0, 0);
        case kCtrlC:
          return SendMessage(hwnd, WM_COPY, 0, 0);
        case kCtrlX:
          return SendMessage(hwnd, WM_CUT, 0, 0);
        case kCtrlA:
          return SendMessage(hwnd, EM_SETSEL, 0, -1);
        default:
          break;
      }
      {
        // Characters beyond 16 bits come as a surrogate pair; the text holds them whole.
        EditState& s = EditOf(hwnd);
        wchar_t ch = static_cast<wchar_t>(wParam);
        // A high surrogate is held until the next character; a low surrogate with none held is
        // dropped, and any other character discards a held high surrogate.
        if (ch >= 0xD800 && ch < 0xDC00) {
          s.high_surrogate = ch;
          return 0;
        }
        if (ch >= 0xDC00 && ch < 0xE000) {
          if (!s.high_surrogate) return 0;
          ch = static_cast<wchar_t>(0x10000 + ((s.high_surrogate - 0xD800) << 10) + (ch - 0xDC00));
        }
        s.high_surrogate = 0;
        if (TypeChar(hwnd, ch)) EditChanged(hwnd);
      }
      return 0;
    case WM_KEYDOWN: {
      EditState& s = EditOf(hwnd);
      const size_t len = GetWindowText(hwnd).size();
      const Selection sel = SelectionOf(s, len);
      // kKeyDataShift in the key data means Shift is held; then the caret moves and the anchor
      // stays, extending the selection.
      const bool extend = (lParam & kKeyDataShift) != 0;
      size_t to = s.caret;
      switch (wParam) {
        case VK_LEFT:
          // Without Shift, Left or Right on a selection collapses it to its start or end instead
          // of moving one step.
          to = !extend && !sel.empty() ? sel.start : (s.caret > 0 ? s.caret - 1 : 0);
          break;
        case VK_RIGHT:
          to = !extend && !sel.empty() ? sel.end : std::min(len, s.caret + 1);
          break;
        case VK_HOME:
          to = 0;
          break;
        case VK_END:
          to = len;
          break;
        case VK_DELETE:
          // Delete removes the selection, else the character after the caret; at the end it does
          // nothing.
          if (EraseSelection(hwnd)) {
            EditChanged(hwnd);
          } else if (s.caret < len) {
            std::wstring text = GetWindowText(hwnd);
            text.erase(s.caret, 1);
            StoreEditText(hwnd, text);
            EditChanged(hwnd);
          }
          return 0;
        default:
          // Other keys are consumed here and do not reach DefWindowProc.
          return 0;
      }
      s.caret = to;
      if (!extend) s.anchor = to;
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    }
    case WM_COPY:
    case WM_CUT: {
      // A password never leaves the control.
      EditState& s = EditOf(hwnd);
      const std::wstring text = GetWindowText(hwnd);
      const Selection sel = SelectionOf(s, text.size());
      // Nothing is copied from a password edit or an empty selection; a cut removes text only
      // after copying it.
      if (s.password || sel.empty()) return 0;
      SetClipboardText(text.substr(sel.start, sel.end - sel.start));
      if (message == WM_CUT && EraseSelection(hwnd)) EditChanged(hwnd);
      return 0;
    }
    case WM_CLEAR:
      if (EraseSelection(hwnd)) EditChanged(hwnd);
      return 0;
    case WM_PASTE: {
      bool changed = false;
      // Pasting stops at the first line break; each character goes through TypeChar, so rejected
      // ones are skipped one by one while the rest go in, and one EN_CHANGE follows.
      for (wchar_t ch : GetClipboardText()) {
        if (ch == L'\r' || ch == L'\n') break;
        changed |= TypeChar(hwnd, ch);
      }
      if (changed) EditChanged(hwnd);
      return 0;
    }
    case EM_LIMITTEXT:
      // wParam 0 restores the default limit.
      EditOf(hwnd).limit = wParam ? wParam : kDefaultEditLimit;
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(EditOf(hwnd).limit);
    case EM_SETPASSWORDCHAR:
      EditOf(hwnd).password = static_cast<wchar_t>(wParam);
      // The style bit follows the character, so ES_PASSWORD matches whether the text is masked.
      SetWindowLongPtr(hwnd, GWL_STYLE,
                       wParam ? (StyleOf(hwnd) | ES_PASSWORD) : (StyleOf(hwnd) & ~ES_PASSWORD));
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case EM_GETPASSWORDCHAR:
      return EditOf(hwnd).password;
    case EM_SETSEL: {
      // wParam start, lParam end (the caret); -1 as start clears the selection, -1 as end
      // (or any end past the text) means the end of the text.
      EditState& s = EditOf(hwnd);
      const size_t len = GetWindowText(hwnd).size();
      // Negative values mean the end of the text; larger ones are clamped to it.
      auto clamp = [&](LPARAM v) { return v < 0 ? len : std::min(len, static_cast<size_t>(v)); };
      // A negative start keeps the caret and drops the anchor onto it; otherwise wParam is the
      // anchor and lParam the caret, so the caret may precede the anchor.
      if (static_cast<LPARAM>(wParam) == -1 || static_cast<intptr_t>(wParam) < 0) {
        s.anchor = s.caret;
      } else {
        s.anchor = clamp(static_cast<LPARAM>(wParam));
        s.caret = clamp(lParam);
      }
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    }
    case EM_GETSEL: {
      EditState& s = EditOf(hwnd);
      const Selection sel = SelectionOf(s, GetWindowText(hwnd).size());
      // Full offsets go through the pointers; the packed return clamps each to 0xFFFF, so a start
      // of 70000 comes back as 65535 in the low word.
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(sel.start);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(sel.end);
      return MAKELPARAM(static_cast<uint16_t>(std::min<size_t>(sel.start, 0xFFFF)),
                        static_cast<uint16_t>(std::min<size_t>(sel.end, 0xFFFF)));
    }
    case WM_LBUTTONDOWN: {
      SetFocus(hwnd);
      EditState& s = EditOf(hwnd);
      s.caret = EditPositionAt(hwnd, GET_X_LPARAM(lParam));
      // Shift+click keeps the anchor and extends the selection to the clicked boundary.
      if (!(wParam & MK_SHIFT)) s.anchor = s.caret;
      s.selecting = true;
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    }
    case WM_MOUSEMOVE: {
      EditState& s = EditOf(hwnd);
      // Only a drag begun by a press moves the caret; the anchor stays at the press.
      if (!s.selecting) return 0;
      const size_t at = EditPositionAt(hwnd, GET_X_LPARAM(lParam));
      if (at != s.caret) {
        s.caret = at;
        InvalidateRect(hwnd, nullptr, true);
      }
      return 0;
    }
    case WM_LBUTTONUP:
      if (EditOf(hwnd).selecting) {
        EditOf(hwnd).selecting = false;
        ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // Losing capture ends the drag.
      EditOf(hwnd).selecting = false;
      return 0;
    case WM_SETFOCUS:
      InvalidateRect(hwnd, nullptr, true);
      // Focus changes repaint so the caret and selection appear or vanish, and tell the parent.
      Command(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, true);
      Command(hwnd, EN_KILLFOCUS);
      return 0;
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

// ---------------------------------------------------------------- IP address
struct IpState {
  // Four decimal strings of up to three digits, field 0 the most significant; blank fields are
  // allowed.
  std::wstring fields[4];
  // Index 0..3 of the field typing goes to.
  int current = 0;
  // A field reached by '.' or by filling the one before is chosen whole, so the next digit
  // replaces what it held instead of appending to it. A click or an arrow puts the caret in
  // the field and keeps what it holds.
  bool chosen = false;
};

// Pixels at the right of each field reserved for the separating dot.
constexpr int kIpFieldGap = 6;

int IpFieldAt(HWND hwnd, int x) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  // Fields are equal quarters of the client width, max(1, ...) keeping a zero-width control from
  // dividing by zero; width 200 gives 50-px fields, so x 130 is field 2 and x 260 clamps to 3.
  const int w = std::max(1, (rc.right - rc.left) / 4);
  return std::clamp(x / w, 0, 3);
}

void IpNotifyChange(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, true);
  Command(hwnd, EN_CHANGE);
}

void IpClampField(std::wstring& field) {
  // A field holds at most three digits, so stoi fits and anything over 255 is capped: "300"
  // becomes "255".
  if (!field.empty() && std::stoi(field) > 255) field = L"255";
}

LRESULT IpProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r;
  if (ControlPrelude<IpState>(hwnd, message, wParam, lParam, &r)) return r;
  IpState& s = StateOf<IpState>(hwnd);
  switch (message) {
    case WM_PAINT: {
      Painter p(hwnd);
      if (!p.hdc) return 0;
      PaintFieldBox(hwnd, p.hdc, p.rc, WM_CTLCOLOREDIT);
      SetBkMode(p.hdc, TRANSPARENT);
      const int w = p.rc.right / 4;
      for (int i = 0; i < 4; ++i) {
        // Field text is centred in its quarter less half the gap.
        RECT f{i * w, 0, (i + 1) * w - kIpFieldGap / 2, p.rc.bottom};
        // A chosen field with text shows highlighted while focused.
        if (i == s.current && s.chosen && !s.fields[i].empty() && GetFocus() == hwnd) {
          SIZE ext{};
          GetTextExtentPoint32(p.hdc, s.fields[i], &ext);
          const int left = f.left + (f.right - f.left - static_cast<int>(ext.cx)) / 2;
          const int top = (p.rc.bottom - static_cast<int>(ext.cy)) / 2;
          FillSolidRect(p.hdc, RECT{left, top, left + static_cast<int>(ext.cx), top + ext.cy},
                        GetSysColor(COLOR_HIGHLIGHT));
          SetTextColor(p.hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
          DrawText(p.hdc, s.fields[i], &f, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
          SetTextColor(p.hdc, GetSysColor(COLOR_WINDOWTEXT));
        } else {
          DrawText(p.hdc, s.fields[i], &f, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
        if (i < 3) {
          RECT dot{(i + 1) * w - kIpFieldGap, 0, (i + 1) * w, p.rc.bottom};
          DrawText(p.hdc, L".", &dot, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        }
      }
      // The caret appears only when no field is chosen, just after the centred text: with w 50 and
      // text 14 px wide it sits (47 + 14) / 2 = 30 px into the field.
      if (GetFocus() == hwnd && !s.chosen) {
        SIZE ext{};
        GetTextExtentPoint32(p.hdc, s.fields[s.current], &ext);
        const int cx = s.current * w + (w - kIpFieldGap / 2 + ext.cx) / 2;
        FillSolidRect(p.hdc, RECT{cx, 3, cx + 1, p.rc.bottom - 3}, GetSysColor(COLOR_WINDOWTEXT));
      }
      return 0;
    }
    case WM_CHAR: {
      const wchar_t ch = static_cast<wchar_t>(wParam);
      std::wstring& f = s.fields[s.current];
      if (ch >= L'0' && ch <= L'9') {
        // A chosen field is replaced; a full field that is not chosen moves typing on to the next
        // field, cleared first, and the last full field takes no more digits.
        if (s.chosen) {
          f.clear();
        } else if (f.size() >= 3) {
          if (s.current == 3) return 0;
          ++s.current;
          s.fields[s.current].clear();
        }
        s.chosen = false;
        std::wstring& g = s.fields[s.current];
        g.push_back(ch);
        IpClampField(g);
        // Three digits fill a field: typing moves on to the next.
        if (g.size() == 3 && s.current < 3) {
          ++s.current;
          s.chosen = true;
        }
        IpNotifyChange(hwnd);
      } else if (ch == L'.' || ch == L' ') {
        // A '.' right after three digits moved on is the separator the user meant there, not a
        // request to skip the field just reached.
        if (!f.empty() && !s.chosen && s.current < 3) {
          ++s.current;
          s.chosen = true;
          InvalidateRect(hwnd, nullptr, true);
        }
      } else if (ch == L'\b') {
        // Backspace on a chosen field clears it whole.
        if (s.chosen && !f.empty()) {
          f.clear();
          s.chosen = false;
          IpNotifyChange(hwnd);
          return 0;
        }
        s.chosen = false;
        // Backspace on an empty field steps back and deletes the previous field's last digit.
        if (f.empty() && s.current > 0) --s.current;
        std::wstring& g = s.fields[s.current];
        if (!g.empty()) {
          g.pop_back();
          IpNotifyChange(hwnd);
        }
      }
      return 0;
    }
    case WM_KEYDOWN:
      // Arrows move between fields in caret mode; every key, arrow or not, repaints.
      if (wParam == VK_LEFT || wParam == VK_RIGHT) s.chosen = false;
      if (wParam == VK_LEFT && s.current > 0) --s.current;
      if (wParam == VK_RIGHT && s.current < 3) ++s.current;
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_LBUTTONDOWN:
      s.current = IpFieldAt(hwnd, GET_X_LPARAM(lParam));
      SetFocus(hwnd);
      s.chosen = false;
      InvalidateRect(hwnd, nullptr, true);
      return 0;
    case WM_SETFOCUS:
      InvalidateRect(hwnd, nullptr, true);
      Command(hwnd, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      s.chosen = false;
      InvalidateRect(hwnd, nullptr, true);
      Command(hwnd, EN_KILLFOCUS);
      return 0;
    case IPM_CLEARADDRESS:
      for (auto& f : s.fields) f.clear();
      s.current = 0;
      IpNotifyChange(hwnd);
      return 0;
    case IPM_SETADDRESS: {
      const auto a = static_cast<uint32_t>(lParam);
      // The high byte fills field 0: 0x0A000001 shows as 10, 0, 0, 1. All four fields end up
      // filled and typing starts again at field 0.
      for (int i = 0; i < 4; ++i) s.fields[i] = std::to_wstring((a >> (24 - 8 * i)) & 0xFF);
      s.current = 0;
      IpNotifyChange(hwnd);
      return 0;
    }
    case IPM_GETADDRESS: {
      uint32_t a = 0;
      int filled = 0;
      for (int i = 0; i < 4; ++i) {
        // A blank field reads as 0.
        const uint32_t v = s.fields[i].empty() ? 0 : static_cast<uint32_t>(std::stoi(s.fields[i]));
        // Returns how many fields are non-blank; the address goes to the DWORD at lParam when it
        // is not null.
        filled += !s.fields[i].empty();
        a |= v << (24 - 8 * i);
      }
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = a;
      return filled;
    }
    case IPM_ISBLANK:
      return std::all_of(std::begin(s.fields), std::end(s.fields),
                         [](const std::wstring& f) { return f.empty(); });
    default:
      break;
  }
  return DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

// ---------------------------------------------------------------- image lists
namespace {

// One list: its tile size and the tiles added so far, each its own cx x cy surface.
struct ImageListObject {
  int cx = 16;
  int cy = 16;
  std::vector<std::shared_ptr<Surface>> images;
};

// Guards the map, the handle counter and every list's images vector.
std::mutex g_image_lists_mutex;
std::map<uintptr_t, std::shared_ptr<ImageListObject>> g_image_lists;
// Handles are successive values of this counter and are not reused within the process.
uintptr_t g_next_image_list = 0x5000;

// Returns a shared_ptr so the object outlives an ImageList_Destroy made while a caller still uses
// it; unknown handles give null.
std::shared_ptr<ImageListObject> FindImageList(HIMAGELIST list) {
  std::lock_guard<std::mutex> lock(g_image_lists_mutex);
  auto it = g_image_lists.find(reinterpret_cast<uintptr_t>(list));
  return it == g_image_lists.end() ? nullptr : it->second;
}

}  // namespace

HIMAGELIST ImageList_Create(int cx, int cy) {
  // Non-positive tile sizes give a null handle.
  if (cx <= 0 || cy <= 0) return nullptr;
  auto obj = std::make_shared<ImageListObject>();
  obj->cx = cx;
  obj->cy = cy;
  std::lock_guard<std::mutex> lock(g_image_lists_mutex);
  const uintptr_t id = g_next_image_list++;
  g_image_lists[id] = std::move(obj);
  return reinterpret_cast<HIMAGELIST>(id);
}

int ImageList_AddMasked(HIMAGELIST list, void* bitmap, COLORREF mask) {
  auto obj = FindImageList(list);
  auto src = GetBitmapSurface(static_cast<HBITMAP>(bitmap));
  // The bitmap must hold at least one whole tile.
  if (!obj || !src || src->width() < obj->cx || src->height() < obj->cy) return -1;
  src->Flush();
  // The mask colour is rebuilt as an opaque pixel value with red in bits 16-23, green in 8-15 and
  // blue in 0-7, so it compares directly with source pixels.
  const uint32_t key =
      0xFF000000u | (GetRValue(mask) << 16) | (GetGValue(mask) << 8) | GetBValue(mask);
  std::lock_guard<std::mutex> lock(g_image_lists_mutex);
  const int first = static_cast<int>(obj->images.size());
  // Tiles are cut left to right from the top cy rows; leftover width under one tile is ignored, so
  // a 50-px strip with 16-px tiles yields 3 images.
  for (int x0 = 0; x0 + obj->cx <= src->width(); x0 += obj->cx) {
    auto img = Surface::Create(obj->cx, obj->cy);
    if (!img) return -1;
    img->Flush();
    for (int y = 0; y < obj->cy; ++y)
      for (int x = 0; x < obj->cx; ++x) {
        const uint32_t p = src->Row(y)[x0 + x];
        // Pixels equal to the mask colour become 0, fully transparent; all others are copied
        // unchanged.
        img->Row(y)[x] = p == key ? 0 : p;
      }
    img->MarkDirty();
    obj->images.push_back(std::move(img));
  }
  // Returns the index of the first image added.
  return first;
}

// A shared surface, or null for an unknown list or an index outside 0..count-1.
std::shared_ptr<Surface> ImageListImage(HIMAGELIST list, int index) {
  auto obj = FindImageList(list);
  std::lock_guard<std::mutex> lock(g_image_lists_mutex);
  if (!obj || index < 0 || index >= static_cast<int>(obj->images.size())) return nullptr;
  return obj->images[index];
}

int ImageList_GetImageCount(HIMAGELIST list) {
  auto obj = FindImageList(list);
  std::lock_guard<std::mutex> lock(g_image_lists_mutex);
  return obj ? static_cast<int>(obj->images.size()) : 0;
}

bool ImageList_Destroy(HIMAGELIST list) {
  std::lock_guard<std::mutex> lock(g_image_lists_mutex);
  // False when the handle was unknown; surfaces already handed out stay usable through their
  // shared_ptr.
  return g_image_lists.erase(reinterpret_cast<uintptr_t>(list)) > 0;
}

// ---------------------------------------------------------------- clipboard and bell
namespace {
std::mutex g_clipboard_mutex;
// Process-wide text used when there is no window backend or it refuses the text.
std::wstring g_clipboard;
// Atomic so SetBeepHook may run on any thread while Beep reads it.
std::atomic<BeepHook> g_beep_hook{nullptr};
}  // namespace

bool SetClipboardText(std::wstring_view text) {
  // The backend gets the text first; only when it is absent or refuses is the local copy written,
  // and either way the result is true.
  if (WindowBackend* backend = GetWindowBackend(); backend && backend->SetClipboard(text))
    return true;
  std::lock_guard<std::mutex> lock(g_clipboard_mutex);
  g_clipboard = text;
  return true;
}

std::wstring GetClipboardText() {
  if (WindowBackend* backend = GetWindowBackend()) {
    // A backend that yields text wins; the local copy is read only when there is no backend or it
    // returns none.
    if (auto text = backend->GetClipboard()) return *text;
  }
  std::lock_guard<std::mutex> lock(g_clipboard_mutex);
  return g_clipboard;
}

void SetBeepHook(BeepHook hook) { g_beep_hook.store(hook); }

bool Beep(DWORD frequency, DWORD duration_ms) {
  // A hook replaces the bell and is the only receiver of frequency and duration; otherwise the
  // backend, if any, rings Bell(0). The result is true in every case.
  if (BeepHook hook = g_beep_hook.load()) {
    hook(frequency, duration_ms);
    return true;
  }
  if (WindowBackend* backend = GetWindowBackend()) backend->Bell(0);
  return true;
}

void SetEditCharFilter(HWND edit, EditCharFilter filter) {
  // State tables are per thread, so a call from any thread but the edit's owner is ignored instead
  // of creating state on the wrong thread.
  if (GetWindowThreadId(edit) != GetCurrentThreadId()) return;
  EditOf(edit).filter = filter;
}

void detail::RegisterControlClass(const wchar_t* name, WNDPROC proc, UINT style) {
  WNDCLASS wc;
  wc.style = style;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Every control class gets the arrow cursor and the given class style.
  RegisterClass(wc);
}

void InitCommonControls() {
  static std::once_flag once;
  // call_once makes repeated or concurrent calls register each class only once.
  std::call_once(once, [] {
    constexpr auto reg = &detail::RegisterControlClass;
    // Buttons and edits take CS_DBLCLKS, so double-clicks arrive as WM_LBUTTONDBLCLK; the button
    // treats one as another press.
    reg(WC_BUTTON, &ButtonProc, CS_DBLCLKS);
    reg(WC_STATIC, &StaticProc, 0);
    reg(WC_EDIT, &EditProc, CS_DBLCLKS);
    reg(WC_IPADDRESS, &IpProc, 0);
    RegisterListControls();
    RegisterBarControls();
  });
}

}  // namespace beamora::ui

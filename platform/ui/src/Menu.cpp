/*
 * Implements popup menus as numeric handles into a process-wide, mutex-guarded table of item
 * lists, and shows them as topmost popup windows run by a nested message loop. The creation, item
 * and state functions edit that table under g_mutex. TrackAt copies a menu's items, measures rows,
 * opens a window and pumps messages until an item is chosen or the menu is dismissed. Each open
 * menu on a thread sits on the t_tracks stack, so submenus run as nested TrackAt calls and a press
 * outside all of them closes every level. EndMenu ends these loops and any registered through
 * MenuTrackingScope.
 */
#include "beamora/ui/Menu.h"

#include <algorithm>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ControlSupport.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {

namespace {

// One menu entry. A non-null sub marks a submenu item; the by-id lookup skips such items, so they
// can only be reached by position.
struct Item {
  UINT type = MF_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU sub = nullptr;
  HBITMAP checked = nullptr;
  HBITMAP unchecked = nullptr;
  uintptr_t data = 0;
  std::wstring text;
};

// Applies the fields of info its mask names.
void Apply(Item& it, const MENUITEMINFO& info) {
  if (info.fMask & (MIIM_FTYPE | MIIM_TYPE)) it.type = info.fType;
  if (info.fMask & MIIM_STATE) it.state = info.fState;
  if (info.fMask & MIIM_ID) it.id = info.wID;
  if (info.fMask & MIIM_SUBMENU) it.sub = info.hSubMenu;
  if (info.fMask & MIIM_CHECKMARKS) {
    it.checked = info.hbmpChecked;
    it.unchecked = info.hbmpUnchecked;
  }
  if (info.fMask & MIIM_DATA) it.data = info.dwItemData;
  // With the older MIIM_TYPE mask the text travels with the type, except for separators, which
  // carry none.
  if ((info.fMask & MIIM_STRING) || ((info.fMask & MIIM_TYPE) && !(info.fType & MF_SEPARATOR)))
    it.text = info.dwTypeData;
}

// The mnemonic of an item's text: the character after a single '&', upper-cased; 0 for none.
wchar_t Mnemonic(const std::wstring& text) {
  // Stops one short of the end, so a trailing '&' gives no mnemonic; "&&" is skipped as a pair,
  // e.g. "Save && &Quit" yields 'Q'.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    return static_cast<wchar_t>(towupper(text[i + 1]));
  }
  return 0;
}

struct MenuObject {
  std::vector<Item> items;
};

// g_mutex guards g_menus and g_next. Handles are successive values of g_next cast to HMENU, and a
// destroyed handle is not handed out again because the counter only grows.
std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<MenuObject>> g_menus;
uintptr_t g_next = 0x7000;

// Caller holds g_mutex. Unknown or destroyed handles give null.
std::shared_ptr<MenuObject> Find(HMENU menu) {
  auto it = g_menus.find(reinterpret_cast<uintptr_t>(menu));
  return it == g_menus.end() ? nullptr : it->second;
}

// The item's index, -1 when there is none. Caller holds g_mutex.
int IndexOf(const MenuObject& m, UINT item, bool by_position) {
  // By id, the first non-submenu item with that id wins, so duplicate ids always resolve to the
  // earliest one.
  if (by_position) return item < m.items.size() ? static_cast<int>(item) : -1;
  for (size_t i = 0; i < m.items.size(); ++i)
    if (m.items[i].id == item && !m.items[i].sub) return static_cast<int>(i);
  return -1;
}

// Pixel geometry of rows; kTextLeft is the left column kept for the check mark or item bitmap.
constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kTextLeft = 22;

// State of one open menu window. items is a copy taken when it opens, rows[i] is the client
// rectangle of items[i], hot is the highlighted index or -1, and result is the chosen id with 0
// meaning none.
struct Track {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  HMENU menu = nullptr;
  std::vector<Item> items;
  std::vector<RECT> rows;
  int hot = -1;
  int result = 0;
  bool done = false;
};

// Open menus on this thread, outermost first. The pointers are locals of running TrackAt calls and
// stay valid only while their loops run.
thread_local std::vector<Track*> t_tracks;
// The ends of the program's own menus being tracked on this thread (MenuTrackingScope).
thread_local std::vector<std::function<void()>*> t_own_menus;

Track* TrackOf(HWND hwnd) {
  for (Track* t : t_tracks)
    if (t->hwnd == hwnd) return t;
  return nullptr;
}

bool Selectable(const Item& item) {
  return !(item.type & MF_SEPARATOR) && !(item.state & (MF_GRAYED | MF_DISABLED));
}

int TrackAt(HMENU menu, UINT flags, int x, int y, HWND owner, int min_width);

// Makes an item hot and tells the owner (WM_MENUSELECT: id, or position for a submenu item).
void SetHot(Track* t, int hot) {
  t->hot = hot;
  // Invalidates even for -1, which is how a highlight is cleared.
  InvalidateRect(t->hwnd, nullptr, false);
  if (hot < 0 || hot >= static_cast<int>(t->items.size()) || !t->owner) return;
  const Item& item = t->items[hot];
  const UINT flags = (item.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)) | MF_HILITE |
                     (item.sub ? MF_POPUP : 0) | (item.type & MF_SEPARATOR);
  // Submenu items are reported by position because they have no id, e.g. hot 2 on a submenu item
  // sends 2 with MF_POPUP. Only the low 16 bits of an id fit in the wParam word.
  const UINT which = item.sub ? static_cast<UINT>(hot) : item.id;
  SendMessage(t->owner, WM_MENUSELECT,
              MAKEWPARAM(static_cast<uint16_t>(which), static_cast<uint16_t>(flags)),
              reinterpret_cast<LPARAM>(t->menu));
}

// Out-of-range and unselectable indexes are ignored. A submenu opens as a nested TrackAt at this
// window's right edge, level with the row; if it closes with nothing chosen, this menu stays open,
// otherwise its id closes this level too.
void Choose(Track* t, int index) {
  if (index < 0 || index >= static_cast<int>(t->items.size())) return;
  const Item& item = t->items[index];
  if (!Selectable(item)) return;
  if (item.sub) {
    RECT r;
    GetWindowRect(t->hwnd, &r);
    const int chosen =
        TrackAt(item.sub, TPM_RETURNCMD, r.right, r.top + t->rows[index].top, t->owner, 0);
    if (chosen) {
      t->result = chosen;
      t->done = true;
    }
    return;
  }
  t->result = static_cast<int>(item.id);
  t->done = true;
}

LRESULT MenuProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // t is null for messages sent while CreateWindowEx runs, before TrackAt pushes its track.
  Track* t = TrackOf(hwnd);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
      // EndPaint is still needed without a track, or the window would stay invalid and keep
      // getting WM_PAINT.
      if (!hdc || !t) {
        if (hdc) EndPaint(hwnd, &ps);
        return 0;
      }
      RECT rc;
      GetClientRect(hwnd, &rc);
      FillSolidRect(hdc, rc, GetSysColor(COLOR_MENU));
      RECT edge = rc;
      DrawEdge(hdc, &edge, EDGE_RAISED, BF_RECT);
      LOGFONT lf = GetMenuLogFont();
      const OwnedFont font(CreateFontIndirect(&lf));
      HGDIOBJ old = SelectObject(hdc, font);
      SetBkMode(hdc, TRANSPARENT);
      for (size_t i = 0; i < t->items.size(); ++i) {
        const Item& item = t->items[i];
        RECT row = t->rows[i];
        if (item.type & MF_SEPARATOR) {
          const int mid = (row.top + row.bottom) / 2;
          FillSolidRect(hdc, RECT{row.left + 2, mid, row.right - 2, mid + 1},
                        GetSysColor(COLOR_BTNSHADOW));
          continue;
        }
        const bool hot = static_cast<int>(i) == t->hot && Selectable(item);
        if (hot) FillSolidRect(hdc, row, GetSysColor(COLOR_HIGHLIGHT));
        SetTextColor(hdc, GetSysColor((item.state & MF_GRAYED) ? COLOR_GRAYTEXT
                                      : hot                    ? COLOR_HIGHLIGHTTEXT
                                                               : COLOR_MENUTEXT));
        // Leaves kTextLeft on the left for the mark and 14 pixels on the right for the submenu
        // arrow.
        RECT text{row.left + kTextLeft, row.top, row.right - 14, row.bottom};
        DrawText(hdc, item.text, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        // The item's own bitmap for its check state, else the check mark when checked.
        const HBITMAP mark_bitmap = (item.state & MF_CHECKED) ? item.checked : item.unchecked;
        SIZE mark_size{};
        if (mark_bitmap && GetBitmapSize(mark_bitmap, &mark_size)) {
          const OwnedDC src(CreateCompatibleDC(hdc));
          HGDIOBJ was = SelectObject(src, mark_bitmap);
          // The bitmap is clipped to the mark column and row, then centred vertically: a 16x16
          // bitmap in a 20-pixel row gives w 16, h 16, drawn 2 pixels down.
          const int w = std::min<int>(mark_size.cx, kTextLeft - 4);
          const int h = std::min<int>(mark_size.cy, row.bottom - row.top);
          BitBlt(hdc, row.left + 3, row.top + (row.bottom - row.top - h) / 2, w, h, src, 0, 0,
                 SRCCOPY);
          SelectObject(src, was);
        } else if (item.state & MF_CHECKED) {
          RECT mark{row.left + 4, row.top, row.left + kTextLeft, row.bottom};
          DrawText(hdc, L"\u2713", &mark, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        }
        if (item.sub) {
          RECT arrow{row.right - 14, row.top, row.right - 4, row.bottom};
          DrawText(hdc, L"\u25B8", &arrow, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        }
      }
      // The old font is selected back before the OwnedFont goes out of scope.
      SelectObject(hdc, old);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (t) {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        int hot = -1;
        // Only y is tested; a point between or outside rows gives -1 and clears the highlight.
        for (size_t i = 0; i < t->rows.size(); ++i)
          if (p.y >= t->rows[i].top && p.y < t->rows[i].bottom) hot = static_cast<int>(i);
        if (hot != t->hot) SetHot(t, hot);
      }
      return 0;
    case WM_LBUTTONUP:
      if (t) {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        for (size_t i = 0; i < t->rows.size(); ++i)
          if (p.y >= t->rows[i].top && p.y < t->rows[i].bottom) Choose(t, static_cast<int>(i));
      }
      return 0;
    case WM_ACTIVATE:
      // Losing activation ends this level only.
      if (t && LOWORD(wParam) == WA_INACTIVE) t->done = true;
      return 0;
    default:
      return DefWindowProc(hwnd, message, wParam, lParam);
  }
}

void RegisterMenuClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc;
    wc.lpfnWndProc = &MenuProc;
    wc.lpszClassName = kMenuClassName;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    RegisterClass(wc);
  });
}

// A typed character: the item whose mnemonic it is is chosen; with none the owner decides.
void TypedInMenu(Track* t, wchar_t ch) {
  // Case-insensitive match; the first selectable item with that mnemonic is chosen, which may open
  // its submenu at once.
  const wchar_t key = static_cast<wchar_t>(towupper(ch));
  for (size_t i = 0; i < t->items.size(); ++i) {
    if (Mnemonic(t->items[i].text) != key || !Selectable(t->items[i])) continue;
    SetHot(t, static_cast<int>(i));
    Choose(t, static_cast<int>(i));
    return;
  }
  if (!t->owner) return;
  const LRESULT r = SendMessage(t->owner, WM_MENUCHAR, MAKEWPARAM(ch, MF_POPUP),
                                reinterpret_cast<LPARAM>(t->menu));
  // The high word of the owner's reply picks the action and the low word the item position.
  const int index = LOWORD(static_cast<uintptr_t>(r));
  switch (HIWORD(static_cast<uintptr_t>(r))) {
    case MNC_CLOSE:
      // MNC_CLOSE ends every open level, not just this one.
      for (Track* k : t_tracks) k->done = true;
      break;
    case MNC_EXECUTE:
      Choose(t, index);
      break;
    case MNC_SELECT:
      if (index < static_cast<int>(t->items.size())) SetHot(t, index);
      break;
    default:
      break;
  }
}

bool IsMouseDown(UINT m) {
  return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN ||
         m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK;
}

// Returns the chosen id, or 0. The owner gets its enter/exit messages only from the outermost
// call, so one submenu chain counts as one menu loop.
int TrackAt(HMENU menu, UINT flags, int x, int y, HWND owner, int min_width) {
  Track t;
  t.owner = owner;
  t.menu = menu;
  if (!IsMenu(menu)) return 0;
  const bool outermost = t_tracks.empty();
  if (owner && outermost) {
    SendMessage(owner, WM_ENTERMENULOOP, 1, 0);
    SendMessage(owner, WM_INITMENU, reinterpret_cast<WPARAM>(menu), 0);
  }
  // The owner may still fill or change the menu now.
  if (owner) SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  // Every return after the enter messages goes through here so the owner always gets the matching
  // close; WM_MENUSELECT with 0xFFFF flags and a null menu says the menu closed.
  auto leave = [&](int result) {
    if (owner && outermost) {
      SendMessage(owner, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
      SendMessage(owner, WM_EXITMENULOOP, 1, 0);
    }
    return result;
  };
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto m = Find(menu);
    if (!m || m->items.empty()) return leave(0);
    // Copied so the lock is not held through the loop; nested TrackAt calls lock again and
    // std::mutex is not recursive. Changes made to the menu while it is open do not show.
    t.items = m->items;
  }
  RegisterMenuClass();
  // Measure the rows with the menu font.
  LOGFONT lf = GetMenuLogFont();
  const OwnedFont font(CreateFontIndirect(&lf));
  const OwnedDC mem(CreateCompatibleDC(nullptr));
  HGDIOBJ old = SelectObject(mem, font);
  // Height starts with a 2-pixel top border. For item, separator, item the rows start at 2, 22 and
  // 30, and the total is 50 plus 2 = 52.
  int width = min_width, height = 2;
  for (const Item& item : t.items) {
    SIZE ext{};
    GetTextExtentPoint32(mem, item.text, &ext);
    // A 100-pixel text makes the width at least 146.
    width = std::max(width, static_cast<int>(ext.cx) + kTextLeft + 24);
    const int h = (item.type & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    t.rows.push_back(RECT{2, height, 0, height + h});
    height += h;
  }
  height += 2;
  for (RECT& r : t.rows) r.right = width - 2;
  SelectObject(mem, old);
  // Left of / above the point when the menu would leave the screen there.
  const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  int left = (flags & TPM_RIGHTALIGN) ? x - width : x;
  int top = (flags & TPM_BOTTOMALIGN) ? y - height : y;
  // e.g. x 1900, width 150, screen 1920: left becomes 1750.
  if (left + width > sx) left = x - width;
  if (top + height > sy) top = y - height;
  left = std::max(0, left);
  top = std::max(0, top);
  t.hwnd = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kMenuClassName, L"", WS_POPUP, left,
                          top, width, height, owner, 0, nullptr);
  if (!t.hwnd) return leave(0);
  // Pushed only after creation, which is why MenuProc must cope with a null track.
  t_tracks.push_back(&t);
  ShowWindow(t.hwnd, SW_SHOW);
  UpdateWindow(t.hwnd);
  while (!t.done && IsWindow(t.hwnd)) {
    MSG msg;
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      // WM_QUIT is posted again so the application's own loop also sees it and stops.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // A press outside every open menu closes them all and is not delivered.
    if (IsMouseDown(msg.message)) {
      // Presses on any open level, parent menus included, are let through to that window.
      const HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
      const bool on_menu =
          std::any_of(t_tracks.begin(), t_tracks.end(), [&](Track* k) { return k->hwnd == root; });
      if (!on_menu) {
        for (Track* k : t_tracks) k->done = true;
        continue;
      }
    }
    // Keys act on this, the innermost, menu and are not dispatched further.
    if (msg.message == WM_KEYDOWN) {
      const int n = static_cast<int>(t.items.size());
      // Escape closes only this level; a parent menu stays open.
      if (msg.wParam == VK_ESCAPE) {
        t.done = true;
        continue;
      }
      if (msg.wParam == VK_DOWN || msg.wParam == VK_UP) {
        int hot = t.hot;
        for (int step = 0; step < n; ++step) {
          // Moves with wrap-around, skipping unselectable items: with 3 items, hot -1 and item 0 a
          // separator, Down lands on 1. With none selectable, hot ends on an item paint does not
          // highlight.
          hot = msg.wParam == VK_DOWN ? (hot + 1) % n : (hot - 1 + n) % n;
          if (Selectable(t.items[hot])) break;
        }
        SetHot(&t, hot);
        continue;
      }
      if (msg.wParam == VK_RETURN) {
        // With no hot item (-1) Choose does nothing.
        Choose(&t, t.hot);
        continue;
      }
    }
    // Controls and space are not mnemonics; printable characters are swallowed here.
    if (msg.message == WM_CHAR && msg.wParam > L' ') {
      TypedInMenu(&t, static_cast<wchar_t>(msg.wParam));
      continue;
    }
    // Everything else goes to its window, so the rest of the program keeps painting while the menu
    // is open.
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  // Popped before returning because t is a local; nested loops push and pop in order, so the back
  // is always this track.
  t_tracks.pop_back();
  if (IsWindow(t.hwnd)) DestroyWindow(t.hwnd);
  return leave(t.result);
}

}  // namespace

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const uintptr_t id = g_next++;
  g_menus[id] = std::make_shared<MenuObject>();
  return reinterpret_cast<HMENU>(id);
}

// Submenus are gathered under the lock but destroyed after it is released, because the recursive
// calls take the same mutex. A submenu already destroyed makes its call return false.
bool DestroyMenu(HMENU menu) {
  std::vector<HMENU> subs;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto m = Find(menu);
    if (!m) return false;
    for (const Item& item : m->items)
      if (item.sub) subs.push_back(item.sub);
    g_menus.erase(reinterpret_cast<uintptr_t>(menu));
  }
  for (HMENU sub : subs) DestroyMenu(sub);
  return true;
}

bool IsMenu(HMENU menu) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return Find(menu) != nullptr;
}

bool AppendMenu(HMENU menu, UINT flags, UINT_PTR id, const std::wstring& text) {
  MENUITEMINFO info;
  // Every field the mask names is filled below, so the unset ones are never read.
  info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
  info.fType = flags & MF_SEPARATOR;
  info.fState = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
  if (flags & MF_POPUP)
    info.hSubMenu = reinterpret_cast<HMENU>(id);
  else
    info.wID = static_cast<UINT>(id);
  info.dwTypeData = text;
  // Position -1 is out of range, so IndexOf gives -1 and the item is appended.
  return InsertMenuItem(menu, static_cast<UINT>(-1), true, &info);
}

// Inserts before the named item; an unknown item or position appends at the end.
bool InsertMenuItem(HMENU menu, UINT item, bool by_position, const MENUITEMINFO* info) {
  if (!info) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  if (!m) return false;
  Item it;
  Apply(it, *info);
  int at = IndexOf(*m, item, by_position);
  if (at < 0) at = static_cast<int>(m->items.size());
  m->items.insert(m->items.begin() + at, it);
  return true;
}

bool GetMenuItemInfo(HMENU menu, UINT item, bool by_position, MENUITEMINFO* info) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  const int i = m && info ? IndexOf(*m, item, by_position) : -1;
  if (i < 0) return false;
  const Item& it = m->items[i];
  // Every field is filled whatever fMask asks for.
  info->fType = it.type;
  info->fState = it.state;
  info->wID = it.id;
  info->hSubMenu = it.sub;
  info->hbmpChecked = it.checked;
  info->hbmpUnchecked = it.unchecked;
  info->dwItemData = it.data;
  info->dwTypeData = it.text;
  return true;
}

bool SetMenuItemInfo(HMENU menu, UINT item, bool by_position, const MENUITEMINFO* info) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  const int i = m && info ? IndexOf(*m, item, by_position) : -1;
  if (i < 0) return false;
  Apply(m->items[i], *info);
  return true;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

// Returns the previous MF_CHECKED bit, or -1 when the item is not found. Only the MF_CHECKED bit
// of flags is used, so flags without it uncheck the item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  const int i = m ? IndexOf(*m, item, (flags & MF_BYPOSITION) != 0) : -1;
  if (i < 0) return static_cast<DWORD>(-1);
  const DWORD old = m->items[i].state & MF_CHECKED;
  m->items[i].state = (m->items[i].state & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

// Same pattern for MF_GRAYED and MF_DISABLED: both are replaced together, and the old pair is
// returned.
int EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  const int i = m ? IndexOf(*m, item, (flags & MF_BYPOSITION) != 0) : -1;
  if (i < 0) return -1;
  const int old = static_cast<int>(m->items[i].state & (MF_GRAYED | MF_DISABLED));
  m->items[i].state =
      (m->items[i].state & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  const int i = m ? IndexOf(*m, item, (flags & MF_BYPOSITION) != 0) : -1;
  if (i < 0) return static_cast<UINT>(-1);
  // Adds MF_POPUP for submenu items so callers can tell them apart.
  return m->items[i].state | m->items[i].type | (m->items[i].sub ? MF_POPUP : 0);
}

// Without TPM_RETURNCMD the choice is posted as WM_COMMAND, arriving after the loop has fully
// unwound, and the return value is just 1 or 0.
int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
  const int chosen = TrackAt(menu, flags, x, y, owner, 0);
  if (flags & TPM_RETURNCMD) return chosen;
  if (chosen && owner) PostMessage(owner, WM_COMMAND, static_cast<WPARAM>(chosen), 0);
  return chosen != 0;
}

namespace detail {
int TrackPopupMenuWithWidth(HMENU menu, int x, int y, HWND owner, int min_width) {
  // Same as a TPM_RETURNCMD track, but no narrower than min_width.
  return TrackAt(menu, TPM_RETURNCMD, x, y, owner, min_width);
}
}  // namespace detail

// The innermost open menu's window, or null when none is open on this thread.
HWND GetTrackedMenuWindow() { return t_tracks.empty() ? nullptr : t_tracks.back()->hwnd; }

bool EndMenu() {
  // The result says whether any menu was open on this thread.
  const bool open = !t_tracks.empty() || !t_own_menus.empty();
  // Hidden rather than destroyed: a loop may be inside one of these windows' own handlers; each
  // loop destroys its window when it returns.
  for (Track* t : t_tracks) {
    t->done = true;
    if (IsWindow(t->hwnd)) ShowWindow(t->hwnd, SW_HIDE);
  }
  // Copied: an end may leave its scope's loop at once.
  const std::vector<std::function<void()>*> own = t_own_menus;
  for (std::function<void()>* end : own) (*end)();
  return open;
}

// Registers the address of its own end_ member, so the registration holds while this object lives;
// the destructor removes it.
MenuTrackingScope::MenuTrackingScope(std::function<void()> end) : end_(std::move(end)) {
  t_own_menus.push_back(&end_);
}

MenuTrackingScope::~MenuTrackingScope() { std::erase(t_own_menus, &end_); }

}  // namespace beamora::ui

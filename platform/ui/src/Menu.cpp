#include "beamora/ui/Menu.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ControlSupport.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {

namespace {

struct Item {
  UINT type = MF_STRING;
  UINT state = 0;
  UINT id = 0;
  HMENU sub = nullptr;
  std::wstring text;
};

struct MenuObject {
  std::vector<Item> items;
};

std::mutex g_mutex;
std::map<uintptr_t, std::shared_ptr<MenuObject>> g_menus;
uintptr_t g_next = 0x7000;

std::shared_ptr<MenuObject> Find(HMENU menu) {
  auto it = g_menus.find(reinterpret_cast<uintptr_t>(menu));
  return it == g_menus.end() ? nullptr : it->second;
}

// The item's index, -1 when there is none. Caller holds g_mutex.
int IndexOf(const MenuObject& m, UINT item, bool by_position) {
  if (by_position) return item < m.items.size() ? static_cast<int>(item) : -1;
  for (size_t i = 0; i < m.items.size(); ++i)
    if (m.items[i].id == item && !m.items[i].sub) return static_cast<int>(i);
  return -1;
}

constexpr int kItemHeight = 20;
constexpr int kSeparatorHeight = 8;
constexpr int kTextLeft = 22;

struct Track {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  std::vector<Item> items;
  std::vector<RECT> rows;
  int hot = -1;
  int result = 0;
  bool done = false;
};

thread_local std::vector<Track*> t_tracks;

Track* TrackOf(HWND hwnd) {
  for (Track* t : t_tracks)
    if (t->hwnd == hwnd) return t;
  return nullptr;
}

bool Selectable(const Item& item) {
  return !(item.type & MF_SEPARATOR) && !(item.state & (MF_GRAYED | MF_DISABLED));
}

int TrackAt(HMENU menu, UINT flags, int x, int y, HWND owner, int min_width);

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
  Track* t = TrackOf(hwnd);
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC hdc = BeginPaint(hwnd, &ps);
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
      HFONT font = CreateFontIndirect(&lf);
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
        RECT text{row.left + kTextLeft, row.top, row.right - 14, row.bottom};
        DrawText(hdc, item.text, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        if (item.state & MF_CHECKED) {
          RECT mark{row.left + 4, row.top, row.left + kTextLeft, row.bottom};
          DrawText(hdc, L"\u2713", &mark, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        }
        if (item.sub) {
          RECT arrow{row.right - 14, row.top, row.right - 4, row.bottom};
          DrawText(hdc, L"\u25B8", &arrow, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
        }
      }
      SelectObject(hdc, old);
      DeleteObject(font);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (t) {
        const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        int hot = -1;
        for (size_t i = 0; i < t->rows.size(); ++i)
          if (p.y >= t->rows[i].top && p.y < t->rows[i].bottom) hot = static_cast<int>(i);
        if (hot != t->hot) {
          t->hot = hot;
          InvalidateRect(hwnd, nullptr, false);
        }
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

bool IsMouseDown(UINT m) {
  return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN ||
         m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDBLCLK;
}

int TrackAt(HMENU menu, UINT flags, int x, int y, HWND owner, int min_width) {
  Track t;
  t.owner = owner;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto m = Find(menu);
    if (!m || m->items.empty()) return 0;
    t.items = m->items;
  }
  RegisterMenuClass();
  // Measure the rows with the menu font.
  LOGFONT lf = GetMenuLogFont();
  HFONT font = CreateFontIndirect(&lf);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, font);
  int width = min_width, height = 2;
  for (const Item& item : t.items) {
    SIZE ext{};
    GetTextExtentPoint32(mem, item.text, &ext);
    width = std::max(width, static_cast<int>(ext.cx) + kTextLeft + 24);
    const int h = (item.type & MF_SEPARATOR) ? kSeparatorHeight : kItemHeight;
    t.rows.push_back(RECT{2, height, 0, height + h});
    height += h;
  }
  height += 2;
  for (RECT& r : t.rows) r.right = width - 2;
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(font);
  // Left of / above the point when the menu would leave the screen there.
  const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
  int left = (flags & TPM_RIGHTALIGN) ? x - width : x;
  int top = (flags & TPM_BOTTOMALIGN) ? y - height : y;
  if (left + width > sx) left = x - width;
  if (top + height > sy) top = y - height;
  left = std::max(0, left);
  top = std::max(0, top);
  t.hwnd = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kMenuClassName, L"", WS_POPUP, left,
                          top, width, height, owner, 0, nullptr);
  if (!t.hwnd) return 0;
  t_tracks.push_back(&t);
  ShowWindow(t.hwnd, SW_SHOW);
  UpdateWindow(t.hwnd);
  while (!t.done && IsWindow(t.hwnd)) {
    MSG msg;
    if (!GetMessage(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    // A press outside every open menu closes them all and is not delivered.
    if (IsMouseDown(msg.message)) {
      const HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
      const bool on_menu =
          std::any_of(t_tracks.begin(), t_tracks.end(), [&](Track* k) { return k->hwnd == root; });
      if (!on_menu) {
        for (Track* k : t_tracks) k->done = true;
        continue;
      }
    }
    if (msg.message == WM_KEYDOWN) {
      const int n = static_cast<int>(t.items.size());
      if (msg.wParam == VK_ESCAPE) {
        t.done = true;
        continue;
      }
      if (msg.wParam == VK_DOWN || msg.wParam == VK_UP) {
        for (int step = 0; step < n; ++step) {
          t.hot = msg.wParam == VK_DOWN ? (t.hot + 1) % n : (t.hot - 1 + n) % n;
          if (Selectable(t.items[t.hot])) break;
        }
        InvalidateRect(t.hwnd, nullptr, false);
        continue;
      }
      if (msg.wParam == VK_RETURN) {
        Choose(&t, t.hot);
        continue;
      }
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  t_tracks.pop_back();
  if (IsWindow(t.hwnd)) DestroyWindow(t.hwnd);
  return t.result;
}

}  // namespace

HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> lock(g_mutex);
  const uintptr_t id = g_next++;
  g_menus[id] = std::make_shared<MenuObject>();
  return reinterpret_cast<HMENU>(id);
}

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
  info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_STRING | MIIM_SUBMENU;
  info.fType = flags & MF_SEPARATOR;
  info.fState = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
  if (flags & MF_POPUP)
    info.hSubMenu = reinterpret_cast<HMENU>(id);
  else
    info.wID = static_cast<UINT>(id);
  info.dwTypeData = text;
  return InsertMenuItem(menu, static_cast<UINT>(-1), true, &info);
}

bool InsertMenuItem(HMENU menu, UINT item, bool by_position, const MENUITEMINFO* info) {
  if (!info) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  if (!m) return false;
  Item it;
  if (info->fMask & MIIM_FTYPE) it.type = info->fType;
  if (info->fMask & MIIM_STATE) it.state = info->fState;
  if (info->fMask & MIIM_ID) it.id = info->wID;
  if (info->fMask & MIIM_SUBMENU) it.sub = info->hSubMenu;
  if (info->fMask & MIIM_STRING) it.text = info->dwTypeData;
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
  info->fType = it.type;
  info->fState = it.state;
  info->wID = it.id;
  info->hSubMenu = it.sub;
  info->dwTypeData = it.text;
  return true;
}

bool SetMenuItemInfo(HMENU menu, UINT item, bool by_position, const MENUITEMINFO* info) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  const int i = m && info ? IndexOf(*m, item, by_position) : -1;
  if (i < 0) return false;
  Item& it = m->items[i];
  if (info->fMask & MIIM_FTYPE) it.type = info->fType;
  if (info->fMask & MIIM_STATE) it.state = info->fState;
  if (info->fMask & MIIM_ID) it.id = info->wID;
  if (info->fMask & MIIM_SUBMENU) it.sub = info->hSubMenu;
  if (info->fMask & MIIM_STRING) it.text = info->dwTypeData;
  return true;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto m = Find(menu);
  const int i = m ? IndexOf(*m, item, (flags & MF_BYPOSITION) != 0) : -1;
  if (i < 0) return static_cast<DWORD>(-1);
  const DWORD old = m->items[i].state & MF_CHECKED;
  m->items[i].state = (m->items[i].state & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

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
  return m->items[i].state | m->items[i].type | (m->items[i].sub ? MF_POPUP : 0);
}

int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner) {
  const int chosen = TrackAt(menu, flags, x, y, owner, 0);
  if (flags & TPM_RETURNCMD) return chosen;
  if (chosen && owner) PostMessage(owner, WM_COMMAND, static_cast<WPARAM>(chosen), 0);
  return chosen != 0;
}

namespace detail {
int TrackPopupMenuWithWidth(HMENU menu, int x, int y, HWND owner, int min_width) {
  return TrackAt(menu, TPM_RETURNCMD, x, y, owner, min_width);
}
}  // namespace detail

HWND GetTrackedMenuWindow() { return t_tracks.empty() ? nullptr : t_tracks.back()->hwnd; }

}  // namespace beamora::ui

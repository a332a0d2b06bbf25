/*
 * Draws and runs owner-drawn popup menus. Each CGradientMenu shows an HMENU as a toolbar of items
 * beside an optional gradient side bar that carries a vertical title. TrackPopup creates the popup
 * window, builds and places the toolbar, then runs a modal loop until something ends it. A submenu
 * is a further CGradientMenu that OpenSubMenu creates on the stack and tracks inside its parent's
 * loop, with the parent's window as its parent. The open nesting is recorded in the parent's
 * m_pSubMenu and in the thread-local t_innermost with each menu's m_pOuter. CloseChain and
 * CloseSubMenus end those loops up and down the chain, and item commands are posted to the owner
 * window.
 */
#include "CGradientMenu.h"

#include <algorithm>

#include "CTipWnd.h"
#include "MenuToolBar.h"
#include "beamora/ui/Color.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::sender::ui {

using namespace beamora::ui;

namespace {

// The popups being tracked on the GUI thread, innermost last (for tests and the chain's walk).
thread_local CGradientMenu* t_innermost = nullptr;

// Linear step from the bottom value to the top one over height pixels. Example: bottom 0, top 255,
// band 2, height 256: k 1 gives 510/256 = 1, and k 128 gives 255.
int Channel(int bottom, int top, int k, int band, int height) {
  // Integer arithmetic; C++ division truncates the step toward zero as the bar expects.
  return bottom + k * band * (top - bottom) / height;
}

}  // namespace

// Colour of the k-th band counted up from the bottom edge; a zero or negative height returns the
// bottom colour. The clamp bounds the topmost band, whose k*band can pass height: height 257 with
// band 2 ends at k 129, where k*band is 258.
COLORREF GradientBandColor(int k, int band, int height, COLORREF top, COLORREF bottom) {
  if (height <= 0) return bottom;
  const int r = Channel(GetRValue(bottom), GetRValue(top), k, band, height);
  const int g = Channel(GetGValue(bottom), GetGValue(top), k, band, height);
  const int b = Channel(GetBValue(bottom), GetBValue(top), k, band, height);
  return RGB(static_cast<BYTE>(std::clamp(r, 0, 255)), static_cast<BYTE>(std::clamp(g, 0, 255)),
             static_cast<BYTE>(std::clamp(b, 0, 255)));
}

void FillVerticalGradient(HDC hdc, const RECT& rect, COLORREF top, COLORREF bottom) {
  const int height = rect.bottom - rect.top;
  if (height <= 0 || rect.right <= rect.left) return;
  // This keeps about 128 bands whatever the height. Example: 300 pixels gives bands of 2, and any
  // height under 256 uses 1-pixel bands.
  const int band = std::max(1, height / 128);
  // Bands are painted from the bottom up with k counting from 1, and the last one is cut off at
  // rect.top.
  for (int k = 1, y = rect.bottom; y > rect.top; ++k, y -= band) {
    const int band_top = std::max(static_cast<int>(rect.top), y - band);
    FillSolidRect(hdc, RECT{rect.left, band_top, rect.right, y},
                  GradientBandColor(k, band, height, top, bottom));
  }
}

// CTipWnd is told that a menu is open for exactly the lifetime of this scope.
CGradientMenu::MenuOpenScope::MenuOpenScope() { CTipWnd::SetMenuOpen(true); }
CGradientMenu::MenuOpenScope::~MenuOpenScope() { CTipWnd::SetMenuOpen(false); }

CGradientMenu::CGradientMenu(int side_bar_width, int submenu_side_bar)
    : m_bSubMenuSideBar(submenu_side_bar), m_nSideBarWidth(side_bar_width) {}

CGradientMenu::~CGradientMenu() {
  // The parent's link is cleared only if it still points here.
  if (CGradientMenu* parent = ParentMenu(); parent && parent->m_pSubMenu == this)
    parent->m_pSubMenu = nullptr;
  if (m_hWnd) DestroyWindow();
}

// Hands back the HMENU without destroying it. OpenSubMenu detaches so its stack object stops
// holding the parent's submenu handle.
HMENU CGradientMenu::Detach() {
  HMENU menu = m_hMenu;
  m_hMenu = nullptr;
  return menu;
}

// Only a submenu has a menu parent: its window's parent is the popup it was opened from. The cast
// yields null if that window is not a CGradientMenu.
CGradientMenu* CGradientMenu::ParentMenu() const {
  if (!m_hWnd || !(m_nFlags & kFlagSubMenu)) return nullptr;
  return dynamic_cast<CGradientMenu*>(CWnd::FromHandle(beamora::ui::GetParent(m_hWnd)));
}

CGradientMenu* CGradientMenu::Innermost() { return t_innermost; }

// A class that is already registered counts as success. The new class copies the BeamoraWnd
// class's settings when that class exists, else it gets a double-click style and the default
// procedure.
bool CGradientMenu::RegisterMenuClass() {
  WNDCLASS wc;
  if (GetClassInfo(kClassName, &wc)) return true;
  if (!GetClassInfo(L"BeamoraWnd", &wc)) {
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &beamora::ui::DefWindowProc;
  }
  wc.lpszClassName = kClassName;
  return RegisterClass(wc);
}

// Blocks until the loop ends and then returns true. False means nothing was shown, for example
// when the window already exists or an owner is not a window. A top-level menu takes owner as
// m_hOwner; a submenu keeps the m_hOwner that OpenSubMenu set and uses owner only as its parent
// window.
bool CGradientMenu::TrackPopup(HWND owner, int x, int y, const RECT* exclusion) {
  const bool submenu = (m_nFlags & kFlagSubMenu) != 0;
  if (!submenu) m_hOwner = owner;
  if (!IsWindow(m_hOwner) || !IsWindow(owner) || m_hWnd) return false;
  // Lets the owner update the menu's items before they are read into the toolbar.
  beamora::ui::SendMessage(m_hOwner, submenu ? WM_INITMENUPOPUP : WM_INITMENU,
                           reinterpret_cast<WPARAM>(m_hMenu), 0);
  if (!RegisterMenuClass()) return false;
  InitCommonControls();
  if (!CreateEx(kExStyle, kClassName, L"", kStyle, RECT{}, owner, 0)) return false;
  CGradientMenu* parent = ParentMenu();
  if (parent) parent->m_pSubMenu = this;

  m_pToolBar = std::make_unique<MenuToolBar>();
  // If the toolbar cannot be created, the new window is destroyed again, so a failed call leaves
  // no popup behind.
  if (!m_pToolBar->Create(this, kToolBarId)) {
    m_pToolBar.reset();
    DestroyWindow();
    return false;
  }
  BuildToolBar(exclusion, x, y);

  LONG_PTR ex = GetWindowLongPtr(m_hWnd, GWL_EXSTYLE);
  // The layered bit is set or cleared to match m_dwLayeredStyle; alpha 255 keeps the window fully
  // opaque.
  ex = m_dwLayeredStyle == kLayered ? (ex | WS_EX_LAYERED) : (ex & ~LONG_PTR{WS_EX_LAYERED});
  SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, ex);
  SetLayeredWindowAttributes(m_hWnd, 0, 255, LWA_ALPHA);

  if (!submenu) SetForegroundWindow(m_hOwner);
  ShowWindow(SW_SHOWNA);
  SetFocus(m_hWnd);
  // When opened from the keyboard, the first item is made hot; the flag is then cleared so it
  // applies only to this opening.
  if (m_nFlags & kFlagKeyboard) {
    m_pToolBar->SendMessage(TB_SETHOTITEM, 0);
    m_nFlags &= ~kFlagKeyboard;
  }
  // Pushes this menu as innermost. The previous one is restored after the loop, so nested menus
  // unwind in order.
  m_pOuter = t_innermost;
  t_innermost = this;
  beamora::ui::SendMessage(m_hOwner, WM_ENTERMENULOOP, reinterpret_cast<WPARAM>(m_hMenu),
                           reinterpret_cast<LPARAM>(m_hWnd));
  ++m_nOpenDepth;

  {
    // A dialog that opens meanwhile ends the menu: the popup goes, and its grab with it.
    const MenuTrackingScope tracking([this] {
      if (!m_hWnd) return;
      ShowWindow(SW_HIDE);
      EndModalLoop(0);
    });
    RunModalLoop();
  }
  t_innermost = m_pOuter;
  m_pOuter = nullptr;

  // After the loop the toolbar goes before the window, and the parent's link is cleared unless
  // something already cleared it.
  if (m_pToolBar) {
    m_pToolBar->DestroyWindow();
    m_pToolBar.reset();
  }
  if (m_hWnd) DestroyWindow();
  if (parent && parent->m_pSubMenu == this) parent->m_pSubMenu = nullptr;
  return true;
}

void CGradientMenu::BuildToolBar(const RECT* exclusion, int x, int y) {
  MenuToolBar& bar = *m_pToolBar;
  // The check bitmaps take the system check-mark size. Menu items that cannot be read are skipped,
  // and item text is cut at kMaxItemText.
  const int m = GetSystemMetrics(SM_CXMENUCHECK);
  bar.SendMessage(TB_SETBITMAPSIZE, 0,
                  MAKELPARAM(static_cast<uint16_t>(m),
                             static_cast<uint16_t>(GetSystemMetrics(SM_CYMENUCHECK))));
  const int count = GetMenuItemCount(m_hMenu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFO info;
    info.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_TYPE | MIIM_DATA;
    if (!GetMenuItemInfo(m_hMenu, static_cast<UINT>(i), true, &info)) continue;
    if (info.dwTypeData.size() > kMaxItemText) info.dwTypeData.resize(kMaxItemText);
    bar.AddItem(info);
  }
  // Wider by the check area; the rows are as high as asked, else as the menu font needs.
  const LRESULT size = bar.SendMessage(TB_GETBUTTONSIZE);
  const uint16_t row = m_nItemHeight > 0 ? static_cast<uint16_t>(m_nItemHeight)
                                         : HIWORD(static_cast<uintptr_t>(size));
  bar.SendMessage(TB_SETBUTTONSIZE, 0,
                  MAKELPARAM(static_cast<uint16_t>(LOWORD(static_cast<uintptr_t>(size)) + m), row));
  RECT first{}, last{};
  if (bar.ItemCount() > 0) {
    first = bar.ItemRect(0);
    last = bar.ItemRect(bar.ItemCount() - 1);
  }
  // The popup is the side bar plus one item width plus 6 wide, and first-to-last item plus 6 high.
  // An empty menu gives the side bar plus 6 by 6.
  const int item_w = first.right - first.left;
  const int width = m_nSideBarWidth + item_w + 6;
  const int height = (last.bottom - first.top) + 6;
  PlacePopup(exclusion, x, y, width, height);
  // The toolbar sits right of the side bar and fills the rest of the popup.
  bar.MoveWindow(RECT{m_nSideBarWidth, 0, m_nSideBarWidth + item_w + 6, height});
  bar.ShowWindow(SW_SHOWNOACTIVATE);
}

// Against an item rectangle the tries run right-top, right aligned to the item's bottom, left-top,
// then left aligned to the bottom. Example: screen 1920x1080, item from (100,1000) to (300,1030),
// height 200: right-top would end at 1200, so right-bottom at (300,830) is taken.
POINT CGradientMenu::PopupPlace(const RECT& screen, const RECT* exclusion, int x, int y, int width,
                                int height) {
  if (exclusion) {
    const RECT& item = *exclusion;
    const POINT places[4] = {{item.right, item.top},
                             {item.right, item.bottom - height},
                             {item.left - width, item.top},
                             {item.left - width, item.bottom - height}};
    for (int i = 0; i < 4; ++i) {
      const POINT p = places[i];
      const bool x_fits = i < 2 ? p.x + width <= screen.right : p.x >= screen.left;
      const bool y_fits = (i % 2 == 0) ? p.y + height <= screen.bottom : p.y >= screen.top;
      if (x_fits && y_fits) return p;
    }
    // Fits on no side: moved into the screen instead of being left unplaced while its loop
    // holds the keyboard.
    const int px = std::max(static_cast<int>(screen.left),
                            std::min(static_cast<int>(item.right), screen.right - width));
    const int py = std::max(static_cast<int>(screen.top),
                            std::min(static_cast<int>(item.top), screen.bottom - height));
    return POINT{px, py};
  }
  // A plain point first tries down-right, then flips left, then up, then both, and keeps the point
  // if none of these fits.
  if (x + width <= screen.right && y + height <= screen.bottom) return POINT{x, y};
  const bool left_fits = x - width >= screen.left;
  const bool above_fits = y - height >= screen.top;
  if (left_fits && y + height <= screen.bottom) return POINT{x - width, y};
  if (x + width <= screen.right && above_fits) return POINT{x, y - height};
  if (left_fits && above_fits) return POINT{x - width, y - height};
  return POINT{x, y};
}

void CGradientMenu::PlacePopup(const RECT* exclusion, int x, int y, int width, int height) {
  // The desktop's rectangle is the whole virtual screen.
  const RECT screen{0, 0, GetSystemMetrics(SM_CXVIRTUALSCREEN),
                    GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  const POINT p = PopupPlace(screen, exclusion, x, y, width, height);
  MoveWindow(RECT{p.x, p.y, p.x + width, p.y + height});
}

void CGradientMenu::OpenSubMenu(POINT point, int keyboard_flag) {
  if (!m_pToolBar) return;
  // The point is in toolbar coordinates, as packed into kMenuOpenSubMenu; an item without a
  // submenu opens nothing.
  const int index = m_pToolBar->HitTest(point);
  const MENUITEMINFO* item = m_pToolBar->Item(index);
  if (!item || !item->hSubMenu) return;
  RECT rect = m_pToolBar->ItemRect(index);
  POINT tl{rect.left, rect.top}, br{rect.right, rect.bottom};
  ClientToScreen(m_pToolBar->m_hWnd, &tl);
  ClientToScreen(m_pToolBar->m_hWnd, &br);
  rect = RECT{tl.x, tl.y, br.x, br.y};
  std::wstring title = item->dwTypeData;
  // The '&' mnemonic markers are removed from the title shown in the submenu's side bar.
  title.erase(std::remove(title.begin(), title.end(), L'&'), title.end());

  RECT window{};
  GetWindowRect(&window);
  // The submenu inherits colours, layering, row height and owner, and gets a side bar only if
  // m_bSubMenuSideBar is set.
  CGradientMenu sub(m_bSubMenuSideBar ? m_nSideBarWidth : 0, m_bSubMenuSideBar);
  sub.m_strTitle = title;
  sub.m_clrTop = m_clrTop;
  sub.m_clrBottom = m_clrBottom;
  sub.m_clrTitle = m_clrTitle;
  sub.m_dwLayeredStyle = m_dwLayeredStyle;
  sub.m_nItemHeight = m_nItemHeight;
  sub.m_hOwner = m_hOwner;
  sub.Attach(item->hSubMenu);
  sub.m_nFlags = keyboard_flag | kFlagSubMenu;
  // Extends the item rectangle to the popup's left edge, so a submenu placed on the left clears
  // the side bar too.
  rect.left -= m_nSideBarWidth;
  // TrackPopup blocks inside this window's message handling until the submenu closes; the HMENU is
  // then detached.
  if (sub.m_nOpenDepth < 1) sub.TrackPopup(m_hWnd, 0, 0, &rect);
  sub.Detach();
}

// Walks to the topmost menu first; on the way back each level ends its submenus and then its own
// loop.
void CGradientMenu::CloseChain() {
  if (CGradientMenu* parent = ParentMenu()) parent->CloseChain();
  CloseSubMenus();
  if (m_hWnd) EndModalLoop(0);
  m_pSubMenu = nullptr;
}

void CGradientMenu::CloseSubMenus() {
  if (!m_pSubMenu) return;
  CGradientMenu* sub = m_pSubMenu;
  // The link is cleared before recursing, so a repeated or nested close finds nothing left to
  // close.
  m_pSubMenu = nullptr;
  sub->CloseSubMenus();
  if (sub->m_hWnd) sub->EndModalLoop(0);
}

LRESULT CGradientMenu::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ACTIVATE:
      // Losing activation to another gradient menu, such as a submenu opening, keeps the chain.
      // Losing it to any other window, or to none, closes all of it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        auto* other = reinterpret_cast<HWND>(lParam);
        if (!other || !dynamic_cast<CGradientMenu*>(CWnd::FromHandle(other))) CloseChain();
      }
      return 0;
    case WM_KEYDOWN:
      // Keys go to the deepest open submenu, each level forwarding to its own submenu, else to
      // this menu's toolbar.
      if (m_pSubMenu && m_pSubMenu->m_hWnd) return m_pSubMenu->SendMessage(message, wParam, lParam);
      if (m_pToolBar) return m_pToolBar->SendMessage(message, wParam, lParam);
      return 0;
    case WM_SYSKEYDOWN:
      CloseChain();
      return CWnd::WindowProc(message, wParam, lParam);
    case WM_COMMAND:
      // Posted rather than sent, so the owner handles the command after this handler has returned.
      beamora::ui::PostMessage(m_hOwner, message, wParam, lParam);
      return 0;
    case kMenuClearOpenItem:
      if (m_pToolBar) return m_pToolBar->SendMessage(message, wParam, lParam);
      return 0;
    case kMenuOpenSubMenu:
      // wParam packs the toolbar point as x and y words; lParam is the keyboard flag for the new
      // submenu.
      OpenSubMenu(POINT{GET_X_LPARAM(static_cast<LPARAM>(wParam)),
                        GET_Y_LPARAM(static_cast<LPARAM>(wParam))},
                  static_cast<int>(lParam));
      return 0;
    case WM_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(lParam);
      if (hdr && m_pToolBar && hdr->hwndFrom == m_pToolBar->m_hWnd && hdr->code == NM_CUSTOMDRAW)
        return m_pToolBar->DrawItem(reinterpret_cast<NMCUSTOMDRAW*>(hdr));
      break;
    }
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void CGradientMenu::OnPaint() {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(m_hWnd, &ps);
  if (!hdc) return;
  RECT client;
  GetClientRect(&client);
  RECT bar{0, 0, m_nSideBarWidth, client.bottom};
  if (m_nSideBarWidth > 0) {
    FillVerticalGradient(hdc, bar, m_clrTop, m_clrBottom);
    LOGFONT lf;
    lf.lfHeight = 14;
    lf.lfWeight = 600;
    lf.lfItalic = 1;
    // Escapement and orientation are in tenths of a degree, so 900 turns the title to run upward
    // along the bar.
    lf.lfEscapement = 900;
    lf.lfOrientation = 900;
    lf.lfFaceName = L"Arial";
    OwnedFont font(CreateFontIndirect(&lf));
    HGDIOBJ old = SelectObject(hdc, font);
    SetTextColor(hdc, m_clrTitle);
    SetBkMode(hdc, TRANSPARENT);
    // Only the bar takes the title.
    OwnedRegion clip(CreateRectRgn(bar.left, bar.top, bar.right, bar.bottom));
    SelectClipRgn(hdc, clip);
    RECT text = bar;
    text.left = 2;
    DrawText(hdc, m_strTitle, &text, DT_SINGLELINE | DT_BOTTOM);
    // The clip and the old font are restored before the holders leave scope.
    SelectClipRgn(hdc, nullptr);
    SelectObject(hdc, old);
  }
  EndPaint(m_hWnd, &ps);
}

void CGradientMenu::OnDestroy() {
  // The owner is told that the menu loop ended, focus returns to a parent menu that is still open,
  // and the open depth counted up in TrackPopup drops again.
  beamora::ui::SendMessage(m_hOwner, WM_EXITMENULOOP, 0, 0);
  if (CGradientMenu* parent = ParentMenu(); parent && parent->m_hWnd) SetFocus(parent->m_hWnd);
  --m_nOpenDepth;
  CWnd::OnDestroy();
}

}  // namespace beamora::sender::ui

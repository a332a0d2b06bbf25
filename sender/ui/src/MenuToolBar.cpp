/*
 * Shows a popup menu's items as a column of toolbar buttons, one per row, and turns presses,
 * hovers and keys into menu actions. AddItem keeps an owned copy of each item's info and text in
 * m_items and stores that copy's pointer in the button's data, so the hit-test methods reach an
 * item by index and DrawItem reaches it by pointer. A press posts kMenuActivateItem to the toolbar
 * itself and records the item in m_nOpenItem. The posted message then either asks the owning
 * CGradientMenu to open a submenu, or posts WM_COMMAND to the menu's owner and closes the menu
 * chain. Keys and hovers take the same path by faking a click inside the item's rectangle.
 */
#include "MenuToolBar.h"

#include <algorithm>
#include <cwctype>

#include "CGradientMenu.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {

using namespace beamora::ui;

namespace {

// Either the grayed or the disabled bit makes an item count as greyed.
bool Greyed(const MENUITEMINFO& item) { return (item.fState & (MF_GRAYED | MF_DISABLED)) != 0; }

// The character after the first single '&', upper case; 0 for none.
wchar_t MnemonicOf(const std::wstring& text) {
  // The loop stops one character short of the end, so a trailing '&' has nothing after it and is
  // ignored. For "Save && &Quit" the "&&" pair is skipped as a literal ampersand and the result is
  // 'Q'.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] == L'&') {
      ++i;
      continue;
    }
    return static_cast<wchar_t>(std::towupper(text[i + 1]));
  }
  return 0;
}

// A bitmap copied with its four system colours replaced by the current ones.
void BlitRecoloured(HDC dest, int x, int y, HBITMAP bitmap, bool hot) {
  auto src = GetBitmapSurface(bitmap);
  // A bitmap with no readable surface draws nothing.
  if (!src) return;
  // The third target colour follows the row: the highlight colour when the item is hot, the menu
  // colour otherwise, so the bitmap's background blends with the row behind it.
  const uint32_t map_from[4] = {0x000000, 0x808080, 0xC0C0C0, 0xFFFFFF};
  const COLORREF map_to[4] = {GetSysColor(COLOR_BTNTEXT), GetSysColor(COLOR_BTNSHADOW),
                              GetSysColor(hot ? COLOR_HIGHLIGHT : COLOR_MENU),
                              GetSysColor(COLOR_BTNHIGHLIGHT)};
  for (int row = 0; row < src->height(); ++row)
    for (int col = 0; col < src->width(); ++col) {
      // Alpha is masked off before the comparison. A pixel that matches none of the four values
      // keeps its own colour, rebuilt as a COLORREF.
      const uint32_t rgb = src->PixelArgb(col, row) & 0xFFFFFF;
      COLORREF c =
          RGB(static_cast<BYTE>(rgb >> 16), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb));
      for (int k = 0; k < 4; ++k)
        if (rgb == map_from[k]) c = map_to[k];
      // Each pixel is filled as its own 1x1 rectangle.
      FillSolidRect(dest, RECT{x + col, y + row, x + col + 1, y + row + 1}, c);
    }
}

// The system check mark drawn in the button text colour (the shape of the platform's 'v').
void DrawCheckMark(HDC hdc, const RECT& square) {
  // The six points are fixed offsets from the square's centre, so the mark keeps one size whatever
  // the square's width. A 16-wide square at (0,0) puts the centre at (8,8).
  const int m = square.right - square.left;
  const int cx = square.left + m / 2, cy = square.top + m / 2;
  const POINT pts[6] = {{cx - 4, cy - 1}, {cx - 2, cy + 1}, {cx + 3, cy - 4},
                        {cx + 3, cy - 2}, {cx - 2, cy + 3}, {cx - 4, cy + 1}};
  OwnedBrush brush(CreateSolidBrush(GetSysColor(COLOR_BTNTEXT)));
  OwnedPen pen(CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT)));
  // The previous brush and pen are put back before the owned ones are released at the end of the
  // scope.
  HGDIOBJ ob = SelectObject(hdc, brush);
  HGDIOBJ op = SelectObject(hdc, pen);
  Polygon(hdc, pts, 6);
  SelectObject(hdc, ob);
  SelectObject(hdc, op);
}

// The text as shown: '&' marks the mnemonic and is not drawn ("&&" draws one '&').
std::wstring ShownText(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A '&' that has a character after it is dropped and that character is kept, so "&&" gives "&"
    // and "&F" gives "F". A lone trailing '&' is drawn as it is.
    if (text[i] == L'&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

}  // namespace

MenuToolBar::~MenuToolBar() {
  if (m_hWnd) DestroyWindow();
}

bool MenuToolBar::Create(CGradientMenu* menu, int id) {
  m_pMenu = menu;
  // The toolbar is a child of the menu's window. m_pMenu is used by every handler below, so the
  // menu has to outlive the toolbar.
  return CreateEx(0, TOOLBARCLASSNAME, L"", WS_CHILD | kControlStyle | kWindowStyle, RECT{},
                  menu->m_hWnd, id);
}

int MenuToolBar::OnCreate(CREATESTRUCT* cs) {
  // If the base class fails, -1 aborts the creation.
  if (CWnd::OnCreate(cs) < 0) return -1;
  SetWindowLongPtr(m_hWnd, GWL_EXSTYLE, GetWindowLongPtr(m_hWnd, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  SendMessage(TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
  LOGFONT lf = GetMenuLogFont();
  // m_font owns the font made from the menu's log font. It is also selected by DrawItemText, so it
  // has to live as long as the toolbar.
  m_font.reset(CreateFontIndirect(&lf));
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(m_font.get()), 0);
  return 0;
}

void MenuToolBar::AddItem(const MENUITEMINFO& item) {
  auto copy = std::make_unique<ItemCopy>();
  copy->info = item;
  // The text is cut to kMaxItemText. The copy is owned by m_items and its pointer goes into
  // dwData, which DrawItem reads back later.
  copy->text = item.dwTypeData.substr(0, CGradientMenu::kMaxItemText);
  TBBUTTON b;
  b.idCommand = static_cast<int>(item.wID);
  // A greyed item keeps its row of its own: it is only not enabled.
  b.fsState = Greyed(item) ? TBSTATE_WRAP : (TBSTATE_ENABLED | TBSTATE_WRAP);
  // A separator becomes a separator button with no string.
  b.fsStyle = (item.fType & MFT_SEPARATOR) ? BTNS_SEP : BTNS_BUTTON;
  b.dwData = reinterpret_cast<uintptr_t>(copy.get());
  b.iString = (item.fType & MFT_SEPARATOR) ? std::wstring() : copy->text;
  m_items.push_back(std::move(copy));
  // Buttons and m_items are both appended one at a time, which keeps a toolbar index equal to its
  // m_items index.
  SendMessage(TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&b));
}

const MENUITEMINFO* MenuToolBar::Item(int index) const {
  // Any out-of-range index, including the negative result of a missed hit test, gives nullptr.
  if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
  return &m_items[index]->info;
}

RECT MenuToolBar::ItemRect(int index) const {
  RECT r{};
  beamora::ui::SendMessage(m_hWnd, TB_GETITEMRECT, static_cast<WPARAM>(index),
                           reinterpret_cast<LPARAM>(&r));
  return r;
}

int MenuToolBar::HitTest(POINT pt) const {
  return static_cast<int>(
      beamora::ui::SendMessage(m_hWnd, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&pt)));
}

int MenuToolBar::HotItem() const {
  return static_cast<int>(beamora::ui::SendMessage(m_hWnd, TB_GETHOTITEM, 0, 0));
}

LRESULT MenuToolBar::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Posted by OnLButtonDown, so the item acts only after the press message has returned.
    case kMenuActivateItem:
      OnItemActivate(wParam, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    // Sent by a child menu on VK_LEFT, so that this menu's submenu item can be opened again.
    case kMenuClearOpenItem:
      m_nOpenItem = -1;
      return 0;
    // A double click is treated as a second press. It is ignored while that item is still
    // m_nOpenItem.
    case WM_LBUTTONDBLCLK:
      OnLButtonDown(static_cast<UINT>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    default:
      break;
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

void MenuToolBar::ClickItem(int index, WPARAM keys) {
  const RECT r = ItemRect(index);
  // The click lands one pixel inside the item's top-left corner, so HitTest resolves to this same
  // index. The keys value carries kMenuByKeyboard through to OnItemActivate.
  const LPARAM at = MAKELPARAM(static_cast<uint16_t>(r.left + 1), static_cast<uint16_t>(r.top + 1));
  SendMessage(WM_LBUTTONDOWN, keys, at);
  SendMessage(WM_LBUTTONUP, keys & ~WPARAM{MK_LBUTTON}, at);
}

void MenuToolBar::OnLButtonDown(UINT flags, POINT pt) {
  // The toolbar's own click handling is not used: an item acts on the press.
  const int index = HitTest(pt);
  const MENUITEMINFO* item = Item(index);
  // A press on the item that is already open is ignored, so its submenu is not opened a second
  // time.
  if (!item || Greyed(*item) || index == m_nOpenItem) return;
  m_pMenu->CloseSubMenus();
  // The press point travels in lParam so that OnItemActivate can hit-test it again.
  PostMessage(kMenuActivateItem, flags,
              MAKELPARAM(static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y)));
  m_nOpenItem = index;
}

void MenuToolBar::OnItemActivate(WPARAM keys, POINT pt) {
  const int index = HitTest(pt);
  const MENUITEMINFO* item = Item(index);
  if (!item) return;
  // The press point and the keyboard flag go to the menu, which opens the submenu.
  if (item->hSubMenu) {
    m_pMenu->SendMessage(
        kMenuOpenSubMenu,
        static_cast<WPARAM>(MAKELPARAM(static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y))),
        static_cast<LPARAM>(keys & kMenuByKeyboard));
    return;
  }
  // The command is posted to the menu's owner, and then the whole chain of menus closes.
  beamora::ui::PostMessage(m_pMenu->Owner(), WM_COMMAND, item->wID, 0);
  m_pMenu->CloseChain();
}

void MenuToolBar::OnMouseMove(UINT flags, POINT pt) {
  CWnd::OnMouseMove(flags, pt);
  const int index = HitTest(pt);
  const MENUITEMINFO* item = Item(index);
  if (!item || Greyed(*item)) return;
  // A pointer resting on the same point or the same item arms no new hover tracking, so each item
  // is armed once per visit.
  if ((pt.x == m_ptLastHover.x && pt.y == m_ptLastHover.y) || index == m_nLastHover) return;
  m_ptLastHover = pt;
  m_nLastHover = index;
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_HOVER;
  tme.hwndTrack = m_hWnd;
  tme.dwHoverTime = HOVER_DEFAULT;
  // The hover fires after the default hover time. OnMouseHover uses the stored m_ptLastHover, not
  // the point carried by the event.
  TrackMouseEvent(&tme);
}

void MenuToolBar::OnMouseHover(UINT /*flags*/, POINT /*pt*/) {
  const int index = HitTest(m_ptLastHover);
  const MENUITEMINFO* item = Item(index);
  if (item && item->hSubMenu) {
    const LPARAM at =
        MAKELPARAM(static_cast<uint16_t>(m_ptLastHover.x), static_cast<uint16_t>(m_ptLastHover.y));
    // A hovered submenu item opens through a faked click. The click is ignored if that item is
    // already m_nOpenItem.
    SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessage(WM_LBUTTONUP, 0, at);
    return;
  }
  // Hovering on a plain item closes any open submenu and clears m_nOpenItem, so the submenu item
  // that was open can be opened again.
  m_pMenu->CloseSubMenus();
  m_nOpenItem = -1;
}

void MenuToolBar::OnKeyDown(UINT key, UINT repeat, UINT flags) {
  switch (key) {
    case VK_RETURN:
    case VK_RIGHT: {
      const int hot = HotItem();
      const MENUITEMINFO* item = Item(hot);
      // Right opens only a submenu item, while Return also runs a plain command. m_nOpenItem is
      // cleared first so the faked click is not ignored.
      if (item && (item->hSubMenu || key == VK_RETURN)) {
        m_nOpenItem = -1;
        ClickItem(hot, MK_LBUTTON | kMenuByKeyboard);
      }
      return;
    }
    case VK_ESCAPE:
      m_pMenu->CloseChain();
      return;
    case VK_LEFT:
      // Left does something only inside a submenu: the parent closes its submenus and clears its
      // open item.
      if (m_pMenu->Flags() & CGradientMenu::kFlagSubMenu)
        if (CGradientMenu* parent = m_pMenu->ParentMenu()) {
          parent->CloseSubMenus();
          parent->SendMessage(kMenuClearOpenItem);
        }
      return;
    case VK_UP:
    case VK_DOWN:
      // Up and Down use the toolbar's own hot-item movement.
      CWnd::OnKeyDown(key, repeat, flags);
      return;
    default:
      Mnemonic(key);
      return;
  }
}

void MenuToolBar::OnChar(UINT ch, UINT /*repeat*/, UINT /*flags*/) { Mnemonic(ch); }

void MenuToolBar::Mnemonic(UINT key) {
  // The key is upper-cased so it compares with MnemonicOf's result.
  const wchar_t wanted = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(key)));
  std::vector<int> matches;
  for (int i = 0; i < ItemCount(); ++i)
    if (!(m_items[i]->info.fType & MFT_SEPARATOR) && MnemonicOf(m_items[i]->text) == wanted)
      matches.push_back(i);
  if (matches.empty()) {
    // With no matching item, the owner is asked through WM_MENUCHAR. MNC_CLOSE closes the chain,
    // MNC_EXECUTE sends the low word as a WM_COMMAND, and any other answer is ignored.
    const LRESULT r = beamora::ui::SendMessage(m_pMenu->Owner(), WM_MENUCHAR,
                                               MAKEWPARAM(static_cast<uint16_t>(key), MF_POPUP),
                                               reinterpret_cast<LPARAM>(m_pMenu->GetMenu()));
    const UINT high = HIWORD(static_cast<uintptr_t>(r));
    if (high == MNC_CLOSE) {
      m_pMenu->CloseChain();
    } else if (high == MNC_EXECUTE) {
      beamora::ui::SendMessage(m_pMenu->Owner(), WM_COMMAND, LOWORD(static_cast<uintptr_t>(r)), 0);
    }
    return;
  }
  // A single match is made hot and activated at once.
  if (matches.size() == 1) {
    SendMessage(TB_SETHOTITEM, static_cast<WPARAM>(matches[0]));
    m_nOpenItem = -1;
    ClickItem(matches[0], MK_LBUTTON | kMenuByKeyboard);
    return;
  }
  const int hot = HotItem();
  // With several matches, the first match after the current hot item becomes hot, wrapping round
  // to the first match. For matches {1,4,6}: hot 4 gives 6, hot 6 gives 1, and no hot item (-1)
  // gives 1.
  int next = matches[0];
  for (int i : matches)
    if (i > hot) {
      next = i;
      break;
    }
  SendMessage(TB_SETHOTITEM, static_cast<WPARAM>(next));
}

LRESULT MenuToolBar::DrawItem(NMCUSTOMDRAW* cd) {
  if (cd->dwDrawStage == CDDS_PREPAINT) {
    // The whole background is the menu's before any item draws.
    RECT rc;
    GetClientRect(&rc);
    // The prepaint stage paints the whole background and asks for a notification for each item.
    FillSolidRect(cd->hdc, rc, GetSysColor(COLOR_MENU));
    return CDRF_NOTIFYITEMDRAW;
  }
  if (cd->dwDrawStage != CDDS_ITEMPREPAINT) return CDRF_DODEFAULT;
  HDC hdc = cd->hdc;
  const auto* copy = reinterpret_cast<const ItemCopy*>(cd->lItemlParam);
  // A button with no copy pointer is skipped.
  if (!copy) return CDRF_SKIPDEFAULT;
  const MENUITEMINFO& item = copy->info;
  const RECT rc = cd->rc;
  if (item.fType & MFT_SEPARATOR) {
    FillSolidRect(hdc, rc, GetSysColor(COLOR_MENU));
    // A separator is two one-pixel lines, shadow above highlight. With top 10 and bottom 20, mid
    // is 15, so the shadow goes on row 14 and the highlight on row 15.
    const int mid = (rc.top + rc.bottom) / 2;
    FillSolidRect(hdc, RECT{rc.left + 1, mid - 1, rc.right - 1, mid}, GetSysColor(COLOR_BTNSHADOW));
    FillSolidRect(hdc, RECT{rc.left + 1, mid, rc.right - 1, mid + 1},
                  GetSysColor(COLOR_BTNHIGHLIGHT));
    return CDRF_SKIPDEFAULT;
  }
  int index = -1;
  // The index is found by searching m_items for the copy pointer, because the hot state is known
  // only by index.
  for (int i = 0; i < ItemCount(); ++i)
    if (m_items[i].get() == copy) index = i;
  const bool hot = index >= 0 && index == HotItem();
  const bool greyed = Greyed(item);
  COLORREF text;
  if (hot) {
    text = GetSysColor(greyed ? COLOR_GRAYTEXT : COLOR_HIGHLIGHTTEXT);
    FillSolidRect(hdc, RECT{rc.left + 1, rc.top, rc.right, rc.bottom},
                  GetSysColor(COLOR_HIGHLIGHT));
    const int id = static_cast<int>(item.wID);
    // WM_MENUSELECT is sent only when the hot ID changes, so repainting the same hot item does not
    // repeat it. A submenu item reports its position with MF_POPUP; any other item reports its ID
    // and the low 16 bits of its state.
    if (id != m_nLastHotId) {
      const WPARAM w = item.hSubMenu ? MAKEWPARAM(static_cast<uint16_t>(index), MF_POPUP)
                                     : MAKEWPARAM(static_cast<uint16_t>(item.wID),
                                                  static_cast<uint16_t>(item.fState & 0xFFFF));
      beamora::ui::SendMessage(m_pMenu->Owner(), WM_MENUSELECT, w,
                               reinterpret_cast<LPARAM>(m_pMenu->GetMenu()));
      m_nLastHotId = id;
    }
  } else {
    text = GetSysColor(greyed ? COLOR_GRAYTEXT : COLOR_MENUTEXT);
    FillSolidRect(hdc, rc, GetSysColor(COLOR_MENU));
  }
  DrawItemText(hdc, rc, item, hot, text);
  if (item.hSubMenu) DrawArrow(hdc, rc, text);
  return CDRF_SKIPDEFAULT;
}

void MenuToolBar::DrawItemText(HDC hdc, const RECT& rc, const MENUITEMINFO& item, bool hot,
                               COLORREF text_colour) {
  const int h = rc.bottom - rc.top;
  // A square as wide as the row is high, at the left, holds the check or the bitmap. The text
  // starts 2 pixels past it.
  const RECT square{rc.left, rc.top, rc.left + h, rc.bottom};
  const bool checked = (item.fState & MFS_CHECKED) != 0;
  // A checked item that is not hot gets a halftone square with a sunken edge. The text and
  // background colours set the halftone's two colours.
  if (checked && !hot) {
    OwnedBrush half(CreateHalftoneBrush());
    SetTextColor(hdc, GetSysColor(COLOR_MENU));
    SetBkColor(hdc, GetSysColor(COLOR_BTNHIGHLIGHT));
    FillRect(hdc, &square, half);
    RECT edge = square;
    DrawEdge(hdc, &edge, BDR_SUNKENOUTER, BF_RECT);
  }
  HBITMAP bitmap = checked ? item.hbmpChecked : item.hbmpUnchecked;
  if (bitmap) {
    SIZE size{};
    GetBitmapSize(bitmap, &size);
    // The bitmap is centred in the square. A 20-pixel row with a 13x13 bitmap offsets it by
    // (20-13)/2 = 3 on each axis.
    BlitRecoloured(hdc, square.left + (h - size.cx) / 2, square.top + (h - size.cy) / 2, bitmap,
                   hot);
  } else if (checked) {
    DrawCheckMark(hdc, square);
  }
  RECT text = rc;
  text.left += h + 2;
  const std::wstring shown = ShownText(item.dwTypeData);
  SetBkMode(hdc, TRANSPARENT);
  HGDIOBJ old = SelectObject(hdc, m_font);
  // Greyed text that is not hot is first drawn in the highlight colour, one pixel down and to the
  // right, and then drawn again on top in the grey colour, which gives an embossed look.
  if ((item.fState & (MF_GRAYED | MF_DISABLED)) && !hot) {
    RECT emboss{text.left + 1, text.top + 1, text.right + 1, text.bottom + 1};
    SetTextColor(hdc, GetSysColor(COLOR_BTNHIGHLIGHT));
    DrawText(hdc, shown, &emboss, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  }
  SetTextColor(hdc, text_colour);
  DrawText(hdc, shown, &text, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
  SelectObject(hdc, old);
}

void MenuToolBar::DrawArrow(HDC hdc, const RECT& rc, COLORREF colour) {
  // The arrow is sized from the system check width m and sits in the row's right 3m/4. With m=16:
  // x1=L+4, x2=L+12, y1=T+4 and d=4, which gives the triangle (x1,y1), (x1+4,y1+4), (x1,y1+8),
  // with its point facing right.
  const int m = GetSystemMetrics(SM_CXMENUCHECK);
  const int h = rc.bottom - rc.top;
  const int L = rc.right - 3 * m / 4;
  const int T = rc.top + (h - m) / 2;
  const int x1 = L + 3 * m / 10;
  const int x2 = L + m - 3 * m / 10;
  const int y1 = T + 3 * m / 10;
  const int d = ((T + m - 3 * m / 10) - y1) / 2;
  // A filled path: the same pixels as outlining and flood-filling, whatever lies underneath.
  const POINT pts[3] = {{x1, y1}, {x1 + (x2 - x1) / 2, y1 + d}, {x1, y1 + 2 * d}};
  OwnedBrush brush(CreateSolidBrush(colour));
  OwnedPen pen(CreatePen(PS_SOLID, 1, colour));
  HGDIOBJ ob = SelectObject(hdc, brush);
  HGDIOBJ op = SelectObject(hdc, pen);
  Polygon(hdc, pts, 3);
  SelectObject(hdc, ob);
  SelectObject(hdc, op);
}

}  // namespace beamora::sender::ui

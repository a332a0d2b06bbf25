#pragma once
// The main window's popup menu: an ordinary menu handle shown in a popup window of its own, a
// vertical side bar with a colour gradient and a title running upward on the left, the items
// drawn by a MenuToolBar on the right. Each popup runs its own modal loop; submenus open as
// nested popups beside their item. The owner hears of the menu as from a platform menu:
// WM_INITMENU (WM_INITMENUPOPUP for a submenu), WM_ENTERMENULOOP, WM_MENUSELECT as the hot item
// changes, WM_MENUCHAR for an unmatched key, the chosen item's WM_COMMAND (posted) and
// WM_EXITMENULOOP. GUI thread only.

#include <memory>
#include <string>

#include "beamora/ui/Gdi.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/Wnd.h"

namespace beamora::sender::ui {

class MenuToolBar;

// Private messages inside the menu.
inline constexpr beamora::ui::UINT kMenuActivateItem = beamora::ui::WM_USER + 101;
inline constexpr beamora::ui::UINT kMenuClearOpenItem = beamora::ui::WM_USER + 102;
inline constexpr beamora::ui::UINT kMenuOpenSubMenu = beamora::ui::WM_USER + 103;
// The keys flag of a click made by the keyboard: the submenu it opens starts with item 0 hot.
inline constexpr beamora::ui::UINT kMenuByKeyboard = 0x100;

// Fills rect with a vertical gradient in bands of height / 128 (at least 1 px), from bottom at
// the bottom edge upward to top: band k (1, 2, ...) has channel c = bottom + k * band *
// (top - bottom) / height in integer arithmetic.
void FillVerticalGradient(beamora::ui::HDC hdc, const beamora::ui::RECT& rect,
                          beamora::ui::COLORREF top, beamora::ui::COLORREF bottom);
// The colour of gradient band k of a bar height px high (the formula above).
beamora::ui::COLORREF GradientBandColor(int k, int band, int height, beamora::ui::COLORREF top,
                                        beamora::ui::COLORREF bottom);

class CGradientMenu : public beamora::ui::CWnd {
 public:
  static constexpr wchar_t kClassName[] = L"BitmapMenu";
  static constexpr uint32_t kExStyle = 0x10189;
  static constexpr uint32_t kStyle = 0xC6800000;  // WS_POPUP | WS_CHILD: a grabbing popup
  static constexpr int kFlagSubMenu = 1;
  static constexpr int kFlagKeyboard = 0x100;
  static constexpr beamora::ui::DWORD kLayered = 0x80000;
  static constexpr int kToolBarId = 0xE800;
  // Item texts are cut to this many characters.
  static constexpr size_t kMaxItemText = 260;

  CGradientMenu(int side_bar_width, int submenu_side_bar);
  ~CGradientMenu() override;

  // The menu shown; the object never destroys it (the caller keeps it).
  void Attach(beamora::ui::HMENU menu) { m_hMenu = menu; }
  beamora::ui::HMENU Detach();
  beamora::ui::HMENU GetMenu() const { return m_hMenu; }

  // Set before tracking.
  std::wstring m_strTitle;
  beamora::ui::COLORREF m_clrTop = 0, m_clrBottom = 0, m_clrTitle = 0;
  beamora::ui::DWORD m_dwLayeredStyle = 0;
  // Height of every item row in pixels (submenus take it over); 0 leaves the height the menu
  // font needs. A font that needs more keeps its rows readable.
  int m_nItemHeight = 0;

  // Shows the popup at (x, y) (a top-level menu) or beside exclusion (a submenu, screen
  // coordinates) and returns when it closed. False when owner is no window or the popup cannot
  // be made. For a submenu, owner is the parent popup's window.
  bool TrackPopup(beamora::ui::HWND owner, int x, int y, const beamora::ui::RECT* exclusion);
  void BuildToolBar(const beamora::ui::RECT* exclusion, int x, int y);
  void PlacePopup(const beamora::ui::RECT* exclusion, int x, int y, int width, int height);
  // Where PlacePopup puts a width x height popup on screen: its top-left corner.
  static beamora::ui::POINT PopupPlace(const beamora::ui::RECT& screen,
                                       const beamora::ui::RECT* exclusion, int x, int y, int width,
                                       int height);
  // Opens the submenu of the toolbar item at point (toolbar client coordinates).
  void OpenSubMenu(beamora::ui::POINT point, int keyboard_flag);
  // Closes every popup of the chain, this one and its parents included.
  void CloseChain();
  // Closes the open submenu and everything below it.
  void CloseSubMenus();

  beamora::ui::HWND Owner() const { return m_hOwner; }
  CGradientMenu* OpenSubMenuObject() const { return m_pSubMenu; }
  // The popup that opened this one, or null.
  CGradientMenu* ParentMenu() const;
  int Flags() const { return m_nFlags; }
  void SetFlags(int flags) { m_nFlags = flags; }
  int SideBarWidth() const { return m_nSideBarWidth; }
  MenuToolBar* ToolBar() const { return m_pToolBar.get(); }
  // The innermost popup being tracked on this thread, or null.
  static CGradientMenu* Innermost();

  // Sets the tooltip window's menu-open flag for its life and clears it on every way out.
  class MenuOpenScope {
   public:
    MenuOpenScope();
    ~MenuOpenScope();
    MenuOpenScope(const MenuOpenScope&) = delete;
    MenuOpenScope& operator=(const MenuOpenScope&) = delete;
  };

 protected:
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM wParam,
                                  beamora::ui::LPARAM lParam) override;
  void OnPaint() override;
  void OnDestroy() override;

 private:
  static bool RegisterMenuClass();

  beamora::ui::HMENU m_hMenu = nullptr;
  beamora::ui::HWND m_hOwner = nullptr;
  CGradientMenu* m_pSubMenu = nullptr;
  int m_bSubMenuSideBar = 0;
  int m_nSideBarWidth = 0;
  int m_nFlags = 0;
  std::unique_ptr<MenuToolBar> m_pToolBar;
  int m_nOpenDepth = 0;
  CGradientMenu* m_pOuter = nullptr;  // the innermost popup before this one started
};

}  // namespace beamora::sender::ui

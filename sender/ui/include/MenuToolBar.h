#pragma once
// The item column of a CGradientMenu: a toolbar control with one wrapped button per menu item,
// drawn entirely by custom draw like a menu (highlight, greyed text embossed, check areas, the
// submenu arrow). It handles the mouse (click, hover), the keys (Enter, Right, Left, Escape,
// mnemonics; Up and Down move the hot item as the toolbar does) and tells its popup what to
// open or close. GUI thread only; lives while its popup is tracked.

#include <memory>
#include <string>
#include <vector>

#include "beamora/ui/Controls.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/Wnd.h"

namespace beamora::sender::ui {

class CGradientMenu;

class MenuToolBar : public beamora::ui::CWnd {
 public:
  static constexpr uint32_t kControlStyle = 0x3A08;
  static constexpr uint32_t kWindowStyle = 0x0200005C;

  MenuToolBar() = default;
  ~MenuToolBar() override;

  bool Create(CGradientMenu* menu, int id);
  // Adds one button for a menu item; the toolbar keeps a copy of the item and its text.
  void AddItem(const beamora::ui::MENUITEMINFO& item);
  // The item copy of button index, or null.
  const beamora::ui::MENUITEMINFO* Item(int index) const;
  int ItemCount() const { return static_cast<int>(m_items.size()); }
  beamora::ui::RECT ItemRect(int index) const;
  int HitTest(beamora::ui::POINT pt) const;
  int HotItem() const;
  int OpenItem() const { return m_nOpenItem; }

  // Custom draw of the toolbar (reflected from the popup's WM_NOTIFY).
  beamora::ui::LRESULT DrawItem(beamora::ui::NMCUSTOMDRAW* cd);

 protected:
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM wParam,
                                  beamora::ui::LPARAM lParam) override;
  int OnCreate(beamora::ui::CREATESTRUCT* cs) override;
  void OnLButtonDown(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnKeyDown(beamora::ui::UINT key, beamora::ui::UINT repeat, beamora::ui::UINT flags) override;
  void OnChar(beamora::ui::UINT ch, beamora::ui::UINT repeat, beamora::ui::UINT flags) override;
  void OnMouseMove(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnMouseHover(beamora::ui::UINT flags, beamora::ui::POINT pt) override;

 private:
  void OnItemActivate(beamora::ui::WPARAM keys, beamora::ui::POINT pt);
  void Mnemonic(beamora::ui::UINT key);
  void ClickItem(int index, beamora::ui::WPARAM keys);
  void DrawItemText(beamora::ui::HDC hdc, const beamora::ui::RECT& rc,
                    const beamora::ui::MENUITEMINFO& item, bool hot,
                    beamora::ui::COLORREF text_colour);
  void DrawArrow(beamora::ui::HDC hdc, const beamora::ui::RECT& rc, beamora::ui::COLORREF colour);

  CGradientMenu* m_pMenu = nullptr;
  int m_nLastHotId = -1;
  int m_nOpenItem = -1;
  beamora::ui::OwnedFont m_font;
  beamora::ui::POINT m_ptLastHover{-1, -1};
  int m_nLastHover = -1;
  struct ItemCopy {
    beamora::ui::MENUITEMINFO info;
    std::wstring text;
  };
  std::vector<std::unique_ptr<ItemCopy>> m_items;
};

}  // namespace beamora::sender::ui

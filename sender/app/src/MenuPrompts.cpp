/*
 * Runs the main window's prompts: the bar's popup menu, drawn as a gradient menu, plus the
 * software-update dialog and the TV expand dialog. Each one is given the window's handle, and the
 * dialogs also get its popup host. The menu and the update dialog take the canvas's layering, and
 * the update dialog also takes its font face, so the prompt matches the window it opens over. Each
 * dialog returns its result from DoModal.
 */
#include "MenuPrompts.h"

#include "CGradientMenu.h"
#include "CKVCommonDlg.h"
#include "CTVExpandDlg.h"
#include "MainBarCanvas.h"
#include "MainDialogHost.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "UpdateOffer.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Window.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CGradientMenu;

namespace {
// How the popup looks: the side bar width and item height, then the gradient's top and bottom
// colours and the title colour.
constexpr int kMenuSideBarWidth = 20;
constexpr int kMenuItemHeight = 24;
constexpr bui::COLORREF kMenuTop = 0xFFFFFF, kMenuBottom = 0xFF8080, kMenuTitle = 0xFFFFFF;
}  // namespace

void WindowMenuPrompts::ShowPopupMenu(bui::HMENU menu) {
  // The menu button's click can still come in while its menu is up (pressed just before the
  // menu took the pointer): the open menu stays the one, none opens over it.
  if (CGradientMenu::Innermost()) return;
  // This is a fixed point in the window's client area. It is turned into screen coordinates
  // because the menu is placed at that screen point.
  bui::POINT origin{244, 15};
  bui::ClientToScreen(window_.m_hWnd, &origin);
  CGradientMenu popup(kMenuSideBarWidth, 0);
  // The caller's menu handle is attached only for this call. It is detached again once tracking
  // ends, so the handle goes back unbound from the popup object.
  popup.Attach(menu);
  popup.m_clrTop = kMenuTop;
  popup.m_clrBottom = kMenuBottom;
  popup.m_clrTitle = kMenuTitle;
  popup.m_nItemHeight = kMenuItemHeight;
  // A layered window gets a layered menu, so the two are drawn the same way.
  if (window_.Canvas().Layered()) popup.m_dwLayeredStyle = CGradientMenu::kLayered;
  {
    // The scope lives only as long as the tracking call; the inner block ends it before the menu
    // is detached.
    CGradientMenu::MenuOpenScope open;
    popup.TrackPopup(window_.m_hWnd, origin.x, origin.y, nullptr);
  }
  popup.Detach();
}

int WindowMenuPrompts::RunUpdatePopup(const std::string& version) {
  ui::CKVCommonDlg dlg(DialogKind::kSoftwareUpdate,
                       {.host = &window_.PopupHost(),
                        .fontFace = window_.Canvas().FontFace(),
                        .layered = window_.Canvas().Layered()},
                       window_.m_hWnd);
  // The UTF-8 version is widened and given a "v" prefix, so "2.4.1" is offered as L"v2.4.1".
  dlg.Update()->SetRequest({.offeredVersion = L"v" + beamora::base::Utf8ToWide(version)});
  return static_cast<int>(dlg.DoModal());
}

// The width and height are in-out values. They seed the dialog and are overwritten only on IDOK;
// on any other result they are left as they were and false comes back.
bool WindowMenuPrompts::RunTvExpandDialog(int& width, int& height) {
  beamora::sender::ui::CTVExpandDlg dlg(&window_.PopupHost(), window_.m_hWnd);
  dlg.m_nHorzValue = width;
  dlg.m_nVertValue = height;
  if (dlg.DoModal() != bui::IDOK) return false;
  width = dlg.m_nHorzValue;
  height = dlg.m_nVertValue;
  return true;
}

}  // namespace beamora::sender

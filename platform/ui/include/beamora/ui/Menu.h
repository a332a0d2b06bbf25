#pragma once
// Menu objects and popup menus. A tracked popup is a top-level window of the menu class
// ("#32768") that the X11 backend shows override-redirect with pointer and keyboard grabbed;
// a click outside it, Escape or WM_ACTIVATE(WA_INACTIVE) closes it without a choice.
//
// While a popup menu is tracked its owner hears of it as on the platform: WM_ENTERMENULOOP,
// WM_INITMENU (the top menu), WM_INITMENUPOPUP (each menu before it shows; the owner may still
// change it), WM_MENUSELECT as the hot item changes (and with 0xFFFF flags and no menu when the
// menu closes), WM_MENUCHAR for a typed character that is no item's mnemonic ('&' before a
// letter), WM_EXITMENULOOP.

#include <functional>
#include <string>

#include "beamora/ui/Gdi.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

struct HMENU__;
using HMENU = HMENU__*;

inline constexpr wchar_t kMenuClassName[] = L"#32768";

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_HILITE = 0x0080;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MFT_SEPARATOR = MF_SEPARATOR;
inline constexpr UINT MFS_GRAYED = 0x0003;
inline constexpr UINT MFS_CHECKED = MF_CHECKED;
inline constexpr UINT MIIM_STATE = 0x0001;
inline constexpr UINT MIIM_ID = 0x0002;
inline constexpr UINT MIIM_SUBMENU = 0x0004;
inline constexpr UINT MIIM_CHECKMARKS = 0x0008;
inline constexpr UINT MIIM_TYPE = 0x0010;  // fType and, for a string item, the text
inline constexpr UINT MIIM_DATA = 0x0020;
inline constexpr UINT MIIM_STRING = 0x0040;
inline constexpr UINT MIIM_FTYPE = 0x0100;
inline constexpr UINT MFT_STRING = 0x0000;
// WM_MENUCHAR results (high word).
inline constexpr UINT MNC_IGNORE = 0;
inline constexpr UINT MNC_CLOSE = 1;
inline constexpr UINT MNC_EXECUTE = 2;
inline constexpr UINT MNC_SELECT = 3;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_RETURNCMD = 0x0100;

// Set and Insert take the fields fMask names; Get fills every field.
struct MENUITEMINFO {
  UINT fMask = 0;
  UINT fType = 0;
  UINT fState = 0;
  UINT wID = 0;
  HMENU hSubMenu = nullptr;
  // Drawn in the check area for a checked / an unchecked item (null: the check mark / nothing).
  // The menu does not own them.
  HBITMAP hbmpChecked = nullptr;
  HBITMAP hbmpUnchecked = nullptr;
  uintptr_t dwItemData = 0;  // the program's own value
  std::wstring dwTypeData;
};

HMENU CreatePopupMenu();
// Destroys the menu and its sub-menus.
bool DestroyMenu(HMENU menu);
bool IsMenu(HMENU menu);
// MF_POPUP: id is the sub-menu (an HMENU). MF_SEPARATOR: a separator.
bool AppendMenu(HMENU menu, UINT flags, UINT_PTR id, const std::wstring& text);
bool InsertMenuItem(HMENU menu, UINT item, bool by_position, const MENUITEMINFO* info);
bool GetMenuItemInfo(HMENU menu, UINT item, bool by_position, MENUITEMINFO* info);
bool SetMenuItemInfo(HMENU menu, UINT item, bool by_position, const MENUITEMINFO* info);
int GetMenuItemCount(HMENU menu);
// The previous state (MF_CHECKED / MF_GRAYED bits), -1 when there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags);
int EnableMenuItem(HMENU menu, UINT item, UINT flags);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);

// Shows the menu at a screen point (left of and/or above it when it would leave the screen, or
// as the TPM_ flags align it) and runs a nested loop until an item is chosen or the menu is
// dismissed. With TPM_RETURNCMD returns the chosen id (0 for none); otherwise posts
// WM_COMMAND(id) to owner and returns whether an item was chosen.
int TrackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND owner);

// The popup window of the innermost menu being tracked on the calling thread (for tests).
HWND GetTrackedMenuWindow();

// Ends every menu tracked on the calling thread without a choice, as a click outside them would:
// their windows go at once, and with them the pointer and keyboard grab, and their loops return
// as soon as the loops running inside them have. True when a menu was open. A modal dialog calls
// it as it opens (CDialog::DoModal), so a dialog that comes up while a menu is tracked takes the
// mouse and the keys instead of waiting behind the menu's grab.
bool EndMenu();

// A menu that runs a loop of its own (a program's own popup menu) is ended by EndMenu through
// end while this object lives: end hides the menu's window and ends its loop. Calling thread
// only; scopes nest.
class MenuTrackingScope {
 public:
  explicit MenuTrackingScope(std::function<void()> end);
  ~MenuTrackingScope();
  MenuTrackingScope(const MenuTrackingScope&) = delete;
  MenuTrackingScope& operator=(const MenuTrackingScope&) = delete;

 private:
  std::function<void()> end_;
};

}  // namespace beamora::ui

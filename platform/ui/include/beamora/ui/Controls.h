#pragma once
// The standard controls the dialogs use, as our own small widgets: each is a child window of a
// registered class that paints into its top-level window's pixels and tells its parent what
// happened with WM_COMMAND and WM_NOTIFY, using the platform's message numbers, styles and
// notification codes. The parent picks colours by answering WM_CTLCOLOR* with a brush.

#include <string>
#include <string_view>

#include "beamora/ui/Messages.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

// Registers every control class below (once per process; any thread).
void InitCommonControls();

inline constexpr wchar_t WC_BUTTON[] = L"Button";
inline constexpr wchar_t WC_STATIC[] = L"Static";
inline constexpr wchar_t WC_EDIT[] = L"Edit";
inline constexpr wchar_t WC_COMBOBOX[] = L"ComboBox";
inline constexpr wchar_t WC_LISTVIEW[] = L"SysListView32";
inline constexpr wchar_t WC_IPADDRESS[] = L"SysIPAddress32";
inline constexpr wchar_t TRACKBAR_CLASS[] = L"msctls_trackbar32";
inline constexpr wchar_t TOOLTIPS_CLASS[] = L"tooltips_class32";

// Common window styles of controls.
inline constexpr uint32_t WS_TABSTOP = 0x00010000;
inline constexpr uint32_t WS_GROUP = 0x00020000;

// Messages shared by controls.
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;

struct NMHDR {
  HWND hwndFrom = nullptr;
  UINT_PTR idFrom = 0;
  UINT code = 0;
};
inline constexpr UINT NM_CLICK = static_cast<UINT>(-2);
inline constexpr UINT NM_DBLCLK = static_cast<UINT>(-3);

// --- buttons: push, check box, radio button, group box ---
inline constexpr uint32_t BS_PUSHBUTTON = 0x0;
inline constexpr uint32_t BS_DEFPUSHBUTTON = 0x1;
inline constexpr uint32_t BS_CHECKBOX = 0x2;
inline constexpr uint32_t BS_AUTOCHECKBOX = 0x3;
inline constexpr uint32_t BS_RADIOBUTTON = 0x4;
inline constexpr uint32_t BS_GROUPBOX = 0x7;
inline constexpr uint32_t BS_AUTORADIOBUTTON = 0x9;
inline constexpr uint32_t BS_TYPEMASK = 0xF;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr UINT BN_CLICKED = 0;

// --- static: text or picture ---
inline constexpr uint32_t SS_LEFT = 0x0;
inline constexpr uint32_t SS_CENTER = 0x1;
inline constexpr uint32_t SS_BITMAP = 0xE;
inline constexpr UINT STM_SETIMAGE = 0x0172;  // wParam IMAGE_BITMAP, lParam HBITMAP

// --- edit ---
inline constexpr uint32_t ES_PASSWORD = 0x0020;
inline constexpr uint32_t ES_AUTOHSCROLL = 0x0080;
inline constexpr uint32_t ES_NUMBER = 0x2000;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
// A per-control filter of typed characters: false refuses the character. Null removes it.
using EditCharFilter = bool (*)(wchar_t ch);
void SetEditCharFilter(HWND edit, EditCharFilter filter);

// --- IP address control: four fields of up to three digits ---
inline constexpr UINT IPM_CLEARADDRESS = WM_USER + 100;
inline constexpr UINT IPM_SETADDRESS = WM_USER + 101;  // lParam: first field in the top byte
inline constexpr UINT IPM_GETADDRESS = WM_USER + 102;  // lParam: DWORD*; returns non-blank fields
inline constexpr UINT IPM_ISBLANK = WM_USER + 105;
constexpr uint32_t MAKEIPADDRESS(uint32_t b1, uint32_t b2, uint32_t b3, uint32_t b4) {
  return (b1 << 24) | (b2 << 16) | (b3 << 8) | b4;
}

// --- drop-down list ---
inline constexpr uint32_t CBS_DROPDOWNLIST = 0x0003;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;  // lParam: std::wstring*
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_SHOWDROPDOWN = 0x014F;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x0157;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr UINT CBN_SELCHANGE = 1;

// --- trackbar ---
inline constexpr uint32_t TBS_HORZ = 0x0000;
inline constexpr uint32_t TBS_VERT = 0x0002;
inline constexpr UINT TBM_GETPOS = WM_USER;
inline constexpr UINT TBM_SETPOS = WM_USER + 5;    // wParam redraw, lParam position
inline constexpr UINT TBM_SETRANGE = WM_USER + 6;  // lParam MAKELPARAM(min, max)
inline constexpr UINT TB_THUMBTRACK = 5;
inline constexpr UINT TB_ENDTRACK = 8;

// --- report list view ---
inline constexpr uint32_t LVS_REPORT = 0x0001;
inline constexpr uint32_t LVS_SINGLESEL = 0x0004;
inline constexpr uint32_t LVS_SHOWSELALWAYS = 0x0008;
inline constexpr UINT LVM_SETBKCOLOR = 0x1001;
inline constexpr UINT LVM_SETIMAGELIST = 0x1003;  // lParam HIMAGELIST
inline constexpr UINT LVM_GETITEMCOUNT = 0x1004;
inline constexpr UINT LVM_DELETEITEM = 0x1008;
inline constexpr UINT LVM_DELETEALLITEMS = 0x1009;
inline constexpr UINT LVM_GETNEXTITEM = 0x100C;
inline constexpr UINT LVM_ENSUREVISIBLE = 0x1013;
inline constexpr UINT LVM_DELETECOLUMN = 0x101C;
inline constexpr UINT LVM_SETTEXTBKCOLOR = 0x1026;
inline constexpr UINT LVM_GETTOPINDEX = 0x1027;
inline constexpr UINT LVM_SETITEMSTATE = 0x102B;
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x1036;
inline constexpr UINT LVM_INSERTITEMW = 0x104D;
inline constexpr UINT LVM_INSERTCOLUMNW = 0x1061;
inline constexpr UINT LVM_GETITEMTEXTW = 0x1073;
inline constexpr UINT LVM_SETITEMTEXTW = 0x1074;
inline constexpr UINT LVS_EX_FULLROWSELECT = 0x0020;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVN_ITEMCHANGED = static_cast<UINT>(-101);
inline constexpr UINT LVN_COLUMNCLICK = static_cast<UINT>(-108);
struct LVCOLUMN {
  UINT mask = 0;
  int fmt = 0;
  int cx = 0;
  std::wstring pszText;
  int iSubItem = 0;
};
struct LVITEM {
  UINT mask = 0;
  int iItem = 0;
  int iSubItem = 0;
  UINT state = 0;
  UINT stateMask = 0;
  std::wstring pszText;
  int iImage = 0;
};
struct NMLISTVIEW {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  UINT uNewState = 0;
  UINT uOldState = 0;
  UINT uChanged = 0;
  POINT ptAction{};
  LPARAM lParam = 0;
};
struct NMITEMACTIVATE {
  NMHDR hdr;
  int iItem = -1;
  int iSubItem = 0;
  POINT ptAction{};
};

// Image lists of 16 x 16 images; magenta (0xFF00FF) pixels of added bitmaps are transparent.
struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;
HIMAGELIST ImageList_Create(int cx, int cy);
// Adds every cx-wide image of the strip; returns the index of the first, -1 on failure.
int ImageList_AddMasked(HIMAGELIST list, void* bitmap /* HBITMAP */, COLORREF mask);
int ImageList_GetImageCount(HIMAGELIST list);
bool ImageList_Destroy(HIMAGELIST list);

// --- tooltip control ---
inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;    // wParam: on/off
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;  // lParam: MSG*
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_ADDTOOLW = WM_USER + 50;
inline constexpr UINT TTM_UPDATETIPTEXTW = WM_USER + 57;
struct TOOLINFO {
  UINT uFlags = 0;
  HWND hwnd = nullptr;  // the window the tool lies in
  UINT_PTR uId = 0;
  RECT rect{};  // in hwnd's client coordinates
  std::wstring lpszText;
};
// How long the mouse rests on a tool before its tip shows.
inline constexpr UINT kTooltipDelayMs = 500;

// --- clipboard text (X selections under X11, a process-local slot otherwise) ---
bool SetClipboardText(std::wstring_view text);
std::wstring GetClipboardText();

// --- bell ---
// The X bell under X11; tests install a hook that sees every call instead.
using BeepHook = void (*)(DWORD frequency, DWORD duration_ms);
void SetBeepHook(BeepHook hook);
bool Beep(DWORD frequency, DWORD duration_ms);

}  // namespace beamora::ui

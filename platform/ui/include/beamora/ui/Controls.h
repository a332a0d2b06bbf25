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
inline constexpr wchar_t TOOLBARCLASSNAME[] = L"ToolbarWindow32";
inline constexpr wchar_t PROGRESS_CLASS[] = L"msctls_progress32";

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
inline constexpr UINT NM_CUSTOMDRAW = static_cast<UINT>(-12);

// Custom draw (NM_CUSTOMDRAW through WM_NOTIFY): the parent is asked before the control paints
// and, when it answers CDRF_NOTIFYITEMDRAW, before each item; CDRF_SKIPDEFAULT leaves the item
// (or the whole control) to the parent's drawing.
inline constexpr DWORD CDDS_PREPAINT = 0x00000001;
inline constexpr DWORD CDDS_POSTPAINT = 0x00000002;
inline constexpr DWORD CDDS_ITEM = 0x00010000;
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr LRESULT CDRF_DODEFAULT = 0x00;
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x04;
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x10;
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
inline constexpr UINT CDIS_SELECTED = 0x0001;
inline constexpr UINT CDIS_GRAYED = 0x0002;
inline constexpr UINT CDIS_DISABLED = 0x0004;
inline constexpr UINT CDIS_CHECKED = 0x0008;
inline constexpr UINT CDIS_HOT = 0x0040;
struct HDC__;
struct NMCUSTOMDRAW {
  NMHDR hdr;
  DWORD dwDrawStage = 0;
  HDC__* hdc = nullptr;
  RECT rc{};
  uintptr_t dwItemSpec = 0;  // toolbar: the button's command id
  UINT uItemState = 0;
  LPARAM lItemlParam = 0;  // toolbar: the button's data
};
struct NMTBCUSTOMDRAW {
  NMCUSTOMDRAW nmcd;
  COLORREF clrText = 0;
  COLORREF clrBtnFace = 0;
  COLORREF clrHighlightHotTrack = 0;
};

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

inline constexpr UINT TBM_CLEARTICS = WM_USER + 9;
inline constexpr UINT TBM_SETTIC = WM_USER + 4;       // lParam a position
inline constexpr UINT TBM_GETNUMTICS = WM_USER + 16;  // the end ticks included
inline constexpr UINT TBM_SETTICFREQ = WM_USER + 20;  // wParam: a tick every n positions
inline constexpr UINT TBM_GETRANGEMIN = WM_USER + 1;
inline constexpr UINT TBM_GETRANGEMAX = WM_USER + 2;
inline constexpr uint32_t TBS_AUTOTICKS = 0x0001;
inline constexpr uint32_t TBS_NOTICKS = 0x0010;

// --- progress bar ---
inline constexpr uint32_t PBS_SMOOTH = 0x01;
inline constexpr UINT PBM_SETRANGE = WM_USER + 1;  // lParam MAKELPARAM(min, max); returns old
inline constexpr UINT PBM_SETPOS = WM_USER + 2;    // returns the old position
inline constexpr UINT PBM_DELTAPOS = WM_USER + 3;
inline constexpr UINT PBM_SETSTEP = WM_USER + 4;
inline constexpr UINT PBM_STEPIT = WM_USER + 5;  // wraps to the minimum past the maximum
inline constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
inline constexpr UINT PBM_GETRANGE = WM_USER + 7;  // wParam: TRUE the minimum, FALSE the maximum
inline constexpr UINT PBM_GETPOS = WM_USER + 8;
inline constexpr UINT PBM_SETBARCOLOR = WM_USER + 9;
inline constexpr UINT PBM_SETBKCOLOR = 0x2001;
// The default colour of PBM_SETBARCOLOR / PBM_SETBKCOLOR (the system colour).
inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// --- toolbar: a row (or, with TBSTATE_WRAP, a column) of buttons with text ---
inline constexpr uint32_t CCS_NORESIZE = 0x0004;
inline constexpr uint32_t CCS_NOPARENTALIGN = 0x0008;
inline constexpr uint32_t CCS_NODIVIDER = 0x0040;
inline constexpr uint32_t TBSTYLE_TOOLTIPS = 0x0100;
inline constexpr uint32_t TBSTYLE_WRAPABLE = 0x0200;
inline constexpr uint32_t TBSTYLE_FLAT = 0x0800;
inline constexpr uint32_t TBSTYLE_LIST = 0x1000;
inline constexpr uint32_t TBSTYLE_CUSTOMERASE = 0x2000;
inline constexpr DWORD TBSTYLE_EX_DRAWDDARROWS = 0x0001;
inline constexpr BYTE TBSTATE_CHECKED = 0x01;
inline constexpr BYTE TBSTATE_PRESSED = 0x02;
inline constexpr BYTE TBSTATE_ENABLED = 0x04;
inline constexpr BYTE TBSTATE_HIDDEN = 0x08;
inline constexpr BYTE TBSTATE_WRAP = 0x20;  // the next button starts a new row
inline constexpr BYTE BTNS_BUTTON = 0x00;
inline constexpr BYTE BTNS_SEP = 0x01;
struct TBBUTTON {
  int iBitmap = 0;  // a separator's width (0: the default)
  int idCommand = 0;
  BYTE fsState = 0;
  BYTE fsStyle = 0;
  uintptr_t dwData = 0;
  std::wstring iString;  // the button's text
};
inline constexpr DWORD TBIF_TEXT = 0x00000002;
inline constexpr DWORD TBIF_STATE = 0x00000004;
inline constexpr DWORD TBIF_STYLE = 0x00000008;
inline constexpr DWORD TBIF_LPARAM = 0x00000010;
inline constexpr DWORD TBIF_COMMAND = 0x00000020;
inline constexpr DWORD TBIF_BYINDEX = 0x80000000;
struct TBBUTTONINFO {
  DWORD dwMask = 0;
  int idCommand = 0;
  BYTE fsState = 0;
  BYTE fsStyle = 0;
  uintptr_t lParam = 0;
  std::wstring pszText;
};
inline constexpr UINT TB_ENABLEBUTTON = WM_USER + 1;   // wParam id, lParam on/off
inline constexpr UINT TB_CHECKBUTTON = WM_USER + 2;    // wParam id, lParam on/off
inline constexpr UINT TB_SETSTATE = WM_USER + 17;      // wParam id, lParam TBSTATE_
inline constexpr UINT TB_GETSTATE = WM_USER + 18;      // wParam id; -1 for none
inline constexpr UINT TB_DELETEBUTTON = WM_USER + 22;  // wParam index
inline constexpr UINT TB_GETBUTTON = WM_USER + 23;     // wParam index, lParam TBBUTTON*
inline constexpr UINT TB_BUTTONCOUNT = WM_USER + 24;
inline constexpr UINT TB_COMMANDTOINDEX = WM_USER + 25;
inline constexpr UINT TB_GETITEMRECT = WM_USER + 29;  // wParam index, lParam RECT*
inline constexpr UINT TB_BUTTONSTRUCTSIZE = WM_USER + 30;
inline constexpr UINT TB_SETBUTTONSIZE = WM_USER + 31;  // lParam MAKELPARAM(cx, cy)
inline constexpr UINT TB_SETBITMAPSIZE = WM_USER + 32;  // lParam MAKELPARAM(cx, cy)
inline constexpr UINT TB_AUTOSIZE = WM_USER + 33;
inline constexpr UINT TB_GETBUTTONINFOW = WM_USER + 63;  // wParam id (index with TBIF_BYINDEX)
inline constexpr UINT TB_SETBUTTONINFOW = WM_USER + 64;  // lParam TBBUTTONINFO*
inline constexpr UINT TB_INSERTBUTTONW = WM_USER + 67;   // wParam index, lParam TBBUTTON*
inline constexpr UINT TB_ADDBUTTONSW = WM_USER + 68;     // wParam count, lParam TBBUTTON[]
// lParam POINT* (client): the index of the button there; negative (-1 - the nearest index)
// over a separator or no button.
inline constexpr UINT TB_HITTEST = WM_USER + 69;
inline constexpr UINT TB_GETHOTITEM = WM_USER + 71;
inline constexpr UINT TB_SETHOTITEM = WM_USER + 72;  // wParam index, -1 none; returns the old
inline constexpr UINT TB_GETBUTTONSIZE = WM_USER + 58;
inline constexpr UINT TB_GETBUTTONTEXTW = WM_USER + 75;  // wParam id, lParam std::wstring*
inline constexpr UINT TB_SETEXTENDEDSTYLE = WM_USER + 84;
inline constexpr UINT TB_GETEXTENDEDSTYLE = WM_USER + 85;
// A press and release on an enabled button sends WM_COMMAND(id, toolbar) to the parent; moving
// the mouse over a button (and the up and down arrows) makes it hot.

// --- report list view ---
// Rows that do not fit get a vertical scroll bar along the right edge (arrows, track, a thumb
// to drag); the wheel scrolls three rows a notch; Up, Down, Page Up, Page Down, Home and End
// move the selection and keep it in view. WM_VSCROLL takes the SB_ codes.
inline constexpr WPARAM SB_LINEUP = 0;
inline constexpr WPARAM SB_LINEDOWN = 1;
inline constexpr WPARAM SB_PAGEUP = 2;
inline constexpr WPARAM SB_PAGEDOWN = 3;
inline constexpr WPARAM SB_THUMBPOSITION = 4;
inline constexpr WPARAM SB_THUMBTRACK = 5;
inline constexpr WPARAM SB_TOP = 6;
inline constexpr WPARAM SB_BOTTOM = 7;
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
// How long the mouse rests on a tool before its tip shows. A tip with no text never shows; a
// shown tip goes when the mouse leaves its tool, its tool's window is hidden, or after
// kTooltipShownMs.
inline constexpr UINT kTooltipDelayMs = 500;
inline constexpr UINT kTooltipShownMs = 5000;

// --- clipboard text (X selections under X11, a process-local slot otherwise) ---
bool SetClipboardText(std::wstring_view text);
std::wstring GetClipboardText();

// --- bell ---
// The X bell under X11; tests install a hook that sees every call instead.
using BeepHook = void (*)(DWORD frequency, DWORD duration_ms);
void SetBeepHook(BeepHook hook);
bool Beep(DWORD frequency, DWORD duration_ms);

}  // namespace beamora::ui

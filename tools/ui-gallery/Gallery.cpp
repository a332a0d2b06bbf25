/*
 * Builds two sample windows for the UI toolkit. ControlsWindow is a popup filled with standard
 * controls; it tallies their edit changes, selections, clicks, notifications and scrolls in its
 * record member. SkinnedWindow is a layered, round-cornered popup that draws a background image
 * and a four-frame button strip itself, and handles hover, press, click and title-bar drag with
 * mouse capture. Both Open methods call PrepareGallery first, so the default skin and the common
 * controls are registered once per process before any window exists.
 */
#include "Gallery.h"

#include <mutex>

#include "CGradientMenu.h"
#include "beamora/ui/Color.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/WindowStack.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::gallery {

namespace {

constexpr int kBackgroundImage = 5095;  // popup form backdrop, 350 x 199
constexpr int kButtonStrip = 5162;      // primary push button, 4 frames of 72 x 23
constexpr int kButtonStripWidth = 288;
constexpr int kButtonStripHeight = 23;
constexpr int kPictureImage = 5093;  // 16 x 16 key glyph
// Used both for the background fill in OnPaint and for the brush returned on WM_CTLCOLORSTATIC, so
// static-type controls blend into the panel.
constexpr COLORREF kPanelColor = RGB(0xED, 0xED, 0xED);

// Creates a visible child control with the given control id. Labels and group boxes use 0 because
// they are never looked up.
HWND Make(const wchar_t* cls, const wchar_t* text, uint32_t style, int x, int y, int w, int h,
          HWND parent, int id) {
  return CreateWindowEx(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent, id,
                        nullptr);
}

// The image with its magenta pixels clear.
HBITMAP KeyedBitmapOf(int id, const char* type) {
  // Returns null when the resource is missing or keying fails; the picture control then gets no
  // image.
  auto image = LoadImageResource(type, id);
  if (!image) return nullptr;
  auto pixels = image->Keyed(0xFFFF00FF, 0xFFFF00FF);
  return pixels ? CreateBitmapFromSurface(*pixels) : nullptr;
}

// Keeps the magenta pixels, because ImageList_AddMasked masks this bitmap by colour itself.
HBITMAP BitmapOf(int id, const char* type) {
  auto image = LoadImageResource(type, id);
  if (!image) return nullptr;
  bool over_magenta = false;
  auto pixels = image->Unkeyed(&over_magenta);
  return pixels ? CreateBitmapFromSurface(*pixels) : nullptr;
}

}  // namespace

// std::call_once runs the registration only on the first call, even if several threads open
// windows at once.
void PrepareGallery() {
  static std::once_flag once;
  std::call_once(once, [] {
    skin::RegisterDefaultSkin();
    InitCommonControls();
  });
}

bool ControlsWindow::Open(int x, int y) {
  PrepareGallery();
  // Keeps kControlsRect's size but moves it to (x, y). For example, a 640x420 rect opened at (100,
  // 50) gives {100, 50, 740, 470}.
  const RECT r{x, y, x + (kControlsRect.right - kControlsRect.left),
               y + (kControlsRect.bottom - kControlsRect.top)};
  // A popup without a caption, so OnPaint draws its own title bar. Returns false when creation
  // fails.
  return CreateEx(0, nullptr, L"Beamora control gallery", WS_POPUP | WS_VISIBLE, r, nullptr, 0);
}

// Places every control at fixed client coordinates. Returning 0 lets window creation continue.
int ControlsWindow::OnCreate(CREATESTRUCT*) {
  const HWND w = m_hWnd;
  Make(WC_STATIC, L"Standard controls of the window platform", SS_LEFT, 12, 34, 400, 18, w, 0);
  Make(WC_BUTTON, L"Buttons", BS_GROUPBOX, 12, 56, 200, 150, w, 0);
  Make(WC_BUTTON, L"Push", BS_PUSHBUTTON | WS_TABSTOP, 24, 76, 80, 24, w, kPushId);
  Make(WC_BUTTON, L"Check box", BS_AUTOCHECKBOX | WS_TABSTOP, 24, 108, 150, 20, w, kCheckId);
  // WS_GROUP starts a new radio group here, so the two radio buttons exclude each other. The
  // WS_GROUP on Show key closes the group.
  Make(WC_BUTTON, L"Radio one", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_GROUP, 24, 132, 150, 20, w,
       kRadio1Id);
  Make(WC_BUTTON, L"Radio two", BS_AUTORADIOBUTTON, 24, 156, 150, 20, w, kRadio2Id);
  Make(WC_BUTTON, L"Show key", BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 24, 180, 150, 20, w,
       kShowKeyId);
  ::beamora::ui::SendMessage(Item(kRadio1Id), BM_SETCHECK, BST_CHECKED, 0);

  Make(WC_STATIC, L"Number (4):", SS_LEFT, 228, 60, 90, 18, w, 0);
  // Caps the number box at four characters, matching its label.
  HWND number = Make(WC_EDIT, L"", ES_NUMBER | WS_TABSTOP, 320, 58, 120, 20, w, kNumberEditId);
  ::beamora::ui::SendMessage(number, EM_LIMITTEXT, 4, 0);
  Make(WC_STATIC, L"Key:", SS_LEFT, 228, 86, 90, 18, w, 0);
  // Starts masked; the Show key check box switches its password character in OnCommand.
  Make(WC_EDIT, L"secret", ES_PASSWORD | WS_TABSTOP, 320, 84, 120, 20, w, kPasswordEditId);
  Make(WC_STATIC, L"Address:", SS_LEFT, 228, 112, 90, 18, w, 0);
  HWND ip = Make(WC_IPADDRESS, L"", WS_TABSTOP, 320, 110, 150, 20, w, kIpId);
  ::beamora::ui::SendMessage(ip, IPM_SETADDRESS, 0,
                             static_cast<LPARAM>(MAKEIPADDRESS(192, 168, 0, 1)));
  Make(WC_STATIC, L"Quality:", SS_LEFT, 228, 138, 90, 18, w, 0);
  HWND combo =
      Make(WC_COMBOBOX, L"", CBS_DROPDOWNLIST | WS_TABSTOP, 320, 136, 150, 22, w, kComboId);
  // Without CBS_SORT the items keep their insertion order, so selection index 0 is Normal.
  for (const wchar_t* t : {L"Normal", L"Best", L"Auto"})
    ::beamora::ui::SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  ::beamora::ui::SendMessage(combo, CB_SETCURSEL, 0, 0);
  // Range 0 to 100 at position 30 with a tick every 10 units, which gives 11 ticks. wParam 1 on
  // TBM_SETPOS redraws the control.
  HWND h = Make(TRACKBAR_CLASS, L"", TBS_HORZ | TBS_AUTOTICKS | WS_TABSTOP, 228, 168, 240, 26, w,
                kHTrackId);
  ::beamora::ui::SendMessage(h, TBM_SETRANGE, 0, MAKELPARAM(0, 100));
  ::beamora::ui::SendMessage(h, TBM_SETPOS, 1, 30);
  ::beamora::ui::SendMessage(h, TBM_SETTICFREQ, 10, 0);
  // Range 0 to 10, starting at 7.
  HWND v = Make(TRACKBAR_CLASS, L"", TBS_VERT | WS_TABSTOP, 490, 56, 26, 140, w, kVTrackId);
  ::beamora::ui::SendMessage(v, TBM_SETRANGE, 0, MAKELPARAM(0, 10));
  ::beamora::ui::SendMessage(v, TBM_SETPOS, 1, 7);
  // A 16x16 static that shows the glyph with magenta made clear.
  HWND picture = Make(WC_STATIC, L"", SS_BITMAP, 540, 60, 16, 16, w, kPictureId);
  ::beamora::ui::SendMessage(picture, STM_SETIMAGE, 0,
                             reinterpret_cast<LPARAM>(KeyedBitmapOf(kPictureImage, "BITMAP")));

  HWND list = Make(WC_LISTVIEW, L"", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP,
                   12, 216, 458, 170, w, kListId);
  LVCOLUMN col;
  col.cx = 160;
  col.pszText = L"Address";
  ::beamora::ui::SendMessage(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  col.cx = 280;
  col.pszText = L"Name";
  ::beamora::ui::SendMessage(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
  // Every row uses image 0 from this list. LVM_SETIMAGELIST with wParam 1 selects the small-icon
  // list, which report view draws.
  HIMAGELIST images = ImageList_Create(16, 16);
  if (const OwnedBitmap glyph{BitmapOf(kPictureImage, "BITMAP")})
    ImageList_AddMasked(images, glyph.get(), RGB(255, 0, 255));
  ::beamora::ui::SendMessage(list, LVM_SETIMAGELIST, 1, reinterpret_cast<LPARAM>(images));
  const wchar_t* rows[][2] = {
      {L"192.168.0.10", L"Meeting room"}, {L"192.168.0.2", L"Lobby"},
      {L"10.0.0.7", L"Lab bench"},        {L"10.0.0.12", L"Hall"},
      {L"172.16.1.1", L"Board room"},     {L"172.16.1.9", L"Studio"},
      {L"192.168.5.5", L"Library"},       {L"192.168.5.6", L"Kitchen"},
      {L"192.168.5.7", L"Office 3"},      {L"192.168.5.8", L"Office 4"},
      {L"192.168.5.9", L"Office 5"},      {L"10.1.1.1", L"Caf\u00e9 Z\u00fcrich"}};
  int i = 0;
  // Each row is inserted at index i with its first column and image. Its second column is then set
  // through the same LVITEM with subitem 1.
  for (auto& row : rows) {
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = i;
    item.pszText = row[0];
    item.iImage = 0;
    ::beamora::ui::SendMessage(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    item.iSubItem = 1;
    item.pszText = row[1];
    ::beamora::ui::SendMessage(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(i),
                               reinterpret_cast<LPARAM>(&item));
    ++i;
  }
  Make(WC_BUTTON, L"Menu...", BS_PUSHBUTTON | WS_TABSTOP, 490, 216, 120, 24, w, kMenuButtonId);
  Make(WC_BUTTON, L"Message...", BS_PUSHBUTTON | WS_TABSTOP, 490, 248, 120, 24, w, kDialogButtonId);
  Make(WC_BUTTON, L"Gradient...", BS_PUSHBUTTON | WS_TABSTOP, 540, 172, 90, 24, w, kGradientMenuId);

  // A toolbar laid out as a menu: one wrapped button per item, a separator, a greyed item.
  HWND bar = Make(TOOLBARCLASSNAME, L"", TBSTYLE_FLAT | TBSTYLE_LIST | CCS_NORESIZE | CCS_NODIVIDER,
                  490, 284, 138, 104, w, kToolbarId);
  // Four items: Refresh (2003), a separator (2004), Disconnect (2005) greyed by leaving out
  // TBSTATE_ENABLED, and Exit (2006). TBSTATE_WRAP puts each item on its own row, like a menu.
  TBBUTTON buttons[4];
  const wchar_t* texts[4] = {L"Refresh", L"", L"Disconnect", L"Exit"};
  for (int b = 0; b < 4; ++b) {
    buttons[b].idCommand = 2003 + b;
    buttons[b].fsState = static_cast<BYTE>(TBSTATE_WRAP | (b == 2 ? 0 : TBSTATE_ENABLED));
    buttons[b].fsStyle = b == 1 ? BTNS_SEP : BTNS_BUTTON;
    buttons[b].iString = texts[b];
  }
  ::beamora::ui::SendMessage(bar, TB_SETBITMAPSIZE, 0, MAKELPARAM(4, 16));
  ::beamora::ui::SendMessage(bar, TB_ADDBUTTONSW, 4, reinterpret_cast<LPARAM>(buttons));
  ::beamora::ui::SendMessage(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(136, 28));

  // Position 60 in the default 0 to 100 range fills 60% of the bar.
  HWND progress = Make(PROGRESS_CLASS, L"", 0, 12, 396, 300, 16, w, kProgressId);
  ::beamora::ui::SendMessage(progress, PBM_SETPOS, 60, 0);
  Make(WC_STATIC, L"Name:", SS_LEFT, 322, 396, 46, 18, w, 0);
  Make(WC_EDIT, L"", WS_TABSTOP, 370, 394, 258, 20, w, kNameEditId);

  // The tooltip gets its mouse messages from PreTranslateMessage through TTM_RELAYEVENT.
  tooltip_ = CreateWindowEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0,
                            10, 10, w, 0, nullptr);
  // One tool with id 1, covering the whole client area of the push button.
  TOOLINFO tool;
  tool.hwnd = Item(kPushId);
  tool.uId = 1;
  ::beamora::ui::GetClientRect(tool.hwnd, &tool.rect);
  tool.lpszText = L"A push button";
  ::beamora::ui::SendMessage(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  ::beamora::ui::SendMessage(tooltip_, TTM_ACTIVATE, 1, 0);
  return 0;
}

// Fills the client area with the panel colour, paints a 26-pixel blue title strip with white text,
// then draws a raised edge around the outer border.
void ControlsWindow::OnPaint() {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(m_hWnd, &ps);
  // Returns before EndPaint when BeginPaint gives no device context.
  if (!hdc) return;
  RECT rc;
  GetClientRect(&rc);
  FillSolidRect(hdc, rc, kPanelColor);
  FillSolidRect(hdc, RECT{0, 0, rc.right, 26}, RGB(0x2A, 0x5C, 0xAA));
  SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, RGB(255, 255, 255));
  RECT title{10, 0, rc.right, 26};
  DrawText(hdc, L"Beamora control gallery", &title, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  RECT edge = rc;
  DrawEdge(hdc, &edge, EDGE_RAISED, BF_RECT);
  EndPaint(m_hWnd, &ps);
}

LRESULT ControlsWindow::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Check boxes and radio buttons sit on the panel colour with a transparent text background.
  if (message == WM_CTLCOLORSTATIC) {
    // Created once, on first use, and then returned for every static control.
    static HBRUSH panel = CreateSolidBrush(kPanelColor);
    SetBkMode(reinterpret_cast<HDC>(wParam), TRANSPARENT);
    return reinterpret_cast<LRESULT>(panel);
  }
  return CWnd::WindowProc(message, wParam, lParam);
}

bool ControlsWindow::PreTranslateMessage(MSG* msg) {
  // The range WM_MOUSEMOVE to WM_MBUTTONDBLCLK covers mouse moves and the left, right and middle
  // button messages. The message still goes on to the base class.
  if (tooltip_ && msg->message >= WM_MOUSEMOVE && msg->message <= WM_MBUTTONDBLCLK)
    ::beamora::ui::SendMessage(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
  return CWnd::PreTranslateMessage(msg);
}

bool ControlsWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
  // WM_COMMAND carries the control id in the low word and the notification code in the high word.
  const int id = LOWORD(wParam);
  const UINT code = HIWORD(wParam);
  // Logs each EN_CHANGE by control id, in arrival order.
  if (code == EN_CHANGE) {
    record.edit_changes.push_back(id);
    return true;
  }
  if (code == CBN_SELCHANGE && id == kComboId) {
    ++record.selchanges;
    return true;
  }
  // Other notifications go to the base class. From here on, each click is counted per id before
  // the control's own action runs.
  if (code != BN_CLICKED) return CWnd::OnCommand(wParam, lParam);
  ++record.commands[id];
  // Auto check boxes toggle themselves, so this reads the state after the click. A password
  // character of 0 shows the text; '*' masks it again.
  if (id == kShowKeyId) {
    const bool show =
        ::beamora::ui::SendMessage(Item(kShowKeyId), BM_GETCHECK, 0, 0) == BST_CHECKED;
    ::beamora::ui::SendMessage(Item(kPasswordEditId), EM_SETPASSWORDCHAR, show ? 0 : L'*', 0);
  } else if (id == kMenuButtonId) {
    // Builds the menu anew on each click and tracks it below the button. Without TPM_RETURNCMD, a
    // chosen item arrives as WM_COMMAND with code 0, the same as BN_CLICKED, so it is counted in
    // commands under its item id.
    HMENU sub = CreatePopupMenu();
    AppendMenu(sub, MF_STRING, 2018, L"Normal");
    AppendMenu(sub, MF_CHECKED, 2019, L"Best");
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 2001, L"Show login code");
    AppendMenu(menu, MF_SEPARATOR, 0, L"");
    AppendMenu(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Quality");
    AppendMenu(menu, MF_GRAYED, 2027, L"Disconnect");
    AppendMenu(menu, MF_STRING, 2015, L"Exit");
    RECT r;
    ::beamora::ui::GetWindowRect(Item(kMenuButtonId), &r);
    TrackPopupMenu(menu, 0, r.left, r.bottom, m_hWnd);
    // Destroying the top menu also destroys the submenu attached to it.
    DestroyMenu(menu);
  } else if (id == kGradientMenuId) {
    // The sender's own popup menu: a two-level sample with a check, a greyed item and a
    // submenu, shown below the button.
    HMENU sub = CreatePopupMenu();
    AppendMenu(sub, MF_STRING, 2018, L"&Normal");
    AppendMenu(sub, MF_CHECKED, 2019, L"&Best");
    HMENU menu = CreatePopupMenu();
    AppendMenu(menu, MF_STRING, 2001, L"Show &login code");
    AppendMenu(menu, MF_SEPARATOR, 0, L"");
    AppendMenu(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"&Quality");
    AppendMenu(menu, MF_GRAYED, 2027, L"&Disconnect");
    AppendMenu(menu, MF_STRING, 2015, L"E&xit");
    // Attach hands this menu to the wrapper for TrackPopup, using the title and colours set below.
    // Detach comes before DestroyMenu, which then frees the menu and its submenu.
    sender::ui::CGradientMenu gradient(24, 0);
    gradient.Attach(menu);
    gradient.m_strTitle = L"Beamora Sender";
    gradient.m_clrTop = RGB(60, 110, 220);
    gradient.m_clrBottom = RGB(0, 10, 60);
    gradient.m_clrTitle = RGB(255, 255, 255);
    RECT r;
    ::beamora::ui::GetWindowRect(Item(kGradientMenuId), &r);
    {
      sender::ui::CGradientMenu::MenuOpenScope open;
      gradient.TrackPopup(m_hWnd, r.left, r.bottom, nullptr);
    }
    gradient.Detach();
    DestroyMenu(menu);
  } else if (id == kDialogButtonId) {
    // Modal: returns only after the box is dismissed. The click was already counted above.
    MessageBox(m_hWnd, L"The security keys entered are not identical. Please check again.",
               L"Warning", MB_OK | MB_ICONWARNING);
  }
  return true;
}

LRESULT ControlsWindow::OnNotify(WPARAM, LPARAM lParam) {
  // Logs every WM_NOTIFY code in order. For a column click it also logs the column index from the
  // NMLISTVIEW.
  const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
  record.notifications.push_back(hdr->code);
  if (hdr->code == LVN_COLUMNCLICK)
    record.column_clicks.push_back(reinterpret_cast<const NMLISTVIEW*>(lParam)->iSubItem);
  return 0;
}

// Trackbars report their moves to the parent as WM_HSCROLL or WM_VSCROLL; only the number of
// messages is kept.
void ControlsWindow::OnHScroll(UINT, UINT, HWND) { ++record.hscrolls; }
void ControlsWindow::OnVScroll(UINT, UINT, HWND) { ++record.vscrolls; }

// Created hidden, then shaped and made partly transparent before it is shown, so it never appears
// as a plain rectangle. Alpha 220 of 255 is about 86% opaque.
bool SkinnedWindow::Open(int x, int y) {
  PrepareGallery();
  if (!CreateEx(WS_EX_LAYERED, nullptr, L"Beamora skinned sample", WS_POPUP,
                RECT{x, y, x + kWidth, y + kHeight}, nullptr, 0))
    return false;
  // CreateRoundRectRgn leaves out its right and bottom edges, hence the +1. 19 is the width and
  // height of the corner ellipse.
  const OwnedRegion shape(CreateRoundRectRgn(0, 0, kWidth + 1, kHeight + 1, 19, 19));
  ::beamora::ui::SetWindowRgn(m_hWnd, shape, false);
  SetLayeredWindowAttributes(m_hWnd, 0, 220, LWA_ALPHA);
  ShowWindow(SW_SHOW);
  return true;
}

void SkinnedWindow::OnPaint() {
  PAINTSTRUCT ps;
  HDC hdc = BeginPaint(m_hWnd, &ps);
  if (!hdc) return;
  // Draws in layers: the background stretched over the whole window, the button frame, then the
  // title and the OK caption. A missing image skips only its own layer.
  Graphics g(hdc);
  if (auto back = LoadImageResource("BITMAP", kBackgroundImage))
    g.DrawImage(*back, RECT{0, 0, kWidth, kHeight}, RECT{0, 0, back->width(), back->height()});
  if (auto strip = LoadImageResource("PNG", kButtonStrip)) {
    // The mouse handlers only ever set frames 0 (idle), 1 (hover) and 2 (pressed).
    const StripFrame f = StripFrameGeometry(kButtonStripWidth, kButtonStripHeight, 4, frame_,
                                            kButtonRect.left, kButtonRect.top);
    g.DrawImage(*strip, f.dest, f.src);
  }
  SelectObject(hdc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, RGB(0x20, 0x40, 0x80));
  RECT title{12, 0, kWidth - 12, kTitleHeight};
  DrawText(hdc, L"Beamora Sender", &title, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  SetTextColor(hdc, RGB(0, 0, 0));
  RECT caption = kButtonRect;
  DrawText(hdc, L"OK", &caption, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EndPaint(m_hWnd, &ps);
}

// Repaints only the button rectangle, and only when the frame actually changes, so mouse moves
// within one state cause no repaint. false skips erasing the background.
void SkinnedWindow::SetFrame(int frame) {
  if (frame == frame_) return;
  frame_ = frame;
  RECT r = kButtonRect;
  InvalidateRect(m_hWnd, &r, false);
}

namespace {
// Half-open test: with left 10 and right 20, x = 19 is inside and x = 20 is outside.
bool Inside(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}
}  // namespace

void SkinnedWindow::OnMouseMove(UINT, POINT pt) {
  // Moves the window by pt - drag_from_, so the grabbed point stays under the pointer. For
  // example, grabbed at (40, 10) with the pointer now at (45, 12), the window shifts by (5, 2).
  if (dragging_) {
    RECT r;
    GetWindowRect(&r);
    ::beamora::ui::MoveWindow(m_hWnd, r.left + pt.x - drag_from_.x, r.top + pt.y - drag_from_.y,
                              kWidth, kHeight, true);
    return;
  }
  // TME_LEAVE asks for a single WM_MOUSELEAVE. OnMouseLeave clears tracking_, so the next move
  // asks again.
  if (!tracking_) {
    TRACKMOUSEEVENT tme;
    tme.dwFlags = TME_LEAVE;
    tme.hwndTrack = m_hWnd;
    tracking_ = TrackMouseEvent(&tme);
  }
  const bool over = Inside(kButtonRect, pt);
  // Frame 2 only while a press that began on the button is held and the pointer is over the
  // button; 1 when hovering without a press; 0 elsewhere.
  SetFrame(over ? (pressing_ ? 2 : 1) : 0);
}

void SkinnedWindow::OnMouseLeave() {
  tracking_ = false;
  // During a press the button keeps its frame; OnMouseMove and OnLButtonUp decide it.
  if (!pressing_) SetFrame(0);
}

void SkinnedWindow::OnLButtonDown(UINT, POINT pt) {
  // Counts every press, wherever it lands. A double click adds one more press through
  // OnLButtonDblClk.
  ++record.presses;
  if (Inside(kButtonRect, pt)) {
    pressing_ = true;
    // Capture keeps moves and the release coming to this window even after the pointer leaves it.
    SetCapture(m_hWnd);
    SetFrame(2);
  } else if (pt.y < kTitleHeight) {
    dragging_ = true;
    drag_from_ = pt;
    SetCapture(m_hWnd);
  }
}

void SkinnedWindow::OnLButtonUp(UINT, POINT pt) {
  if (pressing_) {
    pressing_ = false;
    ReleaseCapture();
    const bool inside = Inside(kButtonRect, pt);
    SetFrame(inside ? 1 : 0);
    // Only a release over the button completes the click.
    if (inside) ++record.commands[kSkinButtonId];
  } else if (dragging_) {
    dragging_ = false;
    ReleaseCapture();
  }
}

// A quick second press is a press like any other for the skin button and the title.
void SkinnedWindow::OnLButtonDblClk(UINT flags, POINT pt) { OnLButtonDown(flags, pt); }

// Losing capture clears any press or drag without counting a click.
void SkinnedWindow::OnCaptureChanged(HWND) {
  pressing_ = false;
  dragging_ = false;
}

}  // namespace beamora::gallery

// The standard controls and dialogs on the headless screen: typing rules, notifications and
// dialog keys, driven through injected input as a user would.

#include "beamora/ui/Controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::ui {
namespace {

using test::HeapInUse;
using test::TestWindow;

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWindowBackend(&screen_);
    InitCommonControls();
    parent_ = std::make_unique<TestWindow>(L"parent", L"UiTestWindow", WS_POPUP | WS_VISIBLE,
                                           RECT{0, 0, 400, 300});
    SetForegroundWindow(parent_->hwnd);
  }
  void TearDown() override {
    parent_.reset();
    SetWindowBackend(nullptr);
  }
  HWND Make(const wchar_t* cls, uint32_t style, int id, const RECT& r = RECT{10, 10, 160, 30}) {
    return CreateWindowEx(0, cls, L"", WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                          r.right - r.left, r.bottom - r.top, parent_->hwnd, id, nullptr);
  }
  // Types text into the focus window as key presses (digits, letters and '.').
  void Type(std::wstring_view text) {
    for (wchar_t ch : text) {
      UINT vk = ch == L'.' ? VK_OEM_PERIOD : static_cast<UINT>(towupper(ch));
      screen_.Key(vk, true);
      screen_.Key(vk, false);
    }
    PumpAllMessages();
  }
  // Commands of one notification code the parent got, by control id.
  int Commands(UINT code) const {
    int n = 0;
    for (const MSG& m : parent_->Log()) n += m.message == WM_COMMAND && HIWORD(m.wParam) == code;
    return n;
  }

  HeadlessScreen screen_{800, 600};
  std::unique_ptr<TestWindow> parent_;
};

TEST_F(ControlsTest, EditTypingRulesTable) {
  struct Case {
    uint32_t style;
    size_t limit;
    const wchar_t* start;  // set by the program before typing
    const wchar_t* typed;
    const wchar_t* result;
  };
  const Case cases[] = {
      {0, 0, L"", L"ab1", L"ab1"},
      {ES_NUMBER, 0, L"", L"1a2.3", L"123"},
      {0, 4, L"", L"123456", L"1234"},
      // The limit binds typing only: a longer text from the program stays whole.
      {0, 4, L"abcdefgh", L"x", L"abcdefgh"},
      {ES_NUMBER, 2, L"", L"9z87", L"98"},
  };
  for (const Case& c : cases) {
    HWND edit = Make(WC_EDIT, c.style, 7);
    if (c.limit) SendMessage(edit, EM_LIMITTEXT, c.limit, 0);
    SetWindowText(edit, c.start);
    SetFocus(edit);
    Type(c.typed);
    EXPECT_EQ(GetWindowText(edit), c.result) << c.typed;
    DestroyWindow(edit);
  }
}

TEST_F(ControlsTest, EditNotifiesChangesAlsoWhenTheProgramSetsTheText) {
  HWND edit = Make(WC_EDIT, 0, 7);
  parent_->ClearLog();
  SetWindowText(edit, L"abc");
  EXPECT_EQ(Commands(EN_CHANGE), 1);
  SetFocus(edit);
  Type(L"d");
  EXPECT_EQ(Commands(EN_CHANGE), 2);
  Type(L"");  // nothing typed, nothing told
  EXPECT_EQ(Commands(EN_CHANGE), 2);
}

TEST_F(ControlsTest, PasswordCharacterTogglesAndFilterAndPasteApply) {
  HWND edit = Make(WC_EDIT, ES_PASSWORD, 7);
  EXPECT_EQ(SendMessage(edit, EM_GETPASSWORDCHAR, 0, 0), L'*');
  SendMessage(edit, EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_EQ(SendMessage(edit, EM_GETPASSWORDCHAR, 0, 0), 0);
  EXPECT_EQ(GetWindowLongPtr(edit, GWL_STYLE) & ES_PASSWORD, 0);
  SetEditCharFilter(edit, [](wchar_t ch) { return ch != L';'; });
  SetClipboardText(L"a;b;c");
  SendMessage(edit, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowText(edit), L"abc");
}

// Keys with their modifiers: '+' Shift, '^' Ctrl, then one of: '<' Left, '>' Right, 'h' Home,
// 'e' End, 'd' Delete, 'b' Backspace, or an upper-case letter or digit as typed.
void PressKeys(HeadlessScreen& screen, std::string_view keys) {
  bool shift = false, ctrl = false;
  for (char k : keys) {
    if (k == '+') {
      shift = true;
      continue;
    }
    if (k == '^') {
      ctrl = true;
      continue;
    }
    UINT vk = static_cast<UINT>(k);
    switch (k) {
      case '<':
        vk = VK_LEFT;
        break;
      case '>':
        vk = VK_RIGHT;
        break;
      case 'h':
        vk = VK_HOME;
        break;
      case 'e':
        vk = VK_END;
        break;
      case 'd':
        vk = VK_DELETE;
        break;
      case 'b':
        vk = VK_BACK;
        break;
      default:
        break;
    }
    if (shift) screen.Key(VK_SHIFT, true);
    if (ctrl) screen.Key(VK_CONTROL, true);
    screen.Key(vk, true);
    screen.Key(vk, false);
    if (ctrl) screen.Key(VK_CONTROL, false);
    if (shift) screen.Key(VK_SHIFT, false);
    shift = ctrl = false;
    PumpAllMessages();
  }
}

TEST_F(ControlsTest, EditSelectionCopyCutAndDeleteTable) {
  struct Case {
    uint32_t style;
    const wchar_t* start;  // the caret starts at its end
    const char* keys;
    const wchar_t* text;
    const wchar_t* clipboard;  // "keep" when it must stay as it was
  };
  const Case cases[] = {
      {0, L"hello", "+<+<^C", L"hello", L"lo"},
      {0, L"hello", "+<+<d", L"hel", L"keep"},
      {0, L"hello", "+<+<+<b", L"he", L"keep"},
      {0, L"hello", "+hX", L"x", L"keep"},
      {0, L"hello", "h+>+>^X", L"llo", L"he"},
      // An arrow without Shift ends the selection at its own side.
      {0, L"hello", "+<<Y", L"hellyo", L"keep"},
      {0, L"hello", "^AZ", L"z", L"keep"},
      {0, L"hello", "+<+<+>^C", L"hello", L"o"},
      // Typing over a selection may fill the text up to the limit, not past it.
      {ES_NUMBER, L"1234", "+<5", L"1235", L"keep"},
      // A password is never copied or cut out of the control.
      {ES_PASSWORD, L"secret", "^A^C^X", L"secret", L"keep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    HWND edit = Make(WC_EDIT, c.style, 7);
    SendMessage(edit, EM_LIMITTEXT, 4 + 2 * (c.style != ES_NUMBER), 0);
    SetWindowText(edit, c.start);
    SetFocus(edit);
    SetClipboardText(L"keep");
    PressKeys(screen_, c.keys);
    EXPECT_EQ(GetWindowText(edit), c.text);
    EXPECT_EQ(GetClipboardText(), c.clipboard);
    DestroyWindow(edit);
  }
}

TEST_F(ControlsTest, EditMouseDragSelectsAndSetSelReportsIt) {
  HWND edit = Make(WC_EDIT, 0, 7, RECT{10, 10, 210, 30});
  SetWindowText(edit, L"hello world");
  // From past the text's end back over its start, in the screen's own coordinates.
  screen_.Press(200, 20);
  screen_.MoveMouse(100, 22);
  screen_.MoveMouse(11, 22);
  screen_.Release(11, 22);
  PumpAllMessages();
  EXPECT_EQ(GetFocus(), edit);
  EXPECT_EQ(GetCapture(), nullptr);
  DWORD start = 99, end = 99;
  SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 11u);
  PressKeys(screen_, "^C");
  EXPECT_EQ(GetClipboardText(), L"hello world");

  SendMessage(edit, EM_SETSEL, 6, -1);
  EXPECT_EQ(SendMessage(edit, EM_GETSEL, 0, 0), MAKELPARAM(6, 11));
  SendMessage(edit, WM_CLEAR, 0, 0);
  EXPECT_EQ(GetWindowText(edit), L"hello ");
  SendMessage(edit, EM_SETSEL, static_cast<WPARAM>(-1), 0);
  EXPECT_EQ(SendMessage(edit, EM_GETSEL, 0, 0), MAKELPARAM(6, 6));
}

TEST_F(ControlsTest, IpAddressFieldsTable) {
  struct Case {
    const wchar_t* typed;
    uint32_t address;
    int filled;
  };
  const Case cases[] = {
      {L"192.168.1.20", MAKEIPADDRESS(192, 168, 1, 20), 4},
      {L"1921681", MAKEIPADDRESS(192, 168, 1, 0), 3},  // three digits move on
      {L"300.999", MAKEIPADDRESS(255, 255, 0, 0), 2},  // clamped at 255
      {L"10..5", MAKEIPADDRESS(10, 5, 0, 0), 2},       // '.' on an empty field stays
      {L"", 0, 0},                                     // blank reads 0
  };
  for (const Case& c : cases) {
    HWND ip = Make(WC_IPADDRESS, 0, 9);
    SetFocus(ip);
    Type(c.typed);
    DWORD address = 0xFFFFFFFF;
    EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), c.filled)
        << c.typed;
    EXPECT_EQ(address, c.address) << c.typed;
    DestroyWindow(ip);
  }
}

TEST_F(ControlsTest, IpAddressFieldReachedByDotIsReplacedByTyping) {
  // Editing a filled address: a click keeps the field and types at its end; '.' moves on and
  // chooses the next field whole, so "5" there gives 5 and not 05.
  HWND ip = Make(WC_IPADDRESS, 0, 9);
  SendMessage(ip, IPM_SETADDRESS, 0, MAKEIPADDRESS(127, 0, 0, 1));
  PumpAllMessages();
  const int field = (160 - 10) / 4;
  screen_.Click(10 + field / 2, 20);
  PumpAllMessages();
  Type(L".5.33.\b9");
  DWORD address = 0;
  EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
  EXPECT_EQ(address, MAKEIPADDRESS(127, 5, 33, 9));
  // Three digits fill a field and choose the next one.
  screen_.Click(10 + field / 2, 20);
  PumpAllMessages();
  Type(L"\b\b\b\b\b1921");
  EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
  EXPECT_EQ(address, MAKEIPADDRESS(192, 1, 33, 9));
  // A whole address typed over a filled one: the '.' after three digits does not skip a field.
  SendMessage(ip, IPM_SETADDRESS, 0, MAKEIPADDRESS(0, 0, 0, 0));
  screen_.Click(10 + field / 2, 20);
  PumpAllMessages();
  Type(L"\b127.0.0.1");
  EXPECT_EQ(SendMessage(ip, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address)), 4);
  EXPECT_EQ(address, MAKEIPADDRESS(127, 0, 0, 1));
}

TEST_F(ControlsTest, ButtonsCheckAndRadioGroupsAndOnlyACompletedClickCommands) {
  HWND push = Make(WC_BUTTON, BS_PUSHBUTTON, 1, RECT{10, 10, 90, 34});
  HWND check = Make(WC_BUTTON, BS_AUTOCHECKBOX, 2, RECT{10, 40, 150, 60});
  HWND r1 = Make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 3, RECT{10, 70, 150, 90});
  HWND r2 = Make(WC_BUTTON, BS_AUTORADIOBUTTON, 4, RECT{10, 100, 150, 120});
  PumpAllMessages();
  parent_->ClearLog();
  screen_.Click(50, 20);
  PumpAllMessages();
  EXPECT_EQ(Commands(BN_CLICKED), 1);
  screen_.MoveMouse(50, 20);
  screen_.Press(50, 20);
  PumpAllMessages();
  screen_.MoveMouse(250, 250);
  screen_.Release(250, 250);
  PumpAllMessages();
  EXPECT_EQ(Commands(BN_CLICKED), 1) << "a release outside gives no command";
  screen_.Click(20, 50);
  PumpAllMessages();
  EXPECT_EQ(SendMessage(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  screen_.Click(20, 80);
  PumpAllMessages();
  screen_.Click(20, 110);
  PumpAllMessages();
  EXPECT_EQ(SendMessage(r1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(SendMessage(r2, BM_GETCHECK, 0, 0), BST_CHECKED);
  (void)push;
}

// A group box is made before the controls it frames, so they lie above it; when it repaints
// alone (its own invalidation, a label change) it must leave their pixels as they were.
TEST_F(ControlsTest, GroupBoxRepaintingAloneKeepsTheControlsInside) {
  HWND group = Make(WC_BUTTON, BS_GROUPBOX, 1, RECT{10, 10, 210, 150});
  HWND button = Make(WC_BUTTON, BS_PUSHBUTTON, 2, RECT{40, 60, 140, 90});
  SetWindowText(button, L"Inside");
  PumpAllMessages();
  auto pixels = [&] {
    auto screen = screen_.Compose();
    screen->Flush();
    std::vector<uint32_t> out;
    for (int y = 60; y < 90; ++y)
      for (int x = 40; x < 140; ++x) out.push_back(screen->PixelArgb(x, y));
    return out;
  };
  const auto before = pixels();
  SetWindowText(group, L"Group");
  InvalidateRect(group, nullptr, true);
  PumpAllMessages();
  EXPECT_EQ(pixels(), before);
}

TEST_F(ControlsTest, ListViewSelectsNotifiesAndScrolls) {
  HWND list = Make(WC_LISTVIEW, LVS_REPORT | LVS_SINGLESEL, 1009, RECT{0, 0, 300, 20 + 18 * 4 + 2});
  LVCOLUMN col;
  col.cx = 100;
  col.pszText = L"Address";
  SendMessage(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
  col.pszText = L"Name";
  SendMessage(list, LVM_INSERTCOLUMNW, 1, reinterpret_cast<LPARAM>(&col));
  for (int i = 0; i < 10; ++i) {
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = i;
    item.pszText = std::to_wstring(i);
    SendMessage(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  PumpAllMessages();
  parent_->ClearLog();
  std::vector<UINT> codes;
  std::vector<int> columns;
  parent_->SetHandler([&](UINT m, WPARAM, LPARAM l, LRESULT*) {
    if (m == WM_NOTIFY) {
      const auto* hdr = reinterpret_cast<const NMHDR*>(l);
      codes.push_back(hdr->code);
      if (hdr->code == LVN_COLUMNCLICK)
        columns.push_back(reinterpret_cast<const NMLISTVIEW*>(l)->iSubItem);
    }
    return false;
  });
  screen_.Click(150, 5);           // header, second column
  screen_.Click(20, 20 + 18 + 5);  // row 1
  PumpAllMessages();
  EXPECT_EQ(columns, std::vector<int>{1});
  EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), NM_CLICK), 1);
  for (int i = 0; i < 5; ++i) {
    screen_.Key(VK_DOWN, true);
    screen_.Key(VK_DOWN, false);
  }
  PumpAllMessages();
  EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 6);
  EXPECT_EQ(SendMessage(list, LVM_GETTOPINDEX, 0, 0), 3) << "scrolled to keep row 6 in view";
  screen_.Click(20, 20 + 5);
  screen_.Click(20, 20 + 5);
  PumpAllMessages();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), NM_DBLCLK), 1);
}

TEST_F(ControlsTest, ComboAndTrackbarTellTheirParent) {
  HWND combo = Make(WC_COMBOBOX, CBS_DROPDOWNLIST, 205);
  for (const wchar_t* t : {L"a", L"b", L"c"})
    SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessage(combo, CB_SETCURSEL, 0, 0);
  HWND track = Make(TRACKBAR_CLASS, TBS_HORZ, 181, RECT{10, 100, 110, 126});
  SendMessage(track, TBM_SETRANGE, 0, MAKELPARAM(0, 100));
  PumpAllMessages();
  parent_->ClearLog();
  SetFocus(combo);
  screen_.Key(VK_DOWN, true);
  screen_.Key(VK_DOWN, false);
  PumpAllMessages();
  EXPECT_EQ(Commands(CBN_SELCHANGE), 1);
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), 1);
  screen_.Click(10 + 5 + 45, 110);
  PumpAllMessages();
  EXPECT_EQ(SendMessage(track, TBM_GETPOS, 0, 0), 50);
  EXPECT_GE(parent_->Count(WM_HSCROLL), 2) << "track and end of track";
}

// A control's state goes with its window: made and destroyed thousands of times (as a dialog's
// controls are, with every opening), the controls keep nothing.
TEST_F(ControlsTest, DestroyedControlsKeepNoState) {
  const wchar_t* classes[] = {WC_EDIT,     WC_BUTTON,   WC_STATIC,      WC_IPADDRESS,
                              WC_LISTVIEW, WC_COMBOBOX, TRACKBAR_CLASS, TOOLTIPS_CLASS};
  auto round = [&] {
    for (const wchar_t* cls : classes) {
      HWND h = Make(cls, 0, 100);
      ASSERT_TRUE(h);
      SendMessage(h, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
      SendMessage(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"text"));
      DestroyWindow(h);
    }
    // The test window's own records of its messages.
    parent_->ClearLog();
    std::lock_guard<std::mutex> lock(TestWindow::JournalMutex());
    TestWindow::Journal().clear();
  };
  for (int i = 0; i < 100; ++i) round();
  const size_t before = HeapInUse();
  for (int i = 0; i < 2000; ++i) round();
  const size_t after = HeapInUse();
  EXPECT_LE(after, before + 32 * 1024) << "grew by " << after - before << " bytes";
}

TEST_F(ControlsTest, MenuObjectsKeepItemsAndStates) {
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenu(sub, MF_STRING, 2018, L"Normal");
  AppendMenu(menu, MF_STRING, 2001, L"Show login code");
  AppendMenu(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Quality");
  MENUITEMINFO info;
  info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE;
  info.wID = 2003;
  info.dwTypeData = L"Refresh";
  info.fState = MFS_GRAYED;
  ASSERT_TRUE(InsertMenuItem(menu, 0, true, &info));
  EXPECT_EQ(GetMenuItemCount(menu), 3);
  EXPECT_EQ(CheckMenuItem(menu, 2001, MF_CHECKED), 0u);
  EXPECT_EQ(GetMenuState(menu, 2001, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED, MF_GRAYED);
  MENUITEMINFO got;
  ASSERT_TRUE(GetMenuItemInfo(menu, 2, true, &got));
  EXPECT_EQ(got.hSubMenu, sub);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_FALSE(IsMenu(sub)) << "sub-menus go with their menu";
}

// Dialog keys: Tab moves over tab stops, Enter ends with IDOK, Escape with IDCANCEL; beeps of
// refused typing go to the hook.
class KeysDialog : public CDialog {
 public:
  KeysDialog() : CDialog(RECT{50, 50, 350, 250}, L"keys") {}
  std::vector<HWND> edits;
  std::atomic<HWND> first{nullptr};
  std::atomic<HWND> second{nullptr};

 protected:
  bool OnInitDialog() override {
    for (int i = 0; i < 3; ++i)
      edits.push_back(CreateWindowEx(0, WC_EDIT, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10,
                                     40 + 30 * i, 100, 20, m_hWnd, 1000 + i, nullptr));
    first = edits[0];
    second = edits[1];
    return true;
  }
};

std::atomic<int> g_beeps{0};

TEST_F(ControlsTest, DialogKeysMoveTheFocusAndEndTheDialog) {
  for (UINT end_key : {VK_RETURN, VK_ESCAPE}) {
    KeysDialog dialog;
    std::vector<int> focus_seen;
    std::atomic<bool> tabbed{false}, back{false};
    // Keys are injected once the dialog runs: from the first message its loop dispatches.
    std::thread driver([&] {
      auto tap = [&](UINT vk) {
        screen_.Key(vk, true);
        screen_.Key(vk, false);
      };
      // The dialog runs once its first tab stop has the focus.
      test::WaitFor([&] { return dialog.first.load() && GetFocus() == dialog.first.load(); });
      tap(VK_TAB);
      tabbed = test::WaitFor([&] { return GetFocus() == dialog.second.load(); });
      // Shift is read when the Tab is handled, so it stays down until then.
      screen_.Key(VK_SHIFT, true);
      tap(VK_TAB);
      back = test::WaitFor([&] { return GetFocus() == dialog.first.load(); });
      screen_.Key(VK_SHIFT, false);
      tap('X');
      tap(end_key);
    });
    const intptr_t result = dialog.DoModal();
    driver.join();
    EXPECT_EQ(result, end_key == VK_RETURN ? IDOK : IDCANCEL);
    EXPECT_TRUE(tabbed) << "Tab moves to the next tab stop";
    EXPECT_TRUE(back) << "Shift-Tab moves back";
  }
  SetBeepHook([](DWORD, DWORD) { ++g_beeps; });
  HWND edit = Make(WC_EDIT, ES_NUMBER, 7);
  SetFocus(edit);
  Type(L"a");
  EXPECT_EQ(g_beeps.load(), 1);
  SetBeepHook(nullptr);
}

// A plain dialog has no window manager frame: its own title band is where the user moves it.
// A drag just below the band moves nothing, so the band's press afterwards still finds the
// dialog where it opened and takes it by the band's offset exactly.
TEST_F(ControlsTest, DialogMovesByItsTitleBandOnly) {
  KeysDialog dialog;
  RECT moved{};
  std::thread driver([&] {
    test::WaitFor([&] { return dialog.first.load() && GetFocus() == dialog.first.load(); });
    const HWND hwnd = GetParent(dialog.first.load());
    auto drag = [&](int x, int y, int dx, int dy) {
      screen_.Press(x, y);
      screen_.MoveMouse(x + dx, y + dy);
      screen_.Release(x + dx, y + dy);
    };
    drag(60, 50 + kDialogTitleHeight + 2, 30, 30);
    drag(60, 50 + 4, 100, 50);
    test::WaitFor([&] {
      GetWindowRect(hwnd, &moved);
      return moved.left != 50 && GetCapture() == nullptr;
    });
    screen_.Key(VK_ESCAPE, true);
    screen_.Key(VK_ESCAPE, false);
  });
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  driver.join();
  EXPECT_EQ(moved.left, 150);
  EXPECT_EQ(moved.top, 100);
  EXPECT_EQ(moved.right - moved.left, 300);
}

TEST_F(ControlsTest, MessageBoxAnswersByKeyTable) {
  struct Case {
    UINT type;
    UINT key;
    int result;
  };
  const Case cases[] = {
      {MB_OK, VK_RETURN, IDOK},
      {MB_OKCANCEL, VK_ESCAPE, IDCANCEL},
      {MB_YESNO, VK_RETURN, IDYES},  // the first button has the focus
      {MB_YESNO, VK_ESCAPE, IDNO},
  };
  for (const Case& c : cases) {
    std::thread driver([&] {
      // The box runs once one of its buttons has the focus.
      test::WaitFor([] { return GetFocus() && GetClassName(GetFocus()) == WC_BUTTON; });
      screen_.Key(c.key, true);
      screen_.Key(c.key, false);
    });
    EXPECT_EQ(MessageBox(parent_->hwnd, L"text", L"Warning", c.type | MB_ICONWARNING), c.result);
    driver.join();
    SetFocus(parent_->hwnd);
  }
}

// Three dialogs deep on a worker thread, each opened from the one below; they end innermost
// first with their own results.
class NestDialog : public CDialog {
 public:
  NestDialog(int depth, std::vector<int>* order)
      : CDialog(RECT{10 * depth, 10 * depth, 200, 200}, L"nest"), depth_(depth), order_(order) {}

 protected:
  bool OnInitDialog() override {
    PostMessage(WM_APP);
    return true;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_APP) {
      if (depth_ < 3) {
        NestDialog inner(depth_ + 1, order_);
        order_->push_back(static_cast<int>(inner.DoModal()));
      }
      EndDialog(100 + depth_);
      return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }

 private:
  int depth_;
  std::vector<int>* order_;
};

TEST_F(ControlsTest, ThreeNestedDialogsOnAWorkerEndInOrder) {
  std::vector<int> order;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    NestDialog outer(1, &order);
    order.push_back(static_cast<int>(outer.DoModal()));
    done = true;
  });
  // The dialogs' activation tells this thread's window too: keep serving it meanwhile.
  while (!done) {
    PumpAllMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{103, 102, 101}));
}

// A vertical toolbar as a menu uses it: one wrapped button per item, a separator row, a greyed
// item; its size, hit test, hot item, custom draw and clicks.
TEST_F(ControlsTest, ToolbarLaysOutHitTestsTracksTheHotItemAndCustomDraws) {
  HWND bar = Make(TOOLBARCLASSNAME, TBSTYLE_FLAT | TBSTYLE_LIST | TBSTYLE_WRAPABLE | CCS_NORESIZE,
                  0xE800, RECT{10, 10, 210, 250});
  ASSERT_TRUE(bar);
  SendMessage(bar, TB_SETBITMAPSIZE, 0, MAKELPARAM(13, 13));
  TBBUTTON buttons[4];
  const wchar_t* texts[4] = {L"&Show login code", L"", L"Quality", L"E&xit"};
  const BYTE states[4] = {TBSTATE_ENABLED | TBSTATE_WRAP, TBSTATE_WRAP, TBSTATE_WRAP,
                          TBSTATE_ENABLED | TBSTATE_WRAP};
  for (int i = 0; i < 4; ++i) {
    buttons[i].idCommand = 2001 + i;
    buttons[i].fsState = states[i];
    buttons[i].fsStyle = i == 1 ? BTNS_SEP : BTNS_BUTTON;
    buttons[i].dwData = 100 + i;
    buttons[i].iString = texts[i];
  }
  ASSERT_TRUE(SendMessage(bar, TB_ADDBUTTONSW, 4, reinterpret_cast<LPARAM>(buttons)));
  EXPECT_EQ(SendMessage(bar, TB_BUTTONCOUNT, 0, 0), 4);
  TBBUTTON got;
  ASSERT_TRUE(SendMessage(bar, TB_GETBUTTON, 3, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(got.dwData, 103u);
  EXPECT_EQ(got.iString, L"E&xit");

  // The button size holds the widest text; a larger size asked for is taken as it is.
  const auto size = static_cast<uintptr_t>(SendMessage(bar, TB_GETBUTTONSIZE, 0, 0));
  EXPECT_GT(LOWORD(size), 13 + 40) << "room for the bitmap and the longest text";
  const int side = LOWORD(size) + 13;
  SendMessage(bar, TB_SETBUTTONSIZE, 0, MAKELPARAM(side, side / 4));
  const auto resized = static_cast<uintptr_t>(SendMessage(bar, TB_GETBUTTONSIZE, 0, 0));
  EXPECT_EQ(LOWORD(resized), side);
  const int h = HIWORD(resized);
  RECT r[4];
  for (int i = 0; i < 4; ++i) SendMessage(bar, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r[i]));
  EXPECT_EQ(r[0].left, 0);
  EXPECT_EQ(r[0].right, side);
  EXPECT_EQ(r[1].top, r[0].bottom) << "each wrapped item starts a row";
  EXPECT_LT(r[1].bottom - r[1].top, h) << "a separator row is thin";
  EXPECT_EQ(r[2].top, r[1].bottom);
  EXPECT_EQ(r[3].bottom - r[3].top, h);

  struct Hit {
    POINT pt;
    LRESULT index;
  };
  for (const Hit& hit : {Hit{{5, r[0].top + 2}, 0}, Hit{{5, r[1].top + 1}, -2},
                         Hit{{5, r[3].top + 2}, 3}, Hit{{5, r[3].bottom + 40}, -4}}) {
    POINT pt = hit.pt;
    EXPECT_EQ(SendMessage(bar, TB_HITTEST, 0, reinterpret_cast<LPARAM>(&pt)), hit.index)
        << pt.x << "," << pt.y;
  }

  // Hot item: set, refused on a greyed item, moved by the arrows past separator and greyed.
  EXPECT_EQ(SendMessage(bar, TB_SETHOTITEM, 0, 0), -1);
  EXPECT_EQ(SendMessage(bar, TB_GETHOTITEM, 0, 0), 0);
  SendMessage(bar, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessage(bar, TB_GETHOTITEM, 0, 0), 3);
  SendMessage(bar, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessage(bar, TB_GETHOTITEM, 0, 0), 0) << "wraps round";
  SendMessage(bar, TB_SETHOTITEM, 2, 0);
  EXPECT_EQ(SendMessage(bar, TB_GETHOTITEM, 0, 0), -1);
  // The mouse over an item makes it hot.
  screen_.MoveMouse(10 + 5, 10 + r[3].top + 3);
  PumpAllMessages();
  EXPECT_EQ(SendMessage(bar, TB_GETHOTITEM, 0, 0), 3);

  // Custom draw: the parent asks for item notices and draws every item itself.
  std::vector<std::pair<uintptr_t, UINT>> drawn;
  parent_->SetHandler([&](UINT m, WPARAM, LPARAM l, LRESULT* result) {
    if (m != WM_NOTIFY || reinterpret_cast<const NMHDR*>(l)->code != NM_CUSTOMDRAW) return false;
    const auto* cd = reinterpret_cast<const NMTBCUSTOMDRAW*>(l);
    if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) {
      *result = CDRF_NOTIFYITEMDRAW;
    } else {
      drawn.emplace_back(cd->nmcd.dwItemSpec, cd->nmcd.uItemState);
      EXPECT_EQ(static_cast<uintptr_t>(cd->nmcd.lItemlParam), 100 + cd->nmcd.dwItemSpec - 2001);
      *result = CDRF_SKIPDEFAULT;
    }
    return true;
  });
  InvalidateRect(bar, nullptr, true);
  UpdateWindow(bar);
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_EQ(drawn[3].first, 2004u);
  EXPECT_TRUE(drawn[3].second & CDIS_HOT);
  EXPECT_TRUE(drawn[2].second & CDIS_DISABLED);
  parent_->SetHandler(nullptr);

  // A click on an enabled item commands; on a greyed one nothing.
  parent_->ClearLog();
  screen_.Click(10 + 5, 10 + r[2].top + 3);
  screen_.Click(10 + 5, 10 + r[0].top + 3);
  PumpAllMessages();
  std::vector<int> commands;
  for (const MSG& m : parent_->Log())
    if (m.message == WM_COMMAND) commands.push_back(LOWORD(m.wParam));
  EXPECT_EQ(commands, std::vector<int>{2001});

  // Item data and text change through TB_SETBUTTONINFO.
  TBBUTTONINFO info;
  info.dwMask = TBIF_TEXT | TBIF_LPARAM | TBIF_BYINDEX;
  info.pszText = L"Beenden";
  info.lParam = 7;
  EXPECT_EQ(SendMessage(bar, TB_SETBUTTONINFOW, 3, reinterpret_cast<LPARAM>(&info)), 1);
  TBBUTTONINFO back;
  back.dwMask = TBIF_TEXT;
  EXPECT_EQ(SendMessage(bar, TB_GETBUTTONINFOW, 2004, reinterpret_cast<LPARAM>(&back)), 3);
  EXPECT_EQ(back.pszText, L"Beenden");
  EXPECT_EQ(back.lParam, 7u);
}

// A tip shows only with something to say and only while the mouse is on its tool: the tool's
// window hears of no move once the mouse has gone to another program, so the tip looks itself.
TEST_F(ControlsTest, TooltipShowsItsTextOnlyWhileTheMouseRestsOnItsTool) {
  base::ScopedFakeClock clock;
  HWND tool = Make(WC_STATIC, 0, 1, RECT{10, 10, 110, 40});
  const auto add_tip = [&](const wchar_t* text) {
    HWND tip = CreateWindowEx(WS_EX_TOPMOST, TOOLTIPS_CLASS, L"", WS_POPUP, 0, 0, 0, 0,
                              parent_->hwnd, 0, nullptr);
    TOOLINFO info;
    info.hwnd = tool;
    info.uId = 1;
    info.rect = RECT{0, 0, 100, 30};
    info.lpszText = text;
    SendMessage(tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    return tip;
  };
  // The mouse comes to the tool, and the tool tells its tip as a skinned control does.
  const auto rest_on_tool = [&](HWND tip) {
    screen_.MoveMouse(30, 20);
    MSG move{};
    move.hwnd = tool;
    move.message = WM_MOUSEMOVE;
    move.pt = POINT{30, 20};
    SendMessage(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&move));
  };
  const auto wait = [&](uint32_t ms) {
    for (uint32_t step = 0; step < ms; step += 50) {
      clock->Advance(50);
      PumpAllMessages();
    }
  };
  const struct {
    const char* name;
    const wchar_t* text;
    std::function<void()> while_waiting;  // before the tip's delay is over
    bool shows;
    std::function<void()> while_shown;
    uint32_t hidden_within_ms;
  } cases[] = {
      {"mouse goes to another program", L"Play", [] {}, true,
       [&] {
         InjectMouseOutside(POINT{600, 500});
       },
       200},
      {"mouse goes elsewhere in the window", L"Play", [] {}, true,
       [&] { screen_.MoveMouse(300, 200); }, 200},
      {"tool's window hidden", L"Play", [] {}, true, [&] { ShowWindow(parent_->hwnd, SW_HIDE); },
       200},
      {"mouse rests", L"Play", [] {}, true, [] {}, kTooltipShownMs / 2 + 200},
      {"empty text", L"", [] {}, false, nullptr, 0},
      {"mouse gone before the delay", L"Play",
       [&] {
         InjectMouseOutside(POINT{600, 500});
       },
       false, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ShowWindow(parent_->hwnd, SW_SHOW);
    HWND tip = add_tip(c.text);
    rest_on_tool(tip);
    wait(kTooltipDelayMs / 2);
    c.while_waiting();
    wait(kTooltipDelayMs);
    ASSERT_EQ(IsWindowVisible(tip), c.shows);
    if (c.shows) {
      wait(kTooltipShownMs / 2);
      EXPECT_TRUE(IsWindowVisible(tip)) << "half its time shown while the mouse rests";
      c.while_shown();
      wait(c.hidden_within_ms);
      EXPECT_FALSE(IsWindowVisible(tip));
    }
    DestroyWindow(tip);
  }
}

TEST_F(ControlsTest, TrackbarTicksTable) {
  struct Case {
    uint32_t style;
    int min, max, frequency;
    std::vector<int> set;  // TBM_SETTIC one by one
    LRESULT ticks;         // TBM_GETNUMTICS, both ends included
  };
  const Case cases[] = {
      {TBS_AUTOTICKS, 0, 100, 10, {}, 11},
      {TBS_AUTOTICKS, 0, 100, 1, {}, 101},      // the default frequency: every position
      {TBS_AUTOTICKS, 0, 10, 3, {}, 5},         // 0 3 6 9 10
      {TBS_AUTOTICKS, 5, 5, 1, {}, 1},          // an empty range has one tick
      {0, 0, 100, 10, {}, 2},                   // no automatic ticks: the ends only
      {0, 0, 100, 1, {50, 25, 50, 0, 200}, 4},  // duplicates, ends and outsiders do not add
      {TBS_NOTICKS | TBS_AUTOTICKS, 0, 100, 10, {}, 0},
  };
  for (const Case& c : cases) {
    HWND tb = Make(TRACKBAR_CLASS, c.style, 300, RECT{10, 10, 210, 40});
    SendMessage(tb, TBM_SETRANGE, 1,
                MAKELPARAM(static_cast<uint16_t>(c.min), static_cast<uint16_t>(c.max)));
    SendMessage(tb, TBM_SETTICFREQ, static_cast<WPARAM>(c.frequency), 0);
    for (int t : c.set) SendMessage(tb, TBM_SETTIC, 0, t);
    EXPECT_EQ(SendMessage(tb, TBM_GETNUMTICS, 0, 0), c.ticks)
        << c.min << ".." << c.max << " every " << c.frequency;
    EXPECT_EQ(SendMessage(tb, TBM_GETRANGEMAX, 0, 0), c.max);
    SendMessage(tb, TBM_CLEARTICS, 1, 0);
    if (!(c.style & (TBS_AUTOTICKS | TBS_NOTICKS))) {
      EXPECT_EQ(SendMessage(tb, TBM_GETNUMTICS, 0, 0), c.max != c.min ? 2 : 1);
    }
    UpdateWindow(tb);  // paints its ticks without fault
    DestroyWindow(tb);
  }
}

TEST_F(ControlsTest, ProgressBarTable) {
  HWND bar = Make(PROGRESS_CLASS, 0, 400, RECT{10, 10, 210, 30});
  ASSERT_TRUE(bar);
  struct Step {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;  // the old position (or range)
    int pos;         // afterwards
  };
  const Step steps[] = {
      {PBM_SETPOS, 30, 0, 0, 30},
      {PBM_SETPOS, 500, 0, 30, 100},  // clamped to the range
      {PBM_SETRANGE, 0, MAKELPARAM(10, 50), MAKELPARAM(0, 100), 50},
      {PBM_DELTAPOS, static_cast<WPARAM>(-15), 0, 50, 35},
      {PBM_SETSTEP, 10, 0, 10, 35},
      {PBM_STEPIT, 0, 0, 35, 45},
      {PBM_STEPIT, 0, 0, 45, 14},  // past the end it starts over from the beginning
      {PBM_SETRANGE32, 0, 1000, MAKELPARAM(10, 50), 14},
  };
  for (const Step& st : steps) {
    EXPECT_EQ(SendMessage(bar, st.message, st.wParam, st.lParam), st.result)
        << "message 0x" << std::hex << st.message;
    EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), st.pos) << "message 0x" << std::hex << st.message;
  }
  EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, 1, 0), 0);
  EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, 0, 0), 1000);
  UpdateWindow(bar);
}

TEST_F(ControlsTest, MenuItemInfoKeepsCheckBitmapsDataAndOnlyTheMaskedFields) {
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 2001, L"&Refresh");
  AppendMenu(menu, MF_SEPARATOR, 0, L"");
  HBITMAP on = CreateCompatibleBitmap(nullptr, 13, 13);
  HBITMAP off = CreateCompatibleBitmap(nullptr, 13, 13);
  MENUITEMINFO set;
  set.fMask = MIIM_CHECKMARKS | MIIM_DATA;
  set.hbmpChecked = on;
  set.hbmpUnchecked = off;
  set.dwItemData = 0xBEEF;
  set.wID = 9999;            // not in the mask: stays
  set.dwTypeData = L"lost";  // not in the mask: stays
  ASSERT_TRUE(SetMenuItemInfo(menu, 2001, false, &set));
  MENUITEMINFO got;
  got.fMask = MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_CHECKMARKS | MIIM_TYPE | MIIM_DATA;
  ASSERT_TRUE(GetMenuItemInfo(menu, 0, true, &got));
  EXPECT_EQ(got.hbmpChecked, on);
  EXPECT_EQ(got.hbmpUnchecked, off);
  EXPECT_EQ(got.dwItemData, 0xBEEFu);
  EXPECT_EQ(got.wID, 2001u);
  EXPECT_EQ(got.dwTypeData, L"&Refresh");
  ASSERT_TRUE(GetMenuItemInfo(menu, 1, true, &got));
  EXPECT_EQ(got.fType & MFT_SEPARATOR, MFT_SEPARATOR);
  // MIIM_TYPE sets the type and, for a string item, the text.
  MENUITEMINFO typed;
  typed.fMask = MIIM_TYPE;
  typed.fType = MFT_STRING;
  typed.dwTypeData = L"&Neu laden";
  ASSERT_TRUE(SetMenuItemInfo(menu, 0, true, &typed));
  ASSERT_TRUE(GetMenuItemInfo(menu, 0, true, &got));
  EXPECT_EQ(got.dwTypeData, L"&Neu laden");
  EXPECT_EQ(got.dwItemData, 0xBEEFu);
  EXPECT_FALSE(GetMenuItemInfo(menu, 5, true, &got));
  DestroyMenu(menu);
  DeleteObject(on);
  DeleteObject(off);
}

// The owner hears of the menu loop in the platform's order; a character that is no mnemonic is
// the owner's to answer, one that is chooses its item.
TEST_F(ControlsTest, PopupMenuTellsItsOwnerAboutTheLoopAndMnemonics) {
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 2001, L"&Refresh");
  AppendMenu(menu, MF_STRING, 2002, L"E&xit");
  struct Seen {
    UINT message;
    WPARAM wParam;
  };
  std::vector<Seen> seen;
  LRESULT menuchar_answer = MAKELPARAM(0, MNC_CLOSE);
  parent_->SetHandler([&](UINT m, WPARAM w, LPARAM, LRESULT* result) {
    if (m == WM_ENTERMENULOOP || m == WM_EXITMENULOOP || m == WM_INITMENU ||
        m == WM_INITMENUPOPUP || m == WM_MENUSELECT || m == WM_MENUCHAR)
      seen.push_back(Seen{m, w});
    if (m == WM_MENUCHAR) {
      *result = menuchar_answer;
      return true;
    }
    return false;
  });
  // Down, then 'q' (nobody's mnemonic): the owner closes the menu.
  screen_.Key(VK_DOWN, true);
  screen_.Key(VK_DOWN, false);
  screen_.Key('Q', true);
  screen_.Key('Q', false);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 50, 50, parent_->hwnd), 0);
  const std::vector<UINT> order{WM_ENTERMENULOOP, WM_INITMENU,   WM_INITMENUPOPUP, WM_MENUSELECT,
                                WM_MENUCHAR,      WM_MENUSELECT, WM_EXITMENULOOP};
  std::vector<UINT> got;
  for (const Seen& s : seen) got.push_back(s.message);
  EXPECT_EQ(got, order);
  ASSERT_EQ(seen.size(), order.size());
  EXPECT_EQ(LOWORD(seen[3].wParam), 2001) << "the hot item's id";
  EXPECT_EQ(LOWORD(seen[4].wParam), L'q');
  EXPECT_EQ(HIWORD(seen[4].wParam), MF_POPUP);
  EXPECT_EQ(HIWORD(seen[5].wParam), 0xFFFF) << "the menu closed";

  // 'x' is Exit's mnemonic; an answer of MNC_EXECUTE chooses the item it names.
  screen_.Key('X', true);
  screen_.Key('X', false);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 50, 50, parent_->hwnd), 2002);
  menuchar_answer = MAKELPARAM(0, MNC_EXECUTE);
  screen_.Key('Z', true);
  screen_.Key('Z', false);
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 50, 50, parent_->hwnd), 2001);
  parent_->SetHandler(nullptr);
  DestroyMenu(menu);
}

// A message box that opens from a message the menu's loop dispatches ends the menu first: the
// menu's window is gone while the box runs, the box takes the key, and the menu returns without
// a choice once the box has ended.
TEST_F(ControlsTest, MessageBoxOpenedWhileAMenuIsTrackedEndsTheMenu) {
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 2001, L"&Refresh");
  constexpr UINT kOpenBox = WM_USER + 9, kBoxIsUp = WM_USER + 10;
  HWND menuWindow = nullptr;
  bool menuShownUnderBox = true;
  int answer = 0;
  parent_->SetHandler([&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_ENTERMENULOOP) PostMessage(parent_->hwnd, kOpenBox, 0, 0);
    if (m == kOpenBox) {
      menuWindow = GetTrackedMenuWindow();
      PostMessage(parent_->hwnd, kBoxIsUp, 0, 0);
      answer = MessageBox(parent_->hwnd, L"gone", L"Lost", MB_OK);
      return true;
    }
    if (m == kBoxIsUp) {
      menuShownUnderBox = menuWindow && IsWindowVisible(menuWindow);
      // Enter reaches the box, not the menu (where it would choose Refresh).
      screen_.Key(VK_RETURN, true);
      screen_.Key(VK_RETURN, false);
      return true;
    }
    return false;
  });
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 50, 50, parent_->hwnd), 0);
  EXPECT_EQ(answer, IDOK);
  EXPECT_FALSE(menuShownUnderBox);
  EXPECT_EQ(GetTrackedMenuWindow(), nullptr);
  parent_->SetHandler(nullptr);
  DestroyMenu(menu);
}

// Minimising and restoring with the system commands, and a popup that is also WS_CHILD.
TEST_F(ControlsTest, SystemCommandsMinimiseAndRestoreAndPopupChildrenAreTopLevel) {
  parent_->ClearLog();
  EXPECT_FALSE(IsIconic(parent_->hwnd));
  SendMessage(parent_->hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(parent_->hwnd));
  EXPECT_TRUE(IsWindowVisible(parent_->hwnd)) << "a minimised window stays visible";
  SendMessage(parent_->hwnd, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(parent_->hwnd));
  ShowWindow(parent_->hwnd, SW_MINIMIZE);
  ShowWindow(parent_->hwnd, SW_SHOWNORMAL);
  EXPECT_FALSE(IsIconic(parent_->hwnd));
  std::vector<std::pair<WPARAM, LPARAM>> sizes;
  for (const MSG& m : parent_->Log())
    if (m.message == WM_SIZE) sizes.emplace_back(m.wParam, m.lParam);
  const std::vector<std::pair<WPARAM, LPARAM>> want{{SIZE_MINIMIZED, 0},
                                                    {SIZE_RESTORED, MAKELPARAM(400, 300)},
                                                    {SIZE_MINIMIZED, 0},
                                                    {SIZE_RESTORED, MAKELPARAM(400, 300)}};
  EXPECT_EQ(sizes, want);
  SendMessage(parent_->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(parent_->hwnd)) << "SC_CLOSE closes";
  parent_ = std::make_unique<TestWindow>(L"parent", L"UiTestWindow", WS_POPUP | WS_VISIBLE,
                                         RECT{0, 0, 400, 300});

  TestWindow popup(L"popup", L"UiTestWindow", WS_POPUP | WS_CHILD, RECT{20, 20, 120, 80},
                   parent_->hwnd, WS_EX_TOOLWINDOW);
  ASSERT_TRUE(popup.hwnd);
  EXPECT_EQ(GetAncestor(popup.hwnd, GA_PARENT), nullptr) << "not a child";
  EXPECT_EQ(GetOwner(popup.hwnd), parent_->hwnd);
  EXPECT_EQ(GetParent(popup.hwnd), parent_->hwnd) << "the owner, as for any popup";
  const auto tops = GetTopLevelWindows();
  EXPECT_NE(std::find(tops.begin(), tops.end(), popup.hwnd), tops.end());
}

}  // namespace
}  // namespace beamora::ui

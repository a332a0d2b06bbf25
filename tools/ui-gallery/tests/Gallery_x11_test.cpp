// The gallery on a real X server of the test's own, driven by xdotool and read back with
// xwininfo, xprop and XGetImage.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "Gallery.h"
#include "LibrarySuppressions.h"
#include "TestEnv.h"
#include "X11BackendFixture.h"
#include "XvfbServer.h"
#include "beamora/base/Text.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/WindowStack.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::gallery {
namespace {

using test::XvfbServer;

constexpr auto kWait = std::chrono::seconds(10);

// Dispatches the thread's waiting messages as the gallery program's loop does: each offered to
// the windows' PreTranslateMessage first.
void PumpAsTheProgram() {
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (WalkPreTranslateTree(&msg)) continue;
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
}

// Dispatches the thread's messages until cond holds; false after kWait.
bool PumpUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpAsTheProgram();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits on another thread (which must not pump this one's messages).
bool WaitUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Ends every loop of a GUI thread unless the helper thread that holds it succeeded, so a
// failing helper makes the test report instead of hang.
struct QuitOnFailure {
  DWORD thread;
  std::atomic<bool>& ok;
  ~QuitOnFailure() {
    if (!ok) PostThreadMessage(thread, WM_QUIT, 0, 0);
  }
};

// The screen's pixels through a connection of the test's own.
class ScreenReader {
 public:
  explicit ScreenReader(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~ScreenReader() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  // The area as an opaque surface.
  std::shared_ptr<ui::Surface> Grab(int x, int y, int w, int h) {
    return test::GrabScreen(dpy_, x, y, w, h);
  }

 private:
  Display* dpy_;
};

class GalleryX11Test : public beamora::test::X11BackendFixture {
 protected:
  void TearDown() override {
    controls_.reset();
    skinned_.reset();
    X11BackendFixture::TearDown();
  }
  void OpenBoth() {
    controls_.emplace();
    ASSERT_TRUE(controls_->Open(kControlsRect.left, kControlsRect.top));
    skinned_.emplace();
    ASSERT_TRUE(skinned_->Open(kSkinnedOrigin.x, kSkinnedOrigin.y));
    Settle();
  }
  // Everything painted and on the screen.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      PumpAsTheProgram();
      backend_->Flush();
    }
  }
  // A command line of plain words (no quoting), run on this test's display.
  std::string Sh(const std::string& command) {
    std::vector<std::string> argv;
    std::istringstream words(command);
    for (std::string word; words >> word;) argv.push_back(word);
    int status = 0;
    std::string out = test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << command << ": " << out;
    return out;
  }
  void Click(int x, int y) {
    Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  std::string Xid(HWND hwnd) { return std::to_string(backend_->XWindowOf(hwnd)); }
  // From a helper thread: the place of the popup menu once it is shown and on the screen.
  std::optional<RECT> ShownMenu() {
    HWND popup = nullptr;
    if (!WaitUntil([&] {
          popup = FindWindow(kMenuClassName, L"");
          return popup && ::beamora::ui::IsWindowVisible(popup);
        }))
      return std::nullopt;
    backend_->Flush();
    RECT r;
    ::beamora::ui::GetWindowRect(popup, &r);
    return r;
  }

  std::optional<ControlsWindow> controls_;
  std::optional<SkinnedWindow> skinned_;
};

TEST_F(GalleryX11Test, HoverShowsTheHoverFrameAndOnlyACompletedClickCommands) {
  OpenBoth();
  const RECT b = SkinnedWindow::kButtonRect;
  const int bx = kSkinnedOrigin.x + b.left + 4, by = kSkinnedOrigin.y + b.top + 12;
  const uint32_t normal = Pixel(bx, by);
  Sh("xdotool mousemove " + std::to_string(bx) + " " + std::to_string(by));
  ASSERT_TRUE(PumpUntil([&] { return skinned_->frame() == 1; })) << "no hover frame";
  Settle();
  EXPECT_NE(Pixel(bx, by), normal) << "the screen shows the hover frame";

  Click(bx, by);
  ASSERT_TRUE(PumpUntil([&] { return skinned_->record.commands[kSkinButtonId] == 1; }))
      << "first click: " << skinned_->record.commands[kSkinButtonId] << " commands, "
      << skinned_->record.presses << " presses";
  // Pressed on the button, released outside it: no command.
  // (The window takes the capture on its thread; the move waits for it as a hand would.)
  Sh("xdotool mousemove " + std::to_string(bx) + " " + std::to_string(by) + " mousedown 1");
  ASSERT_TRUE(PumpUntil([&] { return GetCapture() == skinned_->m_hWnd; }))
      << "no capture after " << skinned_->record.presses << " presses";
  Sh("xdotool mousemove " + std::to_string(bx) + " " + std::to_string(by + 40) + " mouseup 1");
  // A later click that arrives shows the earlier release was handled.
  Click(bx, by);
  ASSERT_TRUE(PumpUntil([&] { return skinned_->record.presses == 3; }))
      << skinned_->record.presses << " presses, capture " << GetCapture();
  ASSERT_TRUE(PumpUntil([&] { return skinned_->record.commands[kSkinButtonId] >= 2; }));
  EXPECT_EQ(skinned_->record.commands[kSkinButtonId], 2);
}

TEST_F(GalleryX11Test, DraggingTheTitleMovesTheWindow) {
  OpenBoth();
  const int x = kSkinnedOrigin.x + 100, y = kSkinnedOrigin.y + 10;
  Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " mousedown 1");
  ASSERT_TRUE(PumpUntil([&] { return GetCapture() == skinned_->m_hWnd; }));
  Sh("xdotool mousemove " + std::to_string(x - 150) + " " + std::to_string(y + 200) + " mouseup 1");
  ASSERT_TRUE(PumpUntil([&] {
    RECT r;
    ::beamora::ui::GetWindowRect(skinned_->m_hWnd, &r);
    return r.left == kSkinnedOrigin.x - 150 && r.top == kSkinnedOrigin.y + 200;
  }));
  Settle();
  const std::string info = Sh("xwininfo -id " + Xid(skinned_->m_hWnd));
  EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string(kSkinnedOrigin.x - 150)),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(kSkinnedOrigin.y + 200)),
            std::string::npos)
      << info;
}

TEST_F(GalleryX11Test, TheRoundedRegionIsTheWindowShapeAndACornerClickMissesIt) {
  OpenBoth();
  const std::string info = Sh("xwininfo -shape -id " + Xid(skinned_->m_hWnd));
  EXPECT_NE(info.find("Window shape extents:  350x199+0+0"), std::string::npos) << info;
  // The corner lies outside the rounded shape, so the X server gives that click to the desktop.
  Click(kSkinnedOrigin.x + 1, kSkinnedOrigin.y + 1);
  Click(kSkinnedOrigin.x + 100, kSkinnedOrigin.y + 10);
  ASSERT_TRUE(PumpUntil([&] { return skinned_->record.presses >= 1; }));
  Settle();
  EXPECT_EQ(skinned_->record.presses, 1) << "the corner click went past the window";
}

TEST_F(GalleryX11Test, AlphaIsTheOpacityProperty) {
  OpenBoth();
  const std::string prop = Sh("xprop -id " + Xid(skinned_->m_hWnd) + " _NET_WM_WINDOW_OPACITY");
  EXPECT_NE(prop.find("= 3705461980"), std::string::npos) << prop;  // 220 * 0x01010101
  const std::string plain = Sh("xprop -id " + Xid(controls_->m_hWnd) + " _NET_WM_WINDOW_OPACITY");
  EXPECT_EQ(plain.find("= "), std::string::npos) << plain;
}

TEST_F(GalleryX11Test, AMenuNearTheCornerOpensLeftAndAboveAndAClickOutsideClosesIt) {
  OpenBoth();
  HMENU menu = CreatePopupMenu();
  AppendMenu(menu, MF_STRING, 2001, L"Show login code");
  AppendMenu(menu, MF_STRING, 2015, L"Exit");
  RECT seen{};
  std::atomic<bool> helper_ok{false};
  const size_t notes_before = controls_->record.notifications.size();
  const DWORD gui = GetCurrentThreadId();
  std::thread helper([&] {
    QuitOnFailure quit{gui, helper_ok};
    const auto shown = ShownMenu();
    if (!shown) {
      ADD_FAILURE() << "no menu";
      return;
    }
    seen = *shown;
    // Over the list view of the controls window: the click must not reach it.
    Click(200, 300);
    helper_ok = true;
  });
  const int chosen = TrackPopupMenu(menu, TPM_RETURNCMD, 1270, 1015, controls_->m_hWnd);
  helper.join();
  ASSERT_TRUE(helper_ok);
  EXPECT_EQ(chosen, 0);
  EXPECT_LE(seen.right, 1270);
  EXPECT_LE(seen.bottom, 1015);
  EXPECT_GT(seen.right - seen.left, 0);
  Settle();
  EXPECT_EQ(controls_->record.notifications.size(), notes_before);

  // The same menu at a free place: a click on its first item chooses it.
  std::atomic<bool> chooser_ok{false};
  std::thread chooser([&] {
    QuitOnFailure quit{gui, chooser_ok};
    const auto shown = ShownMenu();
    if (!shown) {
      ADD_FAILURE() << "no second menu";
      return;
    }
    const RECT r = *shown;
    Click(r.left + 30, r.top + 12);
    chooser_ok = true;
  });
  EXPECT_EQ(TrackPopupMenu(menu, TPM_RETURNCMD, 800, 500, controls_->m_hWnd), 2001);
  chooser.join();
  DestroyMenu(menu);
}

TEST_F(GalleryX11Test, TheGradientMenuOpensItsSubmenuByMnemonicAndChoosesByKeys) {
  OpenBoth();
  const DWORD gui = GetCurrentThreadId();
  std::atomic<bool> helper_ok{false};
  // The visible popups of the gradient menu's class.
  auto popups = [] {
    int n = 0;
    for (HWND w : GetTopLevelWindows())
      n += GetClassName(w) == L"BitmapMenu" && ::beamora::ui::IsWindowVisible(w);
    return n;
  };
  std::thread helper([&] {
    QuitOnFailure quit{gui, helper_ok};
    if (!WaitUntil([&] { return popups() == 1; })) {
      ADD_FAILURE() << "no gradient menu";
      return;
    }
    backend_->Flush();
    Sh("xdotool key q");  // "&Quality": the one match opens its submenu
    if (!WaitUntil([&] { return popups() == 2; })) {
      ADD_FAILURE() << "no submenu";
      return;
    }
    backend_->Flush();
    Sh("xdotool key Return");  // its first item is hot: "&Normal"
    helper_ok = true;
  });
  ::beamora::ui::SendMessage(controls_->Item(kGradientMenuId), BM_CLICK, 0, 0);
  helper.join();
  ASSERT_TRUE(helper_ok);
  Settle();
  EXPECT_EQ(controls_->record.commands[2018], 1);
  EXPECT_EQ(popups(), 0);
}

TEST_F(GalleryX11Test, TypingFollowsTheEditIpAndListRules) {
  OpenBoth();
  auto screen_of = [&](int id, int dx, int dy) {
    RECT r;
    ::beamora::ui::GetWindowRect(controls_->Item(id), &r);
    return std::to_string(r.left + dx) + " " + std::to_string(r.top + dy);
  };
  // Numbers only, at most four typed.
  // Keys go to the focus as it is when they arrive: each click is let take effect first.
  Sh("xdotool mousemove " + screen_of(kNumberEditId, 10, 10) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == controls_->Item(kNumberEditId); }));
  Sh("xdotool type 12a345");
  Click(kControlsRect.left + 24 + 40, kControlsRect.top + 76 + 12);  // marker: Push
  ASSERT_TRUE(PumpUntil([&] { return controls_->record.commands[kPushId] == 1; }));
  EXPECT_EQ(GetWindowText(controls_->Item(kNumberEditId)), L"1234");

  // Paste comes through the X CLIPBOARD selection and obeys the same rules as typing.
  ASSERT_TRUE(SetClipboardText(L"77x8"));
  SetWindowText(controls_->Item(kNumberEditId), L"");
  Sh("xdotool mousemove " + screen_of(kNumberEditId, 10, 10) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == controls_->Item(kNumberEditId); }));
  Sh("xdotool key ctrl+v");
  ASSERT_TRUE(PumpUntil([&] { return GetWindowText(controls_->Item(kNumberEditId)) == L"778"; }));

  // Address: '.' moves on, 300 is clamped, a blank field reads 0.
  ::beamora::ui::SendMessage(controls_->Item(kIpId), IPM_CLEARADDRESS, 0, 0);
  Sh("xdotool mousemove " + screen_of(kIpId, 5, 10) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == controls_->Item(kIpId); }));
  Sh("xdotool type 10.1.300");
  Click(kControlsRect.left + 24 + 40, kControlsRect.top + 76 + 12);
  ASSERT_TRUE(PumpUntil([&] { return controls_->record.commands[kPushId] == 2; }));
  DWORD address = 0;
  EXPECT_EQ(::beamora::ui::SendMessage(controls_->Item(kIpId), IPM_GETADDRESS, 0,
                                       reinterpret_cast<LPARAM>(&address)),
            3);
  EXPECT_EQ(address, MAKEIPADDRESS(10, 1, 255, 0));

  // List: a row click selects and notifies, Down moves on, a header click names its column.
  const HWND list = controls_->Item(kListId);
  Sh("xdotool mousemove " + screen_of(kListId, 50, 20 + 2 * 18 + 9) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == list; }));
  Sh("xdotool key Down");
  Sh("xdotool mousemove " + screen_of(kListId, 200, 10) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return !controls_->record.column_clicks.empty(); }));
  EXPECT_EQ(controls_->record.column_clicks, std::vector<int>{1});
  EXPECT_EQ(
      ::beamora::ui::SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3);
  int clicks = 0;
  for (UINT code : controls_->record.notifications) clicks += code == NM_CLICK;
  EXPECT_EQ(clicks, 1);

  // The password character goes and comes back with the check box.
  EXPECT_EQ(::beamora::ui::SendMessage(controls_->Item(kPasswordEditId), EM_GETPASSWORDCHAR, 0, 0),
            L'*');
  Sh("xdotool mousemove " + screen_of(kShowKeyId, 6, 10) + " click 1");
  ASSERT_TRUE(PumpUntil([&] { return controls_->record.commands[kShowKeyId] == 1; }));
  EXPECT_EQ(::beamora::ui::SendMessage(controls_->Item(kPasswordEditId), EM_GETPASSWORDCHAR, 0, 0),
            0);
}

TEST_F(GalleryX11Test, EditSelectionsAreCopiedAndCutThroughTheXClipboard) {
  OpenBoth();
  const HWND edit = controls_->Item(kNumberEditId);
  RECT r;
  ::beamora::ui::GetWindowRect(edit, &r);
  const std::string y = std::to_string(r.top + 10);
  SetWindowText(edit, L"4711");
  // A drag from past the text's end to the box's left edge selects all of it.
  Sh("xdotool mousemove " + std::to_string(r.right - 5) + " " + y + " mousedown 1");
  ASSERT_TRUE(PumpUntil([&] { return GetCapture() == edit; }));
  Sh("xdotool mousemove " + std::to_string(r.left + 1) + " " + y + " mouseup 1");
  ASSERT_TRUE(PumpUntil([&] { return GetCapture() == nullptr; }));
  Sh("xdotool key ctrl+c");
  ASSERT_TRUE(PumpUntil([&] { return GetClipboardText() == L"4711"; }));

  // Shift with an arrow takes the last two digits; Ctrl+X moves them to the clipboard.
  Sh("xdotool key End shift+Left shift+Left ctrl+x");
  ASSERT_TRUE(PumpUntil([&] { return GetWindowText(edit) == L"47"; }));
  EXPECT_EQ(GetClipboardText(), L"11");
}

TEST_F(GalleryX11Test, TheTooltipShowsOverThePushButtonAndGoesWhenTheMouseLeaves) {
  OpenBoth();
  RECT push;
  ::beamora::ui::GetWindowRect(controls_->Item(kPushId), &push);
  Sh("xdotool mousemove " + std::to_string(push.left + 20) + " " + std::to_string(push.top + 10));
  HWND tip = nullptr;
  ASSERT_TRUE(PumpUntil([&] {
    tip = FindWindow(TOOLTIPS_CLASS, L"");
    return tip && ::beamora::ui::IsWindowVisible(tip);
  })) << "no tooltip after resting on the button";
  Settle();
  RECT r;
  ::beamora::ui::GetWindowRect(tip, &r);
  const std::string info = Sh("xwininfo -id " + Xid(tip));
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  EXPECT_NE(info.find("Override Redirect State: yes"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(r.top)), std::string::npos)
      << info;
  EXPECT_EQ(Pixel(r.left + 2, r.bottom - 3), 0xFFFFE1u) << "the tip's own face";

  Sh("xdotool mousemove " + std::to_string(push.left + 20) + " " + std::to_string(push.top + 300));
  ASSERT_TRUE(PumpUntil([&] { return !::beamora::ui::IsWindowVisible(tip); }));
  Settle();
  EXPECT_NE(Sh("xwininfo -id " + Xid(tip)).find("Map State: IsUnMapped"), std::string::npos);
}

TEST_F(GalleryX11Test, TheVerticalTrackbarFollowsADragPastItsEnds) {
  OpenBoth();
  const HWND bar = controls_->Item(kVTrackId);
  RECT r;
  ::beamora::ui::GetWindowRect(bar, &r);
  const int x = (r.left + r.right) / 2;
  struct Case {
    const char* name;
    int to_y;  // where the drag ends, beyond the bar
    LRESULT pos;
  };
  for (const Case& c :
       {Case{"up past the top", r.top - 60, 0}, Case{"down past the bottom", r.bottom + 80, 10}}) {
    SCOPED_TRACE(c.name);
    const int before = controls_->record.vscrolls;
    const int mid = (r.top + r.bottom) / 2;
    Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(mid) + " mousedown 1");
    ASSERT_TRUE(PumpUntil([&] { return GetCapture() == bar; }))
        << "capture " << GetCapture() << ", focus " << GetFocus() << ", pointer "
        << Sh("xdotool getmouselocation") << ", presses " << controls_->record.presses
        << ", scrolls " << controls_->record.vscrolls - before << ", pos "
        << ::beamora::ui::SendMessage(bar, TBM_GETPOS, 0, 0);
    Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(c.to_y) + " mouseup 1");
    ASSERT_TRUE(PumpUntil([&] { return GetCapture() == nullptr; }));
    EXPECT_EQ(::beamora::ui::SendMessage(bar, TBM_GETPOS, 0, 0), c.pos);
    EXPECT_GE(controls_->record.vscrolls - before, 2) << "track and end notices";
  }
}

TEST_F(GalleryX11Test, TheDropDownListOpensBelowAndAClickChoosesAnItem) {
  OpenBoth();
  const HWND combo = controls_->Item(kComboId);
  RECT box;
  ::beamora::ui::GetWindowRect(combo, &box);
  RECT list{};
  std::atomic<bool> helper_ok{false};
  const DWORD gui = GetCurrentThreadId();
  std::thread helper([&] {
    QuitOnFailure quit{gui, helper_ok};
    const auto shown = ShownMenu();
    if (!shown) {
      ADD_FAILURE() << "the list did not drop down";
      return;
    }
    list = *shown;
    // The third item, "Auto".
    Click(list.left + 30, list.top + 12 + 2 * 20);
    helper_ok = true;
  });
  // The press drops the list on this thread, which runs it until the helper chose.
  Click(box.left + 20, box.top + 10);
  ASSERT_TRUE(PumpUntil([&] { return helper_ok.load() && controls_->record.selchanges == 1; }));
  helper.join();
  EXPECT_EQ(list.top, box.bottom);
  EXPECT_GE(list.right - list.left, box.right - box.left);
  EXPECT_EQ(::beamora::ui::SendMessage(combo, CB_GETCURSEL, 0, 0), 2);
}

// Three dialogs, each opening the next from its first message; Escape ends the innermost.
class ChainDialog : public CDialog {
 public:
  ChainDialog(std::wstring name, int depth, std::vector<std::wstring>* ended)
      : CDialog(RECT{100 + depth * 40, 100 + depth * 40, 400 + depth * 40, 250 + depth * 40}, name),
        name_(std::move(name)),
        depth_(depth),
        ended_(ended) {}

 protected:
  bool OnInitDialog() override {
    if (depth_ < 2) PostMessage(WM_APP);
    return true;
  }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_APP) {
      ChainDialog inner(name_ + L"+", depth_ + 1, ended_);
      inner.DoModal();
      return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
  }
  void OnCancel() override {
    ended_->push_back(name_);
    CDialog::OnCancel();
  }

 private:
  std::wstring name_;
  int depth_;
  std::vector<std::wstring>* ended_;
};

TEST_F(GalleryX11Test, ThreeNestedDialogsEndInnermostFirst) {
  std::vector<std::wstring> ended;
  std::atomic<bool> helper_ok{false};
  const DWORD gui = GetCurrentThreadId();
  std::thread helper([&] {
    QuitOnFailure quit{gui, helper_ok};
    for (const wchar_t* name : {L"A++", L"A+", L"A"}) {
      HWND dialog = nullptr;
      if (!WaitUntil([&] {
            dialog = FindWindow(L"", name);
            return dialog && ::beamora::ui::IsWindowVisible(dialog);
          })) {
        ADD_FAILURE() << "no dialog " << base::WideToUtf8(name);
        return;
      }
      backend_->Flush();
      Sh("xdotool key Escape");
      if (!WaitUntil([&] { return !IsWindow(dialog); })) {
        ADD_FAILURE() << "Escape did not end " << base::WideToUtf8(name);
        return;
      }
    }
    helper_ok = true;
  });
  ChainDialog outer(L"A", 0, &ended);
  EXPECT_EQ(outer.DoModal(), IDCANCEL);
  helper.join();
  ASSERT_TRUE(helper_ok);
  EXPECT_EQ(ended, (std::vector<std::wstring>{L"A++", L"A+", L"A"}));
}

TEST(GalleryPixelsTest, HeadlessAndX11ShowTheControlsWindowAlike) {
  XvfbServer xvfb;
  if (xvfb.display().empty()) GTEST_SKIP() << xvfb.error();
  const int w = kControlsRect.right - kControlsRect.left;
  const int h = kControlsRect.bottom - kControlsRect.top;
  std::shared_ptr<ui::Surface> headless_pixels;
  {
    HeadlessScreen screen(1280, 1024);
    SetWindowBackend(&screen);
    {
      ControlsWindow window;
      ASSERT_TRUE(window.Open(kControlsRect.left, kControlsRect.top));
      PumpAllMessages();
      auto all = screen.Compose();
      headless_pixels = ui::Surface::Create(w, h);
      headless_pixels->Flush();
      all->Flush();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          headless_pixels->Row(y)[x] = all->Row(kControlsRect.top + y)[kControlsRect.left + x];
    }
    SetWindowBackend(nullptr);
  }
  auto backend = X11Backend::Open(xvfb.display().c_str());
  ASSERT_TRUE(backend);
  SetWindowBackend(backend.get());
  ScreenReader reader(xvfb.display());
  {
    ControlsWindow window;
    ASSERT_TRUE(window.Open(kControlsRect.left, kControlsRect.top));
    // The server maps and exposes the window in its own time (late on a
    // loaded machine), so the pictures are compared until they agree.
    int differ = -1;
    PumpUntil([&] {
      backend->Flush();
      auto x11_pixels = reader.Grab(kControlsRect.left, kControlsRect.top, w, h);
      if (!x11_pixels) return false;
      differ = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          differ += (headless_pixels->PixelArgb(x, y) & 0xFFFFFF) !=
                    (x11_pixels->PixelArgb(x, y) & 0xFFFFFF);
      return differ == 0;
    });
    EXPECT_EQ(differ, 0);
  }
  SetWindowBackend(nullptr);
}

TEST_F(GalleryX11Test, TheListOfTwelveRowsScrollsByWheelAndThumbDrag) {
  OpenBoth();
  const HWND list = controls_->Item(kListId);
  ASSERT_EQ(::beamora::ui::SendMessage(list, LVM_GETITEMCOUNT, 0, 0), 12);
  RECT r;
  ::beamora::ui::GetWindowRect(list, &r);
  auto top = [&] { return ::beamora::ui::SendMessage(list, LVM_GETTOPINDEX, 0, 0); };
  auto at = [](int x, int y) { return std::to_string(x) + " " + std::to_string(y); };
  // The wheel: three rows a notch down, back up, never past either end.
  Sh("xdotool mousemove " + at(r.left + 100, r.top + 80) + " click 5");
  ASSERT_TRUE(PumpUntil([&] { return top() == 3; })) << top();
  Sh("xdotool click 5");
  ASSERT_TRUE(PumpUntil([&] { return top() == 4; })) << "eight rows show, so four is the end";
  Sh("xdotool click 4 click 4");
  ASSERT_TRUE(PumpUntil([&] { return top() == 0; })) << top();
  Settle();
  // The thumb: taken near the top of the bar's track and dragged to its bottom.
  const int bar_x = r.right - 8;
  const uint32_t thumb_face = Pixel(bar_x, r.top + 16 + 6);
  Sh("xdotool mousemove " + at(bar_x, r.top + 16 + 6) + " mousedown 1");
  Sh("xdotool mousemove " + at(bar_x, r.top + 80) + " mousemove " + at(bar_x, r.bottom - 20) +
     " mouseup 1");
  ASSERT_TRUE(PumpUntil([&] { return top() == 4; })) << top();
  Settle();
  // The screen shows it: the thumb's face is at the bottom of the track, the top is track.
  EXPECT_EQ(Pixel(bar_x, r.bottom - 16 - 6), thumb_face);
  EXPECT_NE(Pixel(bar_x, r.top + 16 + 6), thumb_face);
  auto shot = Grab(r.left, r.top, r.right - r.left, r.bottom - r.top);
  ASSERT_TRUE(shot);
  const auto path = test::BinaryDir() / "tools" / "ui-gallery" / "gallery-list-scrolled.png";
  EXPECT_TRUE(shot->WritePng(path.string())) << path;
}

TEST_F(GalleryX11Test, WritesAScreenshotForPeopleToLookAt) {
  OpenBoth();
  // A typed name with characters beyond ASCII, as people type them.
  const HWND name = controls_->Item(kNameEditId);
  RECT r;
  ::beamora::ui::GetWindowRect(name, &r);
  Click(r.left + 10, r.top + 10);
  ASSERT_TRUE(PumpUntil([&] { return GetFocus() == name; }));
  test::RunProgram(test::InUtf8Locale(
      {"xdotool", "type", "--delay", "120", "Caf\xc3\xa9 Z\xc3\xbcrich \xc3\x9f"}));
  EXPECT_TRUE(PumpUntil([&] { return GetWindowText(name) == L"Caf\u00e9 Z\u00fcrich \u00df"; }))
      << base::WideToUtf8(GetWindowText(name));
  Settle();
  auto shot = Grab(0, 0, 1280, 1024);
  ASSERT_TRUE(shot);
  const auto path = test::BinaryDir() / "tools" / "ui-gallery" / "gallery-x11.png";
  ASSERT_TRUE(shot->WritePng(path.string())) << path;
  // The controls window's title band is on the screen.
  EXPECT_EQ(shot->PixelArgb(kControlsRect.left + 300, kControlsRect.top + 5) & 0xFFFFFF, 0x2A5CAAu);
}

}  // namespace
}  // namespace beamora::gallery

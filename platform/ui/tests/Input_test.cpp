/*
 * Drives the injected-input path: the Inject calls queue mouse and key events, Pump translates and
 * dispatches them, and each TestWindow logs what it receives. The cases cover hit testing through
 * z-order, children, disabled and hidden windows and regions; capture and the coordinates taken
 * when messages are retrieved; the double-click rule; hover and leave tracking; focus and key
 * translation; disabled ancestors; and WM_SETCURSOR. SetUp registers one class with CS_DBLCLKS and
 * a hand cursor and one plain class. TearDown releases any capture and moves the pointer off every
 * test window.
 */
#include "beamora/ui/Input.h"

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Region.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::ui {
namespace {

using test::TestWindow;

// Class with CS_DBLCLKS and the hand cursor, used where double clicks or a class cursor matter.
constexpr wchar_t kDblClass[] = L"UiInputDbl";
// Class with no style bits, so its windows never get WM_LBUTTONDBLCLK.
constexpr wchar_t kPlainClass[] = L"UiInputPlain";

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestWindow::RegisterClassWith(kDblClass, CS_DBLCLKS, LoadCursor(nullptr, IDC_HAND));
    TestWindow::RegisterClassWith(kPlainClass, 0);
  }
  void TearDown() override {
    ReleaseCapture();
    // A point beyond every test window, so the pointer ends outside everything the test made.
    InjectMouseMove(POINT{-1000, -1000});
    // Empties the queue so nothing injected here reaches the next test.
    Pump();
  }
  // Dispatches everything waiting; returns the messages of one window as (message, x, y).
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // Translation turns key downs into WM_CHAR or WM_SYSCHAR, which the keyboard test expects
      // among the dispatched messages.
      TranslateMessage(&msg);
      DispatchMessage(&msg);
    }
  }
  // Keeps one message kind from a window's log, in arrival order.
  static std::vector<MSG> Of(const TestWindow& w, UINT message) {
    std::vector<MSG> out;
    for (const MSG& m : w.Log())
      if (m.message == message) out.push_back(m);
    return out;
  }
  base::ScopedFakeClock clock_;
  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "input test"};
};

TEST_F(InputTest, HitTestFollowsZOrderChildrenAndRegions) {
  TestWindow back(L"back", kPlainClass, WS_VISIBLE, RECT{0, 0, 300, 200});
  // back sits at the screen origin, so its children's rectangles read as screen points in the
  // cases below.
  TestWindow child(L"child", kPlainClass, WS_CHILD | WS_VISIBLE, RECT{10, 10, 60, 40}, back.hwnd);
  // Created after child and overlapping it at x 50..59, so later is above child there.
  TestWindow later(L"later", kPlainClass, WS_CHILD | WS_VISIBLE, RECT{50, 10, 90, 40}, back.hwnd);
  // Disabled, so a point over it finds back instead.
  TestWindow off(L"off", kPlainClass, WS_CHILD | WS_VISIBLE | WS_DISABLED, RECT{200, 10, 240, 40},
                 back.hwnd);
  // Without WS_VISIBLE, so hit testing passes through it to back.
  TestWindow hidden(L"hidden", kPlainClass, WS_CHILD, RECT{100, 10, 140, 40}, back.hwnd);
  // A rounded front window with its own rounded child.
  TestWindow front(L"front", kPlainClass, WS_VISIBLE, RECT{100, 100, 200, 160});
  // front is 100 x 60; its 20 x 20 rounded corners remove points such as (100,100) and (199,159).
  SetWindowRgn(front.hwnd, Region::RoundRect(0, 0, 101, 61, 20, 20), false);
  // pill sits at 40,20 to 80,40 inside front, 140,120 to 180,140 on screen, and its region rounds
  // it so (141,121) falls back to front.
  TestWindow pill(L"pill", kPlainClass, WS_CHILD | WS_VISIBLE, RECT{40, 20, 80, 40}, front.hwnd);
  SetWindowRgn(pill.hwnd, Region::RoundRect(0, 0, 41, 21, 20, 20), false);

  const struct {
    POINT pt;
    HWND expected;
  } cases[] = {
      {{5, 5}, back.hwnd},      {{20, 20}, child.hwnd},   {{55, 20}, later.hwnd},  // later on top
      {{210, 20}, back.hwnd},   {{110, 20}, back.hwnd},   {{150, 105}, front.hwnd},
      {{100, 100}, back.hwnd},  // front's cut corner shows the window behind
      {{199, 159}, back.hwnd},  {{103, 130}, front.hwnd}, {{145, 130}, pill.hwnd},
      {{141, 121}, front.hwnd},  // pill's corner
      {{400, 400}, nullptr},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowFromPoint(c.pt), c.expected) << c.pt.x << "," << c.pt.y;

  // Children are re-stacked among their siblings: raised over the later one, then behind it.
  SetWindowPos(child.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint(POINT{55, 20}), child.hwnd);
  // Placing child after later puts it below later again; (20,20) is outside later and still finds
  // child.
  SetWindowPos(child.hwnd, later.hwnd, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(WindowFromPoint(POINT{55, 20}), later.hwnd);
  EXPECT_EQ(WindowFromPoint(POINT{20, 20}), child.hwnd);

  // Raising back above front among the top-level windows hides front entirely at (150,130).
  BringWindowToTop(back.hwnd);
  EXPECT_EQ(WindowFromPoint(POINT{150, 130}), back.hwnd);
}

TEST_F(InputTest, CapturedWindowGetsEveryMoveInItsOwnCoordinatesOfRetrievalTime) {
  TestWindow w(L"w", kPlainClass, WS_VISIBLE, RECT{100, 100, 200, 150});
  TestWindow other(L"other", kPlainClass, WS_VISIBLE, RECT{300, 100, 400, 150});
  // With capture, every move goes to w wherever the pointer is, even over the desktop or another
  // window.
  SetCapture(w.hwnd);
  InjectMouseMove(POINT{50, 60});    // over the desktop
  InjectMouseMove(POINT{310, 120});  // over another window
  InjectMouseButton(WM_LBUTTONUP, POINT{320, 130});
  // Coordinates follow w's position at the time messages are taken: its left edge is now 110, so
  // (50,60) becomes (-60,-40), (310,120) becomes (200,20) and the release at x 320 becomes 210.
  MoveWindow(w.hwnd, 110, 100, 100, 50, false);  // moves before the messages are taken
  Pump();
  const auto moves = Of(w, WM_MOUSEMOVE);
  ASSERT_EQ(moves.size(), 2u);
  EXPECT_EQ(GET_X_LPARAM(moves[0].lParam), -60);
  EXPECT_EQ(GET_Y_LPARAM(moves[0].lParam), -40);
  EXPECT_EQ(GET_X_LPARAM(moves[1].lParam), 200);
  EXPECT_EQ(GET_Y_LPARAM(moves[1].lParam), 20);
  ASSERT_EQ(Of(w, WM_LBUTTONUP).size(), 1u);
  EXPECT_EQ(GET_X_LPARAM(Of(w, WM_LBUTTONUP)[0].lParam), 210);
  // other saw no move while capture was held, even the one over it.
  EXPECT_EQ(other.Count(WM_MOUSEMOVE), 0);

  ReleaseCapture();
  // Counted before any pump, so WM_CAPTURECHANGED is delivered during ReleaseCapture itself.
  EXPECT_EQ(w.Count(WM_CAPTURECHANGED), 1);
  InjectMouseMove(POINT{310, 120});
  Pump();
  // Without capture the same move goes to the window under the pointer.
  EXPECT_EQ(other.Count(WM_MOUSEMOVE), 1);
}

TEST_F(InputTest, DoubleClickRule) {
  TestWindow a(L"a", kDblClass, WS_VISIBLE, RECT{0, 0, 100, 100});
  TestWindow b(L"b", kDblClass, WS_VISIBLE, RECT{100, 0, 200, 100});
  TestWindow plain(L"plain", kPlainClass, WS_VISIBLE, RECT{200, 0, 300, 100});
  const struct {
    const char* what;
    POINT first, second;
    uint32_t gap_ms;
    UINT second_message;
    HWND second_target;
  } cases[] = {
      {"quick and still", {50, 50}, {50, 50}, 100, WM_LBUTTONDBLCLK, a.hwnd},
      {"at 500 ms", {50, 50}, {50, 50}, 500, WM_LBUTTONDBLCLK, a.hwnd},
      {"at 501 ms", {50, 50}, {50, 50}, 501, WM_LBUTTONDOWN, a.hwnd},
      {"2 left, 2 up", {50, 50}, {48, 48}, 10, WM_LBUTTONDBLCLK, a.hwnd},
      {"1 right, 1 down", {50, 50}, {51, 51}, 10, WM_LBUTTONDBLCLK, a.hwnd},
      {"2 right: outside the 4 x 4", {50, 50}, {52, 50}, 10, WM_LBUTTONDOWN, a.hwnd},
      {"3 up", {50, 50}, {50, 47}, 10, WM_LBUTTONDOWN, a.hwnd},
      {"other window", {99, 50}, {100, 50}, 10, WM_LBUTTONDOWN, b.hwnd},
      {"class without CS_DBLCLKS", {250, 50}, {250, 50}, 10, WM_LBUTTONDOWN, plain.hwnd},
  };
  for (const auto& c : cases) {
    // 10 s is far past any pairing time, so each case starts with no earlier press to pair with.
    clock_->Advance(10000);  // no pair with the case before
    // All three logs are cleared because the target differs from case to case.
    for (TestWindow* w : {&a, &b, &plain}) w->ClearLog();
    InjectMouseButton(WM_LBUTTONDOWN, c.first);
    InjectMouseButton(WM_LBUTTONUP, c.first);
    // The gap counts from the first press: 500 ms still pairs and 501 does not.
    clock_->Advance(c.gap_ms);
    // The second press must land in a 4 x 4 box around the first: from (50,50), x and y 48..51
    // pair, so (52,50) and (50,47) do not.
    InjectMouseButton(WM_LBUTTONDOWN, c.second);
    InjectMouseButton(WM_LBUTTONUP, c.second);
    Pump();
    // Maps the expected handle back to its TestWindow to read that window's log.
    TestWindow* target = c.second_target == a.hwnd ? &a : c.second_target == b.hwnd ? &b : &plain;
    const auto log = target->Log();
    std::vector<UINT> presses;
    for (const MSG& m : log)
      if (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK)
        presses.push_back(m.message);
    ASSERT_FALSE(presses.empty()) << c.what;
    // The last press in the log is the second one, so it shows whether the pair was recognised.
    EXPECT_EQ(presses.back(), c.second_message) << c.what;
  }
  // A third quick press starts a new pair.
  clock_->Advance(10000);
  a.ClearLog();
  // No clock advance, so all three presses share one instant and point; the expected order is
  // down, double click, down.
  for (int i = 0; i < 3; ++i) {
    InjectMouseButton(WM_LBUTTONDOWN, POINT{50, 50});
    InjectMouseButton(WM_LBUTTONUP, POINT{50, 50});
  }
  Pump();
  EXPECT_EQ(a.Count(WM_LBUTTONDOWN), 2);
  EXPECT_EQ(a.Count(WM_LBUTTONDBLCLK), 1);
}

TEST_F(InputTest, HoverComesOncePerArmingAfterItsTime) {
  TestWindow w(L"w", kPlainClass, WS_VISIBLE, RECT{0, 0, 100, 100});
  const struct {
    DWORD hover_ms;
    uint32_t before_ms;  // advanced without a notice
  } cases[] = {{1, 0}, {HOVER_DEFAULT, 399}};
  for (const auto& c : cases) {
    w.ClearLog();
    // Puts the pointer over w before arming, so the hover wait starts from a point inside it.
    InjectMouseMove(POINT{20, 20});
    Pump();
    TRACKMOUSEEVENT tme;
    tme.dwFlags = TME_HOVER;
    tme.hwndTrack = w.hwnd;
    tme.dwHoverTime = c.hover_ms;
    ASSERT_TRUE(TrackMouseEvent(&tme));
    // Stops one millisecond short of the hover time.
    clock_->Advance(c.before_ms);
    Pump();
    EXPECT_EQ(w.Count(WM_MOUSEHOVER), 0) << c.hover_ms;
    InjectMouseMove(POINT{21, 18});  // inside the hover rectangle: the wait goes on
    clock_->Advance(1);
    Pump();
    ASSERT_EQ(w.Count(WM_MOUSEHOVER), 1) << c.hover_ms;
    // The notice carries the latest pointer position in client coordinates, here (21,18) as w sits
    // at the origin.
    EXPECT_EQ(GET_X_LPARAM(Of(w, WM_MOUSEHOVER)[0].lParam), 21);
    // Once delivered, the tracking is spent until TrackMouseEvent is called again.
    clock_->Advance(1000);
    Pump();
    EXPECT_EQ(w.Count(WM_MOUSEHOVER), 1) << "one notice per arming";
  }
  // Moving out of the hover rectangle starts the wait again.
  w.ClearLog();
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_HOVER;
  tme.hwndTrack = w.hwnd;
  tme.dwHoverTime = 100;
  // Armed with the pointer still at (21,18) from the loop.
  TrackMouseEvent(&tme);
  clock_->Advance(90);
  // (40,40) is far outside the hover rectangle around (21,18), so the 100 ms count restarts here.
  InjectMouseMove(POINT{40, 40});
  clock_->Advance(90);
  // 180 ms have passed since arming but only 90 since the move, so no notice yet.
  Pump();
  EXPECT_EQ(w.Count(WM_MOUSEHOVER), 0);
  // Now 100 ms have passed since the move.
  clock_->Advance(10);
  Pump();
  EXPECT_EQ(w.Count(WM_MOUSEHOVER), 1);
}

TEST_F(InputTest, LeaveIsHeldWhileCapturedAndComesAfterAReleaseOutside) {
  TestWindow w(L"w", kPlainClass, WS_VISIBLE, RECT{0, 0, 100, 100});
  InjectMouseMove(POINT{20, 20});
  Pump();
  TRACKMOUSEEVENT tme;
  tme.dwFlags = TME_LEAVE;
  tme.hwndTrack = w.hwnd;
  TrackMouseEvent(&tme);
  // While w holds capture, leaving its area is not reported.
  SetCapture(w.hwnd);
  InjectMouseMove(POINT{150, 20});
  InjectMouseMove(POINT{160, 20});
  Pump();
  EXPECT_EQ(w.Count(WM_MOUSELEAVE), 0);
  // Released with the pointer outside w; the leave is checked only after capture is released as
  // well.
  InjectMouseButton(WM_LBUTTONUP, POINT{160, 20});
  Pump();
  ReleaseCapture();
  Pump();
  // The pointer is outside when capture ends, so the held leave is delivered once.
  EXPECT_EQ(w.Count(WM_MOUSELEAVE), 1);
  InjectMouseMove(POINT{170, 20});
  Pump();
  // Leave tracking is one-shot: a further move outside brings no second notice.
  EXPECT_EQ(w.Count(WM_MOUSELEAVE), 1);

  // Without a capture the leave comes with the first move outside; a release inside gives none.
  InjectMouseMove(POINT{20, 20});
  TrackMouseEvent(&tme);
  // Capture taken and released with the pointer inside w brings no leave.
  SetCapture(w.hwnd);
  ReleaseCapture();
  Pump();
  EXPECT_EQ(w.Count(WM_MOUSELEAVE), 1);
  InjectMouseMove(POINT{120, 20});
  Pump();
  EXPECT_EQ(w.Count(WM_MOUSELEAVE), 2);
}

TEST_F(InputTest, KeysGoToTheFocusAndCharactersComeFromTranslate) {
  TestWindow top(L"top", kPlainClass, WS_VISIBLE, RECT{0, 0, 100, 100});
  TestWindow edit(L"edit", kPlainClass, WS_CHILD | WS_VISIBLE, RECT{0, 0, 50, 20}, top.hwnd);
  // Activating top sends it exactly one WM_ACTIVATE.
  SetForegroundWindow(top.hwnd);
  EXPECT_EQ(Of(top, WM_ACTIVATE).size(), 1u);
  // SetFocus returns the previous focus, which is none here even after top was activated.
  EXPECT_EQ(SetFocus(edit.hwnd), nullptr);
  EXPECT_EQ(edit.Count(WM_SETFOCUS), 1);
  // No Shift is down, so 'A' translates to lower-case 'a'.
  InjectKey('A', true);
  InjectKey('A', false);
  // While VK_MENU is held, F's down and up come as system key messages, and VK_MENU's own down and
  // up are system ones too.
  InjectKey(VK_MENU, true);
  InjectKey('F', true);
  InjectKey('F', false);
  InjectKey(VK_MENU, false);
  Pump();
  std::vector<UINT> seen;
  for (const MSG& m : edit.Log())
    if (m.message >= WM_KEYDOWN && m.message <= WM_SYSCHAR) seen.push_back(m.message);
  // Alt+F makes its character as WM_SYSCHAR (what menus match their mnemonics on).
  const std::vector<UINT> expected{WM_KEYDOWN,    WM_CHAR,    WM_KEYUP,    WM_SYSKEYDOWN,
                                   WM_SYSKEYDOWN, WM_SYSCHAR, WM_SYSKEYUP, WM_SYSKEYUP};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Of(edit, WM_CHAR)[0].wParam, static_cast<WPARAM>(L'a'));
  SetFocus(nullptr);
  EXPECT_EQ(edit.Count(WM_KILLFOCUS), 1);
}

TEST_F(InputTest, ChildrenOfADisabledWindowTakeNoInput) {
  // A window disabled while a dialog of its own runs: its child button keeps an enabled style.
  TestWindow top(L"top", kPlainClass, WS_VISIBLE, RECT{0, 0, 100, 100});
  // With top and panel at the origin, button covers 10,10 to 50,30 on screen, under the press
  // point (20,20).
  TestWindow panel(L"panel", kPlainClass, WS_CHILD | WS_VISIBLE, RECT{0, 0, 80, 80}, top.hwnd);
  TestWindow button(L"button", kPlainClass, WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 30},
                    panel.hwnd);
  SetForegroundWindow(top.hwnd);
  // Focus on button lets the key downs reach it when nothing is disabled.
  SetFocus(button.hwnd);
  auto press = [&] {
    InjectMouseButton(WM_LBUTTONDOWN, POINT{20, 20});
    InjectMouseButton(WM_LBUTTONUP, POINT{20, 20});
    // 120 is WHEEL_DELTA, one notch.
    InjectMouseWheel(120, POINT{20, 20});
    InjectKey(VK_SPACE, true);
    InjectKey(VK_SPACE, false);
    Pump();
  };
  const struct {
    HWND disabled;  // the window disabled before the press, if any
    int expected;   // button downs, wheel turns and key downs that reach the button
    int top_downs;  // button downs that reach the top window: a disabled child's go to its parent
  } cases[] = {{top.hwnd, 0, 0}, {panel.hwnd, 0, 1}, {nullptr, 3, 0}};
  for (const auto& c : cases) {
    if (c.disabled != nullptr) EnableWindow(c.disabled, false);
    button.ClearLog();
    top.ClearLog();
    press();
    EXPECT_EQ(button.Count(WM_LBUTTONDOWN) + button.Count(WM_MOUSEWHEEL) + button.Count(WM_KEYDOWN),
              c.expected)
        << (c.disabled == top.hwnd     ? "top"
            : c.disabled == panel.hwnd ? "panel"
                                       : "none");
    EXPECT_EQ(top.Count(WM_LBUTTONDOWN), c.top_downs);
    // Re-enabled after each case so the next one starts with every window enabled.
    if (c.disabled != nullptr) EnableWindow(c.disabled, true);
  }
}

TEST_F(InputTest, ParentMaySetTheCursorForItsChildren) {
  TestWindow::RegisterClassWith(L"UiInputArrow", 0, LoadCursor(nullptr, IDC_ARROW));
  TestWindow parent(L"parent", L"UiInputArrow", WS_VISIBLE, RECT{0, 0, 100, 100});
  TestWindow child(L"child", kDblClass, WS_CHILD | WS_VISIBLE, RECT{10, 10, 50, 50}, parent.hwnd);
  InjectMouseMove(POINT{20, 20});
  Pump();
  // Over child, its class cursor is applied because the parent declined.
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND)) << "the child's class cursor";
  EXPECT_EQ(parent.Count(WM_SETCURSOR), 1) << "asked first, declined";
  // Returning 1 from WM_SETCURSOR reports the cursor as set, so the child's class cursor is not
  // applied.
  parent.SetHandler([](UINT message, WPARAM, LPARAM, LRESULT* result) {
    if (message != WM_SETCURSOR) return false;
    SetCursor(LoadCursor(nullptr, IDC_WAIT));
    *result = 1;
    return true;
  });
  // Moves by one pixel so WM_SETCURSOR is sent again.
  InjectMouseMove(POINT{21, 20});
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
}

TEST_F(InputTest, ButtonStateCursorPositionAndClassCursor) {
  TestWindow w(L"w", kDblClass, WS_VISIBLE, RECT{0, 0, 100, 100});
  // Starts from the arrow, so a hand seen after the pump can only come from w's class cursor.
  SetCursor(LoadCursor(nullptr, IDC_ARROW));
  InjectMouseButton(WM_LBUTTONDOWN, POINT{30, 40});
  // Key state and cursor position change when the input is injected, before any pump; 0x8000 is
  // the pressed bit.
  EXPECT_NE(GetAsyncKeyState(VK_LBUTTON) & 0x8000, 0);
  EXPECT_EQ(GetAsyncKeyState(VK_RBUTTON), 0);
  POINT pt;
  ASSERT_TRUE(GetCursorPos(&pt));
  EXPECT_EQ(pt.x, 30);
  EXPECT_EQ(pt.y, 40);
  Pump();
  EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND));
  // The press carries MK_LBUTTON, the button state at that moment.
  EXPECT_EQ(Of(w, WM_LBUTTONDOWN)[0].wParam & MK_LBUTTON, MK_LBUTTON);
  InjectMouseButton(WM_LBUTTONUP, POINT{30, 40});
  EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
}

}  // namespace
}  // namespace beamora::ui

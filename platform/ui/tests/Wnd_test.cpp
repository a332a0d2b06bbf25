/*
 * Tests the object wrapper that routes a window's messages to overridable handlers, covering
 * creation through CreateEx, subclassing an existing window with Attach and undoing it with
 * Detach, and how the object lets go of its handle when the window dies. Recorder logs each
 * handler call as text, so a test can compare the order in which handlers ran against an expected
 * list.
 */
#include "beamora/ui/Wnd.h"

#include <gtest/gtest.h>

#include "UiTestSupport.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessagePump.h"

namespace beamora::ui {
namespace {

using test::TestWindow;

// Writes each handler call into calls; the public flags set before creation steer whether creation
// is refused and whether commands count as handled.
class Recorder : public CWnd {
 public:
  std::vector<std::string> calls;
  bool refuse_create = false;
  bool handle_commands = true;
  // Set from PostNcDestroy, so the test can see that hook ran after the object let go of its
  // window.
  bool* post_nc_destroyed = nullptr;

 protected:
  int OnCreate(CREATESTRUCT* cs) override {
    calls.push_back("create " + std::to_string(cs->cx));
    // -1 makes CreateEx fail and leaves m_hWnd null.
    return refuse_create ? -1 : CWnd::OnCreate(cs);
  }
  void OnTimer(UINT_PTR id) override { calls.push_back("timer " + std::to_string(id)); }
  void OnSize(UINT, int cx, int cy) override {
    calls.push_back("size " + std::to_string(cx) + "x" + std::to_string(cy));
  }
  bool OnCommand(WPARAM wParam, LPARAM) override {
    calls.push_back("command " + std::to_string(LOWORD(wParam)));
    // Returning false sends the command on to default processing, which for an attached window is
    // the previous procedure.
    return handle_commands;
  }
  void OnLButtonDown(UINT, POINT pt) override {
    calls.push_back("lbutton " + std::to_string(pt.x) + "," + std::to_string(pt.y));
  }
  void OnDestroy() override {
    calls.push_back("destroy");
    CWnd::OnDestroy();
  }
  void PostNcDestroy() override {
    if (post_nc_destroyed) *post_nc_destroyed = true;
  }
};

class WndTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "CWnd test"};
};

TEST_F(WndTest, HandlersSeeTheirMessagesAndTheBaseDoesDefaultProcessing) {
  // The timer fires only when the fake clock advances, so when it runs is under the test's
  // control.
  base::ScopedFakeClock clock;
  Recorder wnd;
  bool post_nc = false;
  wnd.post_nc_destroyed = &post_nc;
  // With no class name given, a default class is used, and it has CS_DBLCLKS set.
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, L"Beamora Sender", 0, RECT{0, 0, 64, 32}, nullptr, 0));
  EXPECT_EQ(CWnd::FromHandle(wnd.m_hWnd), &wnd);
  EXPECT_EQ(GetClassStyle(wnd.m_hWnd) & CS_DBLCLKS, CS_DBLCLKS);
  wnd.SetTimer(5, 100);
  wnd.PostMessage(WM_COMMAND, MAKEWPARAM(10291, 0), 0);
  // x is -3 stored as a 16-bit word; the handler receives it as signed, giving "lbutton -3,4".
  wnd.PostMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(static_cast<uint16_t>(-3), 4));
  clock->Advance(100);
  PumpAllMessages();
  // Default processing without an override: WM_SETTEXT stores the title.
  wnd.SetWindowText(L"renamed");
  EXPECT_EQ(wnd.GetWindowText(), L"renamed");
  // The timer was set first but comes last: the posted messages are taken before the timer fires.
  const std::vector<std::string> expected = {"create 64", "size 64x32", "command 10291",
                                             "lbutton -3,4", "timer 5"};
  EXPECT_EQ(wnd.calls, expected);
  // WM_CLOSE's default destroys; the object lets go of its handle on WM_NCDESTROY.
  HWND hwnd = wnd.m_hWnd;
  wnd.SendMessage(WM_CLOSE);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(wnd.m_hWnd, nullptr);
  EXPECT_TRUE(post_nc);
  // Nothing was recorded after OnDestroy.
  EXPECT_EQ(wnd.calls.back(), "destroy");
}

TEST_F(WndTest, RefusedCreateAndDestructorCleanUp) {
  Recorder refused;
  refused.refuse_create = true;
  EXPECT_FALSE(refused.CreateEx(0, nullptr, L"", 0, RECT{0, 0, 1, 1}, nullptr, 0));
  EXPECT_EQ(refused.m_hWnd, nullptr);

  HWND hwnd;
  {
    Recorder scoped;
    ASSERT_TRUE(scoped.CreateEx(0, nullptr, L"", 0, RECT{0, 0, 1, 1}, nullptr, 0));
    hwnd = scoped.m_hWnd;
  }
  // The destructor destroyed the window that was still alive.
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(WndTest, AttachSubclassesAndUnhandledCommandsReachThePreviousProcedure) {
  TestWindow plain(L"p");
  Recorder wnd;
  wnd.handle_commands = false;
  ASSERT_TRUE(wnd.Attach(plain.hwnd));
  // A second object cannot attach to a window that already has one.
  EXPECT_FALSE(Recorder().Attach(plain.hwnd));  // one object per window
  plain.ClearLog();
  wnd.SendMessage(WM_COMMAND, 42, 0);
  EXPECT_EQ(wnd.calls.back(), "command 42");
  EXPECT_EQ(plain.Count(WM_COMMAND), 1);  // the default went to the old procedure
  EXPECT_EQ(wnd.Detach(), plain.hwnd);
  EXPECT_EQ(CWnd::FromHandle(plain.hwnd), nullptr);
  // After Detach, messages go straight to the plain window and Recorder no longer logs them.
  SendMessage(plain.hwnd, WM_COMMAND, 43, 0);
  EXPECT_EQ(plain.Count(WM_COMMAND), 2);
  EXPECT_EQ(wnd.calls.back(), "command 42");
}

}  // namespace
}  // namespace beamora::ui

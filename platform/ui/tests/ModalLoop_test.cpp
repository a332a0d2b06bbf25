/*
 * Tests for the modal message loop, checked through the order of logged events and the values each
 * loop returns. Nested loops are started from inside a message that the loop below dispatches. The
 * tests cover three cases of a loop being ended: from a deeper loop, before it has started, and by
 * WM_QUIT or the window's destruction. They also run a loop on a worker thread that the main
 * thread ends while it keeps pumping its own queue. The last test checks how PreTranslateMessage
 * is offered key messages up the parent chain. Each test runs under a 30-second Watchdog held by
 * the fixture.
 */
#include "beamora/ui/ModalLoop.h"

#include <gtest/gtest.h>

#include <thread>

#include "UiTestSupport.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/WaitableThread.h"
#include "beamora/ui/Wnd.h"

namespace beamora::ui {
namespace {

using test::TestWindow;
using test::WaitFor;

// Private ids above WM_USER. A handler that receives kOpen starts the next loop, so each loop runs
// inside a dispatch made by the loop below it.
constexpr UINT kOpen = WM_USER + 10;
constexpr UINT kEndSelf = WM_USER + 11;

class ModalLoopTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "modal loop test"};
};

// The chain is loop 1, then 2, then 3. The w3 handler ends loop 1 with 11 and its own loop with
// 33. Loop 3 unwinds first, loop 2 then ends itself with 22, and loop 1 returns 11 last, because a
// loop ended early still returns only after the loops above it on the stack have finished.
TEST_F(ModalLoopTest, ThreeNestedLoopsUnwindInOrderAndAnInnerOneEndsTheOuter) {
  std::vector<std::string> events;
  TestWindow w1(L"1"), w2(L"2"), w3(L"3");
  w1.SetHandler([&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m != kOpen) return false;
    // The message is posted before the loop starts, so the new loop is the one that dispatches it.
    PostMessage(w2.hwnd, kOpen, 0, 0);
    events.push_back("2 returned " + std::to_string(RunModalLoop(w2.hwnd)));
    return true;
  });
  w2.SetHandler([&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == kOpen) {
      PostMessage(w3.hwnd, kOpen, 0, 0);
      events.push_back("3 returned " + std::to_string(RunModalLoop(w3.hwnd)));
      // Loop 1 is already ended, yet loop 2 keeps serving until it is ended itself.
      PostMessage(w2.hwnd, kEndSelf, 0, 0);
      return true;
    }
    if (m == kEndSelf) {
      events.push_back("2 ending");
      EndModalLoop(w2.hwnd, 22);
      return true;
    }
    return false;
  });
  w3.SetHandler([&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m != kOpen) return false;
    EXPECT_TRUE(IsInModalLoop(w1.hwnd));
    EndModalLoop(w1.hwnd, 11);
    EndModalLoop(w3.hwnd, 33);
    // IsInModalLoop turns false as soon as the loop is ended, even though that loop's RunModalLoop
    // frame is still on the stack below.
    EXPECT_FALSE(IsInModalLoop(w1.hwnd));
    return true;
  });
  PostMessage(w1.hwnd, kOpen, 0, 0);
  const int r1 = RunModalLoop(w1.hwnd);
  events.push_back("1 returned " + std::to_string(r1));
  const std::vector<std::string> expected = {"3 returned 33", "2 ending", "2 returned 22",
                                             "1 returned 11"};
  EXPECT_EQ(events, expected);
}

TEST_F(ModalLoopTest, EndBeforeTheLoopAndQuitEndEveryLoop) {
  TestWindow w(L"w"), inner(L"i");
  // An end recorded before the loop runs makes the next RunModalLoop return that code at once.
  EXPECT_TRUE(EndModalLoop(w.hwnd, IDCANCEL));  // ended while initialising
  EXPECT_EQ(RunModalLoop(w.hwnd), IDCANCEL);

  int inner_result = 0;
  w.SetHandler([&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m != kOpen) return false;
    // The quit is posted before the inner loop starts. Both loops return -1, and WM_QUIT with exit
    // code 3 is still queued afterwards for an outer pump to read.
    PostQuitMessage(3);
    inner_result = RunModalLoop(inner.hwnd);
    return true;
  });
  PostMessage(w.hwnd, kOpen, 0, 0);
  EXPECT_EQ(RunModalLoop(w.hwnd), -1);
  EXPECT_EQ(inner_result, -1);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  // A window destroyed inside its loop ends it.
  w.SetHandler([&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == kOpen) DestroyWindow(w.hwnd);
    return false;
  });
  PostMessage(w.hwnd, kOpen, 0, 0);
  EXPECT_EQ(RunModalLoop(w.hwnd), -1);
  // A second call on the destroyed window also returns -1.
  EXPECT_EQ(RunModalLoop(w.hwnd), -1);  // invalid handle
}

TEST_F(ModalLoopTest, DialogLoopOnAWorkerWhileTheMainThreadDispatches) {
  TestWindow main_window(L"main");
  PumpAllMessages();
  main_window.ClearLog();
  std::atomic<HWND> dialog{nullptr};
  std::atomic<int> dialog_result{0};
  std::atomic<DWORD> handled_on{0};
  WaitableThread worker([&] {
    TestWindow dlg(L"dlg", nullptr, 0, [&](UINT m, WPARAM wp, LPARAM, LRESULT*) {
      if (m != WM_COMMAND) return false;
      handled_on = GetCurrentThreadId();
      // Tell the main window, synchronously; the main thread is in a pumped wait.
      SendMessage(main_window.hwnd, WM_COMMAND, wp + 1, 0);
      return true;
    });
    dialog = dlg.hwnd;
    dialog_result = RunModalLoop(dlg.hwnd);
  });
  ASSERT_TRUE(WaitFor([&] { return dialog.load() != nullptr && IsInModalLoop(dialog); }));
  const DWORD worker_id = GetWindowThreadId(dialog);
  PostMessage(dialog, WM_COMMAND, 100, 0);
  PostMessage(main_window.hwnd, WM_COMMAND, 1, 0);
  // The worker is still inside its loop, so the 50 ms wait times out. While it waits, the main
  // thread dispatches the message sent to it.
  ASSERT_EQ(PumpedWaitForThread(worker, 50), WAIT_TIMEOUT);  // dispatches meanwhile
  EXPECT_TRUE(WaitFor([&] {
    PumpAllMessages();
    return main_window.Count(WM_COMMAND) == 2;
  }));
  // The loop belongs to the worker thread; here it is ended from a different thread.
  EndModalLoop(dialog, IDOK);  // from the main thread
  EXPECT_EQ(PumpedWaitForThread(worker, base::kInfinite), WAIT_OBJECT_0);
  EXPECT_EQ(dialog_result, IDOK);
  EXPECT_EQ(handled_on, worker_id);
  EXPECT_NE(worker_id, GetCurrentThreadId());
  // The dialog's TestWindow is destroyed when the worker lambda returns.
  EXPECT_FALSE(IsWindow(dialog));  // gone with its thread
}

// A parent that takes every key-down of its children before dispatch.
class KeyEater : public CWnd {
 public:
  // Claiming WM_KEYDOWN stops both its dispatch and its translation, so no WM_CHAR is made either.
  bool PreTranslateMessage(MSG* msg) override {
    if (msg->message != WM_KEYDOWN) return false;
    ++eaten;
    return true;
  }
  int eaten = 0;
};

// The key-down posted to the grandchild is offered to child and then to top, and the walk ends at
// top. The owner never sees it, and the mouse message reaches the grandchild, whose handler ends
// top's loop.
TEST_F(ModalLoopTest, PreTranslateWalksFromTheTargetToItsTopLevelWindow) {
  KeyEater owner_window, top;
  ASSERT_TRUE(owner_window.CreateEx(0, nullptr, L"owner", 0, RECT{0, 0, 10, 10}, nullptr, 0));
  // top is owned (not a child) by owner_window: the walk must stop at top.
  ASSERT_TRUE(
      top.CreateEx(0, nullptr, L"top", WS_POPUP, RECT{0, 0, 10, 10}, owner_window.m_hWnd, 0));
  TestWindow child(L"c", top.m_hWnd, WS_CHILD);
  TestWindow grandchild(L"g", child.hwnd, WS_CHILD);
  PostMessage(grandchild.hwnd, WM_KEYDOWN, 'A', 0);
  PostMessage(grandchild.hwnd, WM_LBUTTONDOWN, 0, 0);
  // Setting the handler after posting works, because nothing is dispatched until RunModalLoop
  // runs.
  grandchild.SetHandler([&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_LBUTTONDOWN) top.EndModalLoop(IDOK);
    return false;
  });
  EXPECT_EQ(top.RunModalLoop(), IDOK);
  EXPECT_EQ(top.eaten, 1);
  EXPECT_EQ(owner_window.eaten, 0);
  EXPECT_EQ(grandchild.Count(WM_KEYDOWN), 0);
  EXPECT_EQ(grandchild.Count(WM_CHAR), 0);
  EXPECT_EQ(grandchild.Count(WM_LBUTTONDOWN), 1);
}

}  // namespace
}  // namespace beamora::ui

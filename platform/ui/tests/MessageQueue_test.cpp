/*
 * Exercises the per-thread message queue: posts are dispatched on the thread that owns the window,
 * PeekMessage filters by window and message range and keeps posting order, and cross-thread sends
 * run on the owner's thread and are served by senders that are themselves blocked. The queue caps
 * posted messages. Timers coalesce into one pending WM_TIMER that yields to posted messages, and
 * paints are generated once and after everything else. TranslateMessage makes WM_CHAR from key
 * downs, taking a layout character carried in lParam when there is one. Drain dispatches without
 * translating, so character messages appear only where a test calls TranslateMessage.
 */
#include "beamora/ui/MessageQueue.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "UiTestSupport.h"
#include "beamora/base/Event.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {
namespace {

using test::TestWindow;
using test::WaitFor;

// Private messages above WM_USER for the pings and the replies they trigger.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kPong = WM_USER + 2;

class MessageQueueTest : public ::testing::Test {
 protected:
  // Dispatches until the queue is empty (timers and paint included).
  static void Drain() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "message queue test"};
};

TEST_F(MessageQueueTest, PostFromWorkerIsDispatchedOnTheOwnersThread) {
  DWORD handled_on = 0;
  TestWindow w(L"w", nullptr, 0, [&](UINT m, WPARAM, LPARAM, LRESULT*) {
    if (m == WM_COMMAND) handled_on = GetCurrentThreadId();
    // kPong is posted last, so the quit it posts ends the loop after WM_COMMAND was handled.
    if (m == kPong) PostQuitMessage(5);
    return false;
  });
  std::thread worker([&] {
    EXPECT_TRUE(PostMessage(w.hwnd, WM_COMMAND, MAKEWPARAM(10291, 0), 0));
    EXPECT_TRUE(PostMessage(w.hwnd, kPong, 0, 0));
  });
  MSG msg;
  while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  worker.join();
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(handled_on, GetCurrentThreadId());
  ASSERT_EQ(w.Count(WM_COMMAND), 1);
  // The last two log entries are WM_COMMAND and then kPong, in posting order.
  EXPECT_EQ(LOWORD(w.Log()[w.Log().size() - 2].wParam), 10291);
}

TEST_F(MessageQueueTest, PeekFiltersAndKeepsOrder) {
  TestWindow a(L"a"), b(L"b");
  // Removes the creation messages so only the posts below are queued.
  Drain();
  PostMessage(a.hwnd, WM_USER + 5, 1, 0);
  PostMessage(b.hwnd, WM_COMMAND, 2, 0);
  PostMessage(nullptr, WM_USER + 6, 3, 0);  // a thread message
  PostQuitMessage(0);
  MSG msg;
  // PM_NOREMOVE looks without taking.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_COMMAND, WM_COMMAND, PM_NOREMOVE));
  EXPECT_EQ(msg.wParam, 2u);
  // Filtering by window takes b's message even though a's was posted first.
  ASSERT_TRUE(PeekMessage(&msg, b.hwnd, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_COMMAND);
  EXPECT_FALSE(PeekMessage(&msg, b.hwnd, 0, 0, PM_REMOVE));
  // WM_QUIT waits behind posted messages.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, a.hwnd);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  // A thread message has no window.
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_USER + 6);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, CrossThreadSendReturnsTheOwnersResult) {
  const DWORD main_thread = GetCurrentThreadId();
  TestWindow w(L"w", nullptr, 0, [&](UINT m, WPARAM wp, LPARAM, LRESULT* r) {
    if (m != kPing) return false;
    *r = static_cast<LRESULT>(wp) * 2 + (GetCurrentThreadId() == main_thread ? 0 : 1000);
    return true;
  });
  std::atomic<bool> done{false};
  LRESULT result = 0;
  std::thread worker([&] {
    result = SendMessage(w.hwnd, kPing, 21, 0);
    done = true;
    // Wakes GetMessage so the loop rereads done; otherwise the main thread would block with
    // nothing queued.
    PostMessage(w.hwnd, WM_NULL, 0, 0);
  });
  MSG msg;
  while (!done && GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  worker.join();
  EXPECT_EQ(result, 42);
}

TEST_F(MessageQueueTest, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  // Each thread sends to the other's window at the same moment; each handler sends back to the
  // blocked sender's window before answering, which only works if blocked senders serve sends.
  std::atomic<HWND> windows[2] = {nullptr, nullptr};
  LRESULT results[2] = {0, 0};
  std::barrier ready(2);
  auto body = [&](int me) {
    const int other = 1 - me;
    TestWindow w(
        me == 0 ? L"A" : L"B", nullptr, 0, [&, other](UINT m, WPARAM wp, LPARAM, LRESULT* r) {
          if (m == kPing) {
            *r = 100 * static_cast<LRESULT>(wp) + SendMessage(windows[other], kPong, wp, 0);
            return true;
          }
          if (m == kPong) {
            *r = static_cast<LRESULT>(wp) + 1;
            return true;
          }
          return false;
        });
    windows[me] = w.hwnd;
    // Both windows exist before either thread sends.
    ready.arrive_and_wait();
    results[me] = SendMessage(windows[other], kPing, static_cast<WPARAM>(me + 1), 0);
    ready.arrive_and_wait();  // keep the window until the other side is done too
  };
  std::thread a(body, 0), b(body, 1);
  a.join();
  b.join();
  EXPECT_EQ(results[0], 100 * 1 + 2);
  EXPECT_EQ(results[1], 100 * 2 + 3);
}

TEST_F(MessageQueueTest, SendToAWindowWhoseThreadEndsReturnsZero) {
  std::atomic<HWND> hwnd{nullptr};
  base::Event quit(base::Event::Mode::kManualReset);
  std::thread owner([&] {
    TestWindow::Register();
    // A raw window on a thread that never runs a message loop, so sends to it wait.
    hwnd = CreateWindowEx(0, L"UiTestWindow", L"", 0, 0, 0, 1, 1, nullptr, 0, nullptr);
    quit.Wait(base::kInfinite);  // never pumps
  });
  ASSERT_TRUE(WaitFor([&] { return hwnd.load() != nullptr; }));
  // The send can end only when the owner thread goes, and 0 is expected then.
  std::thread sender([&] { EXPECT_EQ(SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0), 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the sender block
  quit.Set();
  owner.join();
  sender.join();
  // The window was destroyed together with its thread.
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, PostingStopsAtTheQueueLimit) {
  TestWindow w;
  Drain();
  size_t posted = 0;
  while (PostMessage(w.hwnd, WM_USER, 0, 0) && posted <= kMaxPostedMessages) ++posted;
  // Exactly kMaxPostedMessages posts are accepted, and the one after fails.
  EXPECT_EQ(posted, kMaxPostedMessages);
  Drain();
  EXPECT_EQ(w.Count(WM_USER), static_cast<int>(kMaxPostedMessages));
  // Once drained, the queue takes posts again.
  EXPECT_TRUE(PostMessage(w.hwnd, WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, TimerFiresOncePerPeriodAndNeverQueuesTwice) {
  base::ScopedFakeClock clock;
  TestWindow w;
  Drain();
  // SetTimer with a window returns the id it was given.
  ASSERT_EQ(SetTimer(w.hwnd, 7, 3000, nullptr), 7u);
  Drain();
  clock->Advance(2999);
  // One millisecond before the period, nothing fires.
  Drain();
  EXPECT_EQ(w.Count(WM_TIMER), 0);
  clock->Advance(1);
  Drain();
  EXPECT_EQ(w.Count(WM_TIMER), 1);
  // Three periods pass unattended: one WM_TIMER waits, not three.
  clock->Advance(9000);
  MSG msg;
  // The single pending message carries the timer id 7 in wParam.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  // Only when nothing else waits.
  clock->Advance(3000);
  // Posted after the timer fell due, yet dispatched before it.
  PostMessage(w.hwnd, WM_COMMAND, 1, 0);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_COMMAND);
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_TIMER);
  // Re-setting replaces the period; killing stops it.
  SetTimer(w.hwnd, 7, 500, nullptr);
  clock->Advance(500);
  EXPECT_TRUE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_TRUE(KillTimer(w.hwnd, 7));
  // A second kill finds no timer.
  EXPECT_FALSE(KillTimer(w.hwnd, 7));
  clock->Advance(5000);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

TEST_F(MessageQueueTest, BlockedGetMessageWakesForTheTimerDeadline) {
  base::ScopedFakeClock clock;
  std::atomic<int> ticks{0};
  std::atomic<DWORD> thread_id{0};
  std::thread owner([&] {
    TestWindow w(L"w", nullptr, 0, [&](UINT m, WPARAM, LPARAM, LRESULT*) {
      ticks += m == WM_TIMER;
      return false;
    });
    SetTimer(w.hwnd, 1, 3000, nullptr);
    // Published after SetTimer, so the quit below reaches a thread that already has its window and
    // timer.
    thread_id = GetCurrentThreadId();
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0)) DispatchMessage(&msg);
  });
  for (int i = 1; i <= 3; ++i) {
    // Waits until GetMessage is blocked on the clock for the timer deadline, then moves time by
    // exactly one period.
    ASSERT_TRUE(WaitFor([&] { return clock->Waiters() > 0; }));
    clock->Advance(3000);
    ASSERT_TRUE(WaitFor([&] { return ticks == i; }));
  }
  // WM_QUIT ends the owner's GetMessage loop; the window is destroyed as the thread leaves its
  // scope.
  PostThreadMessage(thread_id, WM_QUIT, 0, 0);
  owner.join();
  EXPECT_EQ(ticks, 3);
}

TEST_F(MessageQueueTest, TimersDieWithTheirWindowAndThreadTimersCallBack) {
  base::ScopedFakeClock clock;
  // Static because a plain function pointer cannot capture; reset on each run because it keeps its
  // value across repeated tests.
  static int calls = 0;
  calls = 0;
  struct Callback {
    static void Fn(HWND hwnd, UINT m, UINT_PTR, DWORD) {
      calls += (hwnd == nullptr && m == WM_TIMER);
    }
  };
  // A thread timer with no window gets an id chosen by SetTimer, nonzero on success.
  const UINT_PTR id = SetTimer(nullptr, 0, 100, &Callback::Fn);
  ASSERT_NE(id, 0u);
  {
    TestWindow w;
    // This window's timer would fall due at the same time, but it is dropped when the window is
    // destroyed at the brace.
    SetTimer(w.hwnd, 1, 100, nullptr);
  }
  clock->Advance(100);
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_TIMER);
  // Dispatching the thread timer message calls its registered callback with a null window.
  DispatchMessage(&msg);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));  // the window's timer is gone
  // A forged WM_TIMER never becomes a call through its lParam.
  MSG forged{nullptr, WM_TIMER, id + 1, reinterpret_cast<LPARAM>(&Callback::Fn), 0, {}};
  DispatchMessage(&forged);
  forged.wParam = id;
  forged.lParam = 0x1234;
  DispatchMessage(&forged);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(KillTimer(nullptr, id));
}

TEST_F(MessageQueueTest, PaintIsGeneratedOnceAndAfterEverythingElse) {
  TestWindow w(L"w", nullptr, WS_VISIBLE);
  TestWindow hidden(L"h");
  Drain();
  w.ClearLog();
  RECT part{10, 10, 20, 20};
  // The partial rectangle is absorbed by the whole-window invalidation; update.right of 100 is the
  // full client width.
  InvalidateRect(w.hwnd, &part, true);
  InvalidateRect(w.hwnd, nullptr, true);
  // A window that is not visible keeps no update region.
  InvalidateRect(hidden.hwnd, nullptr, true);
  // Posted after the invalidation, yet dispatched before the paint.
  PostMessage(w.hwnd, WM_COMMAND, 0, 0);
  RECT update;
  ASSERT_TRUE(GetUpdateRect(w.hwnd, &update));
  EXPECT_EQ(update.right, 100);
  EXPECT_FALSE(GetUpdateRect(hidden.hwnd, &update));
  Drain();
  const auto log = w.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, WM_COMMAND);
  EXPECT_EQ(log[1].message, WM_PAINT);
  EXPECT_FALSE(GetUpdateRect(w.hwnd, &update));
  EXPECT_EQ(hidden.Count(WM_PAINT), 0);
}

// A window asked to paint while it is being destroyed (by its own last messages, or by another
// thread at that moment) leaves no paint behind, which would come back for ever.
TEST_F(MessageQueueTest, AWindowOnItsWayOutLeavesNoPaintBehind) {
  for (UINT last : {static_cast<UINT>(WM_DESTROY), static_cast<UINT>(WM_NCDESTROY)}) {
    SCOPED_TRACE(last);
    // Invalidates from inside WM_DESTROY, then WM_NCDESTROY, the last messages the window handles.
    TestWindow w(L"w", nullptr, WS_VISIBLE, [&](UINT message, WPARAM, LPARAM, LRESULT*) {
      if (message == last) InvalidateRect(w.hwnd, nullptr, true);
      return false;
    });
    // Empties the queue first, so any message found after DestroyWindow comes from the
    // destruction.
    Drain();
    DestroyWindow(w.hwnd);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) << "message " << msg.message;
  }
}

TEST_F(MessageQueueTest, TranslateTurnsKeyDownIntoChar) {
  TestWindow w;
  Drain();
  // lParam 1 is a repeat count of one.
  MSG key{w.hwnd, WM_KEYDOWN, 'A', 1, 0, {}};
  EXPECT_TRUE(TranslateMessage(&key));
  key.wParam = 0x70;  // F1 has no character
  // Nothing is posted for F1, so the single WM_CHAR below comes from 'A'.
  EXPECT_FALSE(TranslateMessage(&key));
  MSG msg;
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_CHAR);
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(L'a'));
  // A custom translator overrides the built-in mapping: even F1, still in wParam, now yields 'Z'.
  SetKeyTranslator([](WPARAM, LPARAM) -> wchar_t { return L'Z'; });
  EXPECT_TRUE(TranslateMessage(&key));
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(L'Z'));
  // Restores the default so later tests translate normally.
  SetKeyTranslator(nullptr);
}

// A key the display's layout already made a character of carries it: that character is posted
// (as a UTF-16 pair beyond 16 bits), and none at all when the layout made none.
TEST_F(MessageQueueTest, TranslatePostsTheLayoutsCharacterAsUtf16Units) {
  TestWindow w;
  Drain();
  struct Case {
    UINT message;
    WPARAM vk;
    char32_t ch;
    bool has_char;
    std::vector<WPARAM> units;
    UINT char_message;
  };
  // '7' carrying '/' posts '/', so the layout's character wins over the key's own; U+1F600 becomes
  // 0xD83D 0xDE00 because 0x1F600 - 0x10000 = 0xF600 splits into 10-bit halves 0x3D and 0x200,
  // added to 0xD800 and 0xDC00.
  const Case cases[] = {
      {WM_KEYDOWN, '7', U'/', true, {L'/'}, WM_CHAR},
      {WM_KEYDOWN, 'E', U'\u00e9', true, {0xE9}, WM_CHAR},
      {WM_KEYDOWN, VK_PACKET, U'\U0001F600', true, {0xD83D, 0xDE00}, WM_CHAR},
      {WM_KEYDOWN, 'A', 0, true, {}, WM_CHAR},  // the layout said: no character
      {WM_SYSKEYDOWN, 'F', U'f', true, {L'f'}, WM_SYSCHAR},
      {WM_KEYUP, 'A', U'a', true, {}, WM_CHAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.vk));
    MSG key{w.hwnd, c.message, c.vk, 1, 0, {}};
    if (c.has_char)
      key.lParam |= kKeyDataHasLayoutChar | static_cast<LPARAM>(static_cast<uint64_t>(c.ch) << 32);
    // The result tells whether any character was posted: a key up, or a layout character of 0,
    // posts none.
    EXPECT_EQ(TranslateMessage(&key), !c.units.empty());
    std::vector<WPARAM> got;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      EXPECT_EQ(msg.message, c.char_message);
      EXPECT_EQ(msg.lParam >> 32, 0) << "the character stays out of WM_CHAR's lParam";
      got.push_back(msg.wParam);
    }
    EXPECT_EQ(got, c.units);
  }
}

}  // namespace
}  // namespace beamora::ui

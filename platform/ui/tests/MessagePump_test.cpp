/*
 * Checks the pumping helpers. PumpAllMessages dispatches and translates everything queued, while
 * PumpTimerAndPaintMessages serves only timers and paints and leaves other messages queued. The
 * PumpedWait, RunPumped and PumpedSleep calls block on an event, a thread, a task or the clock,
 * yet still serve messages sent from other threads. Tests with a fake clock advance it from a
 * helper thread only after clock->Waiters() shows the pump is blocked on it, so time moves only
 * once the wait is in place.
 */
#include "beamora/ui/MessagePump.h"

#include <gtest/gtest.h>

#include <thread>

#include "UiTestSupport.h"
#include "beamora/base/Event.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/WaitableThread.h"

namespace beamora::ui {
namespace {

using test::TestWindow;
using test::WaitFor;

class MessagePumpTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "message pump test"};
};

TEST_F(MessagePumpTest, TimerAndPaintPumpLeavesCommandsQueuedForTheFullPump) {
  base::ScopedFakeClock clock;
  TestWindow w(L"w", nullptr, WS_VISIBLE);
  // Flushes the messages from creating the window so the log holds only what this test queues.
  PumpAllMessages();
  w.ClearLog();
  SetTimer(w.hwnd, 3, 1000, nullptr);
  PostMessage(w.hwnd, WM_COMMAND, 50011, 0);
  PostMessage(w.hwnd, WM_KEYDOWN, 'A', 0);
  InvalidateRect(w.hwnd, nullptr, true);
  PostQuitMessage(9);
  // The timer falls due, so a timer and a paint are both pending for the narrow pump.
  clock->Advance(1000);

  EXPECT_EQ(PumpTimerAndPaintMessages(), 0);
  auto log = w.Log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].message, WM_TIMER);  // the timer before the paint
  EXPECT_EQ(log[1].message, WM_PAINT);
  MSG msg;
  // Peeking without removing shows the command still waiting at the front.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_COMMAND);

  w.ClearLog();
  EXPECT_EQ(PumpAllMessages(), 0);
  log = w.Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].message, WM_COMMAND);
  EXPECT_EQ(log[0].wParam, 50011u);
  EXPECT_EQ(log[1].message, WM_KEYDOWN);
  EXPECT_EQ(log[2].message, WM_CHAR);  // translated on the way
  // The quit survives both pumps for the loop that owns the thread.
  ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 9u);
}

TEST_F(MessagePumpTest, PumpsOnAThreadWithoutAQueueReturnAtOnce) {
  std::thread([] {
    // The new thread has no queue, and calling the pumps does not create one.
    EXPECT_FALSE(HasMessageQueue());
    EXPECT_EQ(PumpAllMessages(), 0);
    EXPECT_EQ(PumpTimerAndPaintMessages(), 0);
    EXPECT_FALSE(HasMessageQueue());
    // The waits still wait.
    base::Event ev(base::Event::Mode::kAutoReset, true);
    EXPECT_EQ(PumpedWaitForEvent(ev, 0), WAIT_OBJECT_0);
    EXPECT_EQ(PumpedWaitForEvent(ev, 0), WAIT_TIMEOUT);
  }).join();
}

TEST_F(MessagePumpTest, PumpedWaitServesSendsAndPostsUntilTheEvent) {
  for (PumpMode mode : {PumpMode::kAllMessages, PumpMode::kTimerAndPaint}) {
    TestWindow w(L"w", nullptr, 0, [](UINT m, WPARAM wp, LPARAM, LRESULT* r) {
      if (m != WM_USER) return false;
      *r = static_cast<LRESULT>(wp) + 1;
      return true;
    });
    PumpAllMessages();
    w.ClearLog();
    base::Event answered(base::Event::Mode::kAutoReset);
    LRESULT result = 0;
    std::thread worker([&] {
      // Posted before the send, so only the mode decides whether it is dispatched during the wait.
      PostMessage(w.hwnd, WM_COMMAND, 1, 0);
      // Only returns while the waiting thread dispatches.
      result = SendMessage(w.hwnd, WM_USER, 41, 0);
      answered.Set();
    });
    // Both modes serve the cross-thread send; only kAllMessages also dispatches the posted
    // command.
    EXPECT_EQ(PumpedWaitForEvent(answered, base::kInfinite, mode), WAIT_OBJECT_0);
    worker.join();
    EXPECT_EQ(result, 42);
    EXPECT_EQ(w.Count(WM_COMMAND), mode == PumpMode::kAllMessages ? 1 : 0);
    // The full pump delivers the command held back in timer-and-paint mode, so both modes end with
    // one.
    PumpAllMessages();
    EXPECT_EQ(w.Count(WM_COMMAND), 1);
  }
}

TEST_F(MessagePumpTest, PumpedWaitTimesOutOnTheClockAndRunsTimersMeanwhile) {
  base::ScopedFakeClock clock;
  TestWindow w;
  PumpAllMessages();
  SetTimer(w.hwnd, 1, 1000, nullptr);
  base::Event never(base::Event::Mode::kManualReset);
  // Advances one second at a time, only while the wait is blocked on the clock, and waits for that
  // second's WM_TIMER before the next step.
  std::thread advancer([&] {
    for (int i = 1; i <= 4; ++i) {
      ASSERT_TRUE(WaitFor([&] { return clock->Waiters() > 0; }));
      clock->Advance(1000);
      ASSERT_TRUE(WaitFor([&] { return w.Count(WM_TIMER) == i; }));
    }
    ASSERT_TRUE(WaitFor([&] { return clock->Waiters() > 0; }));
    // Brings the total to 4500 ms, the wait's timeout, with four periods elapsed.
    clock->Advance(500);
  });
  EXPECT_EQ(PumpedWaitForEvent(never, 4500, PumpMode::kTimerAndPaint), WAIT_TIMEOUT);
  advancer.join();
  EXPECT_EQ(w.Count(WM_TIMER), 4);
}

TEST_F(MessagePumpTest, PumpedWaitForAThreadsEnd) {
  TestWindow w;
  PumpAllMessages();
  w.ClearLog();
  base::Event go(base::Event::Mode::kManualReset);
  WaitableThread worker([&] {
    go.Wait(base::kInfinite);
    SendMessage(w.hwnd, WM_COMMAND, 7, 0);
  });
  // The worker is held on go, so a zero timeout cannot see it finish.
  EXPECT_EQ(PumpedWaitForThread(worker, 0), WAIT_TIMEOUT);
  go.Set();
  // The worker's SendMessage blocks until this thread serves it, so the worker can finish only
  // because the wait dispatches.
  EXPECT_EQ(PumpedWaitForThread(worker, base::kInfinite), WAIT_OBJECT_0);
  EXPECT_TRUE(worker.HasFinished());
  EXPECT_EQ(w.Count(WM_COMMAND), 1);
}

// A dialog that ends while its worker still waits on the network stops waiting at once; the
// worker ends on its own and is joined afterwards. RunPumped serves messages until its work ends.
TEST_F(MessagePumpTest, PumpedWaitForAThreadEndsEarlyWhenStopped) {
  TestWindow w;
  PumpAllMessages();
  base::Event release(base::Event::Mode::kManualReset);
  base::Event stop(base::Event::Mode::kManualReset);
  WaitableThread worker([&] { release.Wait(base::kInfinite); });
  w.SetHandler([&](UINT message, WPARAM, LPARAM, LRESULT*) {
    if (message == WM_COMMAND) stop.Set();
    return false;
  });
  PostMessage(w.hwnd, WM_COMMAND, 8, 0);
  // The posted command is dispatched during the wait and its handler sets stop, so the wait
  // returns WAIT_ABANDONED while the worker still runs.
  EXPECT_EQ(PumpedWaitForThread(worker, stop, base::kInfinite), WAIT_ABANDONED);
  EXPECT_FALSE(worker.HasFinished());
  release.Set();
  ASSERT_TRUE(worker.Finished().Wait(base::kInfinite));
  EXPECT_EQ(PumpedWaitForThread(worker, stop, base::kInfinite), WAIT_OBJECT_0)
      << "a finished thread wins over a stop";

  bool served = false;
  w.SetHandler([&](UINT message, WPARAM, LPARAM, LRESULT*) {
    if (message == WM_COMMAND) served = true;
    return false;
  });
  base::Event answered(base::Event::Mode::kManualReset);
  RunPumped([&] {
    SendMessage(w.hwnd, WM_COMMAND, 9, 0);  // served by the waiting thread
    answered.Set();
  });
  EXPECT_TRUE(served);
  EXPECT_TRUE(answered.IsSet());
}

TEST_F(MessagePumpTest, PumpedSleepDispatchesWhileTheTimePasses) {
  base::ScopedFakeClock clock;
  TestWindow w;
  PumpAllMessages();
  w.ClearLog();
  std::thread helper([&] {
    // The helper waits until the post is dispatched and PumpedSleep is blocked on the clock before
    // advancing, so the message is served while the sleep runs.
    PostMessage(w.hwnd, WM_COMMAND, 1, 0);
    ASSERT_TRUE(WaitFor([&] { return w.Count(WM_COMMAND) == 1 && clock->Waiters() > 0; }));
    clock->Advance(20000);
  });
  PumpedSleep(20000);
  helper.join();
  EXPECT_EQ(w.Count(WM_COMMAND), 1);
}

}  // namespace
}  // namespace beamora::ui

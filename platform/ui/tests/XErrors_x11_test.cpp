// X errors kept per connection: a watched connection's failed requests are kept for it, every
// other connection's go to the handler that was there before, and a handler another library
// installs later stays in place. A watched connection whose server goes away leaves the process
// running.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "XvfbServer.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include "beamora/ui/XErrors.h"

namespace beamora::ui {
namespace {

// The connections whose errors reached the handler installed before (or after) ours.
std::vector<Display*> g_before;
std::vector<Display*> g_after;
XErrorHandler g_chained = nullptr;

int RecordBefore(Display* display, XErrorEvent*) {
  g_before.push_back(display);
  return 0;
}
// A later library's handler that, like ours, passes what is not its own to the one before it.
int RecordAfterAndChain(Display* display, XErrorEvent* event) {
  g_after.push_back(display);
  return g_chained ? g_chained(display, event) : 0;
}

// Maps a window that does not exist: the server answers BadWindow.
void FailARequest(Display* display) {
  XMapWindow(display, 0x1FFFFF);
  XSync(display, False);
}

class XErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_DISPLAY();
    g_before.clear();
    g_after.clear();
    XSetErrorHandler(&RecordBefore);
    mine_ = XOpenDisplay(nullptr);
    other_ = XOpenDisplay(nullptr);
    ASSERT_NE(mine_, nullptr);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    if (mine_) CloseWatchedXDisplay(mine_);
    if (other_) XCloseDisplay(other_);
  }
  Display* mine_ = nullptr;
  Display* other_ = nullptr;
};

TEST_F(XErrorsTest, AWatchedConnectionKeepsItsErrorsAndOthersGoToTheHandlerBefore) {
  WatchXErrors(mine_);
  EXPECT_EQ(TakeXError(mine_), 0);

  FailARequest(mine_);
  FailARequest(mine_);
  EXPECT_EQ(TakeXError(mine_), BadWindow);
  EXPECT_EQ(TakeXError(mine_), 0) << "taken once";
  EXPECT_EQ(XErrorCount(mine_), 2u);
  EXPECT_TRUE(g_before.empty());

  FailARequest(other_);
  EXPECT_EQ(g_before, std::vector<Display*>{other_});
  EXPECT_EQ(XErrorCount(mine_), 2u);
  EXPECT_EQ(TakeXError(other_), 0) << "nothing is kept for a connection nobody watches";

  ForgetXErrors(mine_);
  FailARequest(mine_);
  EXPECT_EQ(g_before, (std::vector<Display*>{other_, mine_}));
  EXPECT_EQ(XErrorCount(mine_), 0u);
}

TEST_F(XErrorsTest, AHandlerInstalledLaterStaysAndStillReachesUs) {
  WatchXErrors(mine_);
  g_chained = XSetErrorHandler(&RecordAfterAndChain);

  // Watching another connection installs nothing again over the later handler.
  Display* third = XOpenDisplay(nullptr);
  ASSERT_NE(third, nullptr);
  WatchXErrors(third);
  FailARequest(third);
  EXPECT_EQ(g_after, std::vector<Display*>{third});
  EXPECT_EQ(TakeXError(third), BadWindow);
  CloseWatchedXDisplay(third);

  FailARequest(mine_);
  FailARequest(other_);
  EXPECT_EQ(g_after, (std::vector<Display*>{third, mine_, other_}));
  EXPECT_EQ(TakeXError(mine_), BadWindow);
  EXPECT_EQ(g_before, std::vector<Display*>{other_});
  XSetErrorHandler(g_chained);
}

// The session ends under the program (the server is killed): calls on the broken connection
// return instead of ending the process, on the thread that noticed and on any other, and an exit
// handler set after watching still hears of it.
TEST(XErrorsLossTest, AWatchedConnectionOutlivesItsServer) {
  for (const bool own_handler : {false, true}) {
    SCOPED_TRACE(own_handler ? "with an exit handler of its own" : "watched only");
    beamora::test::XvfbServer xvfb("320x240x24");
    ASSERT_TRUE(xvfb.ok()) << xvfb.error();
    Display* display = XOpenDisplay(xvfb.display().c_str());
    ASSERT_NE(display, nullptr);
    WatchXErrors(display);
    static std::atomic<bool> heard;
    heard = false;
    if (own_handler) {
      XSetIOErrorExitHandler(
          display,
          [](Display* d, void*) {
            heard = true;
            XUnlockDisplay(d);
          },
          nullptr);
    }
    ASSERT_EQ(kill(xvfb.pid(), SIGKILL), 0);
    // The socket shows the end once the server has gone; a round trip on another thread then
    // notices it, as a capture or input thread would.
    pollfd closed{ConnectionNumber(display), POLLIN, 0};
    ASSERT_EQ(poll(&closed, 1, 10000), 1);
    // That thread lives on meanwhile (a thread that ended could pass its identity on).
    std::promise<void> noticed, release;
    std::thread noticing([&] {
      XSync(display, False);
      noticed.set_value();
      release.get_future().wait();
    });
    noticed.get_future().wait();
    EXPECT_EQ(heard, own_handler);
    // Another thread's calls return too; detached, so a hang fails the test instead of stalling
    // it.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread([display, done] {
      XNoOp(display);
      XSync(display, False);
      CloseWatchedXDisplay(display);
      done->set_value();
    }).detach();
    const bool ended = returned.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    release.set_value();
    noticing.join();
    ASSERT_TRUE(ended) << "a call on the broken connection waits for ever";
  }
}

}  // namespace
}  // namespace beamora::ui

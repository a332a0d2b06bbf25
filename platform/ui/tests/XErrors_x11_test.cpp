// X errors kept per connection: a watched connection's failed requests are kept for it, every
// other connection's go to the handler that was there before, and a handler another library
// installs later stays in place.

#include <gtest/gtest.h>

#include <vector>

#include "TestEnv.h"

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

}  // namespace
}  // namespace beamora::ui

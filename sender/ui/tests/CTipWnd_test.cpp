// The tooltip window on the fake clock: when a tip shows and hides, where its box goes near the
// screen's edge, and the parking while the menu is open.

#include "CTipWnd.h"

#include "SkinTestSupport.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {
namespace {

class CTipWndTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    ASSERT_TRUE(tip_.Create(owner_.m_hWnd));
  }
  void TearDown() override {
    CTipWnd::SetMenuOpen(false);
    tip_.DestroyWindow();
    SkinTest::TearDown();
  }
  bool Shown() const { return bui::IsWindowVisible(tip_.m_hWnd); }
  bui::RECT Rect() const {
    bui::RECT r;
    bui::GetWindowRect(tip_.m_hWnd, &r);
    return r;
  }
  // One poll, then the show delay.
  void PollAndWait() {
    Rest(CTipWnd::kPollMs);
    Rest(CTipWnd::kShowMs);
  }

  CTipWnd tip_;
};

TEST_F(CTipWndTest, ShowsAfter600MsAndHidesAfter2000MsOrOnAPress) {
  tip_.AddTip(owner_.m_hWnd, bui::RECT{10, 10, 60, 40}, L"Receiver list");
  MoveTo(20, 20);
  Rest(CTipWnd::kPollMs);
  EXPECT_EQ(tip_.CurrentIndex(), 0);
  Rest(CTipWnd::kShowMs - 1);
  EXPECT_FALSE(Shown());
  Rest(1);
  EXPECT_TRUE(Shown()) << "shown 600 ms after the poll found the region";
  const bui::RECT r = Rect();
  EXPECT_EQ(r.left, kOwnerX + 20 + 14) << "cursor + 7, + 7 when placed";
  Rest(CTipWnd::kHideMs - 1);
  EXPECT_TRUE(Shown());
  Rest(1);
  EXPECT_FALSE(Shown()) << "hidden after 2000 ms";

  // Out of the region and back: the tip comes again; a press hides it.
  MoveTo(300, 200);
  Rest(CTipWnd::kPollMs);
  EXPECT_EQ(tip_.CurrentIndex(), -1);
  MoveTo(20, 20);
  PollAndWait();
  ASSERT_TRUE(Shown());
  owner_.drag_on_press = false;
  Down(20, 20);
  Rest(CTipWnd::kPollMs);
  EXPECT_FALSE(Shown()) << "a press hides the tip";
  Up(20, 20);
  // A rest outside every region shows nothing.
  MoveTo(300, 200);
  PollAndWait();
  EXPECT_FALSE(Shown());
}

TEST_F(CTipWndTest, BoxNearTheRightEdgeEndsAtTheScreenEdgeBeforeTheFinalOffset) {
  RecordingSkinOwner edge;
  ASSERT_TRUE(edge.Open(700, 300, 100, 100));
  tip_.AddTip(edge.m_hWnd, bui::RECT{}, L"A tip near the edge");  // the whole window
  screen_.MoveMouse(795, 350);
  Pump();
  PollAndWait();
  ASSERT_TRUE(Shown());
  const bui::RECT r = Rect();
  EXPECT_EQ(r.right, 800 + 7);
  EXPECT_EQ(r.top, 350 + 14) << "room below: only the offsets";
  EXPECT_GT(r.right - r.left, 6);
}

TEST_F(CTipWndTest, WithAnEmptyListThePollOnlyParksWhileTheMenuIsOpen) {
  MoveTo(20, 20);
  PollAndWait();
  EXPECT_FALSE(Shown());
  CTipWnd::SetMenuOpen(true);
  Rest(CTipWnd::kPollMs);
  EXPECT_TRUE(Shown());
  const bui::RECT r = Rect();
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 2000);
  EXPECT_EQ(r.right - r.left, 0);
  EXPECT_EQ(r.bottom - r.top, 0);
}

// The poll runs only while it can do something: with no tip to look for and the menu closed the
// window does not wake at all, however long the pointer rests; the menu or a first tip starts it.
TEST_F(CTipWndTest, ThePollRunsOnlyWithTipsOrWhileTheMenuIsOpen) {
  // A timer due several times over fires once: the clock moves one period at a time.
  const auto periods = [&](int n) {
    for (int i = 0; i < n; ++i) Rest(CTipWnd::kPollMs);
  };
  MoveTo(20, 20);
  periods(50);
  EXPECT_FALSE(tip_.Polling());
  EXPECT_EQ(tip_.PollRounds(), 0u) << "woke with nothing to poll for";

  CTipWnd::SetMenuOpen(true);
  periods(3);
  EXPECT_EQ(tip_.PollRounds(), 3u) << "parks the window every period while the menu is open";
  CTipWnd::SetMenuOpen(false);
  const unsigned closed = tip_.PollRounds();
  periods(50);
  EXPECT_FALSE(tip_.Polling());
  EXPECT_LE(tip_.PollRounds(), closed + 1) << "polled on after the menu closed";

  tip_.AddTip(owner_.m_hWnd, bui::RECT{10, 10, 60, 40}, L"Receiver list");
  EXPECT_TRUE(tip_.Polling());
  PollAndWait();
  EXPECT_TRUE(Shown()) << "a tip added later is still found";
}

}  // namespace
}  // namespace beamora::sender::ui::test

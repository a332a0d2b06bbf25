// The skinned scrollbar of a list on the headless screen: the proportional thumb, drags that
// step one row, track clicks, the buttons and a hidden bar.

#include "CKVScrollbar.h"

#include "ListTestSupport.h"

namespace beamora::sender::ui::test {
namespace {

class CKVScrollbarTest : public ListTest {
 protected:
  // 10 rows, page 4, a bar of height 150 at y bar_y.
  void TenRows(int bar_y = kBarY) {
    MakeList(4, kMainDlgClass, bar_y);
    AddRows(10, false);
    list_->Draw();
    bar_->Draw();
  }
  int Scrolls() const {
    int n = 0;
    for (const auto& c : owner_.Of("OnButtonClick")) n += c.code == 2 && c.id == bar_->m_nID;
    return n;
  }
  CKVin* Part(const char* name) const {
    for (const auto& c : bar_->Children())
      if (c->IsNamed(name)) return c.get();
    return nullptr;
  }
  // Mouse at the bar's client point.
  void BarDown(int y) { Down(kBarX + 8, by_ + y); }
  void BarMove(int y) { MoveTo(kBarX + 8, by_ + y); }
  void BarUp(int y) { Up(kBarX + 8, by_ + y); }
  int by_ = kBarY;
};

TEST_F(CKVScrollbarTest, TheThumbIsAPagesShareOfTheTrack) {
  TenRows();
  list_->SetFirstVisible(2);
  bar_->Draw();
  EXPECT_FLOAT_EQ(bar_->m_fStep, 12.0f);
  EXPECT_EQ(bar_->m_rcThumb.top, 39);
  EXPECT_EQ(bar_->m_rcThumb.bottom, 87);
  EXPECT_EQ(bar_->m_bVisible, 1);
  EXPECT_TRUE(bar_->IsWindowVisible());
  // The down button sits at the bar's foot.
  EXPECT_EQ(Part("KVINMAIN_SCROLLBAR_BUTTONDOWN")->m_rect.top, kBarH - 17);
  // Track and thumb are in the back buffer (the test skin's frame 0 colour).
  EXPECT_EQ(Back(kBarX + 8, kBarY + 39 + 3), FrameColour(0));
  EXPECT_EQ(Back(kBarX + 8, kBarY + 100), FrameColour(0));
  EXPECT_EQ(Back(kBarX + 30, kBarY + 100), kBackgroundRgb);
}

TEST_F(CKVScrollbarTest, DragsStepOneRowAtATime) {
  const struct {
    int d;
    int first_after;
    int scrolls;
    int thumb_top;  // where the thumb is once the move is handled
  } cases[] = {
      {10, 2, 0, 49},   // 10 / 12 + 0.1 stays below one row: the thumb follows the mouse
      {11, 3, 1, 51},   // 11 / 12 + 0.1 reaches one row
      {60, 3, 1, 51},   // one row however far
      {-1, 2, 0, 38},   // -1 / 12 - 0.1 truncates to no row
      {-12, 1, 1, 27},  // -12 / 12 - 0.1: one row up
      {-60, 1, 1, 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    TenRows();
    list_->SetFirstVisible(2);
    bar_->Draw();
    owner_.calls.clear();
    const int y = 60;  // inside the thumb (39-87)
    BarMove(y);
    BarDown(y);
    ASSERT_EQ(bui::GetCapture(), bar_->m_hWnd);
    BarMove(y + c.d);
    EXPECT_EQ(bar_->m_nFirstVisible, c.first_after);
    EXPECT_EQ(list_->m_nFirstVisible, c.first_after);
    EXPECT_EQ(Scrolls(), c.scrolls);
    EXPECT_EQ(bar_->m_rcThumb.top, c.thumb_top);
    BarUp(y + c.d);
    EXPECT_EQ(bui::GetCapture(), nullptr);
    EXPECT_EQ(bar_->m_nPressed, 0);
    bar_.reset();
    list_.reset();
  }
}

TEST_F(CKVScrollbarTest, TheThumbStopsAtTheTrackEndWhereverTheBarStands) {
  for (int bar_y : {20, 83}) {
    SCOPED_TRACE(bar_y);
    by_ = bar_y;
    TenRows(bar_y);
    list_->SetFirstVisible(5);
    bar_->Draw();
    // 75 to 123; a small move keeps the thumb under the mouse without a row step.
    BarMove(100);
    BarDown(100);
    BarMove(100 + 5);
    EXPECT_EQ(bar_->m_rcThumb.top, 80);
    bar_->m_rcStart = bar_->m_rcThumb = bui::RECT{0, 100, 17, 130};
    bar_->m_nPressY = 100;
    bar_->m_bMoved = 0;
    // Past the end, short of a row step: the limit is the track's end, the client height - 15.
    BarMove(100 + 10);
    EXPECT_EQ(bar_->m_nFirstVisible, 5);
    EXPECT_EQ(bar_->m_rcThumb.bottom, kBarH - 15);
    EXPECT_EQ(bar_->m_rcThumb.top, kBarH - 15 - 30);
    BarUp(110);
    bar_.reset();
    list_.reset();
  }
}

TEST_F(CKVScrollbarTest, TrackClicksMoveOneRowTowardsTheClick) {
  const struct {
    const char* what;
    int first;
    int y;
    int first_after;
    int scrolls;
  } cases[] = {
      {"above the thumb", 2, 20, 1, 1},
      {"below the thumb", 2, 120, 3, 1},
      {"on the thumb", 2, 60, 2, 0},
      {"below on the last page: the owner is still told", 6, 137, 6, 1},
      {"on the down button: its own step", 2, 140, 3, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rest(1000);
    TenRows();
    list_->SetFirstVisible(c.first);
    bar_->Draw();
    owner_.calls.clear();
    if (c.first == 6) {
      // The thumb reaches the track's end there: only a caller reaches below it.
      bar_->PageAtPoint(c.y);
    } else if (c.y < 60 || c.y > 100) {
      // Beside the thumb the bar's own press starts nothing; the release pages.
      BarMove(c.y);
      BarDown(c.y);
      BarUp(c.y);
    } else {
      bar_->PageAtPoint(c.y);
    }
    EXPECT_EQ(bar_->m_nFirstVisible, c.first_after);
    EXPECT_EQ(Scrolls(), c.scrolls);
    bar_.reset();
    list_.reset();
  }
}

TEST_F(CKVScrollbarTest, ButtonsStepARowAndAFullPageHidesTheBar) {
  TenRows();
  bar_->m_nFirstVisible = 0;
  CKVin* down = Part("KVINMAIN_SCROLLBAR_BUTTONDOWN");
  CKVin* up = Part("KVINMAIN_SCROLLBAR_BUTTONUP");
  EXPECT_EQ(bar_->OnChildNotify(1, up), 0);
  EXPECT_EQ(bar_->m_nFirstVisible, 0);
  EXPECT_EQ(Scrolls(), 0);
  // The down button by mouse, as a user clicks it.
  Rest(1000);
  MoveTo(kBarX + 8, kBarY + kBarH - 8);
  Down(kBarX + 8, kBarY + kBarH - 8);
  Up(kBarX + 8, kBarY + kBarH - 8);
  EXPECT_EQ(bar_->m_nFirstVisible, 1);
  EXPECT_EQ(list_->m_nFirstVisible, 1);
  EXPECT_EQ(Scrolls(), 1);
  list_->SetFirstVisible(6);
  EXPECT_EQ(bar_->OnChildNotify(1, down), 0);
  EXPECT_EQ(bar_->m_nFirstVisible, 6) << "no row below the last page";
  EXPECT_FALSE(bar_->LineDown());
  EXPECT_EQ(bar_->OnChildNotify(0, down), -1);

  bar_.reset();
  list_.reset();
  MakeList(4);
  AddRows(4, false);
  owner_.calls.clear();
  bar_->Draw();
  EXPECT_EQ(bar_->m_bVisible, 0);
  EXPECT_FALSE(bar_->IsWindowVisible());
  EXPECT_EQ(bar_->OnChildNotify(1, Part("KVINMAIN_SCROLLBAR_BUTTONDOWN")), -1);
  EXPECT_EQ(bar_->m_nFirstVisible, 0);
  EXPECT_EQ(Scrolls(), 0);
}

TEST_F(CKVScrollbarTest, FollowingTheListPlacesTheThumbThenDrawsItProportional) {
  TenRows();
  list_->m_nFirstVisible = 3;
  bar_->OnChildUpdate(0, list_.get());
  EXPECT_EQ(bar_->m_nFirstVisible, 3);
  EXPECT_EQ(bar_->m_rcThumb.top, 15 + 36);
  // No rows: no division by zero, nothing shown.
  bar_.reset();
  list_.reset();
  MakeList(4);
  bar_->OnChildUpdate(0, list_.get());
  EXPECT_EQ(bar_->m_bVisible, 0);
  CKVScrollbar lone;
  EXPECT_EQ(lone.Draw(), -1);
}

}  // namespace
}  // namespace beamora::sender::ui::test

// The GDI holders free what they hold by the call its kind needs, and the count of live
// handles tells a life that freed everything from one that leaked.

#include "beamora/ui/GdiHolders.h"

#include <gtest/gtest.h>

#include <utility>

#include "UiTestSupport.h"
#include "beamora/ui/Gdi.h"

namespace beamora::ui {
namespace {

TEST(GdiHoldersTest, EachKindIsFreedAtTheEndOfItsScope) {
  test::TestWindow w(L"held", nullptr, 0);
  const GdiHandleCounts before = CountGdiHandles();
  {
    // The bitmap is declared before the DC that holds it, so it outlives the selection.
    OwnedBitmap bitmap(CreateCompatibleBitmap(nullptr, 16, 16));
    OwnedDC dc(CreateCompatibleDC(nullptr));
    // The DC's first bitmap gets a handle as it is taken out; it goes with the DC.
    ASSERT_NE(SelectObject(dc, bitmap), nullptr);
    OwnedBrush brush(CreateSolidBrush(RGB(1, 2, 3)));
    OwnedPen pen(CreatePen(PS_SOLID, 1, RGB(4, 5, 6)));
    OwnedFont font(CreatePointFont(90, L"Arial"));
    OwnedRegion region(CreateRoundRectRgn(0, 0, 100, 50, 9, 9));
    WindowDC window_dc(w.hwnd);
    ASSERT_TRUE(bitmap && dc && brush && pen && font && region && window_dc);
    const RECT all{0, 0, 16, 16};
    EXPECT_TRUE(FillRect(dc, &all, brush)) << "passes as the raw handles";
    const GdiHandleCounts during = CountGdiHandles();
    EXPECT_EQ(during.objects, before.objects + 6);
    EXPECT_EQ(during.dcs, before.dcs + 2);
    // The window keeps a copy of the shape: the handle stays the caller's.
    ASSERT_TRUE(SetWindowRgn(w.hwnd, region, false));
    EXPECT_TRUE(PtInRegion(region, 50, 25)) << "still valid after SetWindowRgn";
  }
  EXPECT_EQ(CountGdiHandles(), before);
}

TEST(GdiHoldersTest, MovingHandsOverAndResetFreesTheOldHandle) {
  const GdiHandleCounts before = CountGdiHandles();
  OwnedRegion first(CreateRectRgn(0, 0, 10, 10));
  const HRGN handle = first;
  OwnedRegion second(std::move(first));
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(second.get(), handle);
  second.reset(CreateRectRgn(0, 0, 5, 5));
  EXPECT_FALSE(PtInRegion(handle, 1, 1)) << "the old region was deleted";
  EXPECT_EQ(CountGdiHandles().objects, before.objects + 1);
  second = OwnedRegion();
  EXPECT_EQ(CountGdiHandles(), before);
  // A handle given up is the caller's again.
  OwnedBrush brush(CreateSolidBrush(0));
  const HBRUSH kept = brush.release();
  EXPECT_EQ(brush.get(), nullptr);
  EXPECT_TRUE(DeleteObject(kept));
  EXPECT_EQ(CountGdiHandles(), before);
}

TEST(GdiHoldersTest, SharedObjectsAreNotCounted) {
  const GdiHandleCounts before = CountGdiHandles();
  GetStockObject(WHITE_BRUSH);
  GetStockObject(DEFAULT_GUI_FONT);
  GetSysColorBrush(5);
  EXPECT_EQ(CountGdiHandles(), before);
}

}  // namespace
}  // namespace beamora::ui

// The platform's region: unions stay disjoint and cover exactly the pixels added, the rounded
// shape of the main bar, and the two edge rules meeting without losing or gaining a pixel.
#include "beamora/region/Region.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

namespace beamora::region {
namespace {

using Pixels = std::set<std::pair<int, int>>;

// Lists the covered pixels with exclusive right and bottom edges. Overlapping pieces collapse in
// the set, so it cannot show overlap on its own.
Pixels PixelsOf(const std::vector<RECT>& rects) {
  Pixels p;
  for (const RECT& r : rects)
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) p.insert({x, y});
  return p;
}

// Sums the areas without removing overlap. It matches PixelsOf's size only when the pieces are
// disjoint: two 10 x 10 squares offset by 5 sum to 200 but cover 175 pixels.
size_t PixelCount(const std::vector<RECT>& rects) {
  size_t n = 0;
  for (const RECT& r : rects) n += size_t(r.right - r.left) * size_t(r.bottom - r.top);
  return n;
}

TEST(Region, UnionAndIntersectCoverExactlyTheirPixelsWithDisjointPieces) {
  struct Case {
    const char* name;
    std::vector<RECT> added;
    RECT clip;  // empty: no Intersect
  } cases[] = {
      {"one", {{0, 0, 10, 10}}, {}},
      {"overlapping", {{0, 0, 10, 10}, {5, 5, 15, 15}}, {}},
      {"inside", {{0, 0, 10, 10}, {2, 2, 4, 4}}, {}},
      {"around", {{2, 2, 4, 4}, {0, 0, 10, 10}}, {}},
      {"empty ones ignored", {{0, 0, 0, 10}, {3, 3, 3, 3}, {1, 1, 2, 2}}, {}},
      {"cross", {{0, 4, 12, 8}, {4, 0, 8, 12}}, {}},
      {"clipped", {{0, 0, 10, 10}, {5, 5, 15, 15}}, {3, 3, 12, 7}},
      {"clipped away", {{0, 0, 10, 10}}, {20, 20, 30, 30}},
  };
  // Each case builds the expected pixels by brute force alongside the region, and applies the clip
  // as a filter on pixels.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region region;
    Pixels want;
    for (const RECT& r : c.added) {
      region.Union(r);
      const Pixels p = PixelsOf({r});
      want.insert(p.begin(), p.end());
    }
    if (!RectIsEmpty(c.clip)) {
      region.Intersect(c.clip);
      Pixels kept;
      for (const auto& [x, y] : want)
        if (x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom)
          kept.insert({x, y});
      want.swap(kept);
    }
    EXPECT_EQ(PixelsOf(region.rects()), want);
    EXPECT_EQ(PixelCount(region.rects()), want.size()) << "pieces overlap";
    EXPECT_EQ(region.IsEmpty(), want.empty());
    // Contains must agree with the rectangle list for every expected pixel.
    for (const auto& [x, y] : want) ASSERT_TRUE(region.Contains(x, y)) << x << "," << y;
  }
}

TEST(Region, RoundRectOfTheBarIsCentredInItsBoundsWithCutCorners) {
  // The bounds are 238 x 64. Rows 0 and 63 are inset by 2 on each side, so (0, 0) and (237, 63)
  // fall outside, while the middle of the top row and the middles of the sides stay inside.
  const Region bar = Region::RoundRect(0, 0, 239, 65, 9, 9);
  const RECT b = bar.Bounds();
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.top, 0);
  EXPECT_EQ(b.right, 238);
  EXPECT_EQ(b.bottom, 64);
  EXPECT_FALSE(bar.Contains(0, 0));
  EXPECT_FALSE(bar.Contains(237, 63));
  EXPECT_TRUE(bar.Contains(119, 0));
  EXPECT_TRUE(bar.Contains(0, 32));
  EXPECT_TRUE(bar.Contains(237, 32));
  // The bar's pieces do not overlap.
  EXPECT_EQ(PixelCount(bar.rects()), PixelsOf(bar.rects()).size());

  Region moved = bar;
  // Shifting by (10, 20) moves the bottom from 64 to 84, and (119, 0) to (129, 20).
  moved.Offset(10, 20);
  EXPECT_EQ(moved.Bounds().left, 10);
  EXPECT_EQ(moved.Bounds().bottom, 84);
  EXPECT_TRUE(moved.Contains(129, 20));
}

TEST(Rect, EdgeRulesConvertWithoutLosingOrGainingAPixel) {
  struct Case {
    RECT rect;
    DirtyRect dirty;
  } cases[] = {
      {{0, 0, 1, 1}, {0, 0, 0, 0}},
      {{5, 6, 15, 26}, {5, 6, 14, 25}},
      {{-4, 0, 4, 8}, {-4, 0, 3, 7}},
  };
  for (const Case& c : cases) {
    const DirtyRect d = ToDirtyRect(c.rect);
    EXPECT_EQ(d, c.dirty);
    // The inclusive width right − left + 1 must equal the RECT's right − left, so the area
    // matches.
    EXPECT_EQ(d.Area(), int64_t(c.rect.right - c.rect.left) * (c.rect.bottom - c.rect.top));
    const RECT back = ToRect(d);
    EXPECT_EQ(back.left, c.rect.left);
    EXPECT_EQ(back.top, c.rect.top);
    EXPECT_EQ(back.right, c.rect.right);
    EXPECT_EQ(back.bottom, c.rect.bottom);
  }
  // A zero-width RECT maps to the empty mark, and the empty mark maps to an empty RECT.
  EXPECT_TRUE(ToDirtyRect(RECT{3, 3, 3, 9}).IsEmpty());
  EXPECT_TRUE(RectIsEmpty(ToRect(DirtyRect::Empty())));
}

TEST(DirtyRect, ClipKeepsThePartInsideAndTakesEdgesAsCoordinates) {
  const DirtyRect picture{0, 0, 99, 49};
  // The top of -5 is clipped to 0 rather than taken as the empty mark.
  EXPECT_EQ(Clip({-10, -5, 9, 4}, picture), (DirtyRect{0, 0, 9, 4}));
  EXPECT_EQ(Clip({90, 40, 120, 60}, picture), (DirtyRect{90, 40, 99, 49}));
  EXPECT_TRUE(Clip({100, 0, 120, 10}, picture).IsEmpty());
  // The rectangle lies wholly above row 0: once clipped, top 0 is below bottom -1, so the result
  // is empty.
  EXPECT_TRUE(Clip({0, -9, 10, -1}, picture).IsEmpty());
}

}  // namespace
}  // namespace beamora::region

// Union, four-piece subtraction and the cost-ruled list operations, with a randomized check
// against a bitmap model.
#include "beamora/region/DirtyRectList.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(DirtyRect, Subtract) {
  struct Case {
    DirtyRect r, s;
    DirtyRectPieces want;
  } cases[] = {
      {{0, 0, 99, 99},
       {40, 40, 59, 59},
       {{0, 0, 99, 39}, {0, 40, 39, 59}, {60, 40, 99, 59}, {0, 60, 99, 99}}},
      {{0, 0, 99, 99}, {0, 50, 99, 99}, {{0, 0, 99, 49}, {}, {}, {}}},
      // s sticks out on the left and the bottom: only above and right remain.
      {{10, 10, 19, 19}, {5, 15, 14, 30}, {{10, 10, 19, 14}, {}, {15, 15, 19, 19}, {}}},
      // s covers r: nothing remains.
      {{10, 10, 19, 19}, {0, 0, 30, 30}, {}},
  };
  for (const Case& c : cases) {
    const DirtyRectPieces p = Subtract(c.r, c.s);
    EXPECT_EQ(p.a, c.want.a);
    EXPECT_EQ(p.b, c.want.b);
    EXPECT_EQ(p.c, c.want.c);
    EXPECT_EQ(p.d, c.want.d);
  }
}

TEST(DirtyRect, Union) {
  DirtyRect dst = DirtyRect::Empty();
  Union(dst, {3, 4, 5, 6});
  EXPECT_EQ(dst, (DirtyRect{3, 4, 5, 6}));
  Union(dst, {0, 10, 1, 12});
  EXPECT_EQ(dst, (DirtyRect{0, 4, 5, 12}));
  Union(dst, DirtyRect::Empty());
  EXPECT_EQ(dst, (DirtyRect{0, 4, 5, 12}));
}

TEST(DirtyRectList, AddCases) {
  DirtyRectList list;
  list.Add({0, 0, 99, 99});
  list.Add({10, 10, 20, 20});  // inside an element: unchanged
  ASSERT_EQ(list.rects(), std::vector<DirtyRect>({{0, 0, 99, 99}}));

  DirtyRectList pair;
  pair.Add({0, 0, 0, 0});
  pair.Add({2, 0, 2, 0});  // two 1 x 1 rectangles two pixels apart merge
  EXPECT_EQ(pair.rects(), std::vector<DirtyRect>({{0, 0, 2, 0}}));
  const auto [area, cost] = pair.MergeCost({0, 0, 0, 0}, {2, 0, 2, 0});
  EXPECT_EQ(area, 3);
  EXPECT_EQ(cost, 11);

  DirtyRectList far;
  far.Add({0, 0, 9, 9});
  far.Add({500, 500, 509, 509});  // far apart: kept apart
  EXPECT_EQ(far.size(), 2u);
  far.Add({0, 0, 600, 600});  // contains both: both go
  EXPECT_EQ(far.rects(), std::vector<DirtyRect>({{0, 0, 600, 600}}));
}

TEST(DirtyRectList, RemoveCases) {
  // A wide band through the middle: the two pieces are cheaper than the element.
  DirtyRectList list;
  list.Add({0, 0, 99, 99});
  list.Add({200, 0, 209, 9});
  list.Remove({0, 20, 99, 79});
  EXPECT_EQ(list.rects(),
            std::vector<DirtyRect>({{0, 0, 99, 19}, {0, 80, 99, 99}, {200, 0, 209, 9}}));

  // A small hole: four pieces weigh four times their cost, so the element stays whole.
  DirtyRectList hole;
  hole.Add({0, 0, 99, 99});
  hole.Remove({40, 40, 59, 59});
  EXPECT_EQ(hole.rects(), std::vector<DirtyRect>({{0, 0, 99, 99}}));

  // Cutting off the bottom leaves exactly the top.
  DirtyRectList cut;
  cut.Add({0, 0, 99, 99});
  cut.Remove({0, 50, 99, 120});
  EXPECT_EQ(cut.rects(), std::vector<DirtyRect>({{0, 0, 99, 49}}));

  // A full-height strip: two pieces cost more than the element, which stays whole.
  DirtyRectList strip;
  strip.Add({0, 0, 99, 99});
  const DirtyRectPieces p = Subtract({0, 0, 99, 99}, {45, 0, 54, 99});
  EXPECT_EQ(strip.PiecesCost(p).first, 2 * 9000);
  strip.Remove({45, 0, 54, 99});
  EXPECT_EQ(strip.rects(), std::vector<DirtyRect>({{0, 0, 99, 99}}));

  DirtyRectList gone;
  gone.Add({5, 5, 9, 9});
  gone.Add({100, 100, 109, 109});
  gone.Remove({0, 0, 50, 50});
  EXPECT_EQ(gone.rects(), std::vector<DirtyRect>({{100, 100, 109, 109}}));
}

// Randomized: a bitmap model of coverage checks that Add never loses coverage and that Remove
// never adds any and never loses coverage outside the removed rectangle. Remove takes the
// removed area out exactly whenever it splits elements; what it may keep of it is only inside
// elements it shrank to the bounding box of their pieces, which stay inside the old element.
class Coverage {
 public:
  static constexpr int kSize = 64;
  explicit Coverage(const DirtyRectList& list) : bits_(kSize * kSize, false) {
    for (const DirtyRect& r : list.rects()) Paint(r, true);
  }
  void Paint(const DirtyRect& r, bool on) {
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) bits_[y * kSize + x] = on;
  }
  bool At(int x, int y) const { return bits_[y * kSize + x]; }
  bool Covers(const Coverage& o) const {
    for (size_t i = 0; i < bits_.size(); ++i)
      if (o.bits_[i] && !bits_[i]) return false;
    return true;
  }

 private:
  std::vector<bool> bits_;
};

DirtyRect RandomRect(std::mt19937& rng) {
  std::uniform_int_distribution<int> pos(0, Coverage::kSize - 1);
  int x0 = pos(rng), x1 = pos(rng), y0 = pos(rng), y1 = pos(rng);
  if (x0 > x1) std::swap(x0, x1);
  if (y0 > y1) std::swap(y0, y1);
  return {x0, y0, x1, y1};
}

TEST(DirtyRectList, RandomizedAgainstBitmapModel) {
  std::mt19937 rng(20070810);
  for (int round = 0; round < 200; ++round) {
    DirtyRectList list(round % 2 == 0 ? DirtyRectList::kDefaultRowCost : 128 * (round % 17));
    for (int step = 0; step < 40; ++step) {
      const DirtyRect r = RandomRect(rng);
      const Coverage before(list);
      if (rng() % 3 != 0) {
        list.Add(r);
        Coverage want = before;
        want.Paint(r, true);
        ASSERT_TRUE(Coverage(list).Covers(want)) << "Add lost coverage, round " << round;
      } else {
        const size_t count_before = list.size();
        list.Remove(r);
        const Coverage after(list);
        Coverage outside = before;
        outside.Paint(r, false);
        ASSERT_TRUE(after.Covers(outside)) << "Remove lost coverage, round " << round;
        ASSERT_TRUE(before.Covers(after)) << "Remove added coverage, round " << round;
        (void)count_before;
      }
      for (const DirtyRect& e : list.rects()) ASSERT_FALSE(e.IsEmpty());
    }
  }
}

// When every overlapping element is split into pieces, nothing of the removed area is left.
TEST(DirtyRectList, RemoveLeavesNothingWhenItSplits) {
  std::mt19937 rng(7);
  int checked = 0;
  for (int round = 0; round < 2000; ++round) {
    DirtyRectList list;
    for (int i = 0; i < 4; ++i) list.Add(RandomRect(rng));
    const DirtyRect r = RandomRect(rng);
    bool all_split = true;
    for (const DirtyRect& e : list.rects()) {
      if (!e.Overlaps(r) || r.Contains(e)) continue;
      const DirtyRectPieces p = Subtract(e, r);
      const auto [ap, cp] = list.PiecesCost(p);
      if ((double(ap) / double(e.Area())) * (double(cp) / double(e.Cost(list.k()))) >= 1.0)
        all_split = false;
    }
    if (!all_split) continue;
    list.Remove(r);
    const Coverage after(list);
    for (int y = r.top; y <= r.bottom; ++y)
      for (int x = r.left; x <= r.right; ++x) ASSERT_FALSE(after.At(x, y)) << round;
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

}  // namespace

// H.264's whole pictures in the frame buffer, copied by the rows that changed: after every copy
// the destination holds the source picture exactly, and a copy that was up to date takes only
// the changed rows.
#include "IbPictureCopies.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 24, kH = 16;

class IbPictureCopiesTest : public testing::Test {
 protected:
  IbPictureCopiesTest() : picture_(size_t(kW) * kH * 4), halves_{Half(), Half()} {
    for (size_t i = 0; i < picture_.size(); ++i) picture_[i] = uint8_t(i * 13 + 7);
  }
  static std::vector<uint8_t> Half() { return std::vector<uint8_t>(size_t(kW) * kH * 4, 0xEE); }

  IMAGE_BLOCK Whole() {
    IMAGE_BLOCK b{};
    b.data = picture_.data();
    b.width = kW;
    b.height = kH;
    b.right = kW - 1;
    b.bottom = kH - 1;
    b.srcFormat = COLOR_FORMAT_BGRA32;
    b.colorFormat = COLOR_FORMAT_BGRA32;
    return b;
  }
  // Paints rows top..bottom of the source in a new colour and notes them, as a frame's change.
  void Change(int top, int bottom) {
    ++colour_;
    for (int y = top; y <= bottom; ++y) std::memset(&picture_[size_t(y) * kW * 4 + 8], colour_, 16);
    copies_.Changed(top, bottom);
  }
  // Writes the frame into half h; the rows it took.
  int Write(int h) {
    const IMAGE_BLOCK whole = Whole();
    EXPECT_EQ(copies_.CopyInto(halves_[h].data(), whole), int(picture_.size()));
    EXPECT_EQ(halves_[h], picture_) << "half " << h << " holds stale rows";
    return copies_.lastRowsCopied();
  }

  std::vector<uint8_t> picture_;
  std::vector<uint8_t> halves_[2];
  IbPictureCopies copies_;
  uint8_t colour_ = 0x40;
};

// Frames alternate between the halves, or stay in one while the coder keeps up; each change is
// noted once and must reach both halves.
TEST_F(IbPictureCopiesTest, EachHalfTakesTheRowsChangedSinceItWasWritten) {
  struct Step {
    int top, bottom;  // the frame's change; bottom < top: none
    int half;
    int rows;  // rows the write takes
  };
  const Step steps[] = {
      {0, kH - 1, 0, kH},  // the first picture: whole, into a half never written
      {3, 4, 1, kH},       // the other half was never written: whole
      {5, 5, 0, 3},        // rows 3-5: half 0 missed 3-4 and takes 5 now
      {9, 9, 0, 1},        // the same half again (the coder kept up)
      {12, 14, 1, 5},      // half 1 missed 5 and 9, and takes 12-14
      {-1, -2, 0, 3},      // no change of its own: 12-14 that half 0 missed
      {2, 2, 1, 1},       {0, 0, 1, 1}, {kH - 1, kH - 1, 0, 3},  // 2, 0 and the last row
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message()
                 << "change " << s.top << "-" << s.bottom << " into half " << s.half);
    if (s.bottom >= s.top) Change(s.top, s.bottom);
    EXPECT_EQ(Write(s.half), s.rows);
  }
}

// Rows outside the changes are never written again: a mark left in one stays.
TEST_F(IbPictureCopiesTest, AnUpToDateHalfTakesOnlyTheChangedRows) {
  Write(0);
  halves_[0][size_t(10) * kW * 4] ^= 0xFF;  // row 10, which no change touches
  Change(2, 3);
  const IMAGE_BLOCK whole = Whole();
  ASSERT_EQ(copies_.CopyInto(halves_[0].data(), whole), int(picture_.size()));
  EXPECT_EQ(copies_.lastRowsCopied(), 2);
  EXPECT_NE(halves_[0][size_t(10) * kW * 4], picture_[size_t(10) * kW * 4]);
  EXPECT_EQ(std::memcmp(&halves_[0][2 * kW * 4], &picture_[2 * kW * 4], 2 * kW * 4), 0);
}

// What lies outside the changes is only known for the same picture: another source, a Reset or
// a refused block copies the whole picture again.
TEST_F(IbPictureCopiesTest, AnotherSourceOrAResetCopiesWhole) {
  Write(0);
  Change(1, 1);
  EXPECT_EQ(Write(0), 1);

  std::vector<uint8_t> other = picture_;
  picture_.swap(other);  // the same pixels at another address
  EXPECT_EQ(Write(0), kH);

  copies_.Reset();
  EXPECT_EQ(Write(0), kH);

  IMAGE_BLOCK broken = Whole();
  broken.right = kW;  // outside the picture: IBMask refuses it
  EXPECT_EQ(copies_.CopyInto(halves_[0].data(), broken), -1);
  EXPECT_EQ(Write(0), kH);
}

// A change reported as every row (a frame in fragments, a refresh) is clipped to the picture.
TEST_F(IbPictureCopiesTest, AChangeOfEveryRowIsClippedToThePicture) {
  Write(0);
  Change(0, kH - 1);
  copies_.Changed(0, INT_MAX);
  EXPECT_EQ(Write(0), kH);
  EXPECT_EQ(Write(0), 0);
}

}  // namespace

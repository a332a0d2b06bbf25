// H.264's whole pictures in the frame buffer, copied by the rows that changed: after every copy
// the destination holds the source picture exactly, and a copy that was up to date takes only
// the changed rows.
#include "IbPictureCopies.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "CodecLibraryHandles.h"
#include "KVErrorHandler.h"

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

// 4:2:0 copies, converted by the rows that changed: after every write the half holds the bytes
// the conversion of the whole picture gives, with changes on odd and even rows, of one row or
// many, while frames alternate between the halves or stay in one; an up-to-date half takes only
// the pairs of rows that hold a change.
TEST(IbPictureCopiesI420, ChangedRowsGiveTheWholeConversionsBytes) {
  KVErrorHandler owner;
  MotionencEntryPoints motion;
  CodecLibraryHandles::LoadAll();
  ASSERT_EQ(CodecLibraryHandles::BindMotionenc(motion, owner), 0);
  ASSERT_NE(motion.convertI420, nullptr);
  for (const auto& [w, h] : {std::pair{70, 30}, std::pair{2, 2}, std::pair{96, 8}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    std::mt19937 random(uint32_t(w * h));
    std::vector<uint8_t> picture(size_t(w) * h * 4);
    for (uint8_t& b : picture) b = uint8_t(random());
    const size_t bytes = size_t(w) * h * 3 / 2;
    std::vector<uint8_t> halves[2] = {std::vector<uint8_t>(bytes, 0xEE),
                                      std::vector<uint8_t>(bytes, 0xEE)};
    IbPictureCopies copies;
    copies.UseI420(motion.convertI420, w, h);
    IMAGE_BLOCK whole{};
    whole.data = picture.data();
    whole.width = w;
    whole.height = h;
    whole.right = w - 1;
    whole.bottom = h - 1;
    whole.srcFormat = COLOR_FORMAT_BGRX32;
    whole.colorFormat = COLOR_FORMAT_BGRA32;
    ASSERT_EQ(copies.PictureBytes(whole), bytes);
    std::vector<uint8_t> expected(bytes);
    for (int frame = 0; frame < 40; ++frame) {
      // One to three rows, or a run of them, anywhere; now and then none.
      int top = int(random() % uint32_t(h)), bottom = top;
      if (frame % 4 == 1) bottom = std::min(h - 1, top + int(random() % 5));
      if (frame % 7 != 3) {
        for (int y = top; y <= bottom; ++y)
          for (int x = int(random() % uint32_t(w)), n = 0; n < 3 && x < w; ++x, ++n)
            picture[(size_t(y) * w + x) * 4 + random() % 3] ^= uint8_t(1 + random() % 255);
        copies.Changed(top, bottom);
      }
      const int half = frame % 5 < 3 ? frame % 2 : 0;
      SCOPED_TRACE(testing::Message() << "frame " << frame << ", rows " << top << ".." << bottom
                                      << " into half " << half);
      ASSERT_EQ(copies.CopyInto(halves[half].data(), whole), int(bytes));
      ASSERT_EQ(motion.convertI420(picture.data(), w * 4, w, h, 0, h - 1, expected.data()), 0);
      ASSERT_EQ(halves[half], expected);
      // The same half again with nothing new takes nothing; the pairs that held the change went.
      ASSERT_EQ(copies.CopyInto(halves[half].data(), whole), int(bytes));
      EXPECT_EQ(copies.lastRowsCopied(), 0);
    }
    // An up-to-date half takes the pair around a single changed row, not more.
    ASSERT_EQ(copies.CopyInto(halves[0].data(), whole), int(bytes));
    ASSERT_EQ(copies.CopyInto(halves[1].data(), whole), int(bytes));
    const int row = h - 1;
    copies.Changed(row, row);
    ASSERT_EQ(copies.CopyInto(halves[0].data(), whole), int(bytes));
    EXPECT_EQ(copies.lastRowsCopied(), 2);
  }
  CodecLibraryHandles::FreeAll();
}

// Only a 32-bit picture of the size the coder was started for becomes a 4:2:0 copy.
TEST(IbPictureCopiesI420, OtherPicturesAreRefused) {
  KVErrorHandler owner;
  MotionencEntryPoints motion;
  CodecLibraryHandles::LoadAll();
  ASSERT_EQ(CodecLibraryHandles::BindMotionenc(motion, owner), 0);
  std::vector<uint8_t> picture(size_t(64) * 32 * 4), half(64 * 32 * 2);
  IbPictureCopies copies;
  copies.UseI420(motion.convertI420, 64, 32);
  IMAGE_BLOCK whole{};
  whole.data = picture.data();
  whole.width = 64;
  whole.height = 32;
  whole.right = 63;
  whole.bottom = 31;
  whole.srcFormat = COLOR_FORMAT_BGRA32;
  whole.colorFormat = COLOR_FORMAT_BGRA32;
  EXPECT_EQ(copies.CopyInto(half.data(), whole), 64 * 32 * 3 / 2);
  IMAGE_BLOCK narrower = whole;
  narrower.right = 61;
  IMAGE_BLOCK sixteen = whole;
  sixteen.srcFormat = COLOR_FORMAT_RGB565;
  for (const IMAGE_BLOCK& b : {narrower, sixteen}) {
    EXPECT_EQ(copies.PictureBytes(b), 0u);
    EXPECT_EQ(copies.CopyInto(half.data(), b), -1);
  }
  IbPictureCopies odd;
  odd.UseI420(motion.convertI420, 64, 31);
  IMAGE_BLOCK shorter = whole;
  shorter.bottom = 30;
  EXPECT_EQ(odd.PictureBytes(shorter), 0u);
  CodecLibraryHandles::FreeAll();
}

}  // namespace

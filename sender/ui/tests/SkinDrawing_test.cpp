// The strip drawing routines on a memory DC with the test skin: which frame lands where, the
// colour key, and frame indexes or strip sizes that would reach outside the image.

#include "SkinDrawing.h"

#include <gtest/gtest.h>

#include <vector>

#include "CKVImageDrawing.h"
#include "LibrarySuppressions.h"
#include "SkinManifest.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender::ui {
namespace {

namespace bui = beamora::ui;

constexpr bui::COLORREF kGrey = 0x00808080;
constexpr uint32_t kGreyRgb = 0x808080;

class SkinDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bui::skin::RegisterTestSkin();
    dc_ = bui::CreateCompatibleDC(nullptr);
    bitmap_ = bui::CreateCompatibleBitmap(dc_, 400, 40);
    bui::SelectObject(dc_, bitmap_);
    Clear();
  }
  void TearDown() override {
    bui::DeleteDC(dc_);
    bui::DeleteObject(bitmap_);
  }
  void Clear() { bui::FillSolidRect(dc_, bui::RECT{0, 0, 400, 40}, kGrey); }
  uint32_t At(int x, int y) { return bui::GetBitmapSurface(bitmap_)->PixelArgb(x, y) & 0xFFFFFF; }
  // The columns of row y that changed from grey: [first, last + 1), or {-1, -1}.
  std::pair<int, int> Inked(int y) {
    int first = -1, last = -1;
    for (int x = 0; x < 400; ++x)
      if (At(x, y) != kGreyRgb) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, first < 0 ? -1 : last + 1};
  }

  bui::HDC dc_ = nullptr;
  bui::HBITMAP bitmap_ = nullptr;
};

TEST_F(SkinDrawingTest, FrameOfAStripTable) {
  // 5166: 60 x 13, four 15-pixel frames, frame k in its own colour.
  CGdiPlusBitmapResource strip;
  ASSERT_TRUE(strip.LoadPngResource(5166));
  strip.m_nStripWidth = 60;
  strip.m_nStripHeight = 13;
  const struct {
    int n, k;
    int width;         // destination width
    int colour_frame;  // frame whose colour shows at x 5
  } cases[] = {
      {4, 0, 15, 0},  {4, 1, 15, 1}, {4, 3, 15, 3}, {4, 4, 15, 0},  // k = n
      {4, -1, 15, 0},                                               // negative
      {4, 99, 15, 0}, {0, 0, 60, 0},  // frame count 0: the whole image
      {0, 2, 60, 0},
  };
  for (const auto& c : cases) {
    Clear();
    EXPECT_EQ(DrawBitmapFrame(strip, dc_, 0, 0, c.n, c.k), 0);
    EXPECT_EQ(Inked(6), std::make_pair(0, c.width)) << c.n << " " << c.k;
    EXPECT_EQ(At(5, 6), bui::skin::TestFrameColor(c.colour_frame)) << c.n << " " << c.k;
    if (c.n == 0) {
      EXPECT_EQ(At(50, 6), bui::skin::TestFrameColor(3)) << "the whole strip";
    }
  }
}

TEST_F(SkinDrawingTest, HundredPixelThreeFrameStripCutsAt33) {
  // A strip whose every column carries its own x in the red channel.
  static std::vector<uint8_t> png = [] {
    auto s = bui::Surface::Create(100, 10);
    s->Flush();
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 100; ++x) s->Row(y)[x] = 0xFF000000u | (static_cast<uint32_t>(x) << 16);
    s->MarkDirty();
    return s->EncodePng();
  }();
  const bui::ResourceEntry entry{"PNG", 9101, png};
  bui::RegisterResources(std::span(&entry, 1));
  CGdiPlusBitmapResource strip;
  ASSERT_TRUE(strip.LoadPngResource(9101));
  strip.m_nStripWidth = 100;
  strip.m_nStripHeight = 10;
  for (int k = 0; k < 3; ++k) {
    Clear();
    EXPECT_EQ(DrawBitmapFrame(strip, dc_, 0, 0, 3, k), 0);
    EXPECT_EQ(Inked(5), std::make_pair(0, 33)) << k;
    EXPECT_EQ(At(0, 5) >> 16, static_cast<uint32_t>(33 * k)) << "source x of frame " << k;
  }
}

TEST_F(SkinDrawingTest, MagentaIsTransparentOnlyThroughTheKeyedPath) {
  // 5021: a 108 x 21 bitmap strip of four frames, each frame's top-left pixel magenta.
  CKVImageDrawing d;
  ASSERT_TRUE(d.LoadBitmapResource(5021));
  d.DrawStripFrame(4, dc_, 2, d.BitmapImage(), kMagentaKey, 0, 0);
  EXPECT_EQ(At(0, 0), kGreyRgb) << "keyed: the magenta pixel lets the background through";
  EXPECT_EQ(At(5, 5), bui::skin::TestFrameColor(2));
  Clear();
  d.DrawStripFramePlain(4, dc_, 2, d.BitmapImage(), 0, 0);
  EXPECT_EQ(At(0, 0), 0xFF00FFu) << "plain: magenta is drawn";
  EXPECT_EQ(At(5, 5), bui::skin::TestFrameColor(2));
}

TEST_F(SkinDrawingTest, MissingImagesAndOversizedLayoutsDrawNothingOutsideTheImage) {
  CGdiPlusBitmapResource holder;
  EXPECT_FALSE(holder.LoadPngResource(5094)) << "5094 is a bitmap, not a PNG";
  EXPECT_EQ(holder.image(), nullptr);
  EXPECT_EQ(DrawBitmapFrame(holder, dc_, 0, 0, 4, 0), 1);
  EXPECT_EQ(DrawImageFrame(nullptr, dc_, 0, 0, 4, 0), 1);
  EXPECT_EQ(DrawImageStretched(nullptr, dc_, 0, 0, 10, 10), 1);
  EXPECT_EQ(Inked(5), std::make_pair(-1, -1));

  // A layout of 400 pixels over the 288-pixel image of 5162: frame 2 starts at 200 and the
  // image ends at 288, frame 3 lies wholly outside it.
  CGdiPlusBitmapResource wide;
  ASSERT_TRUE(wide.LoadPngResource(5162));
  wide.m_nStripWidth = 400;
  wide.m_nStripHeight = 23;
  EXPECT_EQ(DrawBitmapFrame(wide, dc_, 0, 0, 4, 3), 0);
  EXPECT_EQ(Inked(5), std::make_pair(-1, -1));
  EXPECT_EQ(DrawBitmapFrame(wide, dc_, 0, 0, 4, 2), 0);
  EXPECT_EQ(Inked(5), std::make_pair(0, 88));
}

TEST_F(SkinDrawingTest, StretchedAndPartDraws) {
  CKVImageDrawing d;
  ASSERT_TRUE(d.LoadBitmapResource(5069));  // 180 x 9, one frame
  EXPECT_EQ(d.DrawStretched(d.BitmapImage(), dc_, 10, 0, 30, 20), 0);
  EXPECT_EQ(Inked(10), std::make_pair(10, 40));
  Clear();
  EXPECT_EQ(d.DrawPart(dc_, 0, 0, 50, 9, 50, 9, d.BitmapImage()), 0);
  EXPECT_EQ(Inked(5), std::make_pair(0, 50));
}

}  // namespace
}  // namespace beamora::sender::ui

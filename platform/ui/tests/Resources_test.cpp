/*
 * Tests that check the skin manifest kSkinImages against the images that are actually loaded, and
 * check the resource layer itself. The checks cover unique ids and whole frames, declared sizes,
 * the sizes the layout tables expect, and magenta keying in bitmaps. They also cover caching of
 * decoded images, an override folder that replaces single images, strings, the version resource
 * and an icon. The last test uses a test skin whose frames each carry a known colour, so drawing
 * through StripFrameGeometry shows which frame was chosen. It restores the default skin when it is
 * done.
 */
#include "beamora/ui/Resources.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "SkinManifest.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::ui {
namespace {

using skin::ImageType;
using skin::kSkinImages;
using skin::TypeName;

TEST(SkinManifestTest, EveryImageIsDrawnAtItsSizeWithWholeFramesAndOneSizePerId) {
  std::map<int, const skin::SkinImage*> by_id;
  for (const auto& img : kSkinImages) {
    // The map's emplace fails on a repeated id, which flags duplicate entries. The map also serves
    // the size lookups below.
    EXPECT_TRUE(by_id.emplace(img.id, &img).second) << "id " << img.id << " listed twice";
    ASSERT_GE(img.frames, 1) << img.id;
    // Frames split the width evenly: for example, 288 pixels across 4 frames gives 72-pixel
    // frames.
    EXPECT_EQ(img.width % img.frames, 0) << img.id << ": frames of unequal width";
  }
  skin::RegisterDefaultSkin();
  for (const auto& img : kSkinImages) {
    auto image = LoadImageResource(TypeName(img.type), img.id);
    ASSERT_TRUE(image) << img.id;
    EXPECT_EQ(image->width(), img.width) << img.id;
    EXPECT_EQ(image->height(), img.height) << img.id;
  }
  // Sizes the layout tables give ids that occur in several records must all be the same.
  const struct {
    // Each record pairs an id with the width and height the layout expects. Every one must match
    // its manifest entry.
    int id, w, h;
  } uses[] = {{5162, 288, 23}, {5163, 76, 29},   {5159, 108, 21},  {5160, 64, 64},
              {5161, 64, 64},  {5095, 350, 199}, {5094, 350, 222}, {5096, 453, 148},
              {5021, 288, 23}, {5152, 120, 11},  {5153, 30, 11},   {5108, 459, 178},
              {5156, 614, 160}};
  for (const auto& u : uses) {
    ASSERT_TRUE(by_id.count(u.id)) << u.id;
    EXPECT_EQ(by_id[u.id]->width, u.w) << u.id;
    EXPECT_EQ(by_id[u.id]->height, u.h) << u.id;
  }
}

TEST(SkinManifestTest, BitmapsAreOpaqueWithExactMagentaWhereTransparent) {
  skin::RegisterDefaultSkin();
  for (const auto& img : kSkinImages) {
    if (img.type != ImageType::kBmp) continue;
    auto image = LoadImageResource(kResourceBitmap, img.id);
    ASSERT_TRUE(image);
    const Surface& s = *image->surface();
    for (int y = 0; y < s.height(); ++y)
      for (int x = 0; x < s.width(); ++x) {
        const uint32_t p = s.PixelArgb(x, y);
        // Every pixel must be fully opaque.
        ASSERT_EQ(p >> 24, 0xFFu) << img.id;
        // p is ARGB, so red is bits 16–23, green is bits 8–15 and blue is bits 0–7.
        const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
        // Near-magenta that is not the exact key would show as a pink fringe.
        ASSERT_FALSE(r > 200 && b > 200 && g < 40 && p != 0xFFFF00FF) << img.id << " " << x;
      }
  }
}

TEST(ResourcesTest, ImagesAreDecodedOnceAndTheOverrideFolderReskins) {
  skin::RegisterDefaultSkin();
  // A baseline is taken because earlier tests may already have decoded images.
  const uint64_t decodes = ImageDecodeCount();
  auto a = LoadImageResource(kResourcePng, 5162);
  auto b = LoadImageResource(kResourcePng, 5162);
  ASSERT_TRUE(a);
  // Both loads return the same shared object from the cache.
  EXPECT_EQ(a.get(), b.get()) << "one decoded copy, shared";
  EXPECT_EQ(ImageDecodeCount(), decodes + 1) << "the second load decodes nothing";
  // An id loaded with the wrong resource type returns nothing.
  EXPECT_FALSE(LoadImageResource(kResourcePng, 5094)) << "5094 is a bitmap, not a PNG";
  EXPECT_FALSE(FindResource(kResourcePng, 1));

  // The process id in the name keeps concurrent runs from sharing one folder.
  const auto folder = std::filesystem::temp_directory_path() /
                      ("beamora-skin-override-" + std::to_string(getpid()));
  // Overrides are looked up as <folder>/PNG/<id>.png.
  std::filesystem::create_directories(folder / "PNG");
  // The 7 x 3 replacement can be told apart from the compiled-in image, which is 288 wide.
  auto replacement = Surface::Create(7, 3);
  const auto png = replacement->EncodePng();
  std::ofstream(folder / "PNG" / "5162.png", std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  SetResourceOverrideFolder(folder);
  const uint64_t before_override = ImageDecodeCount();
  auto over = LoadImageResource(kResourcePng, 5162);
  ASSERT_TRUE(over);
  EXPECT_EQ(ImageDecodeCount(), before_override + 1) << "a new folder decodes again";
  EXPECT_EQ(over->width(), 7);
  EXPECT_EQ(LoadImageResource(kResourcePng, 5163)->width(), 76) << "others stay compiled-in";
  // These bytes are kept to check, after the folder has changed twice, that they stay valid.
  const auto handed = FindResource(kResourcePng, 5162);
  ASSERT_TRUE(handed);
  // An empty path turns the override off. The image is then loaded from the compiled-in data
  // again, 288 wide.
  SetResourceOverrideFolder({});
  std::filesystem::remove_all(folder);
  EXPECT_EQ(LoadImageResource(kResourcePng, 5162)->width(), 288);
  // Bytes handed out from an earlier folder stay valid through later changes of the folder.
  SetResourceOverrideFolder(folder);
  SetResourceOverrideFolder({});
  EXPECT_TRUE(std::equal(handed->begin(), handed->end(), png.begin(), png.end()));

  auto version = GetFileVersion();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 1);
  EXPECT_EQ(LoadString(65292), L"Warning");
  EXPECT_EQ(LoadString(65363), L"For other applications");
  // An unknown string id gives an empty string.
  EXPECT_EQ(LoadString(1), L"");
  // Messages of several lines hold line feeds, which the dialogs break at, not a backslash.
  for (const UINT id : {65304u, 65305u}) {
    const std::wstring text = LoadString(id);
    EXPECT_NE(text.find(L'\n'), std::wstring::npos) << id;
    EXPECT_EQ(text.find(L'\\'), std::wstring::npos) << id;
  }
  EXPECT_TRUE(LoadImageResource(kResourceIcon, 128));
}

// The test skin paints frame k in its own colour: a strip drawn through the frame geometry
// shows which frame was taken, and the keyed bitmap path drops the frame's magenta pixel.
TEST(ResourcesTest, TestSkinTellsWhichFrameWasDrawn) {
  // This test skin replaces the default one until RegisterDefaultSkin is called at the end.
  skin::RegisterTestSkin();
  auto strip = LoadImageResource(kResourcePng, 5162);  // 288 x 23, 4 frames
  auto bitmap = LoadImageResource(kResourceBitmap, 5021);
  ASSERT_TRUE(strip && bitmap);
  // A 100 x 30 back buffer that starts black, so transparent pixels read as 0.
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bm = CreateCompatibleBitmap(dc, 100, 30);
  HGDIOBJ old = SelectObject(dc, bm);
  // Alpha is masked off so only RGB is compared.
  auto pixel = [&](int x, int y) { return GetBitmapSurface(bm)->PixelArgb(x, y) & 0xFFFFFF; };
  Graphics g(dc);
  for (int k = 0; k < 4; ++k) {
    const StripFrame f = StripFrameGeometry(288, 23, 4, k, 10, 2);
    g.DrawImage(*strip, f.dest, f.src);
    EXPECT_EQ(pixel(40, 10), skin::TestFrameColor(k)) << "frame " << k;
    EXPECT_EQ(pixel(10, 2), 0u) << "transparent corner leaves the black back buffer";
  }
  ImageAttributes key;
  // Low and high are the same exact magenta, so only that one colour is treated as transparent.
  key.SetColorKey(0xFFFF00FF, 0xFFFF00FF);
  const StripFrame f = StripFrameGeometry(bitmap->width(), bitmap->height(), 4, 2, 10, 2);
  g.DrawImage(*bitmap, f.dest, f.src, &key);
  EXPECT_EQ(pixel(40, 10), skin::TestFrameColor(2));
  EXPECT_EQ(pixel(10, 2), 0u) << "keyed magenta shows the back buffer";
  // Without attributes, the same magenta pixel is drawn as it is.
  g.DrawImage(*bitmap, f.dest, f.src);
  EXPECT_EQ(pixel(10, 2), 0xFF00FFu) << "unkeyed, the magenta is drawn";
  // The original bitmap is selected back into the DC before bm is deleted.
  SelectObject(dc, old);
  DeleteObject(bm);
  DeleteDC(dc);
  skin::RegisterDefaultSkin();
}

}  // namespace
}  // namespace beamora::ui

// Skinned images on the headless screen: state images swapped by the owner, and the tips of the
// two named hover areas while the image is shown.

#include "CKVImage.h"

#include "SkinTestSupport.h"

namespace beamora::sender::ui::test {
namespace {

using CKVImageTest = SkinTest;

TEST_F(CKVImageTest, HoverTipsShowOverTheNamedAreasOnly) {
  const struct {
    const char* name;
    bui::POINT at;  // in the image
    bool tip;
  } cases[] = {
      {"KVINMAIN_TV_IMAGE", {20, 15}, true},         {"KVINMAIN_TV_IMAGE", {33, 9}, true},
      {"KVINMAIN_TV_IMAGE", {34, 15}, false},        {"KVINMAIN_TV_IMAGE", {20, 30}, false},
      {"KVINMAIN_CONNECTION2_IMAGE", {11, 5}, true}, {"KVINMAIN_CONNECTION2_IMAGE", {10, 5}, false},
      {"KVINMAIN_LOGO_IMAGE", {20, 15}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.at.x) + "," + std::to_string(c.at.y));
    auto image = Make<CKVImage>(c.name, 10050, bui::RECT{200, 100, 242, 138}, 5151, 1, 42, 38);
    image->m_strTooltip = L"Receiver";
    MoveTo(200 + c.at.x, 100 + c.at.y);
    Rest();
    EXPECT_EQ(image->m_bHovering, c.tip ? 1 : 0);
    EXPECT_EQ(image->Tooltip() != nullptr, c.tip);
    MoveTo(400, 230);
    EXPECT_EQ(image->m_bHovering, 0) << "leaving clears it";
  }
  // Moving out of the area before the hover time passes disarms it.
  auto tv =
      Make<CKVImage>("KVINMAIN_TV_IMAGE", 10051, bui::RECT{200, 100, 242, 138}, 5151, 1, 42, 38);
  MoveTo(220, 115);
  MoveTo(238, 115);
  Rest();
  EXPECT_EQ(tv->m_bHovering, 0);
  EXPECT_EQ(tv->Tooltip(), nullptr);
}

TEST_F(CKVImageTest, StateImagesSwapAndIdZeroDrawsNothing) {
  // 5150 and 5069: bitmaps of the test skin, frame 0 in its own colour.
  auto image = Make<CKVImage>("KVINMAIN_ROUTER_IMAGE", 10052, bui::RECT{20, 20, 62, 58}, 5150, 1,
                              42, 38, false);
  image->Draw();
  EXPECT_EQ(Back(30, 30), FrameColour(0));
  image->SetBitmapResource(0);
  ClearBack();
  image->Draw();
  EXPECT_EQ(Back(30, 30), kBackgroundRgb);
  image->SetBitmapResource(5069);
  image->Draw();
  EXPECT_EQ(Back(30, 25), FrameColour(0));
  image->m_bVisible = 0;
  ClearBack();
  image->Draw();
  EXPECT_EQ(Back(30, 25), kBackgroundRgb) << "a hidden image draws nothing";
}

}  // namespace
}  // namespace beamora::sender::ui::test

// The skinned control base on the headless screen: absolute positions through nested
// containers, which owner texts draw, frame indexes out of range, and the presses passed on.

#include "CKVin.h"

#include "CKVContainer.h"
#include "CKVImage.h"
#include "SkinTestSupport.h"

namespace beamora::sender::ui::test {
namespace {

// A container that records what its children report.
class RecordingContainer : public CKVin, public CKVContainer {
 public:
  int OnChildNotify(int code, CKVin* child) override {
    notices.push_back({code, child});
    return 0;
  }
  std::vector<std::pair<int, CKVin*>> notices;
};

using CKVinTest = SkinTest;

TEST_F(CKVinTest, NestedControlDrawsAtItsAbsolutePosition) {
  auto top = Make<RecordingContainer>("TOP", 1, bui::RECT{20, 60, 320, 200}, 0, 1, 0, 0);
  auto middle = std::make_unique<RecordingContainer>();
  middle->m_rect = bui::RECT{100, 40, 250, 120};
  middle->m_bVisible = 1;
  middle->SetOwner(&owner_, kMainDlgClass);
  middle->SetParentControl(top.get());
  ASSERT_TRUE(middle->CreatePlain());
  auto leaf = std::make_unique<CKVImage>();
  leaf->m_rect = bui::RECT{10, 5, 25, 18};
  leaf->m_nLayoutFrames = 4;
  leaf->m_bVisible = 1;
  leaf->m_png.m_nStripWidth = 60;
  leaf->m_png.m_nStripHeight = 13;
  leaf->SetOwner(&owner_, kMainDlgClass);
  leaf->SetParentControl(middle.get());
  ASSERT_TRUE(leaf->CreateWithPng(5166));
  auto* image = static_cast<CKVImage*>(middle->AddChild(std::move(leaf)));
  auto* mid = static_cast<RecordingContainer*>(top->AddChild(std::move(middle)));

  EXPECT_EQ(image->GetAbsolutePosition().x, 130);
  EXPECT_EQ(image->GetAbsolutePosition().y, 105);
  image->m_nFrame = 2;
  image->Draw();
  EXPECT_EQ(Back(131, 106), FrameColour(2));
  EXPECT_EQ(Back(129, 106), kBackgroundRgb);
  EXPECT_EQ(Back(131, 104), kBackgroundRgb);

  // DrawFrame: an index below 0 or at the frame count draws frame 0.
  for (int k : {-1, 4, 1}) {
    ClearBack();
    image->DrawFrame(k);
    EXPECT_EQ(Back(135, 110), FrameColour(k == 1 ? 1 : 0)) << k;
  }

  // A press on the leaf is reported to its container.
  MoveTo(135, 110);
  Down(135, 110);
  Up(135, 110);
  ASSERT_EQ(mid->notices.size(), 1u);
  EXPECT_EQ(mid->notices[0].first, 0);
  EXPECT_EQ(image->m_nClickState, 1);
}

TEST_F(CKVinTest, OnlyTheTwoOwnerTextsGiveABackBuffer) {
  const struct {
    const wchar_t* owner_class;
    bool draws;
  } cases[] = {
      {kMainDlgClass, true}, {kCommonDlgClass, true}, {L"CKVBottomBody", false}, {L"", false}};
  for (const auto& c : cases) {
    ClearBack();
    auto image =
        Make<CKVImage>("IMG", 2, bui::RECT{10, 10, 25, 23}, 5166, 4, 60, 13, true, c.owner_class);
    image->Draw();
    EXPECT_EQ(Back(12, 15) == FrameColour(0), c.draws) << base::WideToUtf8(c.owner_class);
  }
}

TEST_F(CKVinTest, PressesOnImagesReachTheOwnerAndDoubleClicksSkipSelfHandlingItems) {
  owner_.drag_on_press = false;
  auto image =
      Make<CKVImage>("KVINMAIN_LOGO_IMAGE", 3, bui::RECT{30, 20, 100, 58}, 5154, 1, 70, 38);
  Down(40, 30);
  Up(40, 30);
  ASSERT_EQ(owner_.messages.size(), 1u);
  EXPECT_EQ(owner_.messages[0].message, bui::WM_LBUTTONDOWN);
  EXPECT_EQ(bui::GET_X_LPARAM(owner_.messages[0].lParam), 40) << "owner coordinates";
  EXPECT_EQ(bui::GET_Y_LPARAM(owner_.messages[0].lParam), 30);

  // Children of a video item: the second press of a double click is not reported; of any other
  // container it is.
  for (const wchar_t* parent_class : {L"CKVVideoItem", L"CKVListView"}) {
    auto item = Make<RecordingContainer>("ITEM", 4, bui::RECT{200, 100, 300, 150}, 0, 1, 0, 0);
    item->m_strClass = parent_class;
    auto child = std::make_unique<CKVImage>();
    child->m_rect = bui::RECT{10, 10, 40, 30};
    child->m_bVisible = 1;
    child->SetOwner(&owner_, kMainDlgClass);
    child->SetParentControl(item.get());
    ASSERT_TRUE(child->CreatePlain());
    CKVin* c = item->AddChild(std::move(child));
    clock_->Advance(2000);
    Down(215, 115);
    Up(215, 115);
    clock_->Advance(50);
    Down(215, 115);
    Up(215, 115);
    EXPECT_EQ(c->m_nClickState, 2) << "a double click";
    EXPECT_EQ(item->notices.size(), parent_class == std::wstring(L"CKVVideoItem") ? 1u : 2u)
        << base::WideToUtf8(parent_class);
  }
}

}  // namespace
}  // namespace beamora::sender::ui::test

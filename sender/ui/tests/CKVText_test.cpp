// Texts and the address field on the headless screen: alignment and trimming probed in the
// back buffer, the title press and the release passed on, and the address field's click.

#include "CKVText.h"

#include "CKVIPController.h"
#include "SkinTestSupport.h"

namespace beamora::sender::ui::test {
namespace {

class CKVTextTest : public SkinTest {
 protected:
  std::unique_ptr<CKVText> Text(uint32_t id, const bui::RECT& rect, const wchar_t* caption,
                                uint32_t align, const wchar_t* owner_class = kCommonDlgClass) {
    auto t = Make<CKVText>("TEST_TEXT", id, rect, 0, 0, 0, 0, false, owner_class);
    t->m_strCaption = caption;
    t->m_nAlign = align;
    t->m_nFontSize = 12;
    t->m_strFontFamily = L"Arial";
    t->m_clrText = bui::RGB(255, 255, 255);
    return t;
  }
  // Columns and rows of the back buffer that differ from the background inside r.
  struct Ink {
    int left = -1, right = -1, top = -1, bottom = -1;
  };
  Ink InkIn(const bui::RECT& r) {
    Ink ink;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (Back(x, y) != kBackgroundRgb) {
          if (ink.left < 0 || x < ink.left) ink.left = x;
          if (x + 1 > ink.right) ink.right = x + 1;
          if (ink.top < 0) ink.top = y;
          ink.bottom = y + 1;
        }
    return ink;
  }
  bool AnyInk(const bui::RECT& r) { return InkIn(r).left >= 0; }
};

TEST_F(CKVTextTest, AlignmentAndEllipsisTable) {
  const bui::RECT box{40, 40, 160, 58};  // 120 x 18
  const struct {
    const wchar_t* caption;
    uint32_t align;
    int min_left, max_left;  // where the first ink column may lie (from the box's left)
    bool ellipsis;
  } cases[] = {
      {L"Hi", 0, 0, 4, false},
      {L"Hi", kAlignCentre | kAlignRight, 100, 119, false},  // far wins
      {L"Hi", kAlignCentre, 45, 60, false},
      {L"BEAMORA SENDER PRESENTATION RECEIVER", kAlignEllipsis, 0, 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.align));
    ClearBack();
    auto t = Text(10500, box, c.caption, c.align);
    t->Draw();
    const Ink ink = InkIn(box);
    ASSERT_GE(ink.left, 0) << "something drawn";
    EXPECT_GE(ink.left - box.left, c.min_left);
    EXPECT_LE(ink.left - box.left, c.max_left);
    EXPECT_FALSE(AnyInk(bui::RECT{0, 0, kOwnerW, box.top})) << "nothing above the box";
    EXPECT_FALSE(AnyInk(bui::RECT{box.right, 0, kOwnerW, kOwnerH})) << "nothing right of it";
    EXPECT_FALSE(AnyInk(bui::RECT{0, box.bottom, kOwnerW, kOwnerH})) << "nothing below it";
    if (c.ellipsis) {
      // Capitals reach the top of the line; the dots of an ellipsis sit on the baseline, so the
      // last columns carry ink only in the lower half of the line.
      const int mid = (ink.top + ink.bottom) / 2;
      EXPECT_FALSE(AnyInk(bui::RECT{ink.right - 8, ink.top, ink.right, mid}))
          << "the line ends in an ellipsis";
      EXPECT_TRUE(AnyInk(bui::RECT{ink.right - 8, mid, ink.right, ink.bottom}));
    }
  }
  // Hidden texts and texts of an unknown owner draw nothing.
  ClearBack();
  auto hidden = Text(10500, box, L"Hi", 0);
  hidden->m_bVisible = 0;
  hidden->Draw();
  auto stray = Text(10500, box, L"Hi", 0, L"CKVSomething");
  stray->Draw();
  EXPECT_FALSE(AnyInk(box));
}

TEST_F(CKVTextTest, TitlePressReachesTheOwnerAtOwnerCoordinatesAndReleasesAtTheTextsOwn) {
  owner_.drag_on_press = false;
  auto title = Text(10014, bui::RECT{40, 10, 200, 30}, L"Title", 0);
  Down(50, 15);
  Up(50, 15);
  ASSERT_GE(owner_.messages.size(), 1u);
  EXPECT_EQ(owner_.messages[0].message, bui::WM_LBUTTONDOWN);
  EXPECT_EQ(bui::GET_X_LPARAM(owner_.messages[0].lParam), 50);
  EXPECT_EQ(bui::GET_Y_LPARAM(owner_.messages[0].lParam), 15);

  owner_.messages.clear();
  auto plain = Text(10500, bui::RECT{40, 60, 200, 80}, L"Plain", 0);
  Down(50, 65);
  Up(50, 65);
  ASSERT_EQ(owner_.messages.size(), 1u) << "no press of a plain text reaches the owner";
  EXPECT_EQ(owner_.messages[0].message, bui::WM_LBUTTONUP);
  EXPECT_EQ(bui::GET_X_LPARAM(owner_.messages[0].lParam), 10) << "the text's own coordinates";
  EXPECT_EQ(bui::GET_Y_LPARAM(owner_.messages[0].lParam), 5);
}

TEST_F(CKVTextTest, AClickOnAnyAddressFieldCommandsOnceAndTypesAtItsEnd) {
  // Four fields of 40 pixels; a digit typed after the click goes to the end of the field clicked.
  const struct {
    int x;  // in the control
    uint32_t expected;
  } cases[] = {
      {2, bui::MAKEIPADDRESS(102, 1, 19, 4)},
      {82, bui::MAKEIPADDRESS(10, 1, 192, 4)},
      {118, bui::MAKEIPADDRESS(10, 1, 192, 4)},
      {159, bui::MAKEIPADDRESS(10, 1, 19, 42)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    CKVIPController ip;
    ASSERT_TRUE(ip.Create(bui::WS_VISIBLE, bui::RECT{20, 120, 180, 142}, owner_.m_hWnd, 5000));
    ip.SetAddress(bui::MAKEIPADDRESS(10, 1, 19, 4));
    owner_.messages.clear();
    Down(20 + c.x, 130);
    Up(20 + c.x, 130);
    // The field's own notices (its focus) carry its id; the click is command 1006.
    std::vector<bui::MSG> clicks;
    for (const bui::MSG& m : owner_.messages)
      if (m.message == bui::WM_COMMAND && bui::LOWORD(m.wParam) == kIpFieldClicked)
        clicks.push_back(m);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].wParam, kIpFieldClicked);
    EXPECT_EQ(clicks[0].lParam, reinterpret_cast<bui::LPARAM>(ip.m_hWnd))
        << "the control's own handle";
    screen_.Key('2', true);
    screen_.Key('2', false);
    Pump();
    uint32_t address = 0;
    ip.GetAddress(&address);
    EXPECT_EQ(address, c.expected);
    EXPECT_EQ(ip.m_rect.left, 20);
    ip.DestroyWindow();
  }
}

}  // namespace
}  // namespace beamora::sender::ui::test

// The skinned button on the headless screen with the test skin: what a script of mouse input
// dispatches, which frame each state shows, the slider balls, the mode switch ball and the
// login-code button's tip.

#include "CKVButton.h"

#include <functional>

#include "SkinTestSupport.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {
namespace {

// Fixture for the skinned button: Button builds one on the test owner, and Dispatches counts what
// the owner recorded.
class CKVButtonTest : public SkinTest {
 protected:
  // A 72 x 23 button of four frames at (50, 40) of the owner.
  std::unique_ptr<CKVButton> Button(const char* name = "TEST_BUTTON", uint32_t id = 10100,
                                    const wchar_t* owner_class = kMainDlgClass) {
    // The 288-pixel strip cut into 4 frames gives 72 pixels per frame, the same as the button's
    // width.
    return Make<CKVButton>(name, id, bui::RECT{50, 40, 122, 63}, 5162, 4, 288, 23, true,
                           owner_class);
  }
  // Counts a dispatch on either route the owner records: each OnCommandButton call, plus each
  // OnButtonClick whose code is 0. Rows can then compare one number whichever route their owner
  // class takes.
  int Dispatches() const {
    int n = owner_.Count("OnCommandButton");
    for (const auto& c : owner_.Of("OnButtonClick")) n += c.code == 0;
    return n;
  }
};

TEST_F(CKVButtonTest, InputScriptsTable) {
  const struct {
    const char* what;
    uint32_t id;
    const wchar_t* owner_class;
    std::function<void(CKVButton&)> setup;
    bool release_inside;
    bool takes_capture;
    int dispatches;
    int state_after;
    bool redraws;  // any screen copy of the button
  } cases[] = {
      {"click", 10100, kMainDlgClass, nullptr, true, true, 1, 0, true},
      {"release outside", 10100, kMainDlgClass, nullptr, false, true, 0, 0, true},
      {"locked", 10100, kMainDlgClass, [](CKVButton& b) { b.m_bLocked = 1; }, true, false, 0, 0,
       false},
      {"disabled", 10100, kMainDlgClass, [](CKVButton& b) { b.m_nState = kStateDisabled; }, true,
       false, 0, 3, false},
      {"popup dialog", 10100, kCommonDlgClass, nullptr, true, true, 1, 0, true},
      {"passive", 10306, kMainDlgClass, nullptr, true, true, 1, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous row's calls, so the counts below see only this row.
    owner_.calls.clear();
    auto b = Button("TEST_BUTTON", c.id, c.owner_class);
    if (c.setup) c.setup(*b);
    MoveTo(60, 50);
    Down(60, 50);
    // Checked between press and release: locked and disabled buttons take no capture.
    EXPECT_EQ(bui::GetCapture() == b->m_hWnd, c.takes_capture);
    // Moving out before the release makes it land outside, and that row expects no dispatch.
    if (!c.release_inside) MoveTo(200, 150);
    Up(c.release_inside ? 60 : 200, c.release_inside ? 50 : 150);
    MoveTo(300, 200);  // leave
    EXPECT_EQ(Dispatches(), c.dispatches);
    EXPECT_EQ(b->m_nState, c.state_after);
    EXPECT_EQ(owner_.Count("BlitControl") > 0, c.redraws);
    if (c.redraws) {
      // Only rows that copied anything are checked: the pixel inside the button must be the colour
      // of the final state's frame.
      EXPECT_EQ(Back(60, 50), FrameColour(c.state_after)) << "the look of the final state";
    }
    // A common dialog as owner must get the press through OnCommandButton, not through
    // OnButtonClick.
    if (c.owner_class == std::wstring(kCommonDlgClass)) {
      EXPECT_EQ(owner_.Count("OnCommandButton"), 1);
    }
  }
}

TEST_F(CKVButtonTest, HoverShowsTheHoverFrameAndLeaveTheNormalOne) {
  auto b = Button();
  b->m_strTooltip = L"Connect";
  MoveTo(60, 50);
  // Rest lets the hover settle, so the tooltip exists by the time it is checked.
  Rest();
  EXPECT_EQ(b->m_nState, kStateHover);
  EXPECT_EQ(Back(60, 50), FrameColour(1));
  ASSERT_FALSE(owner_.Of("BlitControl").empty());
  // The last copy starts at the button's left of 50 and is 72 wide, so no more than the button is
  // redrawn.
  const bui::RECT r = owner_.Of("BlitControl").back().rect;
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.right - r.left, 72) << "only the button's rectangle is copied";
  ASSERT_NE(b->Tooltip(), nullptr);
  MoveTo(300, 200);
  EXPECT_EQ(b->m_nState, kStateNormal);
  EXPECT_EQ(Back(60, 50), FrameColour(0));
}

// Each row sets a frame count, a forced frame and a state, then reads the drawn frame and the
// state. Four frames: state 4 draws frame 3 and reads back as 3. Two frames: states 0 and 1 share
// frame 0. The speedy button draws frame 0 in state 2.
TEST_F(CKVButtonTest, FrameOfEachStateTable) {
  const struct {
    const char* name;
    int frames, forced, state;
    int frame;       // drawn
    int state_read;  // afterwards
  } cases[] = {
      {"B", 4, 0, 0, 0, 0},
      {"B", 4, 0, 1, 1, 1},
      {"B", 4, 0, 2, 2, 2},
      {"B", 4, 0, 3, 3, 3},
      {"B", 4, 0, 4, 3, 3},  // drawn disabled, reads 3
      {"KVINMAIN_SPEEDY_BUTTON", 4, 0, 2, 0, 2},
      {"B", 2, 0, 0, 0, 0},
      {"B", 2, 0, 1, 0, 1},
      {"B", 2, 0, 2, 1, 2},
      {"B", 2, 2, 0, 1, 0},  // forced frame 2 keeps frame 1 in every state
      {"B", 2, 2, 1, 1, 1},
      {"B", 2, 2, 2, 1, 2},
      {"B", 1, 0, 2, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " n" + std::to_string(c.frames) + " forced" +
                 std::to_string(c.forced) + " state" + std::to_string(c.state));
    // A two-frame layout cuts the first two test-skin frames (144 pixels) into two.
    auto b = Make<CKVButton>(c.name, 10100, bui::RECT{50, 40, 122, 63}, 5162, c.frames,
                             c.frames == 2   ? 144
                             : c.frames == 1 ? 72
                                             : 288,
                             23);
    b->m_nForcedFrame = c.forced;
    // Clearing first means the pixel can only match if this row's SetState drew.
    ClearBack();
    b->SetState(c.state);
    EXPECT_EQ(Back(60, 50), FrameColour(c.frame));
    EXPECT_EQ(b->m_nState, c.state_read);
  }
}

TEST_F(CKVButtonTest, SliderBallsReportTheirOffsets) {
  // The volume ball: from left 200 dragged 50 pixels right it stops at 208 (the owner moves it,
  // as the main window does) and reports 32; the release reports right - 180.
  auto ball = Make<CKVButton>("VIDEOITEM_VOLUME_BALL", 10400, bui::RECT{200, 100, 204, 119}, 5070,
                              1, 4, 19);
  // Plays the owner's part: each volume scroll moves the ball to left 176 + value. A report of 32
  // gives 176 + 32 = 208, which m_rect.left must then show.
  owner_.on_call = [&](const RecordingSkinOwner::Call& call) {
    if (call.what == "OnVideoVolumeScroll")
      bui::MoveWindow(ball->m_hWnd, 176 + call.value, 100, 4, 19, false);
  };
  MoveTo(202, 110);
  Down(202, 110);
  MoveTo(252, 110);
  Up(252, 110);
  ASSERT_FALSE(owner_.Of("OnVideoVolumeScroll").empty());
  EXPECT_EQ(owner_.Of("OnVideoVolumeScroll").back().value, 32);
  EXPECT_EQ(ball->m_rect.left, 208);
  ASSERT_EQ(owner_.Count("SetVideoVolume"), 1);
  // The release reports the moved ball's right, 208 + 4 = 212, less 180: 32.
  EXPECT_EQ(owner_.Of("SetVideoVolume")[0].value, 212 - 180);
  // Dropped so that the time ball's scrolls move nothing.
  owner_.on_call = nullptr;

  // The time ball stops the play-position poll while dragged and restarts it at the release.
  auto timer =
      Make<CKVButton>("VIDEOITEM_TIMER_BALL", 10401, bui::RECT{100, 150, 104, 169}, 5067, 1, 4, 19);
  MoveTo(101, 160);
  Down(101, 160);
  MoveTo(20, 160);
  Up(20, 160);
  ASSERT_FALSE(owner_.Of("OnVideoTimeScroll").empty());
  EXPECT_EQ(owner_.Of("OnVideoTimeScroll").back().value, 0) << "clamped to the left end";
  EXPECT_EQ(owner_.Count("StopPlayPositionTimer"), 1);
  ASSERT_EQ(owner_.Count("SeekVideo"), 1);
  // No hook moves the time ball now, so its right stays 104; the seek is 104 − 32 = 72.
  EXPECT_EQ(owner_.Of("SeekVideo")[0].value, 104 - 32);
  ASSERT_EQ(owner_.Count("StartPlayPositionTimer"), 1);
  EXPECT_EQ(owner_.Of("StartPlayPositionTimer")[0].value, 1000);
}

// The ball is pressed and released without moving. Lefts 165 and 175 snap to 21, while 164 and 176
// snap to 0. A locked mode switch takes no capture and repositions nothing.
TEST_F(CKVButtonTest, SpeedyBallSnapsAtTheReleaseAndIsLockedDuringASwitch) {
  const struct {
    int left;
    bool locked;
    int snap;  // -1: no reposition at all
  } cases[] = {
      {165, false, 21}, {164, false, 0}, {175, false, 21}, {176, false, 0}, {165, true, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left);
    owner_.calls.clear();
    owner_.mode_switch_locked = c.locked;
    auto b = Make<CKVButton>("KVINMAIN_SPEEDY_BUTTON", 10020,
                             bui::RECT{c.left, 100, c.left + 22, 121}, 5165, 4, 140, 21);
    MoveTo(c.left + 5, 110);
    Down(c.left + 5, 110);
    EXPECT_EQ(bui::GetCapture() == b->m_hWnd, !c.locked);
    Up(c.left + 5, 110);
    const auto moves = owner_.Of("RepositionTopBar");
    if (c.snap < 0) {
      EXPECT_TRUE(moves.empty());
    } else {
      ASSERT_EQ(moves.size(), 1u);
      EXPECT_EQ(moves[0].value, c.snap);
    }
    // Leaving before the next row means its fresh button starts with the pointer outside.
    MoveTo(400, 230);
  }
}

TEST_F(CKVButtonTest, LoginCodeButtonShowsNoTipForTheBuiltInCodeOrNone) {
  owner_.drag_on_press = false;
  const struct {
    const wchar_t* code;
    bool tip;
  } cases[] = {{L"", false}, {L"3170", false}, {L"4821", true}};
  // Rows with an empty code or the code the test name calls built-in get no tip. The other code
  // gets one.
  for (const auto& c : cases) {
    SCOPED_TRACE(base::WideToUtf8(c.code));
    owner_.login_code = c.code;
    auto b = Make<CKVButton>("KVINMAIN_OSD_BUTTON", kLoginCodeButtonId, bui::RECT{300, 20, 372, 43},
                             5162, 4, 288, 23);
    b->m_strTooltip = L"Show the login code";
    MoveTo(310, 30);
    Rest();
    EXPECT_EQ(b->Tooltip() != nullptr, c.tip);
    // Without a tip, the pointer over the button leaves it in the normal state, not hover.
    EXPECT_EQ(b->m_nState, c.tip ? kStateHover : kStateNormal);
    MoveTo(400, 230);
  }
  // Its press goes to the owner window first, then asks for the code on the receiver's screen.
  owner_.calls.clear();
  owner_.messages.clear();
  auto b = Make<CKVButton>("KVINMAIN_OSD_BUTTON", kLoginCodeButtonId, bui::RECT{300, 20, 372, 43},
                           5162, 4, 288, 23);
  MoveTo(310, 30);
  Down(310, 30);
  Up(310, 30);
  ASSERT_FALSE(owner_.messages.empty());
  EXPECT_EQ(owner_.messages[0].message, bui::WM_LBUTTONDOWN);
  // The x is 310, in the owner's coordinates, not 10 within a button whose left is 300.
  EXPECT_EQ(bui::GET_X_LPARAM(owner_.messages[0].lParam), 310);
  ASSERT_FALSE(owner_.Of("OnButtonClick").empty());
  EXPECT_EQ(owner_.Of("OnButtonClick")[0].code, kShowLoginCodeOnReceiver);
}

}  // namespace
}  // namespace beamora::sender::ui::test

// The receiver's remote input carried into a real X server: a private Xvfb with two RandR
// monitors side by side, a test client recording what reaches it, and RemoteInput injecting
// through XTest.

#include <X11/XF86keysym.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "RemoteInput.h"
#include "XInputRecorder.h"
#include "XServer.h"
#include "XvfbServer.h"

namespace {

using beamora::test::RecordedInput;
using beamora::test::XInputRecorder;
using Kind = RecordedInput::Kind;

constexpr int kMonitorWidth = 800, kHeight = 600;

class RemoteInputX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new beamora::test::XvfbServer(std::to_string(2 * kMonitorWidth) + "x" +
                                          std::to_string(kHeight) + "x24");
    if (!xvfb_->ok()) return;
    // Two monitors in this order: the left one on the server's output, the right one virtual.
    int status = -1;
    beamora::test::RunProgram({"xrandr", "--setmonitor", "left", "800/200x600/150+0+0", "screen"},
                              &status);
    beamora::test::RunProgram({"xrandr", "--setmonitor", "right", "800/200x600/150+800+0", "none"},
                              &status);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
    RemoteInput::ResetSharedStateForTesting();
    recorder_ = std::make_unique<XInputRecorder>();
    ASSERT_TRUE(recorder_->ok());
    input_ = std::make_unique<RemoteInput>();
  }
  void TearDown() override {
    input_.reset();
    recorder_.reset();
    RemoteInput::ResetSharedStateForTesting();
  }

  // A key that marks the end of a step: what came before it is all the step gave.
  // F12 pressed and let go: a key left down would repeat, and a late repeat would end a later
  // step before its own input.
  void SendMarker() {
    input_->SendKey(1, 88, 1);
    input_->SendKey(1, 88, 0);
  }
  std::vector<RecordedInput> UntilMarker(const std::vector<Kind>& kinds) {
    std::vector<RecordedInput> got;
    for (int i = 0; i < 64; ++i) {
      std::vector<RecordedInput> one = recorder_->Wait(1, kinds);
      if (one.empty()) break;
      if (one[0].kind == Kind::kKeyPress && one[0].keysym == XK_F12) return got;
      got.push_back(one[0]);
    }
    ADD_FAILURE() << "no marker";
    return got;
  }

  static beamora::test::XvfbServer* xvfb_;
  std::unique_ptr<XInputRecorder> recorder_;
  std::unique_ptr<RemoteInput> input_;
};
beamora::test::XvfbServer* RemoteInputX11Test::xvfb_ = nullptr;

TEST_F(RemoteInputX11Test, KeyCodesBecomeTheirKeysIncludingExtendedAndVirtualOnes) {
  const struct {
    uint16_t code;
    int32_t value;
    Kind kind;
    unsigned long keysym;
  } cases[] = {
      {28, 1, Kind::kKeyPress, XK_Return},    // plain scan code
      {28, 0, Kind::kKeyRelease, XK_Return},  // value 0 releases
      {30, 2, Kind::kKeyPress, XK_a},         // a repeat presses
      {30, 0, Kind::kKeyRelease, XK_a},
      {96, 1, Kind::kKeyPress, XK_KP_Enter},  // E0 1C
      {96, 0, Kind::kKeyRelease, XK_KP_Enter},
      {97, 1, Kind::kKeyPress, XK_Control_R},  // E0 1D
      {97, 0, Kind::kKeyRelease, XK_Control_R},
      {103, 1, Kind::kKeyPress, XK_Up},                    // E0 48
      {111, 1, Kind::kKeyPress, XK_Delete},                // E0 53
      {125, 1, Kind::kKeyPress, XK_Super_L},               // E0 5B
      {113, 1, Kind::kKeyPress, XF86XK_AudioMute},         // virtual key 0xAD
      {115, 1, Kind::kKeyPress, XF86XK_AudioRaiseVolume},  // virtual key 0xAF
      {119, 1, Kind::kKeyPress, XK_Pause},                 // virtual key 0x13
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    input_->SendKey(1, c.code, c.value);
    const std::vector<RecordedInput> got = recorder_->Wait(1, {Kind::kKeyPress, Kind::kKeyRelease});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, c.kind);
    EXPECT_EQ(got[0].keysym, c.keysym) << Describe(got[0]);
  }
  // Records of other types are not keys.
  input_->SendKey(3, 0, 100);
  input_->SendKey(17, 0, 0);
  SendMarker();
  EXPECT_TRUE(UntilMarker({Kind::kKeyPress, Kind::kKeyRelease}).empty());
}

TEST_F(RemoteInputX11Test, ButtonTransitionsWheelAndRelativeMoves) {
  input_->SelectMonitor(0);
  input_->MapToScreen(32768, 32768);  // the pointer to the left monitor's middle
  ASSERT_FALSE(recorder_->Wait(1, {Kind::kMotion}).empty());
  const std::vector<Kind> buttons{Kind::kButtonPress, Kind::kButtonRelease};
  const struct {
    uint8_t buttons;
    int8_t wheel;
    std::vector<std::pair<Kind, unsigned>> expected;
  } cases[] = {
      {0x09, 0, {{Kind::kButtonPress, 1}}},                               // left down
      {0x0B, 0, {{Kind::kButtonPress, 3}}},                               // right down too
      {0x08, 0, {{Kind::kButtonRelease, 1}, {Kind::kButtonRelease, 3}}},  // both up
      {0x0C, 0, {{Kind::kButtonPress, 2}}},                               // middle
      {0x08, 0, {{Kind::kButtonRelease, 2}}},
      {0x08, 1, {{Kind::kButtonPress, 5}, {Kind::kButtonRelease, 5}}},   // wheel down
      {0x08, 15, {{Kind::kButtonPress, 4}, {Kind::kButtonRelease, 4}}},  // wheel up
      {0x08,
       14,
       {{Kind::kButtonPress, 4},
        {Kind::kButtonRelease, 4},
        {Kind::kButtonPress, 4},
        {Kind::kButtonRelease, 4}}},  // two notches
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.buttons) * 100 + c.wheel);
    input_->SendMouseButtons(c.buttons, 0, 0, c.wheel);
    const std::vector<RecordedInput> got = recorder_->Wait(c.expected.size(), buttons);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.expected[i].first) << Describe(got[i]);
      EXPECT_EQ(got[i].detail, c.expected[i].second) << Describe(got[i]);
    }
  }
  EXPECT_EQ(RemoteInput::LastButtons(), 0x08);

  // Bit 3 clear: nothing at all, and the buttons stay as they were.
  input_->SendMouseButtons(0x01, 5, 5, 1);
  SendMarker();
  EXPECT_TRUE(
      UntilMarker({Kind::kButtonPress, Kind::kButtonRelease, Kind::kMotion, Kind::kKeyPress})
          .empty());
  EXPECT_EQ(RemoteInput::LastButtons(), 0x08);

  // A relative move: up is positive on the receiver.
  input_->SendMouseButtons(0x08, 10, 5, 0);
  const std::vector<RecordedInput> moved = recorder_->Wait(1, {Kind::kMotion});
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].x, 400 + 10);
  EXPECT_EQ(moved[0].y, 300 - 5);
}

TEST_F(RemoteInputX11Test, AbsolutePositionsLandOnTheSelectedMonitorAndNeverLeaveIt) {
  const struct {
    int monitor;
    int viewport[4];
    uint16_t x, y;
    int px, py;
  } cases[] = {
      {0, {-1, -1, -1, -1}, 0, 0, 0, 0},
      {0, {-1, -1, -1, -1}, 32768, 32768, 400, 300},
      {0, {-1, -1, -1, -1}, 65535, 65535, 799, 599},
      {1, {-1, -1, -1, -1}, 0, 0, 800, 0},
      {1, {-1, -1, -1, -1}, 32768, 16384, 1200, 150},
      {1, {-1, -1, -1, -1}, 65535, 65535, 1599, 599},
      {1, {100, 100, 200, 100}, 32768, 32768, 1000, 150},  // the viewport's middle
      {0, {700, 0, 400, 600}, 65535, 0, 799, 0},           // past the edge: clamped
      {-1, {-1, -1, -1, -1}, 32768, 32768, 400, 300},      // none: the primary monitor
  };
  int lastX = -1, lastY = -1;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor) + " " + std::to_string(c.x));
    input_->SelectMonitor(c.monitor);
    EXPECT_EQ(RemoteInput::SelectedMonitor(), c.monitor);
    RemoteInput::SetViewport(c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
    input_->MapToScreen(c.x, c.y);
    if (c.px == lastX && c.py == lastY) continue;  // no motion for the same place
    const std::vector<RecordedInput> got = recorder_->Wait(1, {Kind::kMotion});
    ASSERT_EQ(got.size(), 1u);
    // Normalised coordinates are truncated twice on the way; one pixel is within the rule.
    EXPECT_NEAR(got[0].x, c.px, 1);
    EXPECT_NEAR(got[0].y, c.py, 1);
    lastX = got[0].x;
    lastY = got[0].y;
  }
  // A monitor that does not exist selects none.
  input_->SelectMonitor(5);
  EXPECT_EQ(RemoteInput::SelectedMonitor(), -1);
}

TEST_F(RemoteInputX11Test, RelativeMovesStopAtTheSelectedMonitorsEdge) {
  const struct {
    int monitor;
    int8_t dx, dy;
    int lastX, lastY;  // where five moves end
  } cases[] = {
      {0, 100, 0, 799, 300},   // towards the right monitor
      {1, -100, 0, 800, 300},  // back towards the left one
      {0, 0, 100, 400, 0},     // up is positive on the receiver
      {1, 0, -100, 1200, 599},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.monitor) + " " + std::to_string(c.dx) + " " +
                 std::to_string(c.dy));
    input_->SelectMonitor(c.monitor);
    input_->MapToScreen(32768, 32768);  // the monitor's middle
    for (int i = 0; i < 5; ++i) input_->SendMouseButtons(0x08, c.dx, c.dy, 0);
    input_->SendMouseButtons(0x09, 0, 0, 0);  // a click where the moves ended
    input_->SendMouseButtons(0x08, 0, 0, 0);
    SendMarker();
    const std::vector<RecordedInput> got =
        UntilMarker({Kind::kMotion, Kind::kButtonPress, Kind::kKeyPress});
    ASSERT_GE(got.size(), 2u);
    for (const RecordedInput& r : got) {
      EXPECT_GE(r.x, c.monitor * kMonitorWidth) << Describe(r);
      EXPECT_LT(r.x, (c.monitor + 1) * kMonitorWidth) << Describe(r);
    }
    const RecordedInput& click = got.back();
    EXPECT_EQ(click.kind, Kind::kButtonPress);
    EXPECT_EQ(click.x, c.lastX);
    EXPECT_EQ(click.y, c.lastY);
  }
}

TEST_F(RemoteInputX11Test, TextIsTypedCharacterByCharacterWithSurrogatePairsJoined) {
  // "a", e acute, the euro sign, U+1F600 as a surrogate pair, a lone high surrogate (dropped), "b".
  const std::vector<uint16_t> units{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xD800, u'b'};
  input_->TypeText(units);
  const std::vector<RecordedInput> got = recorder_->Wait(5, {Kind::kKeyPress});
  const std::vector<unsigned long> want{XK_a, XK_eacute, 0x10020AC, 0x101F600, XK_b};
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].keysym, want[i]) << Describe(got[i]);
  SendMarker();
  EXPECT_TRUE(UntilMarker({Kind::kKeyPress}).empty());
}

TEST_F(RemoteInputX11Test, LockKeyRecordsReportChangesOnly) {
  std::vector<RemoteInput::LockRecord> all = input_->LockKeyRecords(false);
  ASSERT_EQ(all.size(), 3u);
  for (uint8_t key = 0; key < 3; ++key) {
    EXPECT_EQ(all[key], (RemoteInput::LockRecord{0xF4, 0x11, key, 0}));
  }
  EXPECT_TRUE(input_->LockKeyRecords(true).empty());
  for (uint8_t state : {1, 0}) {
    beamora::test::RunProgram({"xdotool", "key", "Caps_Lock"});
    std::vector<RemoteInput::LockRecord> changed;
    // The toggle reaches the server on xdotool's connection: wait until it shows on ours.
    beamora::test::WaitFor([&] { return !(changed = input_->LockKeyRecords(true)).empty(); });
    EXPECT_EQ(changed, (std::vector<RemoteInput::LockRecord>{{0xF4, 0x11, 1, state}}));
  }
}

}  // namespace

// Skinned controls in a recording owner window on a real X server of the test's own, driven by
// xdotool: the hover frame on the screen, one dispatch per click, and a title text dragging its
// window. Screenshots go to build/sender/ui/skinned-*.png.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CKVButton.h"
#include "CKVText.h"
#include "CTipWnd.h"
#include "ChildProgram.h"
#include "LibrarySuppressions.h"
#include "RecordingSkinOwner.h"
#include "TestEnv.h"
#include "X11BackendFixture.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::sender::ui {
namespace {

namespace bui = beamora::ui;
// Upper bound for every PumpUntil poll.
constexpr auto kWait = std::chrono::seconds(10);
// The owner window's screen position and size; xdotool coordinates are these plus client offsets.
constexpr int kX = 120, kY = 90, kW = 320, kH = 120;
// In owner client coordinates: 72 x 23, one frame of the 288-wide four-frame strip 5162.
const bui::RECT kButton{200, 70, 272, 93};
// The top 24 rows across the whole owner; the drag test presses at row 10 inside it.
const bui::RECT kTitle{0, 0, 320, 24};

// Pumps the way the program's loop does: WalkPreTranslateTree sees each message first, and a
// message it claims is neither translated nor dispatched. Returns once the queue is empty.
void PumpAsTheProgram() {
  bui::MSG msg;
  while (bui::PeekMessage(&msg, nullptr, 0, 0, bui::PM_REMOVE)) {
    if (bui::WalkPreTranslateTree(&msg)) continue;
    bui::TranslateMessage(&msg);
    bui::DispatchMessage(&msg);
  }
}

// The condition is tested before each pump, so one that already holds returns at once; otherwise
// it polls every 2 ms and gives up with false after kWait.
bool PumpUntil(const std::function<bool()>& cond) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpAsTheProgram();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class SkinnedControlsX11Test : public beamora::test::SkinnedX11Fixture {
 protected:
  void SetUp() override {
    SkinnedX11Fixture::SetUp();
    // A skipped or failed fixture leaves no owner or controls to set up.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(owner_.Open(kX, kY, kW, kH, true, 0x00F0F0F0));

    button_ = std::make_unique<CKVButton>();
    button_->m_strName = L"PROFILE_CONNECT_BUTTON";
    button_->m_nID = 10100;
    button_->m_rect = kButton;
    button_->m_nLayoutFrames = 4;
    button_->m_bVisible = 1;
    button_->m_bTopLevel = 1;
    button_->m_strCaption = L"Connect";
    button_->m_strFontFamily = L"Arial";
    button_->m_nFontSize = 12;
    button_->m_png.m_nStripWidth = 288;
    button_->m_png.m_nStripHeight = 23;
    button_->SetOwner(&owner_, kCommonDlgClass);
    ASSERT_TRUE(button_->CreateWithPng(5162));

    title_ = std::make_unique<CKVText>();
    title_->m_strName = L"COMMON_TITLE_TEXT";
    title_->m_nID = 10014;
    title_->m_rect = kTitle;
    title_->m_bVisible = 1;
    title_->m_bTopLevel = 1;
    title_->m_strCaption = L"Beamora Sender";
    title_->m_strFontFamily = L"Arial";
    title_->m_nFontSize = 14;
    title_->m_nAlign = kAlignMiddle;
    title_->m_clrText = bui::RGB(0x20, 0x40, 0x80);
    title_->SetOwner(&owner_, kCommonDlgClass);
    ASSERT_TRUE(title_->CreatePlain());

    // Both controls draw into the back buffer, one blit copies it to the window, and Settle lets
    // the server show it before the first screenshot.
    button_->Draw();
    title_->Draw();
    owner_.BlitBackBuffer();
    Settle();
  }
  // The controls are released before the owner window they were set on is destroyed.
  void TearDown() override {
    title_.reset();
    button_.reset();
    owner_.DestroyWindow();
    X11BackendFixture::TearDown();
  }
  // Three rounds, because a dispatch can queue further messages or drawing; XSync then waits until
  // the server has handled every request, so a grab reads what was drawn.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      PumpAsTheProgram();
      backend_->Flush();
    }
    XSync(dpy_, False);
  }
  // Splits on whitespace with no quoting, so no argument may contain a space; a nonzero exit fails
  // the test, but the output is still returned.
  std::string Sh(const std::string& command) {
    std::vector<std::string> argv;
    std::istringstream words(command);
    for (std::string word; words >> word;) argv.push_back(word);
    int status = 0;
    std::string out = beamora::test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << command << ": " << out;
    return out;
  }
  // The owner window's area of the screen, written as a PNG beside the tests' build folder.
  std::shared_ptr<bui::Surface> Screenshot(const std::string& name) {
    bui::RECT r;
    // The window is asked for its place on each call, so a shot follows the window after a drag;
    // the size stays kW x kH.
    bui::GetWindowRect(owner_.m_hWnd, &r);
    std::shared_ptr<bui::Surface> out = Grab(r.left, r.top, kW, kH);
    if (!out) return nullptr;
    const auto dir = beamora::test::BinaryDir() / "sender" / "ui";
    out->WritePng((dir / ("skinned-" + name + ".png")).string());
    return out;
  }
  // Pixels of the button's area that differ between two shots.
  static int ButtonDifference(const bui::Surface& a, const bui::Surface& b) {
    int n = 0;
    for (int y = kButton.top; y < kButton.bottom; ++y)
      for (int x = kButton.left; x < kButton.right; ++x)
        n += a.PixelArgb(x, y) != b.PixelArgb(x, y);
    return n;
  }
  std::string At(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

  RecordingSkinOwner owner_;
  std::unique_ptr<CKVButton> button_;
  std::unique_ptr<CKVText> title_;
};

TEST_F(SkinnedControlsX11Test, HoverShowsTheHoverFrameAndAClickDispatchesOnce) {
  const auto normal = Screenshot("normal");
  ASSERT_TRUE(normal);
  // Eight pixels right and eleven down inside the button: screen point (328, 171).
  const int bx = kX + kButton.left + 8, by = kY + kButton.top + 11;
  Sh("xdotool mousemove " + At(bx, by));
  ASSERT_TRUE(PumpUntil([&] { return button_->m_nState == kStateHover; })) << "no hover";
  Settle();
  const auto hover = Screenshot("hover");
  ASSERT_TRUE(hover);
  // More than 100 of the button's 1656 pixels (72 x 23) must change.
  EXPECT_GT(ButtonDifference(*normal, *hover), 100) << "the screen shows the hover frame";
  EXPECT_EQ(owner_.Count("BlitBackBuffer"), 1) << "hover copies the button's rectangle only";

  // Clicks where the pointer rests, on the button.
  Sh("xdotool click 1");
  ASSERT_TRUE(PumpUntil([&] { return owner_.Count("OnCommandButton") >= 1; }));
  // The leave that follows moving away comes after every message of the click.
  Sh("xdotool mousemove " + At(kX + 20, kY + 100));
  // Waits until the leave has been handled (normal state, tracking ended), so a second dispatch
  // from a late message would show in the count below.
  ASSERT_TRUE(
      PumpUntil([&] { return button_->m_nState == kStateNormal && !button_->m_bTracking; }));
  EXPECT_EQ(owner_.Count("OnCommandButton"), 1);
  for (const auto& c : owner_.Of("OnCommandButton"))
    std::printf("dispatch: OnCommandButton %u\n", c.id);
  Settle();
  Screenshot("after-click");
}

TEST_F(SkinnedControlsX11Test, DraggingTheTitleTextMovesTheWindow) {
  const int x = kX + 150, y = kY + 10;
  // Moves the pointer and presses without releasing, in one run.
  Sh("xdotool mousemove " + At(x, y) + " mousedown 1");
  ASSERT_TRUE(PumpUntil([&] { return bui::GetCapture() == owner_.m_hWnd; }))
      << "the title's press starts the owner's drag";
  // Moving by (-60, +150) before releasing should leave the window's top-left at (60, 240).
  Sh("xdotool mousemove " + At(x - 60, y + 150) + " mouseup 1");
  ASSERT_TRUE(PumpUntil([&] {
    bui::RECT r;
    bui::GetWindowRect(owner_.m_hWnd, &r);
    return r.left == kX - 60 && r.top == kY + 150;
  }));
  Settle();
  // xwininfo reports where the server itself has the window, not the backend's record of it.
  const std::string info = Sh("xwininfo -id " + std::to_string(backend_->XWindowOf(owner_.m_hWnd)));
  EXPECT_NE(info.find("Absolute upper-left X:  " + std::to_string(kX - 60)), std::string::npos)
      << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  " + std::to_string(kY + 150)), std::string::npos)
      << info;
  Screenshot("dragged");
}

// While the menu is open the tip window waits at (0, 2000) with no size; the X server, which
// takes no window of size 0, gets the smallest one there instead.
TEST_F(SkinnedControlsX11Test, TheTipWindowParksOffScreenWhileTheMenuIsOpen) {
  CTipWnd tip;
  ASSERT_TRUE(tip.Create(owner_.m_hWnd));
  tip.SetLayered();
  CTipWnd::SetMenuOpen(true);
  const bool parked = PumpUntil([&] { return bui::IsWindowVisible(tip.m_hWnd); });
  // The menu flag is reset before the ASSERT, so a failure cannot leave it set for later tests.
  CTipWnd::SetMenuOpen(false);
  ASSERT_TRUE(parked);
  Settle();
  const std::string info = Sh("xwininfo -id " + std::to_string(backend_->XWindowOf(tip.m_hWnd)));
  EXPECT_NE(info.find("Absolute upper-left Y:  2000"), std::string::npos) << info;
  // The newline keeps the match from also accepting widths such as 10 or 100.
  EXPECT_NE(info.find("Width: 1\n"), std::string::npos) << info;
  // The window is mapped and viewable, although it lies off the screen.
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  tip.DestroyWindow();
}

}  // namespace
}  // namespace beamora::sender::ui

// The bar's surface on its own, with a scripted window in place of the main window: the views
// follow what the host says, the controls' presses reach the window's hooks, and the start-up
// shape waits for the bar to leave its compact form.

#include "MainBarCanvas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CKVButton.h"
#include "PresentationActions.h"
#include "QZSClient.h"
#include "ReceiverModel.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/Wnd.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVin;

// The window the canvas draws on, and what the main window would tell it.
class ScriptedBar : public MainBarCanvasHost, public beamora::sender::ui::MainWindowHooks {
 public:
  // The host side simply returns the public fields the test sets before each step. The hook side
  // only records what reaches it, in order.
  bui::HWND Window() const override { return window.m_hWnd; }
  int ClientState() override { return clientState; }
  const PresentationFields& Play() const override { return play; }
  const ReceiverModel& Model() const override { return model; }

  // Records the control's id and the click code, for example "click 10009 0" for the menu button.
  void OnButtonClick(uint32_t code, CKVin& button) override {
    calls.push_back("click " + std::to_string(button.m_nID) + " " + std::to_string(code));
  }
  void OnVideoVolumeScroll(int offset) override { Note("volume", offset); }
  void OnVideoTimeScroll(int offset) override { Note("time", offset); }
  void RepositionTopBar(int offset) override { Note("reposition", offset); }
  void SetVideoVolume(int value) override { Note("set volume", value); }
  void SeekVideo(int value) override { Note("seek", value); }
  void StartPlayPositionTimer(bui::UINT ms) override { Note("poll", static_cast<int>(ms)); }
  void StopPlayPositionTimer() override { calls.push_back("poll off"); }
  bool IsModeSwitchLocked() const override { return false; }
  std::wstring CurrentLoginCode() const override { return L""; }

  bui::CWnd window;
  // Starts disconnected. The view cases overwrite it on every row.
  int clientState = QZSClient::kStatusDisconnected;
  PresentationFields play;
  ReceiverModel model;
  std::vector<std::string> calls;

 private:
  void Note(const char* what, int value) {
    calls.push_back(std::string(what) + " " + std::to_string(value));
  }
};

class MainBarCanvasTest : public ::testing::Test {
 protected:
  // The bar's top-left corner on the 800 x 600 headless screen. Clicks are given as this corner
  // plus the control's offset.
  static constexpr int kBarX = 100, kBarY = 100;

  // The backend must be installed before any window exists. The bar window, 100 x 30 at (100,
  // 100), is created and made foreground before the canvas builds its back buffer and controls.
  void SetUp() override {
    bui::SetWindowBackend(&screen_);
    bui::InitCommonControls();
    bui::skin::RegisterDefaultSkin();
    ASSERT_TRUE(bar_.window.CreateEx(0, nullptr, L"Bar", bui::WS_POPUP | bui::WS_VISIBLE,
                                     bui::RECT{kBarX, kBarY, kBarX + 100, kBarY + 30}, nullptr, 0));
    bui::SetForegroundWindow(bar_.window.m_hWnd);
    canvas_.CreateBackBuffer();
    canvas_.CreateControls();
  }
  // Undoes SetUp in reverse: the canvas's children go before the bar window, and the backend is
  // cleared last.
  void TearDown() override {
    canvas_.DeleteChildren();
    bar_.window.DestroyWindow();
    bui::SetWindowBackend(nullptr);
  }
  static void Pump() {
    bui::MSG msg;
    while (bui::PeekMessage(&msg, nullptr, 0, 0, bui::PM_REMOVE)) {
      bui::TranslateMessage(&msg);
      bui::DispatchMessage(&msg);
    }
  }
  // Looks a control up by id and treats only a visible flag of exactly 1 as shown.
  bool Shown(uint32_t id) { return canvas_.FindControl(id)->m_bVisible == 1; }
  bui::RECT BarRect() {
    bui::RECT r{};
    bui::GetWindowRect(bar_.window.m_hWnd, &r);
    return r;
  }

  // Members are built in declaration order. The screen exists before the bar, and the bar exists
  // before the canvas that takes it as both host and hooks.
  bui::HeadlessScreen screen_{800, 600};
  ScriptedBar bar_;
  MainBarCanvas canvas_{bar_, bar_};
};

TEST_F(MainBarCanvasTest, TheViewsShowWhatTheHostSays) {
  const struct {
    const char* name;
    int view;
    bool offered, broken, longPrebuffer, videoMode;
    int clientState;
    std::vector<uint32_t> shown, hidden;
    int switchFrame;  // the speedy switch's forced frame; 0: not looked at
  } cases[] = {
      {"search, reconnect offered",
       kViewSearch,
       true,
       false,
       false,
       false,
       200,
       {10007, 10059},
       {10064, 10061},
       0},
      {"search, link broken",
       kViewSearch,
       false,
       true,
       false,
       false,
       200,
       {10064, 10059},
       {10007},
       0},
      {"presentation running, speedy",
       kViewPresentation,
       false,
       false,
       true,
       true,
       QZSClient::kStatusPresenting,
       {10055, 10053, 10062, 10061},
       {10054, 10069, 10059},
       2},
      {"presentation stopped, lite",
       kViewPresentation,
       false,
       false,
       false,
       false,
       200,
       {10054, 10069},
       {10055, 10053, 10062},
       0},
      {"presentation stopped, speedy for applications",
       kViewPresentation,
       false,
       false,
       true,
       false,
       200,
       {10054, 10053},
       {10055},
       1},
  };
  // All rows share one canvas, but each row sets every input it reads, so an earlier row's offer
  // or break does not leak into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    canvas_.OfferReconnect(c.offered);
    canvas_.ShowLinkBroken(c.broken);
    bar_.model.SetViews(false, c.longPrebuffer);
    bar_.play.SetVideoMode(c.videoMode);
    bar_.clientState = c.clientState;
    canvas_.ShowPanel(c.view);
    EXPECT_EQ(canvas_.View(), c.view);
    for (uint32_t id : c.shown) EXPECT_TRUE(Shown(id)) << id;
    for (uint32_t id : c.hidden) EXPECT_FALSE(Shown(id)) << id;
    // The forced frame is only checked where a row names one. A value of 0 skips the check.
    if (c.switchFrame != 0) {
      auto* speedy = static_cast<beamora::sender::ui::CKVButton*>(canvas_.FindControl(10053));
      EXPECT_EQ(speedy->m_nForcedFrame, c.switchFrame);
    }
  }
}

// The settings menu grays its search entry while the search view shows the router picture,
// which the reconnect offer replaces.
TEST_F(MainBarCanvasTest, RouterViewIsTheSearchViewWithoutTheReconnectOffer) {
  const struct {
    const char* name;
    int view;
    bool offered;
    bool router;
  } cases[] = {
      {"search", kViewSearch, false, true},
      {"search offering reconnect", kViewSearch, true, false},
      {"presentation", kViewPresentation, false, false},
  };
  // The reconnect offer is set again on each row, so only the search row without it counts as the
  // router view.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    canvas_.OfferReconnect(c.offered);
    canvas_.ShowPanel(c.view);
    EXPECT_EQ(canvas_.RouterViewShown(), c.router);
  }
}

TEST_F(MainBarCanvasTest, APressOnAControlReachesTheWindowsHooks) {
  // Widened to the full bar size first: at the 100-pixel width from SetUp, the button at local x
  // 223 would lie outside the window.
  bui::MoveWindow(bar_.window.m_hWnd, kBarX, kBarY, kMainWidth, kMainHeight, true);
  canvas_.ShowPanel(kViewSearch);
  canvas_.Redraw();
  Pump();
  // The menu button: one frame of its strip at (223, 26), 15 x 13.
  screen_.Click(kBarX + 230, kBarY + 32);
  Pump();
  EXPECT_EQ(bar_.calls, std::vector<std::string>{"click 10009 0"});
}

TEST_F(MainBarCanvasTest, TheStartupShapeOfACompactBarWaitsForItsRestore) {
  canvas_.EnterCompactForm();
  // While compact, the start-up shape is held back: the width stays at SetUp's 100.
  canvas_.ApplyStartupShape();
  EXPECT_EQ(BarRect().right - BarRect().left, 100);
  // Leaving the compact form applies the held shape, which is kMainWidth x kMainHeight with the
  // left edge kept at 100.
  canvas_.LeaveCompactForm();
  EXPECT_FALSE(canvas_.InCompactForm());
  EXPECT_EQ(BarRect().right - BarRect().left, kMainWidth);
  EXPECT_EQ(BarRect().bottom - BarRect().top, kMainHeight);
  EXPECT_EQ(BarRect().left, kBarX);
  // Left once, the form has nothing more to apply; a bar in its normal form takes it at once.
  bui::MoveWindow(bar_.window.m_hWnd, kBarX, kBarY, 100, 30, true);
  canvas_.LeaveCompactForm();
  EXPECT_EQ(BarRect().right - BarRect().left, 100);
  canvas_.ApplyStartupShape();
  EXPECT_EQ(BarRect().right - BarRect().left, kMainWidth);
}

}  // namespace
}  // namespace beamora::sender

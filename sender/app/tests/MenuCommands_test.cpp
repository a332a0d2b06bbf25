// The settings menu's commands without a window: a host that records what the window is asked,
// prompts that answer as a user would, and a recording client. What a command changes or leaves
// alone when the user declines its question, and which commands the state refuses.
#include "MenuCommands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CKVCommonDlg.h"
#include "DialogLine.h"
#include "ExtendedScreen.h"
#include "MainDlgIds.h"
#include "PresentationActions.h"
#include "ReceiverModel.h"
#include "ReceiverSelection.h"
#include "RecordingClient.h"
#include "SettingsAndProfiles.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Messages.h"
#include "shotrkit/DisplaySettings.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
using Lines = std::vector<std::string>;

// The menu's prompts: the menu is only noted, nothing else is asked of them here.
class NotedPrompts : public MenuPrompts {
 public:
  explicit NotedPrompts(Lines& lines) : lines_(lines) {}
  void ShowPopupMenu(bui::HMENU) override { lines_.push_back("menu"); }
  int RunUpdatePopup(const std::string& version) override {
    lines_.push_back("update " + version);
    return bui::IDCANCEL;
  }
  bool RunTvExpandDialog(int&, int&) override {
    lines_.push_back("tv dialog");
    return false;
  }

 private:
  Lines& lines_;
};

// The window as a line per request; questions get `answer`.
class RecordingHost : public MenuCommandsHost {
 public:
  Lines lines;
  int answer = bui::IDOK;
  RecordingClient client;
  PresentationFields play;
  ReceiverSelection selection;
  ExtendedScreen* extended = nullptr;

  QZSClient* Client() override { return &client; }
  int ClientState() override { return client.GetStatus(); }
  const SenderSettings* Settings() override { return nullptr; }
  void WriteSetting(const std::wstring& key, const std::wstring& value) override {
    lines.push_back("write " + beamora::base::WideToUtf8(key) + "=" +
                    beamora::base::WideToUtf8(value));
  }
  const ReceiverModel& Model() override { return model_; }
  int OsCode() override { return 0; }
  ExtendedScreen* Extended() override { return extended; }
  bool IsRouterViewShown() override { return false; }
  PresentationFields& Play() override { return play; }
  ReceiverSelection& Selection() override { return selection; }
  const std::set<std::pair<int, int>>& LandscapeModes() override { return modes_; }
  const std::string& ProgramFolder() override { return folder_; }
  int ShowDialogText(DialogKind kind, bui::UINT titleId, const std::wstring&) override {
    lines.push_back(DialogLine(kind, titleId));
    return kind == DialogKind::kQuestion ? answer : bui::IDOK;
  }
  void ShowMessage(bui::UINT titleId, bui::UINT textId) override {
    lines.push_back("message " + std::to_string(titleId) + " " + std::to_string(textId));
  }
  std::unique_ptr<ui::CKVCommonDlg> MakeDialog(DialogKind kind, ui::DialogHost*,
                                               ui::DialogClient*) override {
    lines.push_back("make dialog " + std::to_string(static_cast<int>(kind)));
    return nullptr;
  }
  std::unique_ptr<ProfileWindow> MakeProfileWindow() override { return nullptr; }
  SettingsAndProfiles& Profiles() override { return profiles_; }
  std::unique_ptr<beamora::desktop::FileChooser> CreateFileChooser() override { return nullptr; }
  uintptr_t OwnerWindow() override { return 0; }
  void StartPresentation(int position) override {
    lines.push_back("start " + std::to_string(position));
  }
  int StopPresentation() override {
    lines.push_back("stop");
    return 0;
  }
  void StartPresentationWithCoding(int position, int coding) override {
    lines.push_back("start " + std::to_string(position) + " coding " + std::to_string(coding));
  }
  void ShowPresentationView() override { lines.push_back("presentation view"); }
  void Redraw() override {}
  void CenterBar() override { lines.push_back("center bar"); }
  uint8_t& DisplaySwitchFlag() override { return displaySwitch_; }
  void ExpectOwnDisplayChange(int width, int height) override {
    lines.push_back("own display change " + std::to_string(width) + "x" + std::to_string(height));
  }
  void SetLayered(bool layered) override { lines.push_back(layered ? "layered" : "not layered"); }
  void RestartCapture(bool layer) override {
    lines.push_back(layer ? "restart with layer" : "restart without layer");
  }
  void SetDwmComposition(bool disable) override {
    lines.push_back(disable ? "composition off" : "composition on");
  }
  void HoldPower(bool on) override { lines.push_back(on ? "hold power" : "release power"); }
  void ToggleRepeat() override { lines.push_back("toggle repeat"); }
  void ToggleSpeedyMode() override { lines.push_back("toggle speedy"); }
  void SetCursorSize(int size) override { lines.push_back("cursor " + std::to_string(size)); }
  void ShowLoginCode(const std::wstring& code) override {
    lines.push_back("login code " + beamora::base::WideToUtf8(code));
  }
  void SearchAgain() override { lines.push_back("search again"); }
  void ExpectReboot(bool reboot) override { lines.push_back(reboot ? "reboot" : "no reboot"); }
  void StartExitAfterWifiTimer() override { lines.push_back("exit timer"); }
  void SaveWifiCredentials(const std::wstring&) override { lines.push_back("save wifi key"); }
  void HideBar() override { lines.push_back("hide bar"); }
  void ExitApp() override { lines.push_back("exit"); }
  void ExitForInstaller() override { lines.push_back("exit for installer"); }

 private:
  ReceiverModel model_;
  std::set<std::pair<int, int>> modes_;
  std::string folder_ = "/nowhere";
  SettingsAndProfiles profiles_;
  uint8_t displaySwitch_ = 0;
};

class MenuCommandsTest : public ::testing::Test {
 protected:
  MenuCommandsTest() { host_.client.SetResult("GetStatus", QZSClient::kStatusDisconnected); }
  MenuCommands& Menu() {
    if (!menu_)
      menu_ =
          std::make_unique<MenuCommands>(host_, std::make_unique<NotedPrompts>(host_.lines), quit_);
    return *menu_;
  }
  // Presenting full screen.
  void Presenting() {
    host_.client.SetResult("GetStatus", QZSClient::kStatusPresenting);
    host_.client.SetResult("GetPlayPosition", QZSClient::kFullScreenPosition);
  }

  RecordingHost host_;
  std::atomic<bool> quit_{false};
  std::unique_ptr<MenuCommands> menu_;
};

// Hiding the panel while the capture layer is on asks first: declined, the layer, the panel and
// the settings stay as they are; confirmed, the layer goes, and the bar turns layered only while
// it presents.
TEST_F(MenuCommandsTest, HidingThePanelOverTheCaptureLayerAsksFirst) {
  struct Case {
    const char* name;
    int answer;
    bool presenting;
    Lines lines;
    bool layerAfter, hiddenAfter;
  };
  const Case cases[] = {
      {"declined", bui::IDCANCEL, true, {DialogLine(DialogKind::kQuestion, 65292)}, true, false},
      {"confirmed while idle",
       bui::IDOK,
       false,
       {DialogLine(DialogKind::kQuestion, 65292), "restart without layer", "write CapLayer=false",
        "write UIVisible=true"},
       false,
       true},
      {"confirmed while presenting",
       bui::IDOK,
       true,
       {DialogLine(DialogKind::kQuestion, 65292), "restart without layer", "write CapLayer=false",
        "layered", "write UIVisible=true"},
       false,
       true},
  };
  for (const Case& c : cases) {
    host_.lines.clear();
    host_.answer = c.answer;
    host_.play.SetInterfaceHidden(false);
    host_.client.SetResult("GetStatus",
                           c.presenting ? QZSClient::kStatusPresenting : QZSClient::kStatusIdle);
    Menu().Choices().SetCaptureLayer(true);
    EXPECT_TRUE(Menu().OnMenuCommand(kMenuHideUI)) << c.name;
    EXPECT_EQ(host_.lines, c.lines) << c.name;
    EXPECT_EQ(Menu().Choices().CaptureLayer(), c.layerAfter) << c.name;
    EXPECT_EQ(host_.play.hiddenInterface(), c.hiddenAfter) << c.name;
  }
}

// Turning the capture layer on while the panel is hidden asks first: declined, nothing changes;
// confirmed, the panel shows again before the layer is turned on.
TEST_F(MenuCommandsTest, CaptureLayerOverAHiddenPanelAsksFirst) {
  for (const int answer : {bui::IDCANCEL, bui::IDOK}) {
    host_.lines.clear();
    host_.answer = answer;
    host_.play.SetInterfaceHidden(true);
    Menu().Choices().SetCaptureLayer(false);
    EXPECT_TRUE(Menu().OnMenuCommand(kMenuAdvancedScreenCapture));
    if (answer == bui::IDCANCEL) {
      EXPECT_EQ(host_.lines, Lines{DialogLine(DialogKind::kQuestion, 65292)});
      EXPECT_TRUE(host_.play.hiddenInterface());
      EXPECT_FALSE(Menu().Choices().CaptureLayer());
    } else {
      EXPECT_EQ(host_.lines, (Lines{DialogLine(DialogKind::kQuestion, 65292), "not layered",
                                    DialogLine(DialogKind::kMessage, 65291), "write EnableASC=true",
                                    "composition on", "restart with layer"}));
      EXPECT_FALSE(host_.play.hiddenInterface());
      EXPECT_TRUE(Menu().Choices().CaptureLayer());
    }
  }
}

// The on-screen login code shows only a code the user typed: never the built-in one, which is
// the same on every receiver.
TEST_F(MenuCommandsTest, OnlyATypedLoginCodeIsShown) {
  const struct {
    std::wstring code;
    Lines lines;
  } cases[] = {{L"", {}}, {L"3170", {}}, {L"4821", {"login code 4821"}}};
  for (const auto& c : cases) {
    host_.lines.clear();
    host_.selection.loginCode = c.code;
    EXPECT_TRUE(Menu().OnMenuCommand(kMenuShowLoginCode));
    EXPECT_EQ(host_.lines, c.lines) << beamora::base::WideToUtf8(c.code);
    EXPECT_EQ(Menu().MenuState().loginCodeToShow, !c.lines.empty());
  }
}

// While a presentation start runs the menu does not open: the start's end decides what it
// offers.
TEST_F(MenuCommandsTest, NoMenuWhileAStartRuns) {
  for (const bool busy : {true, false}) {
    host_.lines.clear();
    if (busy)
      host_.play.ActionStarted();
    else
      host_.play.ActionEnded();
    Menu().ShowPopupMenu();
    EXPECT_EQ(host_.lines, busy ? Lines{} : Lines{"menu"}) << busy;
  }
}

// An id that is no menu command is left to the window, and nothing is asked of it.
TEST_F(MenuCommandsTest, OtherIdsAreNotMenuCommands) {
  for (const unsigned id : {0u, 1u, 2000u, 10009u, 50000u}) {
    EXPECT_FALSE(Menu().OnMenuCommand(id)) << id;
  }
  EXPECT_EQ(host_.lines, Lines{});
  EXPECT_EQ(host_.client.CallsOf({"StopPlayImage", "StartPlayImage"}), Lines{});
}

// Without the virtual extended screen, switching back to the main screen changes nothing: the
// bar stays where it is and a running presentation is not restarted.
TEST_F(MenuCommandsTest, MainScreenWithoutTheExtendedScreenChangesNothing) {
  Presenting();
  EXPECT_TRUE(Menu().OnMenuCommand(kMenuSourceMainScreen));
  EXPECT_EQ(host_.lines, Lines{});
  EXPECT_EQ(host_.client.CallsOf({"StopPlayImage", "StartPlayImage"}), Lines{});
}

// Advanced Screen Capture takes the display's acceleration and the desktop's composition along:
// on, the acceleration goes down (layered windows and overlays reach the copy) and composition
// stays on; off, both come back. The acceleration is set only when it differs.
TEST_F(MenuCommandsTest, AdvancedScreenCaptureSetsAccelerationAndComposition) {
  ClearDisplayState();
  const struct {
    bool layerBefore;
    Lines lines;
    std::vector<std::string> display;
  } cases[] = {
      {false,
       {DialogLine(DialogKind::kMessage, 65291), "write EnableASC=true", "composition on",
        "restart with layer"},
       {"SetAccel 0"}},
      {true, {"write EnableASC=false", "composition off", "restart without layer"}, {"SetAccel 5"}},
      // The display at full acceleration already: nothing to set.
      {true, {"write EnableASC=false", "composition off", "restart without layer"}, {}},
  };
  for (const auto& c : cases) {
    host_.lines.clear();
    const std::vector<std::string> before = DisplayCallLog();
    Menu().Choices().SetCaptureLayer(c.layerBefore);
    EXPECT_TRUE(Menu().OnMenuCommand(kMenuAdvancedScreenCapture));
    EXPECT_EQ(host_.lines, c.lines) << c.layerBefore;
    const std::vector<std::string> after = DisplayCallLog();
    EXPECT_EQ(
        std::vector<std::string>(after.begin() + static_cast<long>(before.size()), after.end()),
        c.display)
        << c.layerBefore;
  }
  ClearDisplayState();
}

// The extended screen as the menu sees it: it is shown now, and going back to the main screen
// is noted.
class NotedExtendedScreen : public ExtendedScreen {
 public:
  explicit NotedExtendedScreen(Lines& lines) : lines_(lines) { active_ = true; }
  bool Check() override { return true; }
  bool Start() override { return true; }
  void Stop() override { lines_.push_back("extended screen off"); }
  bool Available() override { return true; }

 private:
  Lines& lines_;
};

// Back on the main screen while presenting, the capture is set up for it as the capture-layer
// choice wants (layer, acceleration, composition, DirectDraw) before the presentation restarts;
// while not presenting only the screen changes.
TEST_F(MenuCommandsTest, MainScreenWhilePresentingSetsTheCaptureUpAgain) {
  for (const bool presenting : {true, false}) {
    ClearDisplayState();
    SetAccel(0);  // left down by an earlier capture layer
    host_.lines.clear();
    host_.client.ClearCalls();
    if (presenting) {
      Presenting();
    } else {
      host_.client.SetResult("GetStatus", QZSClient::kStatusIdle);
    }
    NotedExtendedScreen screen(host_.lines);
    host_.extended = &screen;
    Menu().Choices().SetCaptureLayer(false);
    EXPECT_TRUE(Menu().OnMenuCommand(kMenuSourceMainScreen));
    host_.extended = nullptr;
    EXPECT_FALSE(screen.active());
    if (presenting) {
      EXPECT_EQ(host_.lines, (Lines{"center bar", "extended screen off", "composition off", "stop",
                                    "start 0", "write ProjectMode=0"}));
      EXPECT_EQ(host_.client.CallsOf({"SetCapLayer"}), Lines{"SetCapLayer 0"});
      EXPECT_EQ(DisplayCallLog(),
                (std::vector<std::string>{"SetAccel 0", "SetAccel 5", "SetDirectDraw 0"}));
    } else {
      EXPECT_EQ(host_.lines, (Lines{"center bar", "extended screen off", "write ProjectMode=0"}));
      EXPECT_EQ(host_.client.CallsOf({"SetCapLayer"}), Lines{});
      EXPECT_EQ(DisplayCallLog(), std::vector<std::string>{"SetAccel 0"});
    }
  }
  ClearDisplayState();
}

}  // namespace
}  // namespace beamora::sender

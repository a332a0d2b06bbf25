// Every command of the settings menu as a person reaches it in the running beamora-sender: the
// bar's menu button opens the menu, the pointer or the arrow keys reach the entry (through its
// sub-menus), and the command's visible effect is checked: a dialog on the screen, a setting in
// the file, a request or the image coding at receiver-sim, a helper program's record, the
// power hold at the simulated logind, the process ending. Commands a receiver model offers run
// beside a receiver-sim of that model. Settings changed in the menu come back after a restart.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RunningSenderFixture.h"

namespace beamora::sender::test {
namespace {

constexpr uint8_t kLogin = 0x84, kLoginEx = 0x92, kStartPlay = 0x8C;
constexpr int kCodingJpeg = 4, kCodingH264 = 7;

class SenderMenuNetnsTest : public RunningSenderFixture {
 protected:
  // One row: where the entry is, how it is reached, and what must follow.
  struct MenuCase {
    std::string name;
    std::vector<std::string> path;
    bool keys = false;
    std::function<void()> effect;  // waits for the effect; closes what the command opened
  };

  void RunCases(const std::vector<MenuCase>& cases) {
    for (const MenuCase& c : cases) {
      SCOPED_TRACE(c.name + (c.keys ? " (keys)" : " (pointer)"));
      before_ = WindowIds();
      loginsBefore_ = Logins();
      startsBefore_ = Requests(kStartPlay);
      recordsBefore_ = image_->Records().size();
      soundStartsBefore_ = SoundStarts();
      OpenMenu();
      if (c.keys) {
        PickByKeys(c.path);
      } else {
        PickByMouse(c.path);
      }
      c.effect();
      if (HasFatalFailure()) return;
    }
  }

  size_t Logins() const { return Requests(kLogin) + Requests(kLoginEx); }

  // The command restarted the presentation: the receiver was asked to start again, the client
  // completed the start, and images came since the pick. While the restart waits on the
  // receiver (the bar keeps answering meanwhile) the sender refuses a command that would stop
  // and start the presentation again, as it would a person's, so a case that restarts ends only
  // once the client is done with it. (A slow client is still connecting its image channel well
  // after the receiver saw the start request.)
  void ExpectRestart() {
    ASSERT_TRUE(WaitUntil([&] { return Requests(kStartPlay) > startsBefore_; }, 30000ms))
        << "the presentation did not start again";
    ASSERT_TRUE(WaitForSoundStart(soundStartsBefore_)) << "the client did not finish the restart";
    EXPECT_TRUE(image_->WaitForRecords(static_cast<int>(recordsBefore_) + 1, 30000ms))
        << "no images after the restart";
  }

  std::set<std::string> WindowIds() const {
    std::set<std::string> ids;
    for (const ScreenWindow& w : VisibleWindows(".")) ids.insert(w.id);
    return ids;
  }

  // The window of this size that the command opened (not there before the menu). Others may
  // come and go meanwhile and are not taken for it: the low-signal picture of a slow link, the
  // menu's helper windows.
  std::optional<ScreenWindow> OpenedWindow(int width, int height,
                                           std::chrono::milliseconds wait = 15000ms) const {
    std::optional<ScreenWindow> found;
    WaitUntil(
        [&] {
          for (const ScreenWindow& w : VisibleWindows("."))
            if (!before_.count(w.id) && w.width == width && w.height == height) {
              found = w;
              return true;
            }
          return false;
        },
        wait);
    return found;
  }

  bool Shown(const std::string& id) const {
    for (const ScreenWindow& w : VisibleWindows("."))
      if (w.id == id) return true;
    return false;
  }

  // The signal watch's readings so far, from the application's log.
  size_t SignalReadings() const {
    return Occurrences(SenderFolder() / "log" / "Deskcast_App.log", "Siganl Quality is ");
  }

  // The sizes of the windows that are new since the menu opened, for a failure's message.
  std::string NewWindows() const {
    std::string sizes;
    for (const ScreenWindow& w : VisibleWindows("."))
      if (!before_.count(w.id))
        sizes += " " + std::to_string(w.width) + "x" + std::to_string(w.height);
    return sizes.empty() ? " none" : sizes;
  }

  // A dialog of this size opened; `key` closes it (or a click at `button` inside it), and it
  // goes.
  void ExpectDialog(int width, int height, const std::string& key = "Escape",
                    std::optional<std::pair<int, int>> button = std::nullopt) {
    const std::optional<ScreenWindow> dialog = OpenedWindow(width, height);
    ASSERT_TRUE(dialog.has_value())
        << "no " << width << "x" << height << " dialog opened; new windows:" << NewWindows();
    if (button) {
      Click(dialog->x + button->first, dialog->y + button->second);
    } else {
      Tool({"xdotool", "key", key});
    }
    EXPECT_TRUE(WaitUntil([&] { return !Shown(dialog->id); })) << "the dialog did not close";
  }

  std::string Recorded(const std::string& file) const {
    return beamora::test::ReadFileText(data_.path() / file);
  }

  // Whether the entry at path shows a check mark, read from the popup's pixels.
  // The screen with the popups open goes to build/sender/app/<shot>.png when shot is given.
  bool MenuShowsCheck(const std::vector<std::string>& path, const std::string& shot = "") {
    OpenMenu();
    std::vector<ScreenWindow> popups = VisibleWindows("BitmapMenu");
    beamora::ui::HMENU menu = BuildSettingsMenu(PresentingState());
    beamora::ui::HMENU level = menu;
    if (path.size() > 1) {
      std::vector<std::string> subs(path.begin(), path.end() - 1);
      popups = PickByMouse(subs);
      popups.push_back(NewPopup(popups));  // the last one opened a sub-menu too
      for (const std::string& text : subs) level = FindRow(level, text, false).sub;
    }
    // No popup (the sender lost its screen, say): the failure to open it is reported already.
    if (popups.empty() || popups.back().id.empty() || !level) {
      beamora::ui::DestroyMenu(menu);
      CloseMenus();
      return false;
    }
    const bool checked = RowChecked(popups.back(), level, path.back(), path.size() == 1);
    if (!shot.empty()) Screenshot(shot);
    beamora::ui::DestroyMenu(menu);
    CloseMenus();
    return checked;
  }

  std::set<std::string> before_;
  size_t loginsBefore_ = 0;
  size_t startsBefore_ = 0, recordsBefore_ = 0, soundStartsBefore_ = 0;
};

// A receiver of no particular model: every command the menu always offers.
TEST_F(SenderMenuNetnsTest, EveryCommandOfThePlainMenu) {
  StartReceiver(PlainReceiver());
  SwitchLoggingOn();  // the restarts are over when the client's log says so
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  const fs::path image = data_.path() / "box.img";
  std::ofstream(image) << "abc";
  std::ofstream(bin_.path() / "zenity-answer.txt") << image.string() << "\n";
  const std::string receiver = net_->address(beamora::test::NetnsSide::kB);
  // The sub-menus as they look (build/sender/app/sender-menu-*.png).
  for (const std::vector<std::string>& open :
       std::vector<std::vector<std::string>>{{"Receiver"}, {"Display", "Resolution"}, {"Tools"}}) {
    OpenMenu();
    std::vector<ScreenWindow> popups = PickByMouse(open);
    NewPopup(popups);
    Screenshot("sender-menu-" + open.front());
    CloseMenus();
  }
  const std::vector<MenuCase> cases = {
      {"receiver's page",
       {"Receiver", "Remote Box Management..."},
       false,
       [&] {
         EXPECT_TRUE(WaitUntil([&] {
           return beamora::test::ReadFileText(bin_.path() / "opened.txt") ==
                  "http://" + receiver + "\n";
         }));
       }},
      {"AP-client setup", {"Receiver", "AP-Client Setup"}, true, [&] { ExpectDialog(515, 309); }},
      {"firmware update",
       {"Receiver", "Firmware Update"},
       false,
       [&] {
         EXPECT_TRUE(WaitUntil([&] {
           return Recorded("fwupgrade.log").find("UpgradeDmpBox ") != std::string::npos;
         })) << Recorded("fwupgrade.log");
         EXPECT_NE(Recorded("fwupgrade.log").find(image.string()), std::string::npos);
       }},
      {"large resolution",
       {"Display", "Resolution", "Large"},
       false,
       [&] {
         ExpectDialog(453, 148);  // the bandwidth warning
         EXPECT_TRUE(WaitSetting("ResolutionMode", "Large"));
         ExpectRestart();
       }},
      {"small resolution",
       {"Display", "Resolution", "Small"},
       true,
       [&] {
         EXPECT_TRUE(WaitSetting("ResolutionMode", "Small"));
         ExpectRestart();
       }},
      {"middle resolution",
       {"Display", "Resolution", "Middle"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("ResolutionMode", "Middle"));
         ExpectRestart();
       }},
      {"speedy mode off",
       {"Display", "Speedy Mode"},
       true,
       [&] {
         EXPECT_TRUE(WaitSetting("SpeedyMode", "false"));
         ExpectRestart();
       }},
      {"speedy mode on",
       {"Display", "Speedy Mode"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("SpeedyMode", "true"));
         ExpectRestart();
       }},
      {"hide the control panel",
       {"Display", "Hide Control Panel"},
       false,
       [&] { EXPECT_TRUE(WaitSetting("UIVisible", "true")); }},
      {"show the control panel",
       {"Display", "Hide Control Panel"},
       true,
       [&] { EXPECT_TRUE(WaitSetting("UIVisible", "false")); }},
      {"media repeat on",
       {"Tools", "Media Repeat"},
       false,
       [&] {
         EXPECT_TRUE(MenuShowsCheck({"Tools", "Media Repeat"}));
       }},
      {"media repeat off",
       {"Tools", "Media Repeat"},
       true,
       [&] {
         EXPECT_FALSE(MenuShowsCheck({"Tools", "Media Repeat"}));
       }},
      {"Plivon token",
       {"Tools", "Make Plivon Token"},
       true,
       [&] {
         EXPECT_TRUE(WaitUntil([&] {
           return Recorded("fobwriter.txt").find("\tbeamora-sender\n") != std::string::npos;
         })) << Recorded("fobwriter.txt");
       }},
      {"copy to the desktop",
       {"Tools", "Copy to Desktop"},
       false,
       [&] {
         EXPECT_TRUE(
             WaitUntil([&] { return fs::exists(desktop_.path() / "beamora-sender.desktop"); }));
       }},
      {"auto power off",
       {"Auto Power Management"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("AutoPowerManager", "false"));
         EXPECT_TRUE(WaitUntil([] { return Inhibitors() == std::vector<std::string>{}; }));
       }},
      // Turned on again, the sender holds the PC awake at once, not from the next start on.
      {"auto power on",
       {"Auto Power Management"},
       true,
       [&] {
         EXPECT_TRUE(WaitSetting("AutoPowerManager", "true"));
         EXPECT_TRUE(
             WaitUntil([] { return Inhibitors() == std::vector<std::string>{"idle:sleep"}; }));
       }},
      {"auto Wi-Fi off",
       {"Auto WiFi Connect"},
       true,
       [&] { EXPECT_TRUE(WaitSetting("AutoWifi", "false")); }},
      {"auto Wi-Fi on",
       {"Auto WiFi Connect"},
       false,
       [&] { EXPECT_TRUE(WaitSetting("AutoWifi", "true")); }},
      {"best quality",
       {"Projection Quality", "Best"},
       true,
       [&] {
         ExpectDialog(453, 148);
         EXPECT_TRUE(WaitSetting("JpegQuality", "85"));
         ExpectRestart();
       }},
      {"normal quality",
       {"Projection Quality", "Normal"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("JpegQuality", "65"));
         ExpectRestart();
       }},
      {"cursor 3x",
       {"Remote Cursor Size", "3x"},
       true,
       [&] { EXPECT_TRUE(WaitSetting("CursorSize", "3")); }},
      {"cursor 1x",
       {"Remote Cursor Size", "1x"},
       false,
       [&] { EXPECT_TRUE(WaitSetting("CursorSize", "1")); }},
      {"cursor 2x",
       {"Remote Cursor Size", "2x"},
       false,
       [&] { EXPECT_TRUE(WaitSetting("CursorSize", "2")); }},
      {"TV offset", {"TV Offset Compensation"}, false, [&] { ExpectDialog(426, 350); }},
      {"save profile as", {"Save Profile As..."}, true, [&] { ExpectDialog(350, 199); }},
      {"profile manager", {"Profile Manager..."}, false, [&] { ExpectDialog(350, 199); }},
      // Its server does not answer here: the warning says so.
      {"update check", {"Check for updates..."}, false, [&] { ExpectDialog(453, 148); }},
      {"about", {"About"}, true, [&] { ExpectDialog(350, 199); }},
      {"search again",
       {"Search Remote Box..."},
       false,
       [&] {
         // While presenting it asks first (its OK); then the saved profile is offered to
         // connect again.
         ExpectDialog(453, 148, "", std::pair{178, 125});
         ExpectDialog(350, 199, "Return");
         EXPECT_TRUE(WaitUntil([&] { return Logins() > loginsBefore_; }, 60000ms));
       }},
      {"exit",
       {"Exit"},
       false,
       [&] {
         const auto status = ConfirmExit();
         ASSERT_TRUE(status.has_value()) << "the sender did not end";
         EXPECT_TRUE(status->success());
       }},
  };
  RunCases(cases);
}

// The entries a receiver model adds, and the one a typed login code makes usable: "Remote
// Control" on a Ralvex receiver, the encodings on a Dorvan receiver (each restarts the
// presentation in its coding), "Show Login Code" after a login with a code of the receiver's.
TEST_F(SenderMenuNetnsTest, CommandsOfTheReceiverModels) {
  struct Model {
    const char* name;
    ReceiverSetup receiver;
  };
  ReceiverSetup typed;
  typed.loginCode = "4821";
  const Model models[] = {
      {"Ralvex", RalvexReceiver()}, {"Dorvan", DorvanReceiver()}, {"typed code", typed}};
  const std::string receiver = net_->address(beamora::test::NetnsSide::kB);
  // The coding of the image records that arrive once the restarted presentation runs.
  // Each choice below changes the coding: the restarted presentation's records show it.
  auto codingAfterRestart = [&](int want) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          const auto records = image_->Records();
          return !records.empty() && (records.back().format & 7) == want;
        },
        30000ms))
        << "coding " << want;
  };
  SwitchLoggingOn();  // the start is over when the client's log says so
  for (const Model& m : models) {
    SCOPED_TRACE(m.name);
    StartReceiver(m.receiver);
    const size_t starts = SoundStarts();
    ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
    // Until the client is done with the start the menu button opens nothing, and a click
    // repeated meanwhile may close the menu the first one opens late.
    ASSERT_TRUE(WaitForSoundStart(starts)) << "the client did not finish the start";
    std::vector<MenuCase> cases;
    if (m.receiver.vendor == "Ralvex") {
      cases = {{"remote control page", {"Remote Control..."}, false, [&] {
                  EXPECT_TRUE(WaitUntil([&] {
                    return beamora::test::ReadFileText(bin_.path() / "opened.txt") ==
                           "http://" + receiver + "/remote\n";
                  }));
                }}};
    } else if (m.receiver.vendor == "Dorvan") {
      cases = {
          {"Diff.Jpg",
           {"Screen Encoding Format", "Diff.Jpg"},
           false,
           [&] {
             EXPECT_TRUE(WaitSetting("EncodingMode", "1"));
             codingAfterRestart(kCodingJpeg);
           }},
          {"H.264",
           {"Screen Encoding Format", "H.264"},
           true,
           [&] {
             EXPECT_TRUE(WaitSetting("EncodingMode", "2"));
             codingAfterRestart(kCodingH264);
           }},
          {"Diff.Jpg again",
           {"Screen Encoding Format", "Diff.Jpg"},
           true,
           [&] { codingAfterRestart(kCodingJpeg); }},
          {"Auto",
           {"Screen Encoding Format", "Auto"},
           false,
           [&] {
             EXPECT_TRUE(WaitSetting("EncodingMode", "0"));
             codingAfterRestart(kCodingH264);
           }},
      };
    } else {
      // The on-screen code window, 340 x 58 in its top left corner. The signal watch reads the
      // link once a second and clears its own warning on a good reading; the code stays up
      // through those readings until its own timer takes it down.
      cases = {{"show the login code", {"Receiver", "Show Login Code"}, true, [&] {
                  const std::optional<ScreenWindow> w = OpenedWindow(340, 58);
                  ASSERT_TRUE(w.has_value())
                      << "no login code window; new windows:" << NewWindows();
                  EXPECT_EQ(w->x, 0);
                  EXPECT_EQ(w->y, 0);
                  const size_t readings = SignalReadings();
                  EXPECT_TRUE(WaitUntil([&] { return SignalReadings() >= readings + 2; }))
                      << "the signal watch did not read the link";
                  // (Ten low readings in a row would put the warning picture in its place.)
                  EXPECT_TRUE(Shown(w->id) || OpenedWindow(96, 41, 0ms))
                      << "the code went at a good signal reading";
                  EXPECT_TRUE(WaitUntil([&] { return !Shown(w->id); }, 30000ms))
                      << "the code window stayed";
                }}};
    }
    RunCases(cases);
    StopSender();
    StopReceiver();
    // The next receiver is met as on a first start, without the profile of this one.
    fs::remove(data_.path() / "Beamora_Sender" / "profile.ini");
  }
}

// Settings changed in the menu come back after the program ends and starts again: the menu shows
// the same checks, and the chosen coding is the one the receiver gets.
TEST_F(SenderMenuNetnsTest, SettingsSurviveARestart) {
  StartReceiver(DorvanReceiver());
  SwitchLoggingOn();  // the restarts are over when the client's log says so
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  struct Change {
    std::vector<std::string> path;
    bool keys;
    std::string key, value;
    bool restarts;  // the presentation stops and starts again: the next change waits for it
  };
  const Change changes[] = {
      {{"Screen Encoding Format", "Diff.Jpg"}, true, "EncodingMode", "1", true},
      {{"Display", "Resolution", "Small"}, false, "ResolutionMode", "Small", true},
      {{"Display", "Speedy Mode"}, true, "SpeedyMode", "false", true},
      {{"Remote Cursor Size", "3x"}, false, "CursorSize", "3", false},
      {{"Auto Power Management"}, false, "AutoPowerManager", "false", false},
      {{"Auto WiFi Connect"}, true, "AutoWifi", "false", false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.key);
    const size_t starts = SoundStarts();
    OpenMenu();
    if (c.keys) {
      PickByKeys(c.path);
    } else {
      PickByMouse(c.path);
    }
    EXPECT_TRUE(WaitSetting(c.key, c.value));
    if (c.restarts) {
      EXPECT_TRUE(WaitForSoundStart(starts)) << "the client did not restart";
    }
  }
  OpenMenu();
  PickByMouse({"Exit"});
  ASSERT_TRUE(ConfirmExit().has_value()) << "the sender did not end";
  sender_.reset();

  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  // Checked and not checked, as the changes left them.
  const struct {
    std::vector<std::string> path;
    bool checked;
  } checks[] = {
      {{"Screen Encoding Format", "Diff.Jpg"}, true},
      {{"Screen Encoding Format", "Auto"}, false},
      {{"Display", "Resolution", "Small"}, true},
      {{"Display", "Resolution", "Middle"}, false},
      {{"Display", "Speedy Mode"}, false},
      {{"Remote Cursor Size", "3x"}, true},
      {{"Remote Cursor Size", "2x"}, false},
      {{"Auto Power Management"}, false},
      {{"Auto WiFi Connect"}, false},
  };
  for (const auto& c : checks) {
    std::string name;
    for (const std::string& p : c.path) name += "/" + p;
    SCOPED_TRACE(name);
    EXPECT_EQ(MenuShowsCheck(c.path, "sender-menu-restart-" + c.path.front()), c.checked);
  }
  // The receiver gets JPEG blocks although it takes H.264.
  const auto records = image_->Records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().format & 7, kCodingJpeg);
  // Auto Power Management off: no hold from the start on.
  EXPECT_EQ(Inhibitors(), std::vector<std::string>{});
}

}  // namespace
}  // namespace beamora::sender::test

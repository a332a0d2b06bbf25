// Every command of the settings menu as a person reaches it in the running beamora-sender: the
// bar's menu button opens the menu, the pointer or the arrow keys reach the entry (through its
// sub-menus), and the command's effect is checked where a person or the receiver meets it: what
// a dialog shows (the texts the program drew), the bar left out of the receiver's picture (the
// root window's capture-layer list), the requests, pre-buffer and image coding at receiver-sim,
// the display size, quality and pointer size the client is given (its log), the display calls
// of the capture library, a helper program's record, a saved profile, the power hold at the
// simulated logind, the process ending. Commands a receiver model offers run beside a
// receiver-sim of that model. Settings changed in the menu come back after a restart.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "MediaFetcher.h"
#include "RunningSenderFixture.h"
#include "SenderVersion.h"

namespace beamora::sender::test {
namespace {

constexpr uint8_t kLogin = 0x84, kLoginEx = 0x92, kStartPlay = 0x8C;
constexpr int kCodingJpeg = 4, kCodingH264 = 7;
// The window class of the program's popup dialogs.
constexpr const char* kDialogClass = "BeamoraWnd";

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
      drawnBefore_ = DrawnTexts().size();
      clientLogBefore_ = ClientLogSize();
      displayCallsBefore_ = DisplayCalls().size();
      framesBefore_ = sim_->log().Snapshot().size();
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

  // The client's log has a message starting with text since the pick; the last such message
  // of its kind (the text up to its first blank) is that one.
  void ExpectClientLog(const std::string& text) {
    const std::string kind = text.substr(0, text.find(' ') + 1);
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<std::string> lines = ClientLogLines(kind, clientLogBefore_);
      return !lines.empty() && lines.back().rfind(text, 0) == 0;
    })) << "no \""
        << text << "\" in the client's log since the pick: "
        << ::testing::PrintToString(ClientLogLines(kind, clientLogBefore_));
  }

  // The coding of the image records that came since the pick settles on want.
  void ExpectCoding(int want) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          const auto records = image_->Records();
          return records.size() > recordsBefore_ && (records.back().format & 7) == want;
        },
        30000ms))
        << "coding " << want;
  }

  // The pre-buffer time (ms) the presentation started since the pick asked the receiver for:
  // the last SetPreBufTime request a start sends (forced; the client's activity watch sends its
  // own, unforced, as the user works or rests).
  void ExpectPreBuffer(int ms) {
    constexpr uint8_t kSetPreBufTime = 0x8E;
    std::optional<int> asked;
    EXPECT_TRUE(WaitUntil([&] {
      const std::vector<beamora::sim::LoggedFrame> frames = sim_->log().Snapshot();
      for (size_t i = framesBefore_; i < frames.size(); ++i) {
        const beamora::sim::LoggedFrame& f = frames[i];
        if (f.direction == beamora::sim::LoggedFrame::Direction::kIn &&
            f.kind == beamora::sim::LoggedFrame::Kind::kFrame && f.code == kSetPreBufTime &&
            f.payload.size() > 3 && f.payload[3] == 1)
          asked = f.payload[0] << 8 | f.payload[1];
      }
      return asked == ms;
    })) << "the receiver was asked for a pre-buffer of "
        << (asked ? std::to_string(*asked) : std::string("nothing"));
  }

  // The capture library was asked for `call` since the pick.
  void ExpectDisplayCall(const std::string& call) {
    const std::vector<std::string> all = DisplayCalls();
    const std::vector<std::string> since(
        all.begin() + static_cast<long>(std::min(displayCallsBefore_, all.size())), all.end());
    EXPECT_NE(std::find(since.begin(), since.end(), call), since.end())
        << "no " << call << " since the pick: " << ::testing::PrintToString(since);
  }

  // Whether the root window's list of windows the capture leaves out holds the bar.
  bool BarLeftOutOfCapture() const {
    const std::optional<ScreenWindow> bar = Bar();
    if (!bar) return false;
    const std::string out = Tool({"xprop", "-root", "-notype", "_BEAMORA_CAPTURE_LAYER"});
    const unsigned long id = std::stoul(bar->id);
    for (size_t at = out.find("0x"); at != std::string::npos; at = out.find("0x", at + 2))
      if (std::stoul(out.substr(at), nullptr, 16) == id) return true;
    return false;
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

  // A dialog of this size opened (having drawn a text that holds `shows`, when given); `key`
  // closes it (or a click at `button` inside it), and it goes.
  void ExpectDialog(int width, int height, const std::string& key = "Escape",
                    std::optional<std::pair<int, int>> button = std::nullopt,
                    const std::function<bool(const DrawnText&)>& shows = nullptr) {
    const std::optional<ScreenWindow> dialog = OpenedWindow(width, height);
    ASSERT_TRUE(dialog.has_value())
        << "no " << width << "x" << height << " dialog opened; new windows:" << NewWindows();
    if (shows) {
      // Drawn by a popup dialog (the menu's own texts are drawn since the pick as well).
      EXPECT_TRUE(
          WaitDrawn(drawnBefore_,
                    [&](const DrawnText& d) { return d.windowClass == kDialogClass && shows(d); })
              .has_value())
          << "the dialog did not show what it should; texts drawn since the pick:"
          << DrawnSince(drawnBefore_);
    }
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
  size_t drawnBefore_ = 0, clientLogBefore_ = 0, displayCallsBefore_ = 0, framesBefore_ = 0;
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
  // The display size the client is given: the display's largest, middle and smallest landscape
  // mode (Xvfb lists the one it has).
  const std::string displaySize =
      "SetClientDisplay " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " ";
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
      // The receiver's own network as it reports it: its name.
      {"AP-client setup",
       {"Receiver", "AP-Client Setup"},
       true,
       [&] {
         ExpectDialog(515, 309, "Escape", std::nullopt,
                      [](const DrawnText& d) { return d.text == "Room"; });
       }},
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
         ExpectClientLog(displaySize);
         ExpectRestart();
       }},
      {"small resolution",
       {"Display", "Resolution", "Small"},
       true,
       [&] {
         EXPECT_TRUE(WaitSetting("ResolutionMode", "Small"));
         ExpectClientLog(displaySize);
         ExpectRestart();
       }},
      {"middle resolution",
       {"Display", "Resolution", "Middle"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("ResolutionMode", "Middle"));
         ExpectClientLog(displaySize);
         ExpectRestart();
       }},
      // The pre-buffer the restarted presentation asks the receiver for: none for other
      // applications, a second for videos (the long one, as for a receiver of no model).
      {"speedy mode off",
       {"Display", "Speedy Mode"},
       true,
       [&] {
         EXPECT_TRUE(WaitSetting("SpeedyMode", "false"));
         ExpectRestart();
         ExpectPreBuffer(0);
       }},
      {"speedy mode on",
       {"Display", "Speedy Mode"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("SpeedyMode", "true"));
         ExpectRestart();
         ExpectPreBuffer(1000);
       }},
      // The capture leaves a hidden bar out of the receiver's picture: the bar is marked so on
      // the root window.
      {"hide the control panel",
       {"Display", "Hide Control Panel"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("UIVisible", "true"));
         EXPECT_TRUE(WaitUntil([&] { return BarLeftOutOfCapture(); }))
             << "the bar is not left out of the receiver's picture";
       }},
      {"show the control panel",
       {"Display", "Hide Control Panel"},
       true,
       [&] {
         EXPECT_TRUE(WaitSetting("UIVisible", "false"));
         EXPECT_TRUE(WaitUntil([&] { return !BarLeftOutOfCapture(); }))
             << "the bar stays out of the receiver's picture";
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
      // The menu shows the choice that the next search's Wi-Fi switch follows.
      {"auto Wi-Fi off",
       {"Auto WiFi Connect"},
       true,
       [&] {
         EXPECT_TRUE(WaitSetting("AutoWifi", "false"));
         EXPECT_FALSE(MenuShowsCheck({"Auto WiFi Connect"}, "sender-menu-autowifi-off"));
       }},
      {"auto Wi-Fi on",
       {"Auto WiFi Connect"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("AutoWifi", "true"));
         EXPECT_TRUE(MenuShowsCheck({"Auto WiFi Connect"}));
       }},
      // The quality the client encodes the restarted presentation with.
      {"best quality",
       {"Projection Quality", "Best"},
       true,
       [&] {
         ExpectDialog(453, 148);
         EXPECT_TRUE(WaitSetting("JpegQuality", "85"));
         ExpectRestart();
         ExpectClientLog("SetJpegQuality 85 ");
       }},
      {"normal quality",
       {"Projection Quality", "Normal"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("JpegQuality", "65"));
         ExpectRestart();
         ExpectClientLog("SetJpegQuality 65 ");
       }},
      // The size the client draws the pointer at in the receiver's picture.
      {"cursor 3x",
       {"Remote Cursor Size", "3x"},
       true,
       [&] {
         EXPECT_TRUE(WaitSetting("CursorSize", "3"));
         ExpectClientLog("SetCursorScale 3.00 ");
       }},
      {"cursor 1x",
       {"Remote Cursor Size", "1x"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("CursorSize", "1"));
         ExpectClientLog("SetCursorScale 1.00 ");
       }},
      {"cursor 2x",
       {"Remote Cursor Size", "2x"},
       false,
       [&] {
         EXPECT_TRUE(WaitSetting("CursorSize", "2"));
         ExpectClientLog("SetCursorScale 2.00 ");
       }},
      // A horizontal offset typed and applied: kept, handed to the client, and the restarted
      // presentation is JPEG, the coding the receiver enlarges; then the dialog (open again) is
      // closed.
      {"TV offset",
       {"TV Offset Compensation"},
       false,
       [&] {
         const std::optional<ScreenWindow> dialog = OpenedWindow(426, 350);
         ASSERT_TRUE(dialog.has_value()) << "no screen-expand dialog; new windows:" << NewWindows();
         // The dialog draws its own title bar; its controls lie below it.
         constexpr int kCaption = 24;
         Click(dialog->x + 313, dialog->y + kCaption + 203);  // the horizontal offset
         Tool({"xdotool", "key", "End", "BackSpace", "BackSpace", "BackSpace"});
         Tool({"xdotool", "type", "--delay", "40", "40"});
         Click(dialog->x + 295, dialog->y + kCaption + 304);  // Apply
         EXPECT_TRUE(WaitSetting("TVExpandWidth", "40"));
         ExpectClientLog("SetDeOverscanOffset 40 0 ");
         ExpectRestart();
         ExpectCoding(kCodingJpeg);
         ASSERT_TRUE(WaitUntil([&] { return Shown(dialog->id) || OpenedWindow(426, 350, 0ms); }));
         const std::optional<ScreenWindow> again = OpenedWindow(426, 350);
         ASSERT_TRUE(again.has_value());
         Click(again->x + 376, again->y + kCaption + 304);  // Close
         EXPECT_TRUE(WaitUntil([&] { return !Shown(again->id); })) << "the dialog did not close";
       }},
      // Filled from the connection (the receiver's name, its address, the user); saved under
      // the name typed over the receiver's.
      {"save profile as",
       {"Save Profile As..."},
       true,
       [&] {
         const std::optional<ScreenWindow> dialog = OpenedWindow(350, 199);
         ASSERT_TRUE(dialog.has_value()) << "no profile dialog; new windows:" << NewWindows();
         Tool({"xdotool", "key", "ctrl+a"});
         Tool({"xdotool", "type", "--delay", "20", "Hall B"});
         Click(dialog->x + 185, dialog->y + 176);  // Save
         EXPECT_TRUE(WaitUntil([&] { return !Shown(dialog->id); })) << "the dialog did not close";
         EXPECT_TRUE(WaitUntil([&] {
           const std::string profiles = Recorded("Beamora_Sender/profile.ini");
           return profiles.find("ProfileName=Hall B") != std::string::npos &&
                  profiles.find("ServerIP=" + receiver) != std::string::npos;
         })) << Recorded("Beamora_Sender/profile.ini");
       }},
      // The saved profiles listed by name.
      {"profile manager",
       {"Profile Manager..."},
       false,
       [&] {
         ExpectDialog(350, 199, "Escape", std::nullopt,
                      [](const DrawnText& d) { return d.text == "Hall B"; });
       }},
      // Its server does not answer here: the warning says so.
      {"update check",
       {"Check for updates..."},
       false,
       [&] {
         ExpectDialog(453, 148, "Escape", std::nullopt, [](const DrawnText& d) {
           return d.text == "Can not connect server, server disconnect.";
         });
       }},
      // The program's name with its version.
      {"about",
       {"About"},
       true,
       [&] {
         const uint16_t* v = beamora::sender::ui::kSenderVersion;
         const std::string version = " v" + std::to_string(v[0]) + "." + std::to_string(v[1]) +
                                     "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
         ExpectDialog(350, 199, "Escape", std::nullopt,
                      [&](const DrawnText& d) { return d.text == "Beamora Sender" + version; });
       }},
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

// Media Repeat reaches the receiver. A media file plays (the streaming view's open-file button);
// when the receiver reports it played to its end, the sender's answer says whether a repeat
// follows: with Media Repeat on it does, and the same file is asked for again in the repeat
// mode; off, none follows and the file is no longer served.
TEST_F(SenderMenuNetnsTest, MediaRepeatHasTheReceiverPlayTheFileAgain) {
  constexpr uint8_t kPlayVideo = 0xA0, kStopVideo = 0xA2, kStopVideoAck = 0xA3;
  constexpr uint8_t kRepeatFollows = 0x02, kRepeatMode = 3;
  const fs::path clip = data_.path() / "clip.mp4";
  int status = -1;
  const std::string made = beamora::test::RunProgram(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=160x120:rate=10:duration=2", "-pix_fmt", "yuv420p", clip.string()},
      &status);
  ASSERT_EQ(status, 0) << "ffmpeg could not make the clip: " << made;
  std::ofstream(bin_.path() / "zenity-answer.txt") << clip.string() << "\n";
  ReceiverSetup receiver;
  receiver.remoteInput = '1';  // the streaming view, where files are opened
  receiver.media = true;
  StartReceiver(receiver);
  SwitchLoggingOn();
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  ASSERT_TRUE(WaitForSoundStart()) << "the client did not finish the start";

  // The streaming view, then its open-file button until the receiver is asked to play (clicks
  // are ignored for a while after a start).
  const std::optional<ScreenWindow> bar = Bar();
  ASSERT_TRUE(bar.has_value());
  ASSERT_TRUE(WaitUntil(
      [&] {
        Click(bar->x + 11, bar->y + 55);
        Click(bar->x + 136, bar->y + 26);
        return WaitUntil([&] { return Requests(kPlayVideo) > 0; }, 2000ms);
      },
      60000ms))
      << "the file was not played";
  ASSERT_TRUE(player_.WaitPlays(1, 20000)) << "the receiver did not fetch the file";
  // The sender's answers to the receiver's reports of a file's end, as the receiver read them.
  auto answers = [&] {
    std::vector<beamora::sim::Bytes> found;
    for (const beamora::sim::LoggedFrame& f : sim_->log().Snapshot())
      if (f.direction == beamora::sim::LoggedFrame::Direction::kIn &&
          f.kind == beamora::sim::LoggedFrame::Kind::kFrame && f.code == kStopVideoAck)
        found.push_back(f.payload);
    return found;
  };
  auto lastPlay = [&] {
    beamora::sim::Bytes play;
    for (const beamora::sim::LoggedFrame& f : sim_->log().Snapshot())
      if (f.direction == beamora::sim::LoggedFrame::Direction::kIn &&
          f.kind == beamora::sim::LoggedFrame::Kind::kFrame && f.code == kPlayVideo)
        play = f.payload;
    return play;
  };

  const struct {
    const char* name;
    bool keys;
    bool repeat;
  } rows[] = {{"media repeat on", false, true}, {"media repeat off", true, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    OpenMenu();
    if (row.keys) {
      PickByKeys({"Tools", "Media Repeat"});
    } else {
      PickByMouse({"Tools", "Media Repeat"});
    }
    EXPECT_EQ(MenuShowsCheck({"Tools", "Media Repeat"}, std::string("sender-menu-") + row.name),
              row.repeat);
    const std::string url = player_.Plays().back().address;
    const size_t plays = Requests(kPlayVideo), answered = answers().size();
    // The receiver played the file to its end.
    sim_->SendEvent(kStopVideo, beamora::sim::MediaPlayer::StopEvent(url, {0, 0, 0, 0}));
    ASSERT_TRUE(WaitUntil([&] { return answers().size() > answered; }, 20000ms))
        << "the sender did not answer the file's end";
    const beamora::sim::Bytes answer = answers().back();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(answer[0] & kRepeatFollows, row.repeat ? kRepeatFollows : 0);
    if (row.repeat) {
      ASSERT_TRUE(WaitUntil([&] { return Requests(kPlayVideo) > plays; }, 20000ms))
          << "the file was not asked for again";
      const beamora::sim::Bytes play = lastPlay();
      ASSERT_GT(play.size(), 4u);
      EXPECT_EQ(play[1], kRepeatMode);
      // The receiver fetches it again from the same address.
      ASSERT_TRUE(player_.WaitPlays(2, 20000)) << "the receiver did not fetch the file again";
      EXPECT_EQ(player_.Plays().back().address, url);
    } else {
      // Once the file is no longer served nothing asks for it again.
      const auto served = beamora::sim::MediaFetcher::Parse(url);
      ASSERT_TRUE(served.has_value());
      EXPECT_TRUE(WaitUntil(
          [&] {
            int code = 0;
            net_->RunIn(beamora::test::NetnsSide::kB,
                        [&] { code = beamora::sim::MediaFetcher::Get(*served).status; });
            return code == 404;
          },
          20000ms))
          << "the file is still served";
      EXPECT_EQ(Requests(kPlayVideo), plays) << "the file was played again";
    }
  }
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
    if (m.receiver.vendor == "Dorvan") UseWindows7();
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
      // (On Windows 7, where Advanced Screen Capture is offered.)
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
          // The capture layer on (a Dorvan receiver's sender starts without it): the user is
          // told what it costs, the display's acceleration goes down for the layered windows,
          // the presentation starts again, the menu shows it on.
          {"advanced screen capture on",
           {"Advanced Screen Capture"},
           false,
           [&] {
             ExpectDialog(453, 148, "Escape", std::nullopt, [](const DrawnText& d) {
               return d.text.find("By enabling the") != std::string::npos;
             });
             EXPECT_TRUE(WaitSetting("EnableASC", "true"));
             ExpectRestart();
             ExpectDisplayCall("SetAccel 0");
             EXPECT_TRUE(MenuShowsCheck({"Advanced Screen Capture"}, "sender-menu-asc-on"));
           }},
          // Off again: full acceleration, a restart without the layer.
          {"advanced screen capture off",
           {"Advanced Screen Capture"},
           true,
           [&] {
             EXPECT_TRUE(WaitSetting("EnableASC", "false"));
             ExpectRestart();
             ExpectDisplayCall("SetAccel 5");
             EXPECT_FALSE(MenuShowsCheck({"Advanced Screen Capture"}));
           }},
      };
    } else {
      // The on-screen code window, 340 x 58 in its top left corner. The signal watch reads the
      // link once a second and clears its own warning on a good reading; the code stays up
      // through those readings until its own timer takes it down.
      cases = {
          {"show the login code", {"Receiver", "Show Login Code"}, true, [&] {
             const std::optional<ScreenWindow> w = OpenedWindow(340, 58);
             ASSERT_TRUE(w.has_value()) << "no login code window; new windows:" << NewWindows();
             EXPECT_EQ(w->x, 0);
             EXPECT_EQ(w->y, 0);
             // The code the user typed, drawn in it.
             EXPECT_TRUE(WaitDrawn(drawnBefore_,
                                   [&](const DrawnText& d) {
                                     return d.windowClass == "dedovidedavu" && d.text == "4821";
                                   })
                             .has_value())
                 << "the window does not show the code; drawn since the pick:"
                 << DrawnSince(drawnBefore_);
             // On the screen: white text on black.
             EXPECT_TRUE(WaitUntil([] {
               const RootShot shot = TakeRootShot();
               int black = 0, white = 0;
               for (int y = 0; y < 58; ++y)
                 for (int x = 0; x < 340; ++x) {
                   const uint32_t p = shot.Pixel(x, y);
                   black += p == 0;
                   white += p == 0xFFFFFF;
                 }
               return black > 340 * 58 / 2 && white > 50;
             })) << "the code window is not on the screen";
             Screenshot("sender-login-code");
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
    windowsVersion_.reset();
    osCode_ = 15;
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

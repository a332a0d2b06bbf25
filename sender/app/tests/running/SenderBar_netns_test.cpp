// What a person meets on the running sender's bar: a message that comes while the settings menu
// is open, the bar after a command restarted the presentation, the receiver list's keys, and the
// commands that need a program of the desktop (the file dialog, the browser). Screenshots of the
// steps go to build/sender/app/bar-*.png.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunningSenderFixture.h"

namespace beamora::sender::test {
namespace {

constexpr uint8_t kStartPlayAck = 0x8C;
constexpr uint8_t kLogin = 0x84, kLoginEx = 0x92;

class SenderBarNetnsTest : public RunningSenderFixture {
 protected:
  // The message dialog (453 x 148) once it shows.
  std::optional<ScreenWindow> Message(std::chrono::milliseconds limit = 30000ms) const {
    std::optional<ScreenWindow> message;
    WaitUntil([&] { return (message = WindowOfSize(453, 148)).has_value(); }, limit);
    return message;
  }
  // Clicks the message's OK and waits until it is gone.
  bool ConfirmMessage(const ScreenWindow& message) const {
    Click(message.x + 190 + 36, message.y + 115 + 11);
    return WaitUntil([&] { return !WindowOfSize(453, 148).has_value(); }, 10000ms);
  }

  // The bar's middle button (play, or stop while presenting) as the screen shows it, with the
  // pointer away from the bar.
  std::vector<uint32_t> MiddleButton() const {
    Tool({"xdotool", "mousemove", "5", "5"});
    std::vector<uint32_t> pixels;
    const std::optional<ScreenWindow> bar = Bar();
    if (!bar) return pixels;
    const RootShot shot = TakeRootShot();
    for (int y = 9; y < 55; ++y)
      for (int x = 96; x < 142; ++x) pixels.push_back(shot.Pixel(bar->x + x, bar->y + y));
    return pixels;
  }

  // The streaming view's mode button, then its open-file button until check holds (clicks are
  // ignored for a while after a presentation's start).
  bool OpenFileDialog(const std::function<bool()>& check) {
    const std::optional<ScreenWindow> bar = Bar();
    if (!bar) return false;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!check()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Click(bar->x + 11, bar->y + 55);
      Click(bar->x + 136, bar->y + 26);
      WaitUntil(check, 2000ms);
    }
    return true;
  }
};

// The receiver goes while the settings menu is open: the "server disconnect" message closes the
// menu and takes the mouse, so a click on its OK closes it.
TEST_F(SenderBarNetnsTest, ReceiverLostWhileTheMenuIsOpenTheMessageTakesTheClick) {
  StartReceiver(PlainReceiver());
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  OpenMenu();
  Screenshot("bar-menu-open");
  sim_->Stop();
  const std::optional<ScreenWindow> message = Message();
  ASSERT_TRUE(message) << "no message about the lost receiver";
  EXPECT_TRUE(VisibleWindows("BitmapMenu").empty()) << "the menu stays over the message";
  Screenshot("bar-receiver-lost");
  EXPECT_TRUE(ConfirmMessage(*message)) << "OK did not close the message";
  EXPECT_FALSE(sender_->WaitExit(0ms)) << "the sender ended";
}

// TV Offset Compensation applied while presenting restarts the presentation, and the bar shows
// it presenting again (its stop button) rather than the play button that would start it anew.
TEST_F(SenderBarNetnsTest, TvOffsetApplyWhilePresentingKeepsTheStopButton) {
  StartReceiver(PlainReceiver());
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  // The bar's look while presenting, once it has settled after the start.
  std::vector<uint32_t> presenting;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::vector<uint32_t> before = MiddleButton();
        std::this_thread::sleep_for(500ms);
        presenting = MiddleButton();
        return !presenting.empty() && presenting == before;
      },
      30000ms))
      << "the bar does not settle";
  const size_t starts = Requests(kStartPlayAck);
  OpenMenu();
  PickByKeys({"TV Offset Compensation"});
  std::optional<ScreenWindow> dialog;
  ASSERT_TRUE(WaitUntil([&] { return (dialog = WindowOfSize(426, 350)).has_value(); }))
      << "no screen-expand dialog";
  // Enter is the dialog's Apply: the presentation stops and starts again.
  Tool({"xdotool", "key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return Requests(kStartPlayAck) > starts; }, 30000ms))
      << "the apply did not restart the presentation";
  // The dialog opens again after the apply: its Close button ends it.
  int gone = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (WindowOfSize(426, 350)) {
          gone = 0;
          Click(dialog->x + 375, dialog->y + 330);
        } else {
          ++gone;
        }
        return gone >= 10;
      },
      20000ms))
      << "the screen-expand dialog stays";
  EXPECT_TRUE(WaitUntil([&] { return MiddleButton() == presenting; }, 20000ms))
      << "the bar does not show the presentation it restarted";
  Screenshot("bar-after-tv-offset");
}

// Two receivers answer: the receiver list comes up with the first row chosen; Down moves the
// choice to the second row, and Enter connects to that one.
TEST_F(SenderBarNetnsTest, DownAndEnterInTheReceiverListConnectToTheSecondRow) {
  StartReceiver(PlainReceiver());
  // The second receiver beside the first, answering the search a moment later so that it is
  // the list's second row.
  const std::string second = "10.77.0.3";
  std::string why;
  ASSERT_TRUE(net_->IpIn(beamora::test::NetnsSide::kB,
                         {"addr", "add", second + "/24", "dev", "veth-b"}, &why))
      << why;
  beamora::sim::CommandReceiverOptions o;
  o.address = second;
  o.ports = {3268};
  o.record.address = *beamora::net::Ipv4FromText(second);
  o.record.name = "Hall";
  o.record.built_in_code = 1;
  o.record.protocol_version = 298;
  o.login_code = "3170";
  beamora::sim::CommandReceiver hall(o);
  int started = -1;
  net_->RunIn(beamora::test::NetnsSide::kB, [&] { started = hall.Start(); });
  ASSERT_EQ(started, 0);
  beamora::sim::DiscoveryResponderOptions d;
  d.reply = o.record.ToBytes();
  d.reply_from = o.record.address;
  d.reply_delay = 300ms;
  beamora::sim::DiscoveryResponder hallAnswers(d);
  net_->RunIn(beamora::test::NetnsSide::kB, [&] { started = hallAnswers.Start(); });
  ASSERT_EQ(started, 0);

  ASSERT_NO_FATAL_FAILURE(StartSender());
  ASSERT_TRUE(WaitUntil([&] { return WindowOfSize(350, 222).has_value(); }, 60000ms))
      << "no receiver list";
  Tool({"xdotool", "key", "Down"});
  Screenshot("bar-receiver-list-down");
  Tool({"xdotool", "key", "Return"});
  auto logins = [](beamora::sim::CommandReceiver& r) {
    size_t n = 0;
    for (const beamora::sim::LoggedFrame& f : r.log().Snapshot())
      if (f.direction == beamora::sim::LoggedFrame::Direction::kIn &&
          f.kind == beamora::sim::LoggedFrame::Kind::kFrame &&
          (f.code == kLogin || f.code == kLoginEx))
        ++n;
    return n;
  };
  EXPECT_TRUE(WaitUntil([&] { return logins(hall) > 0; }, 30000ms))
      << "Enter did not connect to the second row";
  EXPECT_EQ(logins(*sim_), 0u) << "the first row was connected";
  sender_.reset();
  hallAnswers.Stop();
  hall.Stop();
}

// The open-file button of the streaming view asks the desktop's file dialog for a media file
// under a title that says so.
TEST_F(SenderBarNetnsTest, TheMediaFileDialogIsTitledByWhatIsChosen) {
  // A zenity that writes down its arguments and answers as a cancel.
  const fs::path args = bin_.path() / "zenity-args.txt";
  WriteStub("zenity", "printf '%s\\n' \"$@\" > '" + args.string() + ".tmp'\nmv '" + args.string() +
                          ".tmp' '" + args.string() + "'\nexit 1\n");
  ReceiverSetup receiver;
  receiver.remoteInput = '1';
  StartReceiver(receiver);
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  ASSERT_TRUE(OpenFileDialog([&] { return fs::exists(args); })) << "no file dialog was asked for";
  const std::string asked = beamora::test::ReadFileText(args);
  EXPECT_NE(asked.find("--title=Media files (all types)\n"), std::string::npos) << asked;
}

// The processes (other than this test) whose environment holds entry: what the sender started
// with the entry it inherited, and what those started in turn.
std::vector<pid_t> ProcessesWithEnvironmentEntry(const std::string& entry) {
  std::vector<pid_t> found;
  for (const auto& dir : fs::directory_iterator("/proc")) {
    const std::string name = dir.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    std::ifstream environ(dir.path() / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)),
                           std::istreambuf_iterator<char>());
    if (text.find(entry + '\0') != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Started without a session bus, the sender's file dialog (the real zenity) starts no bus,
// accessibility or settings service of its own: once the dialog is cancelled and the sender has
// ended through its menu, nothing it started is left running.
TEST_F(SenderBarNetnsTest, TheFileDialogWithoutASessionBusLeavesNothingRunning) {
  fs::remove(bin_.path() / "zenity");  // the desktop's own
  const std::string value = std::to_string(::getpid()) + "-" + data_.path().filename().string();
  const std::string entry = "BEAMORA_BAR_TEST_TAG=" + value;
  beamora::test::ScopedEnv tagged("BEAMORA_BAR_TEST_TAG", value);
  beamora::test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ReceiverSetup receiver;
  receiver.remoteInput = '1';
  StartReceiver(receiver);
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  auto dialogShown = [] {
    int status = 0;
    const std::string found =
        Tool({"xdotool", "search", "--onlyvisible", "--name", "^Media files"}, &status);
    return status == 0 && !found.empty();
  };
  ASSERT_TRUE(OpenFileDialog(dialogShown)) << "the file dialog did not show";
  // Escape is typed on the focused dialog, not sent to the window xdotool found: xdotool types
  // to a named window with the real keyboard only while it has the focus, so once the dialog
  // closed on the press, the release would go to the gone window and Escape would stay held
  // down, the server repeating it into the sender's menu and its exit question.
  Tool({"xdotool", "search", "--onlyvisible", "--name", "^Media files", "windowfocus", "--sync"});
  Tool({"xdotool", "key", "Escape"});
  EXPECT_TRUE(WaitUntil([&] { return !dialogShown(); }, 10000ms));
  // The bar answers as before the dialog: its menu's Exit ends the sender.
  OpenMenu();
  PickByMouse({"Exit"});
  EXPECT_TRUE(ConfirmExit().has_value()) << "the sender did not end through its menu";
  const bool none =
      WaitUntil([&] { return ProcessesWithEnvironmentEntry(entry).empty(); }, 10000ms);
  std::string left;
  for (const pid_t pid : ProcessesWithEnvironmentEntry(entry)) {
    left += " " + beamora::test::ReadFileText("/proc/" + std::to_string(pid) + "/comm");
    ::kill(pid, SIGKILL);  // not to outlive the test
  }
  EXPECT_TRUE(none) << "left running:" << left;
}

// The pointer resting on one of the bar's buttons shows the button's tip: a small box below the
// pointer with the button's text, which goes when the pointer leaves. The presentation view
// offers the streaming view's button; the streaming view its media buttons and the way back. While
// the settings menu is open the program's own tip window waits below the screen, out of the
// menu's way. Screenshots: build/sender/app/bar-tip-*.png.
TEST_F(SenderBarNetnsTest, TheBarsButtonsShowTheirTipsUnderThePointer) {
  ReceiverSetup receiver;
  receiver.remoteInput = '1';  // the bar then offers its streaming view
  StartReceiver(receiver);
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  const std::optional<ScreenWindow> bar = Bar();
  ASSERT_TRUE(bar.has_value());
  struct Tip {
    const char* name;
    int x, y;  // the button's middle on the bar
    const char* text;
    bool thenClick;  // the button is clicked after its tip: the next ones are in its view
  };
  const Tip tips[] = {
      {"streaming-mode", 11, 55, "Streaming Mode", true},
      {"open", 136, 26, "Open", false},
      {"mute", 167, 26, "Mute", false},
      {"presentation-mode", 11, 11, "Presentation Mode", false},
  };
  for (const Tip& t : tips) {
    SCOPED_TRACE(t.name);
    Tool({"xdotool", "mousemove", "5", "5"});
    ASSERT_TRUE(WaitUntil([] { return VisibleWindows("^tooltips_class32$").empty(); }))
        << "a tip stays after the pointer left";
    const size_t drawn = DrawnTexts().size();
    const int x = bar->x + t.x, y = bar->y + t.y;
    // The pointer comes to rest on the button as a hand brings it: a few small moves.
    Tool({"xdotool", "mousemove", std::to_string(x - 6), std::to_string(y), "sleep", "0.2",
          "mousemove", std::to_string(x - 3), std::to_string(y), "sleep", "0.2", "mousemove",
          std::to_string(x), std::to_string(y)});
    std::vector<ScreenWindow> shown;
    ASSERT_TRUE(WaitUntil([&] { return !(shown = VisibleWindows("^tooltips_class32$")).empty(); }))
        << "no tip over the button";
    // Just below the pointer.
    EXPECT_EQ(shown.front().x, x);
    EXPECT_EQ(shown.front().y, y + 20);
    const std::optional<DrawnText> text =
        WaitDrawn(drawn, [](const DrawnText& d) { return d.windowClass == "tooltips_class32"; });
    ASSERT_TRUE(text.has_value()) << "the tip drew no text:" << DrawnSince(drawn);
    EXPECT_EQ(text->text, t.text);
    Screenshot(std::string("bar-tip-") + t.name);
    if (t.thenClick) {
      Click(x, y);
      // The streaming view's open-file button is there once the view is.
      ASSERT_TRUE(WaitUntil([&] {
        const RootShot shot = TakeRootShot();
        return shot.Pixel(bar->x + 136, bar->y + 26) != shot.Pixel(bar->x + 136, bar->y + 60);
      }));
    }
  }

  // The settings menu open: no tip over it; the program's tip window is parked below the screen.
  Tool({"xdotool", "mousemove", "5", "5"});
  OpenMenu();
  std::vector<ScreenWindow> parked;
  EXPECT_TRUE(WaitUntil([&] {
    parked = VisibleWindows("^BeamoraTipWnd$");
    return !parked.empty() && parked.front().y >= kHeight;
  })) << "the tip window is not out of the menu's way";
  EXPECT_TRUE(VisibleWindows("^tooltips_class32$").empty());
  CloseMenus();
  // It was parked without activation: the keyboard focus is not left on an unseen window. The
  // menu's closing went through the program after the tip window's mapping, so a focus taken
  // there would be in place by now.
  ASSERT_FALSE(parked.empty());
  std::string focus = Tool({"xdotool", "getwindowfocus"});
  while (!focus.empty() && focus.back() == '\n') focus.pop_back();
  EXPECT_NE(focus, parked.front().id) << "the keyboard focus is on the parked tip window";
}

// "Remote Control..." when no browser can be started (xdg-open finds none and says so by its
// status, as it does on a desktop without a browser): the user gets a message that says so.
TEST_F(SenderBarNetnsTest, RemoteControlWithoutABrowserSaysSo) {
  const fs::path opened = bin_.path() / "opened.txt";
  WriteStub("xdg-open", "printf '%s\\n' \"$1\" >> '" + opened.string() + "'\n" +
                            "echo \"xdg-open: no method available for opening '$1'\" >&2\n" +
                            "exit 3\n");
  StartReceiver(RalvexReceiver());
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  OpenMenu();
  PickByMouse({"Remote Control..."});
  const std::optional<ScreenWindow> message = Message();
  ASSERT_TRUE(message) << "no word that no browser came";
  Screenshot("bar-no-browser");
  EXPECT_EQ(beamora::test::ReadFileText(opened),
            "http://" + net_->address(beamora::test::NetnsSide::kB) + "/remote\n");
  EXPECT_TRUE(ConfirmMessage(*message));
}

}  // namespace
}  // namespace beamora::sender::test

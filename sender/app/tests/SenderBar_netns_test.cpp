// What a person meets on the running sender's bar, with receiver-sim as the receiver: messages
// that come while the settings menu is open, the settings menu's commands against a presenting
// receiver, and the commands that need a program of the desktop. Screenshots of the steps go to
// build/sender/app/bar-*.png.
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

#include "SenderNetnsFixture.h"

namespace {

using namespace std::chrono_literals;

class SenderBarNetnsTest : public beamora::sender::SenderNetnsFixture {
 protected:
  // The message dialog (453 x 148, centred) and the screen point of its OK button.
  static constexpr const char* kMessageSize = "453x148";
  static constexpr int kMessageOkX = (kWidth - 453) / 2 + 190 + 36;
  static constexpr int kMessageOkY = (kHeight - 148) / 2 + 115 + 11;

  // The bar's middle button (play, or stop while presenting) as the screen shows it, with the
  // pointer away from the bar.
  std::shared_ptr<beamora::ui::Surface> MiddleButton() {
    Xdo({"mousemove", "5", "5"});
    return Grab(kBarX + 96, kBarY + 9, 46, 46);
  }
  static bool SamePixels(const beamora::ui::Surface& a, const beamora::ui::Surface& b) {
    if (a.width() != b.width() || a.height() != b.height()) return false;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x)
        if (a.Row(y)[x] != b.Row(y)[x]) return false;
    return true;
  }

  static bool MenuShown(bool shown) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    do {
      int status = 0;
      const std::string found = beamora::test::RunProgram(
          {"xdotool", "search", "--onlyvisible", "--class", "^BitmapMenu$"}, &status);
      if ((status == 0 && !found.empty()) == shown) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
};

// The receiver goes while the settings menu is open: the "server disconnect" message closes the
// menu and takes the mouse, so a click on its OK closes it.
TEST_F(SenderBarNetnsTest, ReceiverLostWhileTheMenuIsOpenTheMessageTakesTheClick) {
  StartReceiver(true);
  StartPresenting();
  OpenSettingsMenu();
  ASSERT_TRUE(MenuShown(true)) << "the settings menu did not open";
  Screenshot("bar-menu-open.png");
  sim_->Stop();
  ASSERT_TRUE(WaitWindowOfSize(kMessageSize, 30s)) << "no message about the lost receiver";
  EXPECT_TRUE(MenuShown(false)) << "the menu stays over the message";
  Screenshot("bar-receiver-lost.png");
  ASSERT_EQ(
      Xdo({"mousemove", std::to_string(kMessageOkX), std::to_string(kMessageOkY), "click", "1"}),
      0);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (WaitWindowOfSize(kMessageSize, 0ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "OK did not close the message";
    std::this_thread::sleep_for(50ms);
  }
  Screenshot("bar-after-ok.png");
  EXPECT_FALSE(sender_->WaitExit(0ms)) << "the sender ended";
}

// TV Offset Compensation applied while presenting restarts the presentation, and the bar shows
// it presenting again (its stop button) rather than the play button that would start it anew.
TEST_F(SenderBarNetnsTest, TvOffsetApplyWhilePresentingKeepsTheStopButton) {
  StartReceiver(true);
  StartPresenting();
  // The bar's look while presenting; taken once the play guard after the start is over.
  std::shared_ptr<beamora::ui::Surface> presenting;
  const auto steady = std::chrono::steady_clock::now() + 30s;
  for (auto previous = MiddleButton(); std::chrono::steady_clock::now() < steady;) {
    std::this_thread::sleep_for(500ms);
    auto now = MiddleButton();
    ASSERT_TRUE(now && previous);
    if (SamePixels(*now, *previous)) {
      presenting = now;
      break;
    }
    previous = now;
  }
  ASSERT_TRUE(presenting) << "the bar does not settle";
  const size_t starts = Requests(kStartPlayAck);
  OpenSettingsMenu();
  ASSERT_TRUE(MenuShown(true));
  // Search Remote Box, Projection Quality, Remote Cursor Size, TV Offset Compensation.
  ASSERT_EQ(Xdo({"key", "Down", "Down", "Down", "Down"}), 0);
  Screenshot("bar-menu-tv-offset.png");
  ASSERT_EQ(Xdo({"key", "Return"}), 0);
  ASSERT_TRUE(WaitWindowOfSize("426x350", 30s)) << "no screen-expand dialog";
  Screenshot("bar-tv-offset-dialog.png");
  // Enter is the dialog's Apply: the presentation stops and starts again.
  ASSERT_EQ(Xdo({"key", "Return"}), 0);
  ASSERT_TRUE(beamora::test::WaitFor([&] { return Requests(kStartPlayAck) > starts; }, 30000))
      << "the apply did not restart the presentation";
  // The dialog opens again after the apply: its Close button ends it.
  const auto closing = std::chrono::steady_clock::now() + 20s;
  for (int gone = 0; gone < 10;) {
    ASSERT_LT(std::chrono::steady_clock::now(), closing) << "the screen-expand dialog stays";
    if (WaitWindowOfSize("426x350", 0ms)) {
      gone = 0;
      Xdo({"mousemove", std::to_string((kWidth - 426) / 2 + 375),
           std::to_string((kHeight - 350) / 2 + 330), "click", "1"});
    } else {
      ++gone;
    }
    std::this_thread::sleep_for(100ms);
  }
  const auto end = std::chrono::steady_clock::now() + 20s;
  bool same = false;
  while (!same && std::chrono::steady_clock::now() < end) {
    const auto now = MiddleButton();
    same = now && SamePixels(*now, *presenting);
    if (!same) std::this_thread::sleep_for(100ms);
  }
  Screenshot("bar-after-tv-offset.png");
  EXPECT_TRUE(same) << "the bar does not show the presentation it restarted";
}

// Two receivers answer: the receiver list comes up with the first row chosen; Down moves the
// choice to the second row, and Enter connects to that one.
TEST_F(SenderBarNetnsTest, DownAndEnterInTheReceiverListConnectToTheSecondRow) {
  StartReceiver(true);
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

  StartSender();
  ASSERT_TRUE(WaitWindowOfSize("350x222", 60s)) << "no receiver list";
  Screenshot("bar-receiver-list.png");
  ASSERT_EQ(Xdo({"key", "Down"}), 0);
  Screenshot("bar-receiver-list-down.png");
  ASSERT_EQ(Xdo({"key", "Return"}), 0);
  constexpr uint8_t kLogin = 0x84, kLoginEx = 0x92;
  auto logins = [](beamora::sim::CommandReceiver& r) {
    return RequestsOf(r, kLogin) + RequestsOf(r, kLoginEx);
  };
  EXPECT_TRUE(beamora::test::WaitFor([&] { return logins(hall) > 0; }, 30000))
      << "Enter did not connect to the second row";
  EXPECT_EQ(logins(*sim_), 0u) << "the first row was connected";
  sender_.reset();
  hallAnswers.Stop();
  hall.Stop();
}

// The open-file button of the streaming view asks the desktop's file dialog (zenity here, with
// no session bus for a portal) for a media file under a title that says so.
TEST_F(SenderBarNetnsTest, TheMediaFileDialogIsTitledByWhatIsChosen) {
  // A zenity that writes down its arguments and answers as a cancel.
  beamora::test::TempDir bin;
  const std::filesystem::path args = bin.path() / "args";
  std::ofstream(bin.path() / "zenity")
      << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << args.string() << ".tmp'\n"
      << "mv '" << args.string() << ".tmp' '" << args.string() << "'\nexit 1\n";
  std::filesystem::permissions(bin.path() / "zenity", std::filesystem::perms::owner_all);
  beamora::test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  beamora::test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  StartReceiver(true, [](beamora::sim::CommandReceiverOptions& o) { o.record.remote_input = '1'; });
  StartPresenting();
  // The streaming view's mode button, then its open-file button (clicks are ignored for a while
  // after the presentation's start).
  ASSERT_EQ(
      Xdo({"mousemove", std::to_string(kBarX + 11), std::to_string(kBarY + 55), "click", "1"}), 0);
  Screenshot("bar-streaming-view.png");
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!std::filesystem::exists(args)) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the file dialog was not asked for";
    Xdo({"mousemove", std::to_string(kBarX + 136), std::to_string(kBarY + 26), "click", "1"});
    beamora::test::WaitFor([&] { return std::filesystem::exists(args); }, 1000);
  }
  const std::string asked = beamora::test::ReadFileText(args);
  EXPECT_NE(asked.find("--title=Media files (all types)\n"), std::string::npos) << asked;
}

// The processes (other than this test) whose environment holds tag: what the sender started
// with the tag it inherited, and what those started in turn.
std::vector<pid_t> TaggedProcesses(const std::string& tag) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)),
                           std::istreambuf_iterator<char>());
    if (text.find(tag + '\0') != std::string::npos) found.push_back(pid);
  }
  return found;
}

// Started without a session bus, the sender's file dialog (the real zenity) starts no bus,
// accessibility or settings service of its own: once the dialog is cancelled and the sender has
// ended, nothing it started is left running.
TEST_F(SenderBarNetnsTest, TheFileDialogWithoutASessionBusLeavesNothingRunning) {
  const std::string tag =
      "BEAMORA_BAR_TEST_TAG=" + std::to_string(::getpid()) + "-" + data_.path().filename().string();
  beamora::test::ScopedEnv tagged("BEAMORA_BAR_TEST_TAG", tag.substr(tag.find('=') + 1));
  beamora::test::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  StartReceiver(true, [](beamora::sim::CommandReceiverOptions& o) { o.record.remote_input = '1'; });
  StartPresenting();
  ASSERT_EQ(
      Xdo({"mousemove", std::to_string(kBarX + 11), std::to_string(kBarY + 55), "click", "1"}), 0);
  // The open-file button until zenity's dialog shows (clicks are ignored for a while after the
  // presentation's start).
  auto dialogShown = [] {
    int status = 0;
    const std::string found = beamora::test::RunProgram(
        {"xdotool", "search", "--onlyvisible", "--name", "^Media files"}, &status);
    return status == 0 && !found.empty();
  };
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!dialogShown()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the file dialog did not show";
    Xdo({"mousemove", std::to_string(kBarX + 136), std::to_string(kBarY + 26), "click", "1"});
    beamora::test::WaitFor(dialogShown, 2000);
  }
  Screenshot("bar-file-dialog.png");
  ASSERT_EQ(Xdo({"search", "--onlyvisible", "--name", "^Media files", "windowfocus", "--sync",
                 "key", "Escape"}),
            0);
  EXPECT_TRUE(beamora::test::WaitFor([&] { return !dialogShown(); }, 10000));
  int status = -1;
  beamora::test::RunProgram(
      {(beamora::test::BinaryDir() / "bin" / "beamora-sender").string(), "-K"}, &status);
  EXPECT_EQ(status, 0);
  // The exit while presenting asks first; OK is its left button.
  ASSERT_TRUE(WaitWindowOfSize(kMessageSize, 30s)) << "no question before the exit";
  ASSERT_EQ(Xdo({"mousemove", std::to_string((kWidth - 453) / 2 + 144 + 36),
                 std::to_string((kHeight - 148) / 2 + 115 + 11), "click", "1"}),
            0);
  ASSERT_TRUE(sender_->WaitExit(30s)) << "the sender did not end";
  const bool none = beamora::test::WaitFor([&] { return TaggedProcesses(tag).empty(); }, 10000);
  std::string left;
  for (const pid_t pid : TaggedProcesses(tag)) {
    left += " " + beamora::test::ReadFileText("/proc/" + std::to_string(pid) + "/comm");
    ::kill(pid, SIGKILL);  // not to outlive the test
  }
  EXPECT_TRUE(none) << "left running:" << left;
}

// "Remote Control..." when no browser can be started (xdg-open finds none and says so by its
// status, as it does on a desktop without a browser): the user gets a message that says so.
TEST_F(SenderBarNetnsTest, RemoteControlWithoutABrowserSaysSo) {
  beamora::test::TempDir bin;
  const std::filesystem::path asked = bin.path() / "asked";
  std::ofstream(bin.path() / "xdg-open")
      << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << asked.string() << "'\n"
      << "echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  beamora::test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  // A receiver whose model offers the remote control page.
  StartReceiver(true, [](beamora::sim::CommandReceiverOptions& o) { o.record.vendor = "Ralvex"; });
  StartPresenting();
  OpenSettingsMenu();
  ASSERT_TRUE(MenuShown(true));
  // "Remote Control..." is the first entry.
  ASSERT_EQ(Xdo({"key", "Down"}), 0);
  Screenshot("bar-menu-remote-control.png");
  ASSERT_EQ(Xdo({"key", "Return"}), 0);
  ASSERT_TRUE(WaitWindowOfSize(kMessageSize, 30s)) << "no word that no browser came";
  Screenshot("bar-no-browser.png");
  EXPECT_EQ(beamora::test::ReadFileText(asked),
            "http://" + net_->address(beamora::test::NetnsSide::kB) + "/remote\n");
  ASSERT_EQ(
      Xdo({"mousemove", std::to_string(kMessageOkX), std::to_string(kMessageOkY), "click", "1"}),
      0);
  EXPECT_TRUE(beamora::test::WaitFor([] { return !WaitWindowOfSize(kMessageSize, 0ms); }, 10000));
}

}  // namespace

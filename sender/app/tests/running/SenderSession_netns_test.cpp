// The real beamora-sender beside receiver-sim, for what only the running program shows: the
// receiver's Wi-Fi client settings applied from the bar's menu (the program keeps the key, logs
// out and ends by itself, and the next start opens the bar again), and the application log that
// a login, a presentation, the receiver's loss and the exit write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PulseServer.h"
#include "RunningSenderFixture.h"

namespace beamora::sender::test {
namespace {

using beamora::test::ReadFileText;

// The receiver's Wi-Fi client dialog and the message box, by their size, and the client points
// of their OK buttons.
constexpr int kApClientWidth = 515, kApClientHeight = 309;
constexpr int kApClientOkX = 335 + 36, kApClientOkY = 272 + 11;
constexpr int kMessageWidth = 453, kMessageHeight = 148;
constexpr int kMessageOkX = 190 + 36, kMessageOkY = 115 + 11;
constexpr int kQuestionOkX = 178, kQuestionOkY = 125;  // the OK of its OK / Cancel form
// The receiver's own report that a presentation started.
constexpr uint8_t kStartPlayImageEvent = 0x86;
// The receiver's login requests (plain and extended).
constexpr uint8_t kLogin = 0x84, kLoginEx = 0x92;

class SenderSessionTest : public RunningSenderFixture {
 protected:
  // The sender runs as Windows XP, its audio helper programs recording their calls in helpers.
  struct WindowsXpAudio {
    explicit WindowsXpAudio(const fs::path& helpers)
        : tuneset("TUNESET_RECORD", helpers.string()),
          repeater("AUDIOREPEATER_RECORD", helpers.string()),
          core("COREAUDIO_RECORD", helpers.string()) {}
    beamora::test::ScopedEnv version{"BEAMORA_WINDOWS_VERSION", "5.1.2600 SP3"};
    beamora::test::ScopedEnv tuneset, repeater, core;
  };

  // Ends the running program through the command hand-over's exit, as a start with "-K" does.
  void ExitThroughHandOver() {
    ASSERT_TRUE(StartBeside({"-K"})->WaitExit(20000ms)) << "the second start did not end";
  }

  // The receiver goes away: its connections close and nothing answers any more.
  void LoseReceiver() { receiverSim_.Vanish(); }

  // Closes the message box the program shows next with its OK button.
  void ConfirmMessage() {
    std::optional<ScreenWindow> message;
    ASSERT_TRUE(WaitUntil([&] {
      return (message = WindowOfSize(kMessageWidth, kMessageHeight)).has_value();
    })) << "no message box";
    Click(message->x + kMessageOkX, message->y + kMessageOkY);
  }

  size_t Logins() const { return Requests(kLogin) + Requests(kLoginEx); }

  std::string AppLog() const { return ReadFileText(SenderFolder() / "log" / "Deskcast_App.log"); }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitUntil([&] { return AppLog().find(text) != std::string::npos; }, limit);
  }
  // The lines of the application log whose message (after "| ") starts with text.
  std::vector<std::string> LogLines(const std::string& text) const {
    std::vector<std::string> found;
    std::istringstream lines(AppLog());
    for (std::string line; std::getline(lines, line);) {
      const size_t bar = line.find("| ");
      if (bar != std::string::npos && line.compare(bar + 2, text.size(), text) == 0)
        found.push_back(line);
    }
    return found;
  }
};

// An accepted Wi-Fi client configuration: the receiver gets it and the reboot, the program keeps
// the receiver's name and the key in its settings, tells the user, hides its bar (a start
// meanwhile shows it again), logs out and ends by itself; the next start opens the bar again.
TEST_F(SenderSessionTest, AcceptedWifiClientApplyStoresTheKeyAndEndsTheProgram) {
  ReceiverSetup receiver = PlainReceiver();
  beamora::sim::ApClientOptions ap;
  ap.enabled = true;
  ap.essid = "Home router";
  ap.mode = 7;  // WPA2-AES
  ap.key = "wpa2 home key";
  receiver.apClient = ap;
  StartReceiver(receiver);
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());

  OpenMenu();
  PickByKeys({"Receiver", "AP-Client Setup"});
  std::optional<ScreenWindow> dialog;
  ASSERT_TRUE(WaitUntil([&] {
    return (dialog = WindowOfSize(kApClientWidth, kApClientHeight)).has_value();
  })) << "no Wi-Fi client dialog";
  // The receiver's own network shows as "TV WiFi AP SSID:" (the receiver's name), the key masked.
  Screenshot("wifi_client_dialog");
  Click(dialog->x + kApClientOkX, dialog->y + kApClientOkY);
  ConfirmMessage();  // the receiver reboots and the program ends

  // Meanwhile the bar is hidden, and a second start brings it back.
  EXPECT_TRUE(WaitUntil([&] { return !Bar().has_value(); })) << "the bar stays on show";
  ASSERT_TRUE(StartBeside({})->WaitExit(20000ms)) << "the second start did not end";
  EXPECT_TRUE(WaitUntil([&] { return Bar().has_value(); })) << "the bar stays hidden";
  const auto status = sender_->WaitExit(60000ms);
  ASSERT_TRUE(status) << "the program did not end after the receiver took its settings";
  EXPECT_TRUE(status->success());

  ASSERT_EQ(sim_->ap_client()->Taken().size(), 1u);
  EXPECT_EQ(sim_->ap_client()->Taken()[0].essid, "Home router");
  EXPECT_EQ(sim_->ap_client()->Taken()[0].key, "wpa2 home key");
  EXPECT_EQ(sim_->ap_client()->Reboots(), 1);
  EXPECT_EQ(Setting("DeviceNameByNSWCipher"), "Room");
  EXPECT_EQ(Setting("WifiKeyByNSWCipher"), "wpa2 home key");
  struct stat st {};
  ASSERT_EQ(::stat((SenderFolder() / "Beamora_Sender.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(sim_->Departures(), std::vector<std::string>{});

  ASSERT_NO_FATAL_FAILURE(
      StartSenderAndPresent());  // the next start opens the bar and presents again
}

// The application log of a run with logging on: its header, the signal watch of the
// presentation, the lost connection and both lines of the exit, and never the login code.
TEST_F(SenderSessionTest, LogHoldsTheRunsLinesFromLoginToExit) {
  SwitchLoggingOn();
  ReceiverSetup receiver = PlainReceiver();
  receiver.loginCode = "4821";
  StartReceiver(receiver);
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  EXPECT_TRUE(WaitForLog("| Siganl Quality is ", 20000ms) ||
              WaitForLog("| Reciever is not support signal detectation", 1000ms))
      << AppLog();

  LoseReceiver();
  EXPECT_TRUE(WaitForLog("| \tQZSClientEXDoEvent:OnConnectClose [", 30000ms)) << AppLog();
  ConfirmMessage();  // "Can not connect server, server disconnect."
  ExitThroughHandOver();
  ASSERT_TRUE(sender_->WaitExit(30000ms)) << "the program did not end";

  const std::string log = AppLog();
  EXPECT_EQ(log.find(" DEBUG | ================== Deskcast Log =================="), 12u) << log;
  EXPECT_EQ(LogLines("This program is compiled on ").size(), 1u) << log;
  const std::vector<std::string> exits = LogLines("App exit [");
  EXPECT_EQ(exits.size(), 2u) << log;
  for (const std::string& line : exits) EXPECT_NE(line.find(" DEBUG | "), std::string::npos);
  EXPECT_EQ(log.find("4821"), std::string::npos) << "the login code reached the log";
}

// On an older system whose mixer records the PC's own output, a presentation start routes the
// sound: the routing's trace reaches the application log under the window's source name. (The
// client knows that the sound goes to the receiver once its own start has run; the receiver's
// report of a start after it brings the trace.)
TEST_F(SenderSessionTest, AudioRoutingTraceReachesTheLogOnAnOlderSystem) {
  BEAMORA_REQUIRE_PULSE(pulse_, {{"speakers", "Speakers"}});
  pulse_.UseFromThisProcess();
  const WindowsXpAudio xp(data_.path() / "helpers");
  SwitchLoggingOn();
  StartReceiver(PlainReceiver());
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  ASSERT_TRUE(WaitForSoundStart()) << "the client did not start its sound";
  sim_->SendEvent(kStartPlayImageEvent, {0x80});
  EXPECT_TRUE(WaitForLog("| \tStart audio presentation [KVinMainDlg:", 30000ms)) << AppLog();
  EXPECT_EQ(LogLines("\tAudio device change start [KVinMainDlg:").size(), 1u) << AppLog();
  EXPECT_EQ(LogLines("\tTuneset Start [KVinMainDlg:").size(), 1u) << AppLog();

  LoseReceiver();
  ConfirmMessage();
  ExitThroughHandOver();
  EXPECT_TRUE(sender_->WaitExit(30000ms)) << "the program did not end";
}

// On Windows XP without a recording source of the PC's own output the sound reaches the
// receiver only through the virtual devices. Once a presentation sent it there, a later login
// that finds them gone tells the user and ends the program: the virtual cable is plugged in
// after the start-up, before a login, and is gone when the user searches again.
TEST_F(SenderSessionTest, LoginWithoutTheVirtualAudioDevicesEndsTheProgramOnWindowsXp) {
  // No device at the start: the mixer finds no output to record.
  BEAMORA_REQUIRE_PULSE(pulse_, {});
  pulse_.UseFromThisProcess();
  const WindowsXpAudio xp(data_.path() / "helpers");
  SwitchLoggingOn();
  StartReceiver(PlainReceiver());
  // A first run leaves the profile whose quick connect dialog holds the next start's login
  // until the cable is in.
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  StopSender();
  const size_t soundStarts = SoundStarts();
  StartSenderAndPresent([&] {
    bool plugged = false;
    pulse_.Pactl({"load-module", "module-null-sink", "sink_name=cable",
                  "sink_properties='device.description=\"Virtual Cable 1\"'"},
                 &plugged);
    ASSERT_TRUE(plugged) << "the virtual cable did not load";
  });
  if (HasFatalFailure()) return;
  // The routing runs only when the client sends the sound to the receiver.
  ASSERT_TRUE(WaitForSoundStart(soundStarts)) << "the client did not start its sound";
  sim_->SendEvent(kStartPlayImageEvent, {0x80});
  ASSERT_TRUE(WaitForLog("| \tStart audio presentation [KVinMainDlg:", 30000ms)) << AppLog();

  ASSERT_TRUE(pulse_.RemoveSink("cable"));
  const size_t loginsBefore = Logins();
  OpenMenu();
  PickByMouse({"Search Remote Box..."});
  // It asks before it leaves the receiver (OK of the question).
  std::optional<ScreenWindow> question;
  ASSERT_TRUE(WaitUntil([&] {
    return (question = WindowOfSize(kMessageWidth, kMessageHeight)).has_value();
  })) << "no question before the search";
  Click(question->x + kQuestionOkX, question->y + kQuestionOkY);
  ASSERT_TRUE(WaitUntil([&] { return WindowOfSize(350, 199).has_value(); }, 60000ms))
      << "no quick connect dialog";
  Tool({"xdotool", "key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return !WindowOfSize(350, 199).has_value(); }))
      << "the quick connect dialog stays";

  std::optional<ScreenWindow> message;
  ASSERT_TRUE(WaitUntil(
      [&] { return (message = WindowOfSize(kMessageWidth, kMessageHeight)).has_value(); }, 60000ms))
      << "no message after the login";
  EXPECT_GT(Logins(), loginsBefore) << "the message came before the login";
  // "Audio device setting unsuccessful. This application will now be closed. ..."
  Screenshot("xp_audio_devices_missing");
  EXPECT_FALSE(sender_->WaitExit(0ms)) << "the program ended before the user read why";
  Click(message->x + kMessageOkX, message->y + kMessageOkY);
  const auto status = sender_->WaitExit(30000ms);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_TRUE(status->success());
  EXPECT_EQ(LogLines("App exit [").size(), 2u) << AppLog();
}

}  // namespace
}  // namespace beamora::sender::test

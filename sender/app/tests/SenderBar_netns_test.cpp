// What a person meets on the running sender's bar, with receiver-sim as the receiver: messages
// that come while the settings menu is open, the settings menu's commands against a presenting
// receiver, and the commands that need a program of the desktop. Screenshots of the steps go to
// build/sender/app/bar-*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "SenderNetnsFixture.h"

namespace {

using namespace std::chrono_literals;

class SenderBarNetnsTest : public beamora::sender::SenderNetnsFixture {
 protected:
  // The message dialog (453 x 148, centred) and the screen point of its OK button.
  static constexpr const char* kMessageSize = "453x148";
  static constexpr int kMessageOkX = (kWidth - 453) / 2 + 190 + 36;
  static constexpr int kMessageOkY = (kHeight - 148) / 2 + 115 + 11;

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

}  // namespace

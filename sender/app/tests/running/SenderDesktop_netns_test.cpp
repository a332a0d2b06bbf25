// "Copy to Desktop" in the running beamora-sender puts the program's launcher into the desktop
// folder the user's desktop names (its user-dirs file: "Schreibtisch" on a German desktop), and
// tells the user when there is no such folder instead of doing nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "RunningSenderFixture.h"

namespace beamora::sender::test {
namespace {

// The message box and the client point of its OK button.
constexpr int kMessageWidth = 453, kMessageHeight = 148;
constexpr int kMessageOkX = 190 + 36, kMessageOkY = 115 + 11;
constexpr char kLauncher[] = "beamora-sender.desktop";

class SenderDesktopTest : public RunningSenderFixture {
 protected:
  // The user's home is a new one; the desktop is what its user-dirs file says, or none.
  void UseHome(const std::string& userDirs) {
    fs::create_directories(home_.path() / ".config");
    if (!userDirs.empty()) std::ofstream(home_.path() / ".config" / "user-dirs.dirs") << userDirs;
  }
  void CopyToDesktop() {
    StartSenderAndPresent();
    if (HasFatalFailure()) return;
    OpenMenu();
    PickByMouse({"Tools", "Copy to Desktop"});
  }
  // The message the program shows next: its text on the screen (in a screenshot), then OK.
  void ExpectMessage(const std::string& screenshot) {
    std::optional<ScreenWindow> message = WaitWindowOfSize(kMessageWidth, kMessageHeight, 30000ms);
    ASSERT_TRUE(message) << "no message";
    Screenshot(screenshot);
    Click(message->x + kMessageOkX, message->y + kMessageOkY);
    EXPECT_TRUE(WaitWindowGone(*message));
  }

  beamora::test::TempDir home_;
  beamora::test::ScopedEnv homeEnv_{"HOME", home_.path().string()};
  beamora::test::ScopedEnv config_{"XDG_CONFIG_HOME", nullptr};
  beamora::test::ScopedEnv noDesktopEnv_{"XDG_DESKTOP_DIR", nullptr};
};

TEST_F(SenderDesktopTest, AGermanDesktopGetsTheLauncherInItsSchreibtisch) {
  UseGermanLocale();
  if (IsSkipped()) return;
  UseHome(
      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
      "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
  fs::create_directories(home_.path() / "Schreibtisch");
  StartReceiver(PlainReceiver());
  ASSERT_NO_FATAL_FAILURE(CopyToDesktop());
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(home_.path() / "Schreibtisch" / kLauncher); }))
      << "no launcher on the desktop";
  EXPECT_FALSE(fs::exists(home_.path() / "Desktop"));
}

TEST_F(SenderDesktopTest, WithoutADesktopFolderTheUserIsTold) {
  // No user-dirs file and no ~/Desktop: the desktop has no folder of its own.
  UseHome("");
  StartReceiver(PlainReceiver());
  ASSERT_NO_FATAL_FAILURE(CopyToDesktop());
  ExpectMessage("sender-no-desktop-folder");
  EXPECT_FALSE(fs::exists(home_.path() / "Desktop"));
  // Named by the file but not there: the message names it, and nothing is made.
  UseHome("XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
  OpenMenu();
  PickByMouse({"Tools", "Copy to Desktop"});
  ExpectMessage("sender-missing-desktop-folder");
  EXPECT_FALSE(fs::exists(home_.path() / "Schreibtisch"));
}

}  // namespace
}  // namespace beamora::sender::test

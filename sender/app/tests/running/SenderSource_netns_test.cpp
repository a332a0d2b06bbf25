// The projection source of the running beamora-sender: "Virtual Extended Screen" and "Main
// Screen" from its menu, on an X server that has a virtual output to attach (Xorg's dummy
// driver, DUMMY1 beside DUMMY0; Xvfb has none). What a person and the receiver meet: a second
// monitor comes and goes, the receiver's picture is the extended screen's while it is the source,
// the presentation starts again once per switch (not once more when the display's own notice of
// the change comes later), the choice is taken up again after a new login, and the bar comes
// back to the main screen. Screenshots go to build/sender/app/source-*.png.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RunningSenderFixture.h"

namespace beamora::sender::test {
namespace {

constexpr uint8_t kStartPlay = 0x8C, kLogin = 0x84, kLoginEx = 0x92;

class SenderSourceNetnsTest : public RunningSenderFixture {
 protected:
  SenderSourceNetnsTest() { UseVirtualOutputDisplay(); }

  // The menu of a presenting sender whose display can take the extended screen.
  SettingsMenuState SourceState() const {
    SettingsMenuState s = PresentingState();
    s.virtualDisplayAvailable = true;
    return s;
  }

  // The monitors RandR lists now.
  static int Monitors() {
    const std::string out = Tool({"xrandr", "--listmonitors"});
    const size_t at = out.find("Monitors: ");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 10);
  }

  std::string AppLog() const {
    return beamora::test::ReadFileText(SenderFolder() / "log" / "Deskcast_App.log");
  }
  // How often the window has finished handling a display change to this size.
  size_t DisplayChangesTo(int width, int height) const {
    return Occurrences(
        SenderFolder() / "log" / "Deskcast_App.log",
        "| Display changed to " + std::to_string(width) + "x" + std::to_string(height) + " [");
  }

  // How far the receiver's picture is from the screen's at left (mean of the channels'
  // differences over a grid of points).
  double DistanceFromScreenAt(const RootShot& shot, int left) const {
    const beamora::sim::FrameBuffer& frame = image_->frame();
    double sum = 0;
    int n = 0;
    for (int y = 8; y < kDummyHeight; y += 16)
      for (int x = 8; x < kDummyWidth; x += 16) {
        const uint32_t a = frame.Pixel(x, y), b = shot.Pixel(left + x, y);
        for (int shift = 0; shift < 24; shift += 8)
          sum += std::abs(static_cast<int>((a >> shift) & 0xFF) -
                          static_cast<int>((b >> shift) & 0xFF));
        n += 3;
      }
    return n ? sum / n : 255;
  }
  // Whether the receiver shows the extended screen (right of the main one) rather than the main
  // screen, within a while. The two halves show different parts of the test picture.
  bool ReceiverShowsTheExtendedScreen() const {
    return WaitUntil(
        [&] {
          const RootShot shot = TakeRootShot();
          const double extended = DistanceFromScreenAt(shot, kDummyWidth);
          const double main = DistanceFromScreenAt(shot, 0);
          return extended < 12 && main > 2 * extended + 10;
        },
        30000ms);
  }

  // Picks a source and waits until the switch and the display's notice of it are over: the
  // presentation started again, the client finished that start, and the window handled the
  // notice of the screen's new size. The receiver then has had every start the switch makes.
  void SwitchSource(const std::string& entry, int screenWidth) {
    const size_t starts = Requests(kStartPlay), sounds = SoundStarts();
    const size_t notices = DisplayChangesTo(screenWidth, kDummyHeight);
    OpenMenu();
    const SettingsMenuState state = SourceState();
    PickByMouse({"Projection Source", entry}, &state);
    ASSERT_TRUE(WaitUntil([&] { return Requests(kStartPlay) > starts; }, 30000ms))
        << "the presentation did not start again";
    ASSERT_TRUE(WaitForSoundStart(sounds)) << "the client did not finish the restart";
    ASSERT_TRUE(
        WaitUntil([&] { return DisplayChangesTo(screenWidth, kDummyHeight) > notices; }, 30000ms))
        << "the window did not hear of the screen's new size\n"
        << AppLog();
    // One start of the switch's own, whenever the notice came.
    EXPECT_EQ(Requests(kStartPlay), starts + 1) << "the presentation restarted more than once";
  }
};

// The virtual extended screen while presenting: a second monitor right of the main one, the
// receiver's picture taken from it, one restart; back to the main screen: one monitor, the
// picture of the main screen, one restart, the capture set up as before, the bar centred on the
// main screen.
TEST_F(SenderSourceNetnsTest, TheExtendedScreenAndBackEachRestartThePresentationOnce) {
  StartReceiver(DorvanReceiver());
  SwitchLoggingOn();
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  ASSERT_TRUE(WaitForSoundStart()) << "the client did not finish the start";
  ASSERT_EQ(Monitors(), 1);

  ASSERT_NO_FATAL_FAILURE(SwitchSource("Virtual Extended Screen", 2 * kDummyWidth));
  EXPECT_EQ(Monitors(), 2);
  EXPECT_TRUE(WaitSetting("ProjectMode", "1"));
  // The test picture across both monitors: the receiver shows its right half.
  int width = 0, height = 0;
  std::string why;
  ASSERT_TRUE(beamora::test::PaintRootPicture(&width, &height, &why)) << why;
  ASSERT_EQ(width, 2 * kDummyWidth);
  EXPECT_TRUE(ReceiverShowsTheExtendedScreen()) << "the receiver does not show the extended screen";
  Screenshot("source-extended");
  std::string error;
  EXPECT_TRUE(image_->WritePng(
      (beamora::test::BinaryDir() / "sender" / "app" / "source-extended-receiver.png").string(),
      &error))
      << error;

  ASSERT_NO_FATAL_FAILURE(SwitchSource("Main Screen", kDummyWidth));
  EXPECT_EQ(Monitors(), 1);
  EXPECT_TRUE(WaitSetting("ProjectMode", "0"));
  EXPECT_TRUE(WaitUntil([&] { return DistanceFromScreenAt(TakeRootShot(), 0) < 12; }, 30000ms))
      << "the receiver does not show the main screen again";
  // The bar centred on the main screen again.
  const std::optional<ScreenWindow> bar = Bar();
  ASSERT_TRUE(bar.has_value());
  EXPECT_EQ(bar->x, (kDummyWidth - 320) / 2);
  EXPECT_EQ(bar->y, (kDummyHeight - 86) / 3);
  Screenshot("source-main");
}

// The extended screen stays the source across a new login: searched again and logged in, the
// sender presents the extended screen again, and leaving it takes the virtual output down.
TEST_F(SenderSourceNetnsTest, ANewLoginTakesTheExtendedScreenAgain) {
  StartReceiver(DorvanReceiver());
  SwitchLoggingOn();
  ASSERT_NO_FATAL_FAILURE(StartSenderAndPresent());
  ASSERT_TRUE(WaitForSoundStart()) << "the client did not finish the start";
  ASSERT_NO_FATAL_FAILURE(SwitchSource("Virtual Extended Screen", 2 * kDummyWidth));
  int width = 0, height = 0;
  std::string why;
  ASSERT_TRUE(beamora::test::PaintRootPicture(&width, &height, &why)) << why;

  // Search again: the question before leaving the receiver, then the saved profile's quick
  // connect.
  const size_t logins = Requests(kLogin) + Requests(kLoginEx);
  const size_t captures = ClientLogLines("SetScreenCapture 1").size();
  OpenMenu();
  const SettingsMenuState state = SourceState();
  PickByMouse({"Search Remote Box..."}, &state);
  std::optional<ScreenWindow> question = WaitWindowOfSize(453, 148, 20000ms);
  ASSERT_TRUE(question.has_value()) << "no question before the search";
  Click(question->x + 178, question->y + 125);
  ASSERT_TRUE(WaitWindowOfSize(350, 199).has_value()) << "no quick connect dialog";
  Tool({"xdotool", "key", "Return"});
  ASSERT_TRUE(WaitUntil([&] { return Requests(kLogin) + Requests(kLoginEx) > logins; }, 60000ms))
      << "no new login";
  EXPECT_TRUE(
      WaitUntil([&] { return ClientLogLines("SetScreenCapture 1").size() > captures; }, 30000ms))
      << "the capture did not go to the extended screen after the login";
  EXPECT_EQ(Monitors(), 2);
  EXPECT_TRUE(ReceiverShowsTheExtendedScreen())
      << "the receiver does not show the extended screen after the login";
  Screenshot("source-after-login");

  ASSERT_NO_FATAL_FAILURE(SwitchSource("Main Screen", kDummyWidth));
  EXPECT_EQ(Monitors(), 1) << "the virtual output stays on after the main screen was chosen";
}

}  // namespace
}  // namespace beamora::sender::test

// beamora-sender as a user starts it, beside one receiver-sim: it finds the receiver, logs in
// with the built-in code or the one the user types, and presents the screen of the test's own
// Xvfb; the bar's stop and play buttons, clicked with xdotool, stop and start the presentation
// again. A presentation that ends in a way nobody chose (killed, terminated, the X server gone)
// leaves the user's sound as it was.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "RunningSenderFixture.h"

namespace beamora::sender::test {
namespace {

constexpr uint8_t kStartPlayAck = 0x8C, kStopPlayImage = 0x88;

class SenderPresentsNetnsTest : public RunningSenderFixture {
 protected:
  // Clicks the bar's middle (the play button, or the stop button while presenting) until the
  // receiver got one more request of code: the bar ignores clicks for a while after each start
  // and stop.
  bool ClickUntil(uint8_t code) {
    const std::optional<ScreenWindow> bar = Bar();
    if (!bar) return false;
    const size_t before = Requests(code);
    return WaitUntil(
        [&] {
          Click(bar->x + 96 + 23, bar->y + 32);
          return WaitUntil([&] { return Requests(code) > before; }, 1000ms);
        },
        30000ms);
  }

  // Stop, play (image blocks arrive again) and stop on the bar.
  void StopPlayStop() {
    ASSERT_TRUE(ClickUntil(kStopPlayImage)) << "the stop button did not stop";
    const size_t records = image_->Records().size();
    ASSERT_TRUE(ClickUntil(kStartPlayAck)) << "the play button did not start";
    EXPECT_TRUE(image_->WaitForRecords(static_cast<int>(records) + 1, 20000ms));
    ASSERT_TRUE(ClickUntil(kStopPlayImage));
  }

  // With a private sound server holding the user's speakers and the virtual audio device, the
  // first start presents and then ends as given; afterwards (for a kill, after the next start
  // and a closed window) the speakers are the default output again, unmuted, at the user's level.
  enum class End { kKill, kTerminate, kDisplayGone };
  void EndWhilePresenting(End end) {
    BEAMORA_REQUIRE_PULSE(pulse_,
                          {{"speakers", "Speakers"}, {"vad", "Line 1 (Virtual Audio Driver)"}});
    pulse_.UseFromThisProcess();
    pulse_.SetVolumePercent("speakers", 60);
    StartReceiver(PlainReceiver());
    StartSenderAndPresent();
    if (HasFatalFailure()) return;
    ASSERT_EQ(pulse_.DefaultSink(), "vad");
    ASSERT_TRUE(pulse_.Muted("speakers"));
    switch (end) {
      case End::kKill:
        ASSERT_EQ(kill(sender_->pid(), SIGKILL), 0);
        ASSERT_TRUE(sender_->WaitExit(10s));
        // The next start is up once its bar shows (after the dead one's is gone); it has found
        // the sound as the kill left it by then.
        ASSERT_TRUE(WaitUntil([&] { return !Bar().has_value(); }, 30000ms));
        StartSender();
        if (HasFatalFailure()) return;
        ASSERT_EQ(kill(sender_->pid(), SIGTERM), 0);
        break;
      case End::kTerminate:
        ASSERT_EQ(kill(sender_->pid(), SIGTERM), 0);
        break;
      case End::kDisplayGone:
        ASSERT_EQ(kill(xvfb_->pid(), SIGKILL), 0);
        break;
    }
    // In order, and well within the exit's bound.
    const auto status = sender_->WaitExit(12s);
    ASSERT_TRUE(status) << "the sender did not end in order";
    EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal;
    EXPECT_EQ(pulse_.DefaultSink(), "speakers");
    EXPECT_FALSE(pulse_.Muted("speakers"));
    EXPECT_EQ(pulse_.VolumePercent("speakers"), 60);
  }
};

// The first start finds the one receiver and presents; stop and play on the bar stop and start
// the presentation, and image blocks arrive again after the play.
TEST_F(SenderPresentsNetnsTest, FirstStartPresentsAndTheBarStopsAndPlays) {
  StartReceiver(PlainReceiver());
  StartSenderAndPresent();
  if (HasFatalFailure()) return;
  EXPECT_GE(Requests(kStartPlayAck), 1u);
  StopPlayStop();
}

// A receiver with a code of its own: the login dialog comes up, the user types the code into its
// third field, and the bar presents; stop and play work the same.
TEST_F(SenderPresentsNetnsTest, TypedLoginCodePresentsAndTheBarStopsAndPlays) {
  ReceiverSetup receiver;
  receiver.loginCode = "4821";
  StartReceiver(receiver);
  StartSenderAndPresent();
  if (HasFatalFailure()) return;
  StopPlayStop();
}

// Killed while presenting on a new user's profile: the next start finds the user's sound and
// its exit gives it back.
TEST_F(SenderPresentsNetnsTest, KilledWhilePresentingTheNextRunGivesTheSoundBack) {
  EndWhilePresenting(End::kKill);
}

TEST_F(SenderPresentsNetnsTest, TerminatedWhilePresentingGivesTheSoundBack) {
  EndWhilePresenting(End::kTerminate);
}

// The session ends (the X server goes) while the capture reads the screen.
TEST_F(SenderPresentsNetnsTest, DisplayGoneWhilePresentingGivesTheSoundBack) {
  EndWhilePresenting(End::kDisplayGone);
}

}  // namespace
}  // namespace beamora::sender::test

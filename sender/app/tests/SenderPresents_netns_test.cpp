// beamora-sender as a user starts it, beside one receiver-sim: it finds the receiver, logs in
// with the built-in code and presents the screen of the test's own Xvfb; the bar's stop and play
// buttons, clicked with xdotool, stop and start the presentation again. A presentation that ends
// in a way nobody chose (killed, terminated, the X server gone) leaves the user's sound as it
// was. The receiver owns the fixed command port and answers discovery broadcasts, so it lives in
// a network namespace of the test's own, across a link from the sender's.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "CommandReceiver.h"
#include "DiscoveryResponder.h"
#include "ImageChannel.h"
#include "NetnsPair.h"
#include "PulseServer.h"
#include "RootPicture.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/WindowRegistry.h"

namespace {

namespace fs = std::filesystem;
using beamora::sim::CommandReceiver;
using beamora::sim::CommandReceiverOptions;
using beamora::sim::DiscoveryResponder;
using beamora::sim::DiscoveryResponderOptions;
using beamora::sim::ImageChannel;
using beamora::sim::ImageChannelOptions;
using beamora::sim::LoggedFrame;
using beamora::test::ChildProgram;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 480;

bool SenderWindowFound() {
  return beamora::ui::WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value();
}
constexpr uint8_t kStartPlayAck = 0x8C, kStopPlayImage = 0x88;

class SenderPresentsNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    xvfb_ = std::make_unique<beamora::test::XvfbServer>(std::to_string(kWidth) + "x" +
                                                        std::to_string(kHeight) + "x24");
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
    int width = 0, height = 0;
    std::string why;
    ASSERT_TRUE(beamora::test::PaintRootPicture(&width, &height, &why)) << why;
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    sender_.reset();
    if (image_) image_->Stop();
    responder_.reset();
    sim_.reset();
    image_.reset();
    net_.reset();
    xvfb_.reset();
  }

  // One receiver on side B, with the built-in code or one of its own: command port, image port
  // and discovery.
  void StartReceiver(bool builtInCode) {
    CommandReceiverOptions o;
    o.address = net_->address(NetnsSide::kB);
    o.ports = {3268};
    o.record.address = *beamora::net::Ipv4FromText(o.address);
    o.record.name = "Room";
    o.record.built_in_code = builtInCode ? 1 : 0;
    o.record.protocol_version = 298;
    o.login_code = builtInCode ? "3170" : "4821";
    o.caps.codings = {2, 4, 7};
    o.caps.image_width = o.caps.width = kWidth;
    o.caps.image_height = o.caps.height = kHeight;
    o.caps.flags1 = 0x08;
    sim_ = std::make_unique<CommandReceiver>(o);
    int started = -1;
    net_->RunIn(NetnsSide::kB, [&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    ImageChannelOptions i;
    i.address = o.address;
    i.ports = {515};
    i.handshake = true;
    i.frame_width = kWidth;
    i.frame_height = kHeight;
    image_ = std::make_unique<ImageChannel>(i);
    net_->RunIn(NetnsSide::kB, [&] { started = image_->Start(); });
    ASSERT_EQ(started, 0);
    DiscoveryResponderOptions d;
    d.reply = o.record.ToBytes();
    responder_ = std::make_unique<DiscoveryResponder>(d);
    net_->RunIn(NetnsSide::kB, [&] { started = responder_->Start(); });
    ASSERT_EQ(started, 0);
  }

  // How many requests of code the receiver got so far.
  size_t Requests(uint8_t code) const {
    size_t n = 0;
    for (const LoggedFrame& f : sim_->log().Snapshot())
      if (f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kFrame &&
          f.code == code)
        ++n;
    return n;
  }

  // Clicks the bar's middle (the play button, or the stop button while presenting) until the
  // receiver got one more request of code: the bar ignores clicks for a while after each start
  // and stop.
  bool ClickUntil(uint8_t code) {
    const size_t before = Requests(code);
    const auto end = std::chrono::steady_clock::now() + 30s;
    const int x = (kWidth - 238) / 2 + 96 + 23, y = (kHeight - 64) / 2 + 32;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      beamora::test::RunProgram(
          {"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}, &status);
      for (int i = 0; i < 20; ++i) {
        if (Requests(code) > before) return true;
        std::this_thread::sleep_for(50ms);
      }
    }
    return false;
  }

  void StartSender() {
    const std::string program =
        (beamora::test::BinaryDir() / "bin" / "beamora-sender").string();
    net_->RunIn(NetnsSide::kA, [&] {
      sender_ = std::make_unique<ChildProgram>(std::vector<std::string>{program});
    });
    ASSERT_TRUE(sender_->started());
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
    StartReceiver(true);
    StartSender();
    ASSERT_TRUE(image_->WaitForRecords(1, 60000ms)) << "no image block arrived";
    ASSERT_EQ(pulse_.DefaultSink(), "vad");
    ASSERT_TRUE(pulse_.Muted("speakers"));
    switch (end) {
      case End::kKill:
        ASSERT_EQ(kill(sender_->pid(), SIGKILL), 0);
        ASSERT_TRUE(sender_->WaitExit(10s));
        // The next start is up once its window is found (after the dead one's is gone); it has
        // found the sound as the kill left it by then.
        ASSERT_TRUE(beamora::test::WaitFor([] { return !SenderWindowFound(); }, 30000));
        StartSender();
        ASSERT_TRUE(beamora::test::WaitFor(SenderWindowFound, 30000)) << "the next start";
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

  // Stop, play (image blocks arrive again) and stop on the bar.
  void StopPlayStop() {
    ASSERT_TRUE(ClickUntil(kStopPlayImage)) << "the stop button did not stop";
    const size_t records = image_->Records().size();
    ASSERT_TRUE(ClickUntil(kStartPlayAck)) << "the play button did not start";
    EXPECT_TRUE(image_->WaitForRecords(static_cast<int>(records) + 1, 20000ms));
    ASSERT_TRUE(ClickUntil(kStopPlayImage));
  }

  beamora::test::Watchdog watchdog_{150s, "sender presents netns test"};
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  // Wi-Fi that a manager runs and that sees no network: the start-up search's switch joins
  // nothing and asks nothing. (Wi-Fi that nothing manages would say so in a message first.)
  beamora::test::ScopedEnv wifi_{"BEAMORA_WLANJOIN_FIXTURE",
                                 (data_.path() / "no-networks.txt").string()};
  beamora::test::TempDir runtime_;
  bool private_ = (fs::permissions(runtime_.path(), fs::perms::owner_all), true);
  beamora::test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  beamora::test::ScopedEnv firewall_{"PORTWARDEN_RECORD",
                                     (data_.path() / "portwarden.txt").string()};
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<ImageChannel> image_;
  std::unique_ptr<DiscoveryResponder> responder_;
  std::unique_ptr<ChildProgram> sender_;
  beamora::test::PulseServer pulse_;
};

// The first start finds the one receiver and presents; stop and play on the bar stop and start
// the presentation, and image blocks arrive again after the play.
TEST_F(SenderPresentsNetnsTest, FirstStartPresentsAndTheBarStopsAndPlays) {
  StartReceiver(true);
  StartSender();
  ASSERT_TRUE(image_->WaitForRecords(1, 60000ms)) << "no image block arrived";
  EXPECT_GE(Requests(kStartPlayAck), 1u);
  StopPlayStop();
}

// A receiver with a code of its own: the login dialog comes up, the user types the code into its
// third field, and the bar presents; stop and play work the same.
TEST_F(SenderPresentsNetnsTest, TypedLoginCodePresentsAndTheBarStopsAndPlays) {
  StartReceiver(false);
  StartSender();
  // The login dialog is up once a viewable window of its size (350 x 199) is there.
  auto dialogShown = [] {
    int status = 0;
    std::istringstream children(
        beamora::test::RunProgram({"xwininfo", "-root", "-children"}, &status));
    for (std::string line; std::getline(children, line);) {
      if (line.find("350x199") == std::string::npos) continue;
      const std::string id = line.substr(line.find("0x"), line.find(' ', line.find("0x")) -
                                                               line.find("0x"));
      if (beamora::test::RunProgram({"xwininfo", "-id", id}, &status).find("IsViewable") !=
          std::string::npos)
        return true;
    }
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!dialogShown()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "no login dialog";
    std::this_thread::sleep_for(100ms);
  }
  int status = 0;
  // The address field has the focus: the code is two fields further.
  beamora::test::RunProgram({"xdotool", "key", "Tab", "Tab"}, &status);
  beamora::test::RunProgram({"xdotool", "type", "--delay", "20", "4821"}, &status);
  beamora::test::RunProgram({"xdotool", "key", "Return"}, &status);
  ASSERT_TRUE(image_->WaitForRecords(1, 30000ms)) << "no image block arrived";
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

// User activity drives a pre-buffered presentation, through the facade against receiver-sim: a
// start sends the pre-buffer time (0x8E) and opens the image window at level + 2, the
// presentation registers with the activity monitor, the receiver's remote input switches
// pre-buffering off (0x8E with time 0, window 2) and idle time raises it again pass by pass as
// the receiver's age says. The monitor runs on the fake clock with a still cursor and no keys;
// the login's fixed command port needs a network namespace of its own.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ActivityMonitor.h"
#include "CodecLibraryHandles.h"
#include "FacadeSim.h"
#include "ImageChannel.h"
#include "MonitorPassDriver.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

using beamora::sim::ImageChannel;
using beamora::sim::LoggedFrame;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));
constexpr int kWidth = 320, kHeight = 240;
constexpr uint16_t kPreBufTime = 5;  // below 10: the receiver's own level (time / 10 or 70) is 0

// A user who does nothing at this PC.
class StillUser : public UserInputProbe {
 public:
  bool CursorPosition(int* x, int* y) override {
    *x = 10;
    *y = 10;
    return true;
  }
  bool AnyKeyDown() override { return false; }
};

class PresentingClient : public QZSClient {
 public:
  ~PresentingClient() override {
    StopCallbacks();
    Logout();
  }
};

Bytes MouseMove() { return {'q', 'z', 'p', 'c', 'm', 'd', 0, 0, 0xF2, 0, 3, 0, 0, 0, 0, 0}; }

class ActivityNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    CodecLibraryHandles::LoadAll();
    CaptureScript script;
    script.screen_width = kWidth;
    script.screen_height = kHeight;
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
    ActivityMonitor::SetProbeFactoryForTesting([] { return std::make_unique<StillUser>(); });
    monitor_ = std::make_unique<MonitorPassDriver>();
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    In([&] { client_.reset(); });
    // The client's threads wait on the fake clock until they are gone.
    monitor_.reset();
    if (image_) image_->Stop();
    image_.reset();
    sim_.reset();
    net_.reset();
    ActivityMonitor::SetProbeFactoryForTesting(nullptr);
    SetCaptureSourceFactory(nullptr);
  }
  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(NetnsSide::kA, fn);
  }

  // A receiver of protocol version, logged in to, and a presentation started on it with the
  // pre-buffer time kPreBufTime.
  void StartPresentation(uint16_t version) {
    MonitorPassDriver& monitor = *monitor_;
    auto options = facade_test::PresentingReceiverOptions(kWidth, kHeight, {2});
    options.record.protocol_version = version;
    sim_ = std::make_unique<CommandReceiver>(options);
    int started = -1;
    In([&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    image_ = std::make_unique<ImageChannel>(facade_test::PresentingImageOptions(kWidth, kHeight));
    In([&] { started = image_->Start(); });
    ASSERT_EQ(started, 0);
    client_ = std::make_unique<PresentingClient>();
    // The connects wait on the clock: it runs, fast, until the presentation registers with the
    // monitor, and stands still from then on but for the monitor's steps.
    std::atomic<bool> pumping{true};
    std::thread pump([&] {
      while (pumping && !ActivityMonitor::IsRunningForTesting()) {
        monitor.clock().Advance(10);
        std::this_thread::sleep_for(1ms);
      }
    });
    int r = -1;
    In([&] { r = client_->Login(kLoopback, "alice", "1234"); });
    if (r == 0) {
      client_->SetPreBufTime(kPreBufTime);
      In([&] { r = client_->StartPlayImage(0x80); });
    }
    pumping = false;
    pump.join();
    ASSERT_EQ(r, 0) << client_->GetErrorCode();
  }

  // The pre-buffer times the receiver was sent (0x8E: time big-endian, then the two flags).
  std::vector<std::string> PreBufFrames() {
    std::vector<std::string> out;
    for (const LoggedFrame& f : sim_->log().Snapshot()) {
      if (f.direction != LoggedFrame::Direction::kIn || f.kind != LoggedFrame::Kind::kFrame ||
          f.code != 0x8E || f.payload.size() < 4) {
        continue;
      }
      out.push_back(std::to_string(f.payload[0] << 8 | f.payload[1]) + " " +
                    std::to_string(f.payload[2]) + std::to_string(f.payload[3]));
    }
    return out;
  }
  bool WaitForPreBufFrames(size_t count) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (PreBufFrames().size() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Until the receiver's input has reached the monitor's idle time.
  static bool WaitForActivity() {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (ActivityMonitor::LastActivityForTesting() == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  std::unique_ptr<MonitorPassDriver> monitor_;
  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<ImageChannel> image_;
  std::unique_ptr<PresentingClient> client_;
  beamora::test::Watchdog watchdog_{60s, "activity netns test"};
};

// A receiver that switches pre-buffering by activity (295): off while the receiver's user acts,
// on again after more than 5 s idle.
TEST_F(ActivityNetnsTest, RemoteInputSwitchesPreBufferingOffAndIdleTimeOnAgain) {
  MonitorPassDriver& monitor = *monitor_;
  StartPresentation(295);
  EXPECT_EQ(PreBufFrames(), std::vector<std::string>{"5 11"});
  EXPECT_EQ(client_->GetImagePreBufLevel(), 2);
  EXPECT_TRUE(ActivityMonitor::IsRunningForTesting());

  // Registered as long idle: pre-buffering stays on (the same time is not sent again).
  monitor.Step();
  EXPECT_EQ(client_->GetImagePreBufLevel(), 4);

  sim_->SendRaw(MouseMove());
  ASSERT_TRUE(WaitForPreBufFrames(2));
  ASSERT_TRUE(WaitForActivity());
  EXPECT_EQ(PreBufFrames().back(), "0 00");
  EXPECT_EQ(client_->GetImagePreBufLevel(), 2);

  // 5 s after the input the user still counts as active ...
  monitor.Step(50);
  EXPECT_EQ(client_->GetImagePreBufLevel(), 2);
  EXPECT_EQ(PreBufFrames().size(), 2u);
  // ... and past it pre-buffering is on again.
  monitor.Step();
  ASSERT_TRUE(WaitForPreBufFrames(3));
  EXPECT_EQ(PreBufFrames().back(), "5 00");
  EXPECT_EQ(client_->GetImagePreBufLevel(), 4);

  // Stopping leaves the monitor.
  int r = 1;
  In([&] { r = client_->StopPlayImage(); });
  EXPECT_GE(r, 0);
  EXPECT_FALSE(ActivityMonitor::IsRunningForTesting());
}

// A receiver too old to switch pre-buffering by activity (285): input sends nothing, and the
// window grows one step per 2 s of idle time, two at most.
TEST_F(ActivityNetnsTest, OlderReceiverOnlyGrowsTheWindowWithIdleTime) {
  MonitorPassDriver& monitor = *monitor_;
  StartPresentation(285);
  EXPECT_EQ(PreBufFrames(), std::vector<std::string>{"5 11"});
  EXPECT_EQ(client_->GetImagePreBufLevel(), 2);

  sim_->SendRaw(MouseMove());
  // The input is the receiver's user at work: idle time counts from it (the fake clock stands
  // still until the first step, so every pass below is exactly 100 ms later).
  ASSERT_TRUE(WaitForActivity());
  const struct {
    int pass;  // passes since the input
    int level;
  } rows[] = {{1, 2}, {19, 2}, {20, 3}, {39, 3}, {40, 4}, {70, 4}};
  int passes = 0;
  for (const auto& row : rows) {
    monitor.Step(row.pass - passes);
    passes = row.pass;
    EXPECT_EQ(client_->GetImagePreBufLevel(), row.level) << "after " << passes << " passes";
  }
  EXPECT_EQ(PreBufFrames(), std::vector<std::string>{"5 11"});

  // Pausing leaves the monitor too.
  int r = 1;
  In([&] { r = client_->PausePlayImage(); });
  EXPECT_GE(r, 0);
  EXPECT_FALSE(ActivityMonitor::IsRunningForTesting());
}

}  // namespace

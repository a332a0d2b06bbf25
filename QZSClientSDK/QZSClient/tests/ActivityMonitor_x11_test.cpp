// User activity through the X server: xdotool moves the Xvfb cursor and the monitor switches the
// simulated receiver's pre-buffering off, and on again after the idle period (fake clock); a click
// with the cursor still reaches the touch detector as raw input.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ActivityMonitor.h"
#include "CmdClient.h"
#include "CommandReceiver.h"
#include "MonitorPassDriver.h"
#include "QZSClient.h"
#include "ReceiverRecord.h"
#include "TestEnv.h"
#include "TouchDetect.h"
#include "Watchdog.h"
#include "WireBytes.h"
#include "XvfbServer.h"
#include "beamora/base/Process.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace {

using namespace std::chrono_literals;
using beamora::sim::CommandReceiver;
using beamora::sim::CommandReceiverOptions;
using beamora::sim::LoggedFrame;

class MonitoredClient : public QZSClient {
 public:
  using QZSClient::cmd;
};

bool Xdotool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  beamora::base::SpawnOptions options;
  options.search_path = true;
  beamora::base::Process p = beamora::base::Process::Spawn(argv, options);
  const std::optional<beamora::base::ExitStatus> status = p.Wait();
  return status && status->success();
}

class ActivityX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_DISPLAY();
    if (!Xdotool({"version"})) GTEST_SKIP() << "xdotool is not installed";
    xvfb_ = std::make_unique<beamora::test::XvfbServer>("640x480x24");
    if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start";
    driver_ = std::make_unique<MonitorPassDriver>();
  }
  void TearDown() override { driver_.reset(); }
  void Step(int passes = 1) { driver_->Step(passes); }
  // The pre-buffer times the receiver was sent, in order.
  std::vector<int> PreBufTimes() const {
    std::vector<int> times;
    for (const LoggedFrame& f : receiver_->log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kFrame &&
          f.code == 0x8E && f.payload.size() >= 2) {
        times.push_back(wire_bytes::GetU16Be(f.payload.data()));
      }
    }
    return times;
  }

  // A display of this test alone: other x11 tests that move the shared display's cursor would
  // count as user activity here.
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  beamora::test::Watchdog watchdog_{60s, "activity x11 test"};
  std::unique_ptr<CommandReceiver> receiver_;
  std::unique_ptr<MonitorPassDriver> driver_;
};

TEST_F(ActivityX11Test, MouseMovePausesPreBufferingUntilTheUserIsIdle) {
  CommandReceiverOptions options;
  options.address = "127.0.0.1";
  options.ports = {0};
  options.record.protocol_version = 295;
  receiver_ = std::make_unique<CommandReceiver>(options);
  ASSERT_EQ(receiver_->Start(), 0);
  MonitoredClient client;
  ASSERT_EQ(client.cmd().OpenConnect("127.0.0.1", {receiver_->Port()}, 5), 0);
  ReceiverRecord record;  // the receiver's version decides the rules
  ASSERT_GE(client.cmd().ConnectToDeviceThruIP(record), 0);
  ASSERT_TRUE(Xdotool({"mousemove", "--sync", "10", "10"}));

  ASSERT_EQ(ActivityMonitor::Register(&client, 600), 0);
  ASSERT_EQ(ActivityMonitor::Register(&client, 900), 0);  // the first time stays
  Step();
  EXPECT_EQ(PreBufTimes(), (std::vector<int>{600}));
  EXPECT_EQ(client.GetImagePreBufLevel(), 600 / 70 + 4);

  ASSERT_TRUE(Xdotool({"mousemove", "--sync", "300", "200"}));
  Step();
  EXPECT_EQ(PreBufTimes(), (std::vector<int>{600, 0}));
  EXPECT_EQ(client.GetImagePreBufLevel(), 2);

  Step(50);  // 5.0 s without input: still active
  EXPECT_EQ(PreBufTimes(), (std::vector<int>{600, 0}));
  Step();  // 5.1 s
  EXPECT_EQ(PreBufTimes(), (std::vector<int>{600, 0, 600}));
  EXPECT_EQ(client.GetImagePreBufLevel(), 600 / 70 + 4);

  ActivityMonitor::Unregister(&client);
  client.cmd().CloseConnect();
}

TEST_F(ActivityX11Test, ClickWithTheCursorStillIsRawInputToTheTouchDetector) {
  ASSERT_TRUE(InitTouchDetect());
  ASSERT_NE(TouchDetectWindow(), nullptr);
  ASSERT_TRUE(Xdotool({"mousemove", "--sync", "40", "40"}));
  driver_->clock().Advance(1000);
  const uint32_t now = beamora::base::GetTickCount();
  ASSERT_NE(ActivityMonitor::LastActivityForTesting(), now);
  ASSERT_TRUE(Xdotool({"click", "1"}));
  // The watcher, asleep on its X connection, wakes for the click and posts WM_INPUT to the
  // detector window, which lives on this thread: that message is the marker (the watchdog ends
  // a wait that never sees it).
  beamora::ui::MSG msg{};
  ASSERT_TRUE(beamora::ui::GetMessage(&msg, TouchDetectWindow(), beamora::ui::WM_INPUT,
                                      beamora::ui::WM_INPUT));
  beamora::ui::DispatchMessage(&msg);
  EXPECT_EQ(ActivityMonitor::LastActivityForTesting(), now);
  ExitTouchDetect();
}

}  // namespace

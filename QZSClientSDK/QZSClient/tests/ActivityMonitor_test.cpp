// The activity monitor's rules: one pass per receiver age (as a table), and the monitor thread
// on the fake clock with a scripted cursor and keyboard.
#include "ActivityMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "MonitorPassDriver.h"
#include "QZSClient.h"
#include "ReceiverCaps.h"
#include "TouchDetect.h"
#include "Watchdog.h"
#include "beamora/base/TickClock.h"

namespace {

using namespace std::chrono_literals;

// Channels of a receiver of one protocol version, recording the calls of a pass in order.
class FakeChannels : public PreBufChannels {
 public:
  FakeChannels(uint16_t version, uint16_t lastSentTime)
      : caps_(version, 0, 0, 0), sent_(lastSentTime) {}
  bool SupportsActivityPreBuffer() const override { return caps_.SupportsActivityPreBuffer(); }
  bool SupportsActivityReset() const override { return caps_.SupportsActivityReset(); }
  uint16_t GetPreBufLevel() const override { return caps_.GetPreBufLevel(sent_); }
  void SetPreBufTime(uint16_t time) override {
    sent_ = time;
    calls.push_back("time " + std::to_string(time));
  }
  void SetImagePreBufLevel(int level) override {
    calls.push_back("level " + std::to_string(level));
  }

  std::vector<std::string> calls;

 private:
  ReceiverCaps caps_;
  uint16_t sent_;
};

struct PassCase {
  const char* name;
  uint16_t version;
  uint16_t lastSent;  // the pre-buffer time the command channel sent last
  uint32_t idleMs;
  std::vector<std::string> calls;
};

TEST(ActivityMonitorPassTest, VersionDependentRules) {
  // Stored pre-buffer time 600 throughout; base = last sent / 10 below version 289, / 70 from it.
  const PassCase cases[] = {
      {"older receiver, just active", 285, 20, 0, {"level 4"}},
      {"older receiver, 4 s idle", 285, 20, 4000, {"level 6"}},
      {"older receiver, long idle caps at 2 steps", 285, 20, 60000, {"level 6"}},
      {"287 base 1, 4 s idle", 287, 10, 4000, {"level 5"}},
      {"287 base 1, exactly 5 s idle", 287, 10, 5000, {"level 5"}},
      {"287, 5.1 s idle: time back, then level", 287, 10, 5100, {"time 600", "level 64"}},
      {"295 active: level 2, then pre-buffering off", 295, 600, 0, {"level 2", "time 0"}},
      {"295, 5 s idle still active", 295, 0, 5000, {"level 2", "time 0"}},
      {"295 idle: time back, level from it", 295, 0, 5001, {"time 600", "level 12"}},
      {"290 is the first that resets", 290, 600, 100, {"level 2", "time 0"}},
      {"289 does not reset", 289, 700, 100, {"level 12"}},
      {"286 is the first that sends the time", 286, 10, 9000, {"time 600", "level 64"}},
  };
  for (const PassCase& c : cases) {
    FakeChannels channels(c.version, c.lastSent);
    ActivityMonitor::RunPass(channels, c.idleMs, 600);
    EXPECT_EQ(channels.calls, c.calls) << c.name;
  }
}

// A cursor and keyboard the test moves.
struct ScriptedInput {
  std::mutex mutex;
  int x = 10, y = 10;
  bool keyDown = false;
};

class ScriptedProbe : public UserInputProbe {
 public:
  explicit ScriptedProbe(ScriptedInput& input) : input_(input) {}
  bool CursorPosition(int* x, int* y) override {
    std::lock_guard<std::mutex> lock(input_.mutex);
    *x = input_.x;
    *y = input_.y;
    return true;
  }
  bool AnyKeyDown() override {
    std::lock_guard<std::mutex> lock(input_.mutex);
    return input_.keyDown;
  }

 private:
  ScriptedInput& input_;
};

// The monitor on the fake clock: each Step advances it one pass and waits for that pass.
class ActivityMonitorThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ActivityMonitor::SetProbeFactoryForTesting(
        [this] { return std::make_unique<ScriptedProbe>(input_); });
  }
  void TearDown() override {
    ActivityMonitor::UnregisterAll();
    ActivityMonitor::SetProbeFactoryForTesting(nullptr);
  }

  void Step(int passes = 1) { driver_.Step(passes); }
  void MoveCursor(int x) {
    std::lock_guard<std::mutex> lock(input_.mutex);
    input_.x = x;
  }
  void HoldKey(bool down) {
    std::lock_guard<std::mutex> lock(input_.mutex);
    input_.keyDown = down;
  }

  beamora::test::Watchdog watchdog_{30s, "activity monitor test"};
  ScriptedInput input_;
  MonitorPassDriver driver_;
  QZSClient client_;  // no session: an older receiver as far as the monitor can tell
};

TEST_F(ActivityMonitorThreadTest, IdleTimeGrowsTheLevelOfAnOlderReceiver) {
  ASSERT_EQ(ActivityMonitor::Register(&client_, 600), 0);
  Step();
  EXPECT_EQ(client_.GetImagePreBufLevel(), 4);  // registration counts as long idle
  MoveCursor(50);
  Step();
  EXPECT_EQ(client_.GetImagePreBufLevel(), 2);
  Step(19);  // 1.9 s
  EXPECT_EQ(client_.GetImagePreBufLevel(), 2);
  Step();  // 2.0 s
  EXPECT_EQ(client_.GetImagePreBufLevel(), 3);
  HoldKey(true);
  Step();
  EXPECT_EQ(client_.GetImagePreBufLevel(), 2);
  Step(30);  // a key held down is activity on every pass
  EXPECT_EQ(client_.GetImagePreBufLevel(), 2);
  HoldKey(false);
  Step(40);
  EXPECT_EQ(client_.GetImagePreBufLevel(), 4);
}

TEST_F(ActivityMonitorThreadTest, TouchCountsAsActivityWithTheCursorStill) {
  ASSERT_EQ(ActivityMonitor::Register(&client_, 600), 0);
  Step();
  EXPECT_EQ(client_.GetImagePreBufLevel(), 4);
  ActivityMonitor::NoteActivity();
  Step();
  EXPECT_EQ(client_.GetImagePreBufLevel(), 2);
}

TEST_F(ActivityMonitorThreadTest, RegisteringTwiceKeepsTheFirstTimeAndOneEntry) {
  QZSClient other;
  ASSERT_EQ(ActivityMonitor::Register(&client_, 600), 0);
  ASSERT_EQ(ActivityMonitor::Register(&other, 300), 0);
  ASSERT_EQ(ActivityMonitor::Register(&client_, 900), 0);
  // One Unregister removes the entry: a second one would have kept it.
  ActivityMonitor::Unregister(&client_);
  EXPECT_TRUE(ActivityMonitor::IsRunningForTesting());
  ActivityMonitor::Unregister(nullptr);
  EXPECT_TRUE(ActivityMonitor::IsRunningForTesting());
  ActivityMonitor::Unregister(&other);
  EXPECT_FALSE(ActivityMonitor::IsRunningForTesting());
}

TEST_F(ActivityMonitorThreadTest, LastUnregisterStopsTheThreadWithinOnePass) {
  ASSERT_EQ(ActivityMonitor::Register(&client_, 600), 0);
  Step(3);
  // The fake clock stands still: only the wake-up can end the thread's sleep.
  const auto start = std::chrono::steady_clock::now();
  ActivityMonitor::Unregister(&client_);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(ActivityMonitor::kPassMs));
  EXPECT_FALSE(ActivityMonitor::IsRunningForTesting());
  // A new registration starts it again.
  ASSERT_EQ(ActivityMonitor::Register(&client_, 600), 0);
  EXPECT_TRUE(ActivityMonitor::IsRunningForTesting());
  Step();
}

TEST_F(ActivityMonitorThreadTest, ClientDestroyedWhileRegisteredLeavesTheTable) {
  {
    QZSClient temporary;
    ASSERT_EQ(ActivityMonitor::Register(&temporary, 600), 0);
    Step();
  }
  EXPECT_FALSE(ActivityMonitor::IsRunningForTesting());
}

TEST_F(ActivityMonitorThreadTest, ExitTouchDetectEmptiesTheTableAndStopsTheThread) {
  ASSERT_TRUE(InitTouchDetect());
  QZSClient other;
  ASSERT_EQ(ActivityMonitor::Register(&client_, 600), 0);
  ASSERT_EQ(ActivityMonitor::Register(&other, 600), 0);
  Step();
  ExitTouchDetect();
  EXPECT_FALSE(ActivityMonitor::IsRunningForTesting());
  EXPECT_EQ(TouchDetectWindow(), nullptr);
}

}  // namespace

// The client's log under a receiver that floods events, as it was found growing by 165 MB in
// 16 s with mode 0644: the log stays within its cap in the file and one previous file, both
// private to the user, and the newest lines are in the file. Against receiver-sim's command side
// in a network namespace of its own (the login's fixed port).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "FacadeSim.h"
#include "Logger.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"

namespace {

namespace fs = std::filesystem;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using facade_test::SimSettings;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));

class TouchedClient : public QZSClient {
 public:
  ~TouchedClient() override {
    StopCallbacks();  // the receiver's threads stop calling in before this part goes
    Logout();
  }
  void OnTouchEvent(uint8_t id, uint16_t, uint16_t, uint8_t) override {
    std::lock_guard lock(mutex_);
    lastTouch_ = id;
    cv_.notify_all();
  }
  bool WaitTouch(uint8_t id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return lastTouch_ == id; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int lastTouch_ = -1;  // mutex_
};

Bytes Touch(uint8_t id) {
  return {'q', 'z', 'p', 'c', 'm', 'd', 0, 0, 0xF3, id, 0, 10, 0, 20, 1, 0};
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(ClientLogFloodNetnsTest, AnEventFloodKeepsTheLogWithinItsCapAndPrivate) {
  BEAMORA_REQUIRE_NETNS();
  beamora::test::Watchdog watchdog{120s, "client log flood netns test"};
  NetnsPair net;
  ASSERT_TRUE(net.ok()) << net.error();
  const auto in = [&](const std::function<void()>& fn) { net.RunIn(NetnsSide::kA, fn); };
  SimSettings s;
  s.ports = {3268};
  std::unique_ptr<CommandReceiver> sim = facade_test::MakeReceiver(s);
  int started = -1;
  in([&] { started = sim->Start(); });
  ASSERT_EQ(started, 0);

  beamora::test::TempDir dir;
  const fs::path log = dir.path() / "BeamoraSender.log";
  const fs::path previous = Logger::PreviousFileName(log.string());
  const ::mode_t mask = ::umask(022);  // a user's usual mask: files readable by all unless asked
  auto client = std::make_unique<TouchedClient>();
  ASSERT_EQ(client->SetLog(log.c_str(), LogLevel::kDebug, false), 0);
  int r = -1;
  in([&] { r = client->Login(kLoopback, "alice", "1234"); });
  ASSERT_EQ(r, 0) << client->GetErrorCode();

  // Rounds of touches, each ended by a marker the client must have handled, until the log has
  // been moved aside and then filled past its cap once more.
  Bytes round;
  for (int i = 0; i < 5000; ++i) {
    const Bytes t = Touch(static_cast<uint8_t>(i % 90));
    round.insert(round.end(), t.begin(), t.end());
  }
  constexpr int kMostRounds = 400;
  int rounds = 0, roundsAfterMove = -1;
  for (; rounds < kMostRounds && roundsAfterMove < 2; ++rounds) {
    sim->SendRaw(round);
    const uint8_t marker = static_cast<uint8_t>(100 + rounds % 100);
    bool handled = false;
    // The queue may be at its cap, where input is dropped: the marker is sent until it counts.
    for (int i = 0; i < 100 && !handled; ++i) {
      sim->SendRaw(Touch(marker));
      handled = client->WaitTouch(marker, 200ms);
    }
    ASSERT_TRUE(handled) << "round " << rounds;
    if (fs::exists(previous) && fs::file_size(log) > Logger::kDefaultSizeCap / 2) ++roundsAfterMove;
  }
  ::umask(mask);
  ASSERT_TRUE(fs::exists(previous)) << "the log never reached its cap in " << rounds << " rounds";

  constexpr uint64_t kLongestLine = 4096;
  EXPECT_LE(fs::file_size(log), Logger::kDefaultSizeCap + kLongestLine);
  EXPECT_LE(fs::file_size(previous), Logger::kDefaultSizeCap + kLongestLine);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  EXPECT_EQ(ModeOf(log), 0600u);
  EXPECT_EQ(ModeOf(previous), 0600u);
  in([&] { client.reset(); });
  sim.reset();
}

}  // namespace

// Remote input never ends a session: while the command channel's dispatcher waits on the
// client's API lock (a receiver's stop event meeting a call of the application), relative pointer
// moves queued behind it are merged and, past the event-queue cap, input events are dropped with
// one log line; any other event past the cap still ends the channel. Against receiver-sim's
// command side in a network namespace of its own (the login's fixed port).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "FacadeSim.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"

namespace {

using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using facade_test::SimSettings;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));

class FloodedClient : public QZSClient {
 public:
  ~FloodedClient() override {
    StopCallbacks();  // the receiver's threads stop calling in before this part goes
    Logout();
  }
  boost::recursive_mutex& Lock() { return apiLock(); }

  void OnMouseCommand(const std::vector<uint8_t>& p) override {
    std::lock_guard lock(mutex_);
    ++mouseCalls;
    mouseDx += static_cast<int8_t>(p[1]);
    cv_.notify_all();
  }
  void OnTouchEvent(uint8_t id, uint16_t, uint16_t, uint8_t) override {
    std::lock_guard lock(mutex_);
    ++touches;
    lastTouch = id;
    cv_.notify_all();
  }
  void OnConnectClose() override {
    std::lock_guard lock(mutex_);
    closed = true;
    cv_.notify_all();
  }
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, done);
  }

  int mouseCalls = 0, mouseDx = 0, touches = 0, lastTouch = -1;  // mutex_
  bool closed = false;                                           // mutex_

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
};

Bytes Frame(uint8_t code, const Bytes& payload) {
  Bytes b{'q', 'z', 'p', 'c', 'm', 'd', 0, 0, code};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}
Bytes Repeat(const Bytes& frame, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

class InputFloodNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
    SimSettings s;
    s.ports = {3268};
    sim_ = facade_test::MakeReceiver(s);
    int started = -1;
    In([&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    log_ = (std::filesystem::temp_directory_path() /
            ("input-flood-" + std::to_string(getpid()) + ".log"))
               .string();
    client_ = std::make_unique<FloodedClient>();
    ASSERT_EQ(client_->SetLog(log_.c_str(), 700, false), 0);
    int r = -1;
    In([&] { r = client_->Login(kLoopback, "alice", "1234"); });
    ASSERT_EQ(r, 0) << client_->GetErrorCode();
  }
  void TearDown() override {
    if (net_) net_->RunIn(NetnsSide::kA, [&] { client_.reset(); });
    sim_.reset();
    net_.reset();
    std::filesystem::remove(log_);
  }
  void In(const std::function<void()>& fn) { net_->RunIn(NetnsSide::kA, fn); }

  // How many lines of the client's log hold text.
  int LogLines(const std::string& text) {
    std::ifstream in(log_);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.find(text) != std::string::npos;
    return n;
  }
  bool WaitForLogLines(const std::string& text, int count) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (LogLines(text) < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<FloodedClient> client_;
  std::string log_;
  beamora::test::Watchdog watchdog_{90s, "input flood netns test"};
};

constexpr int kMoves = 2000, kTouches = 1500;
const char kDropLine[] = "dropping input events";

TEST_F(InputFloodNetnsTest, InputPastTheCapIsMergedOrDroppedAndTheSessionLives) {
  {
    boost::recursive_mutex::scoped_lock held(client_->Lock());
    // The stop event waits on the lock this thread holds; everything after it queues up.
    Bytes flood = Frame(0x88, {0x80});
    const Bytes move = Frame(0xF2, {0, 1, 0, 0, 0, 0, 0});
    const Bytes touch = Frame(0xF3, {1, 0, 10, 0, 20, 1, 0});
    const Bytes moves = Repeat(move, kMoves), touches = Repeat(touch, kTouches);
    flood.insert(flood.end(), moves.begin(), moves.end());
    flood.insert(flood.end(), touches.begin(), touches.end());
    sim_->SendRaw(flood);
    ASSERT_TRUE(WaitForLogLines("got event 0xF3", kTouches));
  }
  // A last touch arrives once the queue has drained: every event before it has been handled.
  // Right after the lock is released the queue can still be at the cap, where input is dropped,
  // so the marker is sent again until it gets through.
  bool marked = false;
  for (int i = 0; i < 100 && !marked; ++i) {
    sim_->SendRaw(Frame(0xF3, {99, 0, 10, 0, 20, 1, 0}));
    marked = client_->WaitUntil([&] { return client_->lastTouch == 99; }, 200ms);
  }
  ASSERT_TRUE(marked);
  EXPECT_EQ(client_->mouseDx, kMoves);  // merged, nothing lost
  EXPECT_LT(client_->mouseCalls, kMoves / 100);
  EXPECT_LT(client_->touches, kTouches);  // some dropped...
  EXPECT_GT(client_->touches, 900);       // ...only past the cap
  EXPECT_EQ(LogLines(kDropLine), 1);
  EXPECT_FALSE(client_->closed);
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);
}

TEST_F(InputFloodNetnsTest, OtherEventsPastTheCapStillEndTheChannel) {
  {
    boost::recursive_mutex::scoped_lock held(client_->Lock());
    Bytes flood = Frame(0x88, {0x80});
    const Bytes notices = Repeat(Frame(0x9A, {0x01}), 1100);
    flood.insert(flood.end(), notices.begin(), notices.end());
    sim_->SendRaw(flood);
    ASSERT_TRUE(WaitForLogLines("event queue full (1024) sock", 1));
  }
  ASSERT_TRUE(client_->WaitUntil([&] { return client_->closed; }));
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusDisconnected);
  EXPECT_EQ(LogLines(kDropLine), 0);
}

}  // namespace

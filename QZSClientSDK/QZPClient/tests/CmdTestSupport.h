#pragma once
// Shared pieces of the command client's tests: a simulated receiver on a loopback port, a client
// connected to it with its log in a file, a stepper that moves the fake clock from one alive
// tick to the next, and a driver that runs the fake clock fast for request time-outs.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "CmdClient.h"
#include "CommandReceiver.h"
#include "ErrorMessageTable.h"
#include "KeepAlivePolicy.h"
#include "Logger.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/TickClock.h"

namespace cmdtest {

using beamora::sim::Bytes;
using beamora::sim::CommandReceiver;
using beamora::sim::CommandReceiverOptions;
using beamora::sim::LoggedFrame;
using namespace std::chrono_literals;

inline Bytes Hex(const std::string& hex) {
  Bytes b;
  EXPECT_TRUE(beamora::sim::BytesFromHex(hex, &b)) << hex;
  return b;
}

inline std::string Zeros(size_t n) { return std::string(2 * n, '0'); }

// Advances the process's fake clock by step_ms every real millisecond while it lives, so 20 s
// and 35 s rules pass in a fraction of a second of real time.
class ClockDriver {
 public:
  explicit ClockDriver(uint64_t step_ms) : step_(step_ms) {
    thread_ = std::thread([this] {
      while (!stop_) {
        clock_->Advance(step_);
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }
  uint64_t NowMs() { return clock_->NowMs(); }
  void SetStep(uint64_t step) { step_ = step; }

 private:
  beamora::base::ScopedFakeClock clock_;
  std::atomic<uint64_t> step_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A client that counts its close notices, alive ticks and custom frames, the markers a test
// waits for.
class CountingClient : public CmdClient {
 public:
  // The engine's threads call the overrides below: they must end before this part goes.
  ~CountingClient() override { StopClientThreads(); }
  std::atomic<int> closes{0};
  std::atomic<int> ticks{0};
  // Frames of a custom prefix read whole: keep-alive answers and "qzpalive" rolls.
  std::atomic<int> customFrames{0};

  // Waits up to 10 s of real time until done() holds; done is checked on every count.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return counted_.wait_for(lock, 10s, done);
  }

 protected:
  // Counted once the close has run, so a test that sees the count finds the session closed.
  void OnConnectClose() override {
    CmdClient::OnConnectClose();
    Count(closes);
  }
  void OnAliveTick() override { Count(ticks); }
  int OnCustCommand() override {
    const int r = CmdClient::OnCustCommand();
    Count(customFrames);
    return r;
  }

 private:
  void Count(std::atomic<int>& counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counter;
    counted_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable counted_;
};

// Moves the fake clock by hand from one alive tick of the client to the next. It is installed
// before the client connects and moves only in Tick, so the alive thread, started on a still
// clock, waits for exactly one tick after the start, then one tick after that, and so on; every
// decision of a tick sees an exact time.
class AliveStepper {
 public:
  explicit AliveStepper(CountingClient& client) : client_(client) {}
  uint64_t NowMs() { return clock_->NowMs(); }

  // Waits until the alive thread waits for its next tick, moves the clock there and waits until
  // the tick has begun.
  void Tick() {
    const int before = client_.ticks;
    ASSERT_TRUE(clock_->AwaitWaiter(next_, 10s)) << "no alive thread waits for " << next_;
    clock_->Advance(next_ - clock_->NowMs());
    next_ += KeepAlivePolicy::kTickMs;
    ASSERT_TRUE(client_.WaitFor([&] { return client_.ticks > before; }));
  }
  // After a tick: true once the alive thread waits for the next one, false when the session
  // ended instead (the tick gave the receiver up).
  bool Continues() {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (clock_->AwaitWaiter(next_, 2ms)) return true;
      if (client_.closes > 0) return false;
    }
    ADD_FAILURE() << "the alive thread neither waits for " << next_ << " nor closed";
    return false;
  }

 private:
  static constexpr uint64_t kStartMs = 1000;
  beamora::base::ScopedFakeClock clock_{kStartMs};
  CountingClient& client_;
  uint64_t next_ = kStartMs + KeepAlivePolicy::kTickMs;
};

class CmdFixture : public ::testing::Test {
 protected:
  void SetUp() override { StartReceiver(CommandReceiverOptions{}); }
  void TearDown() override { client_.CloseConnect(); }
  void DriveClock(uint64_t step_ms) { driver_ = std::make_unique<ClockDriver>(step_ms); }
  // Call before Connect.
  void StepClock() { stepper_ = std::make_unique<AliveStepper>(client_); }

  void StartReceiver(CommandReceiverOptions options) {
    receiver_.reset();
    options.record.protocol_version = 298;
    receiver_ = std::make_unique<CommandReceiver>(std::move(options));
    ASSERT_EQ(receiver_->Start(), 0);
  }

  void OpenLog() {
    ASSERT_EQ(logger_.open(LogPath().c_str(), LogLevel::kDebug, false), 0);
    client_.SetLogger(&logger_);
  }
  std::string LogPath() const { return (dir_.path() / "cmd.log").string(); }
  std::string LogText() const {
    std::ifstream in(LogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  int Connect(int timeoutSeconds = 5) {
    return client_.OpenConnect("127.0.0.1", {receiver_->Port()}, timeoutSeconds);
  }

  // The payload of the last frame with code that the receiver read.
  Bytes LastIn(uint8_t code) {
    Bytes last;
    bool found = false;
    for (const LoggedFrame& f : receiver_->log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kFrame &&
          f.code == code) {
        last = f.payload;
        found = true;
      }
    }
    EXPECT_TRUE(found) << "no frame 0x" << std::hex << int(code);
    return last;
  }

  // A request that is answered: the receiver logs frames in the order they arrive and before it
  // answers, so once this returns every frame the client sent earlier is in its log. The marker
  // that makes a "nothing was sent" check meaningful without a sleep.
  void SyncWithReceiver() {
    std::array<uint8_t, 2> status{};
    ASSERT_EQ(client_.GetDeviceStatus(status), 0);
  }

  bool WaitIn(uint8_t code, int count = 1) {
    for (int i = 0; i < 500; ++i) {
      if (receiver_->log().Count(LoggedFrame::Direction::kIn, code) >= count) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Destroyed last: the client's threads wait on the fake clock until the client is closed.
  std::unique_ptr<ClockDriver> driver_;
  std::unique_ptr<AliveStepper> stepper_;
  beamora::test::TempDir dir_;
  beamora::test::Watchdog watchdog_{90s, "command client test"};
  std::unique_ptr<CommandReceiver> receiver_;
  Logger logger_;
  CountingClient client_;
};

}  // namespace cmdtest

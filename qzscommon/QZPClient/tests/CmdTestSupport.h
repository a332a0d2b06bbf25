#pragma once
// Shared pieces of the command client's tests: a simulated receiver on a loopback port, a client
// connected to it with its log in a file, and a stepper that moves the fake clock from one alive
// tick to the next.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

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

// Moves the fake clock by hand from one look of the client's alive thread to the next. It is
// installed before the client connects and moves only here, so the alive thread, started on a
// still clock, waits for exactly one tick after the start and then for the next look its
// keep-alive schedule asks for; the stepper keeps the same schedule (the keep-alives it sends,
// the signs of life it gets), so it knows where the thread waits, and every decision of a look
// sees an exact time.
class AliveStepper {
 public:
  AliveStepper(CountingClient& client, int aliveTimeoutSeconds) : client_(client) {
    schedule_.SetTimeoutSeconds(aliveTimeoutSeconds);
    schedule_.Start(kStartMs);
  }
  uint64_t NowMs() { return clock_->NowMs(); }

  // Waits until the alive thread waits for its next look, moves the clock there and waits until
  // the look has begun.
  void Tick() {
    const int before = client_.ticks;
    NoteSignsOfLife();
    ASSERT_TRUE(clock_->AwaitWaiter(next_, 10s)) << "no alive thread waits for " << next_;
    clock_->Advance(next_ - clock_->NowMs());
    const uint64_t now = next_;
    rockSent_ = !schedule_.PeerDead(now) && schedule_.RockDue(now);
    if (rockSent_) schedule_.SentRock(now);
    next_ = schedule_.NextLookMs(now);
    ASSERT_TRUE(client_.WaitFor([&] { return client_.ticks > before; }));
  }
  // After a look: true once the alive thread waits for the next one, false when the session
  // ended instead (the look gave the receiver up).
  bool Continues() {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (clock_->AwaitWaiter(next_, 2ms)) return true;
      if (client_.closes > 0) return false;
    }
    ADD_FAILURE() << "the alive thread neither waits for " << next_ << " nor closed";
    return false;
  }
  // One tick's step of the clock (kTickMs, or less up to the alive thread's next look); a look
  // whose keep-alive, when it sends one, is answered before the clock moves on: the receiver's
  // silence never counts for more than it really was.
  void AnsweredTick() {
    if (NowMs() + KeepAlivePolicy::kTickMs < next_) {
      NoteSignsOfLife();
      ASSERT_TRUE(clock_->AwaitWaiter(next_, 10s)) << "no alive thread waits for " << next_;
      clock_->Advance(KeepAlivePolicy::kTickMs);
      return;
    }
    const int answers = client_.customFrames;
    Tick();
    ASSERT_TRUE(Continues());
    if (!rockSent_) return;
    ASSERT_TRUE(client_.WaitFor([&] { return client_.customFrames > answers; }));
  }
  // Waits until some thread waits on the clock until exactly deadline (a request's first poll
  // slice), or until done() holds.
  void AwaitWaitUntil(uint64_t deadline, const std::function<bool()>& done) {
    AwaitWaiterOr(deadline, deadline, done);
  }
  // Waits until a thread other than the alive thread waits on the clock for a moment before
  // the next step, or until done() holds.
  void SettleOr(const std::function<bool()>& done) {
    const uint64_t step = std::min(next_, NowMs() + KeepAlivePolicy::kTickMs);
    AwaitWaiterOr(NowMs() + 1, step - 1, done);
  }

 private:
  // Waits until a thread waits on the clock until a deadline from from_ms to to_ms, or until
  // done() holds; a failure after 10 s.
  void AwaitWaiterOr(uint64_t from_ms, uint64_t to_ms, const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < giveUp) {
      if (done() || clock_->AwaitWaiter(from_ms, to_ms, 2ms)) return;
    }
    ADD_FAILURE() << "nothing waits until a time from " << from_ms << " to " << to_ms;
  }
  // Frames from the receiver counted since the last move: the client took each as a sign of
  // life at the time the clock showed then.
  void NoteSignsOfLife() {
    const int frames = client_.customFrames;
    if (frames == framesSeen_) return;
    framesSeen_ = frames;
    schedule_.OnSignOfLife(NowMs());
  }

  static constexpr uint64_t kStartMs = 1000;
  beamora::base::ScopedFakeClock clock_{kStartMs};
  CountingClient& client_;
  uint64_t next_ = kStartMs + KeepAlivePolicy::kTickMs;
  KeepAlivePolicy schedule_;  // the client's keep-alive schedule, kept alongside
  int framesSeen_ = 0;
  bool rockSent_ = false;  // by the last look
};

class CmdFixture : public ::testing::Test {
 protected:
  void SetUp() override { StartReceiver(CommandReceiverOptions{}); }
  void TearDown() override { client_.CloseConnect(); }
  // Call before Connect.
  void StepClock(int aliveTimeoutSeconds = KeepAlivePolicy::kDefaultTimeoutSeconds) {
    stepper_ = std::make_unique<AliveStepper>(client_, aliveTimeoutSeconds);
  }
  // Runs call (a request the receiver leaves unanswered) on a thread of its own while the
  // clock steps from alive tick to alive tick, each step once the request waits again; the
  // keep-alives are answered meanwhile. The clock stops once gaveUp() holds (or call returned);
  // gives call's result and the clock's time from the start to that stop.
  template <class Call>
  auto StepUntilGivenUp(Call call, const std::function<bool()>& gaveUp)
      -> std::pair<decltype(call()), uint64_t> {
    const uint64_t start = stepper_->NowMs();
    auto result = std::async(std::launch::async, std::move(call));
    auto stop = [&] { return gaveUp() || result.wait_for(0s) == std::future_status::ready; };
    // The clock stays until the request has taken its start: any other thread that waits on the
    // clock meanwhile would let it move first, and the time-out would count from a later start.
    stepper_->AwaitWaitUntil(start + ProtocolBase::kPollStepMs, stop);
    for (stepper_->SettleOr(stop); !stop(); stepper_->SettleOr(stop)) {
      stepper_->AnsweredTick();
      if (::testing::Test::HasFatalFailure()) break;
    }
    const uint64_t took = stepper_->NowMs() - start;
    return {result.get(), took};
  }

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
    return receiver_->log().WaitForFrames(LoggedFrame::Direction::kIn, code, count, 5s);
  }

  // Destroyed last: the client's threads wait on the fake clock until the client is closed.
  std::unique_ptr<AliveStepper> stepper_;
  beamora::test::TempDir dir_;
  beamora::test::Watchdog watchdog_{90s, "command client test"};
  std::unique_ptr<CommandReceiver> receiver_;
  Logger logger_;
  CountingClient client_;
};

}  // namespace cmdtest

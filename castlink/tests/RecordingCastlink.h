/*
 * Turns a controller's callbacks into counts and lists in a test-owned Shared<Calls>, so test
 * threads can wait on a predicate over them, and exposes some of the base controller's state
 * read-only for assertions. Each override changes Calls only through Shared::Update and returns 0.
 */
#pragma once
// A controller that records its callbacks for the tests to wait on, and what it saw.

#include <functional>
#include <string>
#include <vector>

#include "Castlink.h"
#include "Waiter.h"

namespace castlink {

// Each callback appends or adds one, so tests wait on exact totals, such as one more `found` per
// return of the renderer.
struct Calls {
  std::vector<std::string> added;
  int found = 0;
  std::vector<int> stops;
  int disconnects = 0;
};

class RecordingCastlink : public Castlink {
 public:
  // Shutdown runs while this class's overrides and calls_ still exist, so any callback made during
  // it still lands in Calls.
  ~RecordingCastlink() { Shutdown(); }
  explicit RecordingCastlink(test::Shared<Calls>* calls) : calls_(calls) {}
  bool Busy() const { return response_->waiting(); }
  bool NearEnd() const { return near_end_; }
  bool Ended() const { return ended_; }
  unsigned ListenerRounds() const { return listener_rounds_; }
  bool ListenerAsleep() const { return listener_asleep_; }
  unsigned LoginRounds() const { return login_rounds_; }
  unsigned SearchRounds() const { return search_rounds_; }
  bool SearchAsleep() const { return search_asleep_; }
  void SetSearchWaits(std::chrono::milliseconds first, std::chrono::milliseconds last) {
    search_first_wait_ = first;
    search_last_wait_ = last;
  }
  unsigned ProgressRounds() const { return progress_rounds_; }
  bool PositionPollAsleep() const { return progress_asleep_; }
  bool CoverWatching() const { return cover_watching_; }
  int SendPauseForTest() { return SendPause(); }
  // Runs hold on the action's thread between its taking the renderer and its sending.
  void HoldBeforeSend(std::function<void()> hold) { before_send_ = std::move(hold); }
  int OnDisconnect(int) override {
    calls_->Update([](Calls& c) { ++c.disconnects; });
    return 0;
  }
  int OnStop(int reason) override {
    calls_->Update([reason](Calls& c) { c.stops.push_back(reason); });
    return 0;
  }
  int OnFindingTheDMRByIP() override {
    calls_->Update([](Calls& c) { ++c.found; });
    return 0;
  }
  void OnDMRAdded(char* host, char* name) override {
    // Host and name are joined by one space before Update, so only the push runs inside it.
    const std::string text = std::string(host) + " " + name;
    calls_->Update([&](Calls& c) { c.added.push_back(text); });
  }

 private:
  // Not owned: the Shared<Calls> must outlive this controller, since every callback writes through
  // it.
  test::Shared<Calls>* calls_;
};

}  // namespace castlink

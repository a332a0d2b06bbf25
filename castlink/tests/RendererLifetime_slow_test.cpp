// A renderer going while a controller acts on it: the controller's records and the renderer's
// services are owned, so no action reaches one that went with the renderer (the address
// sanitizer's build catches a use after free). Each cycle waits out the login loop's 3 s pause.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "RecordingCastlink.h"
#include "RendererSim.h"
#include "SharedControlPoint.h"
#include "Watchdog.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::sim::RendererSim;

// Actions back to back on another thread while the renderer says goodbye and comes back: each
// ends with a result code, none reaches a renderer record or service that went with it (the
// address sanitizer's build catches that).
TEST(CastlinkLifetimeTest, ActionsWhileTheRendererLeavesAndComesBack) {
  beamora::test::Watchdog watchdog{110s, "castlink renderer lifetime"};
  RendererSim sim;
  ASSERT_TRUE(sim.Start());
  auto shared = SharedControlPoint::Acquire(nullptr, false);
  ASSERT_TRUE(shared);
  const auto announce = [&](bool alive) {
    shared->RunOnChain([&] {
      shared->point().cp().OnDeviceAnnouncement(sim.config().udn, alive, sim.Location(),
                                                alive ? 1800 : 0, 2);
    });
  };
  announce(true);
  // Several controllers on the one renderer, each acting back to back from a thread of its own:
  // each goodbye meets that many actions under way.
  constexpr int kControllers = 12;
  std::vector<std::unique_ptr<test::Shared<Calls>>> calls;
  std::vector<std::unique_ptr<RecordingCastlink>> castlinks;
  char ip[] = "127.0.0.1";
  for (int i = 0; i < kControllers; ++i) {
    calls.push_back(std::make_unique<test::Shared<Calls>>());
    castlinks.push_back(std::make_unique<RecordingCastlink>(calls.back().get()));
    castlinks.back()->ConnectOpen(ip);
  }
  const auto all = [&](const std::function<bool(const Calls&)>& pred) {
    for (auto& c : calls) {
      if (!c->WaitFor(pred)) return false;
    }
    return true;
  };
  ASSERT_TRUE(all([](const Calls& c) { return c.found == 1; }));
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> actions;
  for (auto& castlink : castlinks) {
    actions.emplace_back([&, c = castlink.get()] {
      while (!done) {
        for (const int result :
             {c->SetVolLevel(40), c->Play(), c->SeekMediaFile(1), c->SetMuteState(), c->Stop()}) {
          EXPECT_TRUE(result == 0 || result == kCastlinkNoRenderer || result == kCastlinkBusy ||
                      result == kCastlinkAnswerNoResponse)
              << result;
          answered += result == 0;
        }
      }
    });
  }
  struct Join {
    std::atomic<bool>& done;
    std::vector<std::thread>& threads;
    ~Join() {
      done = true;
      for (std::thread& t : threads) {
        if (t.joinable()) t.join();
      }
    }
  } join{done, actions};
  // Each cycle lasts as long as the login loop's pause before it binds the renderer again.
  constexpr int kCycles = 12;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    // The renderer goes while actions on it are under way.
    const int before = answered;
    for (int i = 0; i < 5000 && answered < before + kControllers; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    announce(false);
    ASSERT_TRUE(all([&](const Calls& c) { return c.disconnects == cycle; }));
    announce(true);
    ASSERT_TRUE(all([&](const Calls& c) { return c.found == cycle + 1; }));
  }
  done = true;
  for (std::thread& t : actions) t.join();
  EXPECT_GT(answered.load(), 0);
  // Binding again may unmute the renderer first.
  int result = kCastlinkBusy;
  for (int i = 0; i < 500 && result == kCastlinkBusy; ++i) {
    result = castlinks.front()->Play();
    if (result == kCastlinkBusy) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(result, 0);
  castlinks.clear();
}

}  // namespace
}  // namespace castlink

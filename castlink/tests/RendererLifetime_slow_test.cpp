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

// The window of the fault made wide: an action takes the picked renderer, then the renderer says
// goodbye and the chain thread lets go of its record and services, then the action is sent. It
// must answer "no renderer" without reaching what went (the address sanitizer's build catches
// a use after free), and the renderer serves again once it is back.
TEST(CastlinkLifetimeTest, AnActionHeldWhileTheRendererGoesAnswersNoRenderer) {
  beamora::test::Watchdog watchdog{60s, "castlink held action"};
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
  test::Shared<Calls> calls;
  RecordingCastlink castlink(&calls);
  char ip[] = "127.0.0.1";
  castlink.ConnectOpen(ip);
  struct Case {
    const char* name;
    std::function<int()> action;
  } cases[] = {
      {"SetVolLevel", [&] { return castlink.SetVolLevel(40); }},
      {"Play", [&] { return castlink.Play(); }},
  };
  int cycle = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++cycle;
    ASSERT_TRUE(calls.WaitFor([&](const Calls& k) { return k.found == cycle; }));
    bool held = false;
    // Only this thread's action is held: the binding's own unmute passes the same point on its
    // thread, and held there it would leave this action refused as busy.
    const std::thread::id self = std::this_thread::get_id();
    castlink.HoldBeforeSend([&] {
      if (held || std::this_thread::get_id() != self) return;
      held = true;
      announce(false);
      EXPECT_TRUE(calls.WaitFor([&](const Calls& k) { return k.disconnects == cycle; }));
      // Whatever the goodbye handed to the chain to free afterwards is freed by now.
      shared->RunOnChain([] {});
    });
    // Binding may still be unmuting the renderer: an action refused as busy never got that far.
    int result = kCastlinkBusy;
    for (int i = 0; i < 500 && result == kCastlinkBusy && !held; ++i) {
      result = c.action();
      if (result == kCastlinkBusy) std::this_thread::sleep_for(5ms);
    }
    castlink.HoldBeforeSend({});
    ASSERT_TRUE(held);
    EXPECT_EQ(result, kCastlinkNoRenderer);
    announce(true);
  }
  ASSERT_TRUE(calls.WaitFor([&](const Calls& k) { return k.found == cycle + 1; }));
  int result = kCastlinkBusy;
  for (int i = 0; i < 500 && result == kCastlinkBusy; ++i) {
    result = castlink.Play();
    if (result == kCastlinkBusy) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace castlink

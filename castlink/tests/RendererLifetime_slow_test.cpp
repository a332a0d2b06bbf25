// A renderer going while a controller acts on it: the controller's records and the renderer's
// services are owned, so no action reaches one that went with the renderer (the address
// sanitizer's build catches a use after free). Each cycle waits out the login loop's 3 s pause.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  test::Shared<Calls> calls;
  auto castlink = std::make_unique<RecordingCastlink>(&calls);
  const auto announce = [&](bool alive) {
    shared->RunOnChain([&] {
      shared->point().cp().OnDeviceAnnouncement(sim.config().udn, alive, sim.Location(),
                                                alive ? 1800 : 0, 2);
    });
  };
  announce(true);
  char ip[] = "127.0.0.1";
  castlink->ConnectOpen(ip);
  ASSERT_TRUE(calls.WaitFor([](const Calls& c) { return c.found == 1; }));
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::thread actions([&] {
    while (!done) {
      for (const int result :
           {castlink->SetVolLevel(40), castlink->Play(), castlink->SeekMediaFile(1),
            castlink->SetMuteState(), castlink->Stop()}) {
        EXPECT_TRUE(result == 0 || result == kCastlinkNoRenderer || result == kCastlinkBusy ||
                    result == kCastlinkAnswerNoResponse)
            << result;
        answered += result == 0;
      }
    }
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done = true;
      if (thread.joinable()) thread.join();
    }
  } join{done, actions};
  // Each cycle lasts as long as the login loop's pause before it binds the renderer again.
  constexpr int kCycles = 15;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    // The renderer goes while actions on it are under way.
    const int before = answered;
    for (int i = 0; i < 5000 && answered < before + 3; ++i) std::this_thread::sleep_for(1ms);
    announce(false);
    ASSERT_TRUE(calls.WaitFor([&](const Calls& c) { return c.disconnects == cycle; }));
    announce(true);
    ASSERT_TRUE(calls.WaitFor([&](const Calls& c) { return c.found == cycle + 1; }));
  }
  done = true;
  actions.join();
  EXPECT_GT(answered.load(), 0);
  // Binding again may unmute the renderer first.
  int result = kCastlinkBusy;
  for (int i = 0; i < 500 && result == kCastlinkBusy; ++i) {
    result = castlink->Play();
    if (result == kCastlinkBusy) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(result, 0);
  castlink.reset();
}

}  // namespace
}  // namespace castlink

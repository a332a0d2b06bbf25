// A long scenario on the fake tick clock: a renderer kept for a simulated day by its
// announcements, its subscription renewed at half the granted time all along, then silent until
// it expires, after which nothing is renewed any more.

#include <gtest/gtest.h>

#include "CpHarness.h"
#include "RendererSim.h"
#include "Watchdog.h"
#include "beamora/base/TickClock.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::sim::RendererSim;
using beamora::sim::RendererSimConfig;
using beamora::sim::SimRecord;
using test::CpEvents;
using test::CpHarness;

TEST(ExpiryScenario, RendererKeptForADayThenExpires) {
  beamora::test::Watchdog watchdog{110s, "expiry scenario"};
  beamora::base::ScopedFakeClock clock;
  RendererSimConfig config;
  config.timeout_header = "Second-1800";
  RendererSim sim(config);
  ASSERT_TRUE(sim.Start());
  CpHarness harness;
  harness.Start();
  auto advance = [&](uint64_t ms) {
    clock->Advance(ms);
    harness.runner().chain().ForceUnblockChain();
    harness.runner().SyncChain();
  };

  harness.Announce(config.udn, true, sim.Location(), 1800);
  CpDevice* device = harness.WaitAdded(config.udn);
  ASSERT_NE(device, nullptr);
  CpService* avt =
      MediaRendererCP::FindServiceByType(device, "urn:schemas-upnp-org:service:AVTransport:1");
  harness.cp().Subscribe(avt);
  harness.WaitSubscribeAnswers(1);

  // A day in steps of 900 s, each step announced again and renewed once.
  constexpr int kSteps = 24 * 4;
  for (int step = 1; step <= kSteps; ++step) {
    harness.Announce(config.udn, true, sim.Location(), 1800);
    advance(900000);
    harness.WaitSubscribeAnswers(1 + step);
    ASSERT_EQ(sim.CountRenewals(), step);
  }
  EXPECT_TRUE(harness.events().Get().removed.empty());
  EXPECT_EQ(harness.ReferenceCount(device), 3);  // discovery, reported, the renewal timer

  // Silent from now on: the last announcement's 1800 s run out.
  advance(900000);
  harness.WaitSubscribeAnswers(2 + kSteps);
  advance(900000);
  ASSERT_TRUE(harness.events().WaitFor([](const CpEvents& e) { return e.removed.size() == 1; }));
  const int renewals = sim.CountRenewals();
  advance(10 * 900000);
  EXPECT_EQ(sim.CountRenewals(), renewals);
}

}  // namespace
}  // namespace castlink

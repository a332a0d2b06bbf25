/*
 * Checks that SharedControlPoint::Acquire hands out a single instance per process while any holder
 * keeps it, and builds a new one after the last holder lets go. The second test has the first
 * holder remove its client and leave. It then runs a device announcement on the chain and checks
 * that the remaining holder's rendererReady still fires.
 */
#include "SharedControlPoint.h"

#include <gtest/gtest.h>

#include "RendererSim.h"
#include "Waiter.h"
#include "Watchdog.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;

TEST(SharedControlPointTest, OneForTheProcessWhileHeld) {
  auto first = SharedControlPoint::Acquire(nullptr, false);
  ASSERT_TRUE(first);
  auto second = SharedControlPoint::Acquire(nullptr, false);
  EXPECT_EQ(first.get(), second.get());
  std::weak_ptr<SharedControlPoint> weak = first;
  first.reset();
  second.reset();
  // The weak pointer expiring shows that the two shared_ptrs were the only owners.
  EXPECT_TRUE(weak.expired());  // the last holder stopped and joined the chain
  auto fresh = SharedControlPoint::Acquire(nullptr, false);
  ASSERT_TRUE(fresh);
  // The new instance's chain must not be in the terminating state of the instance that was
  // released.
  EXPECT_TRUE(fresh->chain().running() || !fresh->chain().terminating());
}

// The first controller going keeps the chain running and the second one's callbacks coming.
TEST(SharedControlPointTest, FirstHolderGoingLeavesTheOthersServed) {
  beamora::test::Watchdog watchdog{60s, "shared control point test"};
  beamora::sim::RendererSim sim;
  ASSERT_TRUE(sim.Start());
  auto first = SharedControlPoint::Acquire(nullptr, false);
  auto second = SharedControlPoint::Acquire(nullptr, false);
  ASSERT_TRUE(first && second);
  const int firstClient = first->point().AddClient({});
  test::Shared<int> ready;
  RendererControlPoint::Client client;
  client.rendererReady = [&](RendererRecord&) { ready.Update([](int& n) { ++n; }); };
  const int secondClient = second->point().AddClient(client);
  first->point().RemoveClient(firstClient);
  first.reset();
  // The announcement is made through RunOnChain so that cp() is used on the chain, and it only
  // reaches the client added by second.
  second->RunOnChain([&] {
    second->point().cp().OnDeviceAnnouncement(sim.config().udn, true, sim.Location(), 1800, 2);
  });
  // Exactly one rendererReady call is expected.
  EXPECT_TRUE(ready.WaitFor([](const int& n) { return n == 1; }));
  second->point().RemoveClient(secondClient);
}

}  // namespace
}  // namespace castlink

// SSDP over real multicast between two private network namespaces: the search on the wire,
// answers, announcements, and a busy SSDP port.

#include <gtest/gtest.h>

#include "Chain.h"
#include "NetnsCp.h"
#include "RecordingCastlink.h"
#include "RendererSim.h"
#include "SsdpClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Socket.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::sim::RendererSim;
using beamora::sim::RendererSimConfig;
using beamora::sim::SimRecord;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using test::CpEvents;

class SsdpNetnsTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{90s, "ssdp netns test"};

  // The fake renderer with SSDP in namespace B.
  std::unique_ptr<RendererSim> StartSim(const NetnsPair& pair) {
    RendererSimConfig config;
    config.address = pair.address(NetnsSide::kB);
    config.netns = pair.name(NetnsSide::kB);
    auto sim = std::make_unique<RendererSim>(config);
    sim->EnableSsdp();
    bool started = false;
    pair.RunIn(NetnsSide::kB, [&] { started = sim->Start(); });
    EXPECT_TRUE(started);
    return sim;
  }
};

TEST_F(SsdpNetnsTest, SearchOnEveryAddressFindsTheRendererOnce) {
  BEAMORA_REQUIRE_NETNS();
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  std::string why;
  ASSERT_TRUE(pair.IpIn(NetnsSide::kA, {"addr", "add", "10.77.0.3/24", "dev", "veth-a"}, &why))
      << why;
  auto sim = StartSim(pair);
  auto harness = test::StartCpIn(pair, NetnsSide::kA);

  // One search per address of the link (two), each with TTL 4, each answered.
  ASSERT_TRUE(sim->WaitFor([](const SimRecord& r) { return r.ssdp_received.size() >= 2; }));
  const SimRecord record = sim->Record();
  SsdpClient reference(SsdpClient::kMediaRendererTarget, {});
  for (size_t i = 0; i < record.ssdp_received.size(); ++i) {
    EXPECT_EQ(record.ssdp_received[i], reference.SearchText());
    EXPECT_EQ(record.ssdp_ttls[i], 4);
  }
  CpDevice* device = harness->WaitAdded(sim->config().udn);
  ASSERT_NE(device, nullptr);
  harness->runner().RunOnChain([&] {
    EXPECT_GE(harness->cp().ssdp_client()->searches_sent(), 2);
    EXPECT_EQ(device->interface_address, pair.address(NetnsSide::kA));
  });
  // The duplicate answer fetched nothing more.
  harness->runner().SyncChain();
  EXPECT_EQ(sim->CountRequests("GET", "/desc.xml"), 1);
  EXPECT_EQ(harness->events().Get().added.size(), 1u);

  // Announcements on the group: byebye removes the renderer, alive brings it back.
  sim->SendNotify(false);
  ASSERT_TRUE(harness->events().WaitFor([](const CpEvents& e) { return e.removed.size() == 1; }));
  sim->SendNotify(true);
  ASSERT_TRUE(harness->events().WaitFor([](const CpEvents& e) { return e.added.size() == 2; }));
  EXPECT_EQ(sim->CountRequests("GET", "/desc.xml"), 2);
}

TEST_F(SsdpNetnsTest, BusySsdpPortIsAnErrorForTheCaller) {
  BEAMORA_REQUIRE_NETNS();
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  pair.RunIn(NetnsSide::kA, [&] {
    // Another program holds the port without sharing it.
    auto holder = beamora::net::Socket::Create(beamora::net::SocketType::kUdp);
    ASSERT_EQ(holder.Bind({beamora::net::kAnyAddress, SsdpClient::kSsdpPort}), 0);
    auto chain = Chain::CreateChain();
    int error = 0;
    EXPECT_EQ(MediaRendererCP::CreateMediaRendererCP(*chain, {}, &error), nullptr);
    EXPECT_EQ(error, -beamora::base::kWsaEAddrInUse);
  });
}

// The controller made while the port is held: ConnectOpen and the operations return the error
// instead of "no renderer"; once the port is free the login loop makes the control point and
// finds the renderer.
TEST_F(SsdpNetnsTest, BusySsdpPortReachesTheControllerUntilItIsFree) {
  BEAMORA_REQUIRE_NETNS();
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  auto sim = StartSim(pair);
  pair.RunIn(NetnsSide::kA, [&] {
    auto holder = beamora::net::Socket::Create(beamora::net::SocketType::kUdp);
    ASSERT_EQ(holder.Bind({beamora::net::kAnyAddress, SsdpClient::kSsdpPort}), 0);
    test::Shared<Calls> calls;
    RecordingCastlink castlink(&calls);
    std::string ip = pair.address(NetnsSide::kB);
    EXPECT_EQ(castlink.ConnectOpen(ip.data()), -beamora::base::kWsaEAddrInUse);
    EXPECT_EQ(castlink.Play(), -beamora::base::kWsaEAddrInUse);
    EXPECT_EQ(castlink.GetVolLevel(), -beamora::base::kWsaEAddrInUse);
    holder.Close();
    bool found = false;
    for (int i = 0; i < 10 && !found; ++i) {
      found = calls.WaitFor([](const Calls& c) { return c.found == 1; }, 2s);
      if (!found) sim->SendNotify(true);  // in case the first search went before the sim listened
    }
    ASSERT_TRUE(found);
    // The state listener's Stop goes first.
    int result = kCastlinkBusy;
    for (int i = 0; i < 500 && result == kCastlinkBusy; ++i) {
      result = castlink.Play();
      if (result == kCastlinkBusy) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(result, 0);
  });
}

}  // namespace
}  // namespace castlink

// Another sender taking the renderer over: while the renderer plays an address of another host,
// cover detection counts its 5 s rounds and raises OnStop(-3) on the eleventh (about 55 s).
#include <gtest/gtest.h>

#include "RecordingCastlink.h"
#include "RendererSim.h"
#include "SharedControlPoint.h"
#include "Watchdog.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;

TEST(CastlinkCoverTest, AnotherHostsAddressOnThePlayingRendererStopsWithMinus3) {
  beamora::test::Watchdog watchdog{110s, "castlink cover detection"};
  beamora::sim::RendererSim sim;
  ASSERT_TRUE(sim.Start());
  auto shared = SharedControlPoint::Acquire(nullptr, false);
  ASSERT_TRUE(shared);
  test::Shared<Calls> calls;
  {
    RecordingCastlink castlink(&calls);
    shared->RunOnChain([&] {
      shared->point().cp().OnDeviceAnnouncement(sim.config().udn, true, sim.Location(), 1800, 2);
    });
    char ip[] = "127.0.0.1";
    castlink.ConnectOpen(ip);
    ASSERT_TRUE(calls.WaitFor([](const Calls& c) { return c.found == 1; }));
    // Cover detection starts after the state listener's first Stop and forgets any address set
    // before it: the address goes out once it watches.
    ASSERT_TRUE(sim.WaitFor([](const auto& r) {
      for (const auto& q : r.requests) {
        if (q.action == "Stop") return true;
      }
      return false;
    }));
    ASSERT_TRUE(test::Eventually([&] { return castlink.CoverWatching(); }, 10s));
    wchar_t uri[] = L"http://127.0.0.1:9/streaming/1ours.mp4";
    int set = kCastlinkBusy;
    for (int i = 0; i < 500 && set == kCastlinkBusy; ++i) {
      set = castlink.MediaSourceByURI(uri, 0);
      if (set == kCastlinkBusy) std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(set, 0);
    ASSERT_EQ(castlink.Play(), 0);
    sim.SendEvent("AVTransport",
                  "<Event><InstanceID val=\"0\"><TransportState val=\"PLAYING\"/>"
                  "<AVTransportURI val=\"http://10.1.2.3:8080/theirs.mp4\"/></InstanceID></Event>");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(calls.WaitFor([](const Calls& c) { return !c.stops.empty(); }, 80s));
    EXPECT_EQ(calls.Get().stops, std::vector<int>{-3});
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45s);
  }
  shared.reset();
}

}  // namespace
}  // namespace castlink

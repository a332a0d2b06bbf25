// The control point against the real renderers from Debian, each started by the test inside
// private network namespaces: gmediarender (MediaRenderer:1, on a veth pair: it refuses the
// loopback interface) and rygel's playbin renderer (MediaRenderer:2, on the loopback interface
// of one namespace). Each must be found, described, subscribed with its initial events, and
// answer every action.

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "NetnsCp.h"
#include "RygelPeer.h"
#include "SoapActions.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/Process.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::base::Process;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using test::CpEvents;
using test::CpHarness;
using test::Shared;

struct ActionResults {
  std::map<std::string, int> results;
  std::string play_media;  // GetDeviceCapabilities PlayMedia ("<null>" when empty)
};

// Invokes all seventeen actions one after the other and collects their results.
ActionResults InvokeEveryAction(CpDevice* device) {
  CpService* avt =
      MediaRendererCP::FindServiceByType(device, "urn:schemas-upnp-org:service:AVTransport:1");
  CpService* rc =
      MediaRendererCP::FindServiceByType(device, "urn:schemas-upnp-org:service:RenderingControl:1");
  CpService* cm = MediaRendererCP::FindServiceByType(
      device, "urn:schemas-upnp-org:service:ConnectionManager:1");
  EXPECT_TRUE(avt && rc && cm);
  if (!avt || !rc || !cm) return {};
  // Shared with the handlers: the last one may still be waking this thread when it returns.
  auto shared_results = std::make_shared<Shared<ActionResults>>();
  Shared<ActionResults>& shared = *shared_results;
  auto action = [&](const std::string& name) {
    return [shared_results, name](CpService*, int result) {
      shared_results->Update([&](ActionResults& r) { r.results[name] = result; });
    };
  };
  auto query = [&]<typename Out>(const std::string& name) {
    return QueryHandler<Out>([shared_results, name](CpService*, int result, const Out&) {
      shared_results->Update([&](ActionResults& r) { r.results[name] = result; });
    });
  };
  InvokeGetDeviceCapabilities(
      avt,
      [shared_results](CpService*, int result, const GetDeviceCapabilitiesOut& out) {
        shared_results->Update([&](ActionResults& r) {
          r.results["GetDeviceCapabilities"] = result;
          r.play_media = out.PlayMedia ? out.PlayMedia : "<null>";
        });
      },
      0);
  InvokeGetMediaInfo(avt, query.operator()<GetMediaInfoOut>("GetMediaInfo"), 0);
  InvokeGetPositionInfo(avt, query.operator()<GetPositionInfoOut>("GetPositionInfo"), 0);
  InvokeGetTransportInfo(avt, query.operator()<GetTransportInfoOut>("GetTransportInfo"), 0);
  InvokeGetTransportSettings(avt, query.operator()<GetTransportSettingsOut>("GetTransportSettings"),
                             0);
  InvokeGetCurrentConnectionIDs(
      cm, query.operator()<GetCurrentConnectionIDsOut>("GetCurrentConnectionIDs"));
  InvokeGetCurrentConnectionInfo(
      cm, query.operator()<GetCurrentConnectionInfoOut>("GetCurrentConnectionInfo"), 0);
  InvokeGetProtocolInfo(cm, query.operator()<GetProtocolInfoOut>("GetProtocolInfo"));
  InvokeGetMute(rc, query.operator()<GetMuteOut>("GetMute"), 0, "Master");
  InvokeGetVolume(rc, query.operator()<GetVolumeOut>("GetVolume"), 0, "Master");
  InvokeSetVolume(rc, action("SetVolume"), 0, 20);
  InvokeSetMute(rc, action("SetMute"), 0, false);
  // A medium that cannot be fetched: the renderer still answers every transport action.
  InvokeSetAVTransportURI(avt, action("SetAVTransportURI"), 0, "http://127.0.0.1:9/none.mp3", "");
  InvokePlay(avt, action("Play"), 0);
  InvokePause(avt, action("Pause"), 0);
  InvokeSeek(avt, action("Seek"), 0, "00:00:01");
  InvokeStop(avt, action("Stop"), 0);
  EXPECT_TRUE(shared.WaitFor([](const ActionResults& r) { return r.results.size() == 17; }, 60s));
  return shared.Get();
}

// Every action answered: success, the renderer's refusal of an action it cannot do now (500),
// or, for the queries named in `without_out_arguments`, a 200 answer whose response element
// carries none of the out-arguments, which the rules read as incomplete (-2).
void ExpectEveryActionAnswered(const ActionResults& results,
                               const std::set<std::string>& without_out_arguments = {}) {
  EXPECT_EQ(results.results.size(), 17u);
  const std::set<std::string> queries = {
      "GetDeviceCapabilities", "GetMediaInfo",    "GetPositionInfo", "GetTransportInfo",
      "GetTransportSettings",  "GetProtocolInfo", "GetVolume",       "GetMute"};
  for (const auto& [name, result] : results.results) {
    SCOPED_TRACE(name);
    if (without_out_arguments.count(name)) {
      EXPECT_EQ(result, kMalformedAnswer);
    } else if (queries.count(name)) {
      EXPECT_EQ(result, kActionOk);
    } else {
      EXPECT_TRUE(result == kActionOk || result == kActionFailed) << result;
    }
  }
}

// cm_variables: the renderer's ConnectionManager events carry the standard variables (one of
// them puts its protocol list into a LastChange instead, which the reader leaves alone).
void SubscribeAndWaitForInitialEvents(CpHarness& harness, CpDevice* device, bool cm_variables) {
  for (const char* type : {"urn:schemas-upnp-org:service:AVTransport:1",
                           "urn:schemas-upnp-org:service:RenderingControl:1",
                           "urn:schemas-upnp-org:service:ConnectionManager:1"}) {
    CpService* service = MediaRendererCP::FindServiceByType(device, type);
    ASSERT_NE(service, nullptr) << type;
    harness.cp().Subscribe(service);
  }
  EXPECT_TRUE(harness.events().WaitFor(
      [cm_variables](const CpEvents& e) {
        return !e.avt_last_change.empty() && !e.rc_last_change.empty() &&
               (!cm_variables || !e.sink_protocol_info.empty() || !e.connection_ids.empty());
      },
      20s))
      << "events: AVTransport " << harness.events().Get().avt_last_change.size()
      << ", RenderingControl " << harness.events().Get().rc_last_change.size()
      << ", ConnectionManager " << harness.events().Get().sink_protocol_info.size() << "/"
      << harness.events().Get().connection_ids.size();
  const CpEvents events = harness.events().Get();
  ASSERT_FALSE(events.avt_last_change.empty());
  EXPECT_NE(events.avt_last_change[0].find("TransportState"), std::string::npos);
  // Every subscription was granted.
  bool granted = false;
  for (int i = 0; i < 200 && !granted; ++i) {
    harness.runner().RunOnChain([&] {
      granted = true;
      for (const auto& service : device->services) granted = granted && !service->sid.empty();
    });
    if (!granted) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(granted);
}

TEST(RealRendererTest, GmediarenderOnAVethPair) {
  BEAMORA_REQUIRE_NETNS();
  if (access("/usr/bin/gmediarender", X_OK) != 0) GTEST_SKIP() << "gmediarender not installed";
  beamora::test::Watchdog watchdog{110s, "gmediarender test"};
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  {
    std::string why;
    ASSERT_TRUE(pair.RouteMulticastOverLink(&why)) << why;
  }
  const std::string uuid = "6a5e1c1e-beef-4d2a-9c00-" + std::to_string(100000000000 + getpid());
  Process renderer = NetnsPair::SpawnIn(
      pair.name(NetnsSide::kB),
      {"gmediarender", "-I", "veth-b", "-f", "BeamoraGmr", "-u", uuid, "--gstout-audiopipe",
       "fakesink sync=true", "--gstout-videopipe", "fakesink sync=true"});
  ASSERT_TRUE(renderer.running());
  auto harness = test::StartCpIn(pair, NetnsSide::kA);

  CpDevice* device = test::SearchUntilAdded(*harness, uuid);
  ASSERT_NE(device, nullptr) << "gmediarender was not found";
  harness->runner().RunOnChain([&] {
    EXPECT_EQ(device->device_type, "urn:schemas-upnp-org:device:MediaRenderer:1");
    EXPECT_EQ(device->friendly_name, "BeamoraGmr");
    EXPECT_TRUE(device->location.starts_with("http://10.77.0.2:")) << device->location;
  });
  SubscribeAndWaitForInitialEvents(*harness, device, false);
  const ActionResults results = InvokeEveryAction(device);
  // gmediarender answers these two with an empty response element.
  ExpectEveryActionAnswered(results, {"GetDeviceCapabilities", "GetTransportSettings"});
  EXPECT_EQ(results.play_media, "<null>");
  harness.reset();
  renderer.Terminate();
  renderer.Wait();
}

TEST(RealRendererTest, RygelPlaybinOnLoopback) {
  BEAMORA_REQUIRE_NETNS();
  if (access("/usr/bin/rygel", X_OK) != 0) GTEST_SKIP() << "rygel not installed";
  beamora::test::Watchdog watchdog{110s, "rygel test"};
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  std::string why;
  ASSERT_TRUE(test::MulticastOnLoopback(pair, NetnsSide::kA, &why)) << why;

  beamora::test::TempDir home;
  Process renderer = test::StartRygel(pair, NetnsSide::kA, home.path(), "BeamoraRygel");
  ASSERT_TRUE(renderer.running());
  auto harness = test::StartCpIn(pair, NetnsSide::kA);

  // Rygel's UDN is its own: take whatever MediaRenderer shows up.
  CpDevice* device = nullptr;
  for (int i = 0; i < 15 && !device; ++i) {
    if (harness->events().WaitFor([](const CpEvents& e) { return !e.devices.empty(); }, 2s)) {
      device = harness->events().Get().devices.begin()->second;
    } else {
      harness->runner().RunOnChain([&] { harness->cp().SendMSearch(); });
    }
  }
  ASSERT_NE(device, nullptr) << "rygel was not found";
  harness->runner().RunOnChain([&] {
    EXPECT_TRUE(device->device_type.starts_with("urn:schemas-upnp-org:device:MediaRenderer:"))
        << device->device_type;
    EXPECT_EQ(device->interface_address, "127.0.0.1");
  });
  SubscribeAndWaitForInitialEvents(*harness, device, true);
  const ActionResults results = InvokeEveryAction(device);
  ExpectEveryActionAnswered(results);
  EXPECT_NE(results.play_media, "<null>");
  harness.reset();
  renderer.Terminate();
  renderer.Wait();
}

}  // namespace
}  // namespace castlink

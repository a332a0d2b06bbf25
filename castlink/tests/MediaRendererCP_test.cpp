/*
 * Drives a MediaRendererCP control point through CpHarness against a RendererSim renderer.
 * Announcements are fed in, the harness records the devices added and removed, and the sim records
 * each request and can hold it or replace its answer. The tests cover the fetched device and
 * service descriptions, URL resolution against URLBase, duplicate answers, and expiry and moves
 * timed by a fake clock. They also check that a byebye, or a failing or malformed description,
 * drops a device tree without reporting it. Device fields are read only inside RunOnChain, on the
 * control point's chain thread.
 */
#include "MediaRendererCP.h"

#include <gtest/gtest.h>

#include <fstream>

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
using beamora::sim::SimReply;
using test::CpEvents;
using test::CpHarness;

class DescriptionTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{60s, "description test"};
  // Expiry in these tests moves only when Advance moves this clock.
  beamora::base::ScopedFakeClock clock_;

  std::unique_ptr<RendererSim> StartSim(RendererSimConfig config = {}) {
    auto sim = std::make_unique<RendererSim>(std::move(config));
    EXPECT_TRUE(sim->Start());
    return sim;
  }
  // Moves the fake clock, wakes the chain so it recomputes its timers from the new time, and then
  // waits until the chain has run what is now due.
  void Advance(CpHarness& harness, uint64_t ms) {
    clock_->Advance(ms);
    // The chain's wait was computed on the clock before the jump.
    harness.runner().chain().ForceUnblockChain();
    harness.runner().SyncChain();
  }
  // Counts every device reported added since the harness started, not only new ones.
  static bool Added(CpHarness& harness, size_t n) {
    return harness.events().WaitFor([n](const CpEvents& e) { return e.added.size() >= n; });
  }
  // Announces until the device is reported (a dropped tree leaves the tables when its last
  // answer has been handled, which the test cannot see from outside).
  static CpDevice* AnnounceUntilAdded(CpHarness& harness, const std::string& udn,
                                      const std::string& location) {
    // Up to 200 rounds of 50 ms each, so about 10 s before it returns null.
    for (int i = 0; i < 200; ++i) {
      harness.Announce(udn, true, location);
      if (harness.events().WaitFor([&](const CpEvents& e) { return e.devices.count(udn) > 0; },
                                   50ms)) {
        return harness.events().Get().devices.at(udn);
      }
    }
    return nullptr;
  }
  // Counts every device reported removed since the harness started.
  static bool Removed(CpHarness& harness, size_t n) {
    return harness.events().WaitFor([n](const CpEvents& e) { return e.removed.size() >= n; });
  }
};

TEST_F(DescriptionTest, FoundRendererIsDescribedWithEveryService) {
  auto sim = StartSim();
  CpHarness harness;
  harness.Start();
  harness.Announce("sim-renderer-0001", true, sim->Location());
  CpDevice* device = harness.WaitAdded("sim-renderer-0001");
  ASSERT_NE(device, nullptr);
  harness.runner().RunOnChain([&] {
    EXPECT_EQ(device->friendly_name, "Sim Renderer");
    EXPECT_EQ(device->location, sim->Location());
    EXPECT_EQ(device->interface_address, "127.0.0.1");
    // The cache time matches the max-age the harness sends when none is given; the search answers
    // below pass 1800 explicitly.
    EXPECT_EQ(device->cache_time, 1800u);
    EXPECT_EQ(device->icon_url, sim->BaseUrl() + "/icon.png");
    EXPECT_EQ(device->custom_tags["urn:schemas-dlna-org:device-1-0"]["X_DLNADOC"], "DMR-1.50");
    ASSERT_EQ(device->services.size(), 3u);
    // Prepended: document order reversed.
    EXPECT_EQ(device->services[0]->service_type,
              "urn:schemas-upnp-org:service:ConnectionManager:1");
    CpService* avt =
        MediaRendererCP::FindServiceByType(device, "urn:schemas-upnp-org:service:AVTransport:1");
    ASSERT_NE(avt, nullptr);
    EXPECT_EQ(avt->control_url, sim->BaseUrl() + "/ctl/AVTransport");
    EXPECT_EQ(avt->event_sub_url, sim->BaseUrl() + "/evt/AVTransport");
    EXPECT_TRUE(avt->HasAction("SetAVTransportURI"));
    const CpStateVariable* state = avt->FindStateVariable("TransportState");
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->allowed_values.front(), "STOPPED");
    CpService* rc = MediaRendererCP::FindServiceByType(
        device, "urn:schemas-upnp-org:service:RenderingControl:1");
    ASSERT_NE(rc, nullptr);
    // The maximum is kept as the text of the description, not as a number.
    EXPECT_EQ(rc->FindStateVariable("Volume")->maximum, "100");
    // Service types are matched on the whole string, version included, so version 2 is not found.
    EXPECT_EQ(MediaRendererCP::FindServiceByType(device,
                                                 "urn:schemas-upnp-org:service:RenderingControl:2"),
              nullptr);
  });
  EXPECT_EQ(harness.ReferenceCount(device), 2);  // discovery + reported
}

TEST_F(DescriptionTest, ServiceAddressesFollowTheBaseRules) {
  // Rooted service paths go below the path of URLBase, relative ones join it, and absolute ones
  // ignore it. Without URLBase, the description's own address is the base.
  struct Case {
    const char* name;
    std::string url_base;
    bool relative, absolute;
    std::string expected_path;  // below the sim's base URL
  } cases[] = {
      {"no URLBase, rooted", "", false, false, "/ctl/AVTransport"},
      {"no URLBase, relative", "", true, false, "/ctl/AVTransport"},
      {"URLBase with a path, rooted", "{base}/dev", false, false, "/dev/ctl/AVTransport"},
      {"URLBase with a path, relative", "{base}/dev/", true, false, "/dev/ctl/AVTransport"},
      {"absolute address unchanged", "{base}/dev", false, true, "/ctl/AVTransport"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RendererSimConfig config;
    config.url_base = c.url_base;
    config.relative_urls = c.relative;
    config.absolute_urls = c.absolute;
    auto sim = StartSim(config);
    CpHarness harness;
    harness.Start();
    harness.Announce(config.udn, true, sim->Location());
    CpDevice* device = harness.WaitAdded(config.udn);
    ASSERT_NE(device, nullptr);
    harness.runner().RunOnChain([&] {
      CpService* avt =
          MediaRendererCP::FindServiceByType(device, "urn:schemas-upnp-org:service:AVTransport:1");
      EXPECT_EQ(avt->control_url, sim->BaseUrl() + c.expected_path);
    });
  }
}

TEST_F(DescriptionTest, EmbeddedRendererIsReportedAfterItsRootAndCounted) {
  RendererSimConfig config;
  config.embedded_renderer = true;
  auto sim = StartSim(config);
  CpHarness harness;
  harness.Start();
  harness.Announce(config.udn, true, sim->Location());
  // The embedded renderer is reported after its root, under the root's UDN with -sub appended.
  ASSERT_TRUE(Added(harness, 2));
  const CpEvents events = harness.events().Get();
  EXPECT_EQ(events.added, (std::vector<std::string>{config.udn, config.udn + "-sub"}));
  CpDevice* root = events.devices.at(config.udn);
  // One more than the count of 2 for a single device, for the reported embedded device.
  EXPECT_EQ(harness.ReferenceCount(root), 3);
  EXPECT_EQ(sim->CountRequests("GET"), 7);  // the description and six service descriptions

  // A byebye for the root removes both devices.
  harness.Announce(config.udn, false, {});
  EXPECT_TRUE(Removed(harness, 2));
}

TEST_F(DescriptionTest, DuplicateAnswersFetchOnce) {
  auto sim = StartSim();
  CpHarness harness;
  harness.Start();
  // The search goes out on several interfaces: the same answer comes back more than once.
  for (int i = 0; i < 3; ++i) {
    // Identical search answers that arrive while the first fetch is pending start no second fetch.
    harness.Announce("sim-renderer-0001", true, sim->Location(), 1800, SsdpClient::kSearchAnswer);
  }
  ASSERT_NE(harness.WaitAdded("sim-renderer-0001"), nullptr);
  // A repeated answer after the device is known fetches nothing either.
  harness.Announce("sim-renderer-0001", true, sim->Location(), 1800, SsdpClient::kSearchAnswer);
  // Makes sure the chain has handled that last answer before the fetch count is read.
  harness.runner().SyncChain();
  EXPECT_EQ(sim->CountRequests("GET", "/desc.xml"), 1);
  EXPECT_EQ(harness.events().Get().added.size(), 1u);
}

TEST_F(DescriptionTest, AnnouncementsKeepExpireAndMoveDevices) {
  auto sim = StartSim();
  CpHarness harness;
  harness.Start();
  harness.Announce("sim-renderer-0001", true, sim->Location(), 100);
  ASSERT_NE(harness.WaitAdded("sim-renderer-0001"), nullptr);

  // max-age 0 is ignored; a search answer for a known UDN refreshes nothing.
  Advance(harness, 60000);
  harness.Announce("sim-renderer-0001", true, sim->Location(), 0);
  harness.Announce("sim-renderer-0001", true, sim->Location(), 100, SsdpClient::kSearchAnswer);
  // A NOTIFY with the same LOCATION re-arms the expiry: 100 s from now.
  harness.Announce("sim-renderer-0001", true, sim->Location(), 100);
  // Added at 0 s with max-age 100; the NOTIFY at 60 s re-armed expiry to 160 s, and 60 + 99 = 159
  // s is one second short.
  Advance(harness, 99000);
  EXPECT_TRUE(harness.events().Get().removed.empty());
  // Now 160 s, so the expiry fires.
  Advance(harness, 1000);
  ASSERT_TRUE(Removed(harness, 1));

  // Found again; a new LOCATION within 10 s of the last NOTIFY is ignored, later it moves the
  // device 7 s on.
  harness.Announce("sim-renderer-0001", true, sim->Location(), 100);
  ASSERT_TRUE(Added(harness, 2));
  harness.Announce("sim-renderer-0001", true, sim->Location(), 100);
  harness.Announce("sim-renderer-0001", true, sim->AltLocation(), 100);
  Advance(harness, 7000);
  // Seven seconds after the ignored NOTIFY nothing has moved.
  EXPECT_EQ(harness.events().Get().removed.size(), 1u);
  Advance(harness, 4000);
  // Eleven seconds after the last NOTIFY the new LOCATION is taken. The move follows 7 s later:
  // not at 6999 ms, but at 7000 ms the device is removed and added again from the alternate
  // address.
  harness.Announce("sim-renderer-0001", true, sim->AltLocation(), 100);
  Advance(harness, 6999);
  EXPECT_EQ(harness.events().Get().removed.size(), 1u);
  Advance(harness, 1);
  ASSERT_TRUE(Removed(harness, 2));
  ASSERT_TRUE(Added(harness, 3));
  // The alternate description is fetched exactly once.
  EXPECT_EQ(sim->CountRequests("GET", "/alt/desc.xml"), 1);
  harness.runner().RunOnChain([&] {
    EXPECT_EQ(harness.cp().FindDevice("sim-renderer-0001")->location, sim->AltLocation());
  });
}

TEST_F(DescriptionTest, ByebyeDuringTheDescriptionFetchReportsNothing) {
  auto sim = StartSim();
  // The description request stays unanswered until ReleaseHeld.
  sim->Script("/desc.xml", SimReply::With(SimReply::Mode::kHold));
  CpHarness harness;
  harness.Start();
  harness.Announce("sim-renderer-0001", true, sim->Location());
  // Waits until the fetch has reached the sim, so the byebye arrives while it is pending.
  ASSERT_TRUE(sim->WaitFor([](const SimRecord& r) { return r.requests.size() == 1; }));
  harness.Announce("sim-renderer-0001", false, {});
  sim->ReleaseHeld();
  // The next announcement starts afresh and is the only one reported.
  harness.Announce("sim-renderer-0001", true, sim->Location());
  ASSERT_NE(harness.WaitAdded("sim-renderer-0001"), nullptr);
  harness.runner().SyncChain();
  const CpEvents events = harness.events().Get();
  EXPECT_EQ(events.added.size(), 1u);
  EXPECT_TRUE(events.removed.empty());
}

TEST_F(DescriptionTest, ByebyeWhileServiceDescriptionsArriveDropsTheTree) {
  auto sim = StartSim();
  // Holds one service description, so the byebye lands after the device description has been read.
  sim->Script("/scpd/RenderingControl.xml", SimReply::With(SimReply::Mode::kHold));
  CpHarness harness;
  harness.Start();
  harness.Announce("sim-renderer-0001", true, sim->Location());
  // Waits for the held request itself, not just for some request.
  ASSERT_TRUE(sim->WaitFor([](const SimRecord& r) {
    for (const auto& request : r.requests) {
      if (request.path == "/scpd/RenderingControl.xml") return true;
    }
    return false;
  }));
  harness.Announce("sim-renderer-0001", false, {});
  sim->ReleaseHeld();
  harness.Announce("sim-renderer-0001", true, sim->Location());
  ASSERT_NE(harness.WaitAdded("sim-renderer-0001"), nullptr);
  const CpEvents events = harness.events().Get();
  EXPECT_EQ(events.added.size(), 1u);
  EXPECT_TRUE(events.removed.empty());
}

TEST_F(DescriptionTest, FailingServiceDescriptionDropsTheTreeSilently) {
  struct Case {
    const char* name;
    SimReply reply;
  } cases[] = {
      {"404", SimReply::Raw("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")},
      {"not well-formed",
       SimReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n<scpd><a></b>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = StartSim();
    sim->Script("/scpd/AVTransport.xml", c.reply);
    CpHarness harness;
    harness.Start();
    harness.Announce("sim-renderer-0001", true, sim->Location());
    // Four requests: the description and the three service descriptions, the failing AVTransport
    // one among them.
    ASSERT_TRUE(sim->WaitFor([](const SimRecord& r) { return r.requests.size() == 4; }));
    // Dropped: a later announcement fetches again and is reported.
    ASSERT_NE(AnnounceUntilAdded(harness, "sim-renderer-0001", sim->Location()), nullptr);
    // Two fetches of the description: the one that was dropped and the one that was reported.
    EXPECT_EQ(sim->CountRequests("GET", "/desc.xml"), 2);
    // A tree dropped before it was reported produces no removal.
    EXPECT_TRUE(harness.events().Get().removed.empty());
  }
}

TEST_F(DescriptionTest, DescriptionWithoutDeviceIsDropped) {
  auto sim = StartSim();
  // A well-formed root with no device element in it.
  sim->Script("/desc.xml",
              SimReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n<root></root>"));
  CpHarness harness;
  harness.Start();
  harness.Announce("sim-renderer-0001", true, sim->Location());
  ASSERT_TRUE(sim->WaitFor([](const SimRecord& r) { return r.requests.size() == 1; }));
  ASSERT_NE(AnnounceUntilAdded(harness, "sim-renderer-0001", sim->Location()), nullptr);
  EXPECT_EQ(sim->CountRequests("GET", "/desc.xml"), 2);
}

// The process's resident memory (kB) in /proc/self/status: VmRSS now, VmHWM its peak.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// A 1 MB description of elements nested in each other is refused as malformed (a later
// announcement fetches again and finds the renderer) and its parse raises the peak resident
// memory by a few MB, not by tens of them.
TEST_F(DescriptionTest, DeeplyNestedDescriptionIsRefusedWithinAFewMegabytes) {
  auto sim = StartSim();
  // Seven bytes per level (<a> and </a>): 142857 levels make a body of 999999 bytes.
  constexpr size_t kDepth = 1000000 / 7;
  std::string body;
  body.reserve(kDepth * 7);
  for (size_t i = 0; i < kDepth; ++i) body += "<a>";
  for (size_t i = 0; i < kDepth; ++i) body += "</a>";
  sim->Script("/desc.xml", SimReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: " +
                                         std::to_string(body.size()) + "\r\n\r\n" + body));
  // Frees the local copy so it does not count toward the measured peak.
  body = std::string();
  CpHarness harness;
  harness.Start();
  const long before = StatusKb("VmRSS");
  // Restarts the peak at the present size.
  std::ofstream("/proc/self/clear_refs") << "5";
  harness.Announce("sim-renderer-0001", true, sim->Location());
  ASSERT_TRUE(sim->WaitFor([](const SimRecord& r) { return r.requests.size() == 1; }));
  ASSERT_NE(AnnounceUntilAdded(harness, "sim-renderer-0001", sim->Location()), nullptr);
  EXPECT_EQ(sim->CountRequests("GET", "/desc.xml"), 2);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The body itself is 1 MB, read into a growing buffer.
  EXPECT_LT(StatusKb("VmHWM") - before, 8 * 1024) << "peak rise in kB";
#endif
}

// A description of the test's own: a root renderer with the given UDN text and service type,
// and an embedded renderer with the given UDN text, both with the fake renderer's paths.
std::string Description(const std::string& root_udn, const std::string& embedded_udn,
                        const std::string& avt_type) {
  // Only an AVTransport service, with the sim's paths, so these descriptions fetch a single
  // service description.
  const std::string services =
      "<serviceList><service><serviceType>" + avt_type +
      "</serviceType><serviceId>urn:upnp-org:serviceId:AVTransport</serviceId>"
      "<SCPDURL>/scpd/AVTransport.xml</SCPDURL><controlURL>/ctl/AVTransport</controlURL>"
      "<eventSubURL>/evt/AVTransport</eventSubURL></service></serviceList>";
  const std::string body =
      "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
      "<deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><UDN>" +
      root_udn + "</UDN>" + services +
      "<deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>"
      "<UDN>" +
      embedded_udn + "</UDN></device></deviceList></device></root>";
  // A raw response whose Content-Length is the body length.
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(DescriptionTest, UdnTextsLoseTheirPrefixAndShortOnesAreIgnored) {
  auto sim = StartSim();
  // The root UDN has the uuid: prefix; the embedded one has no prefix and is five characters long.
  sim->Script("/desc.xml", SimReply::Raw(Description(
                               "uuid:abc", "abcde", "urn:schemas-upnp-org:service:AVTransport:1")));
  CpHarness harness;
  harness.Start();
  harness.Announce("abc", true, sim->Location());
  ASSERT_TRUE(Added(harness, 2));
  // The root's uuid: prefix is stripped to give abc, and the embedded device with UDN abcde is
  // reported with an empty UDN.
  EXPECT_EQ(harness.events().Get().added, (std::vector<std::string>{"abc", ""}));
}

TEST_F(DescriptionTest, EventOfAServiceTypeWithoutVersionIsAnsweredButNotRead) {
  auto sim = StartSim();
  sim->Script("/desc.xml", SimReply::Raw(Description("uuid:abc", "uuid:abc-sub",
                                                     "urn:schemas-upnp-org:service:AVTransport:")));
  CpHarness harness;
  harness.Start();
  harness.Announce("abc", true, sim->Location());
  CpDevice* device = harness.WaitAdded("abc");
  ASSERT_NE(device, nullptr);
  CpService* service = nullptr;
  harness.runner().RunOnChain([&] { service = device->services.front().get(); });
  harness.cp().Subscribe(service);
  ASSERT_TRUE(sim->WaitFor([](const SimRecord& r) { return r.notify_statuses.size() == 1; }));
  // The sim's event notification is answered with 200, yet no AVTransport LastChange is passed on.
  EXPECT_EQ(sim->Record().notify_statuses, std::vector<int>{200});
  EXPECT_TRUE(harness.events().Get().avt_last_change.empty());
}

}  // namespace
}  // namespace castlink

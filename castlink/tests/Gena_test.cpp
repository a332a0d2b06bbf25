// GENA: subscriptions, renewals and the event server's NOTIFY answers against the fake renderer,
// renewal times on the fake tick clock.

#include <gtest/gtest.h>

#include "CpHarness.h"
#include "RawHttpClient.h"
#include "RendererSim.h"
#include "Watchdog.h"
#include "WebServer.h"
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
using test::RawHttpClient;

constexpr char kAvt[] = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr char kRc[] = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr char kCm[] = "urn:schemas-upnp-org:service:ConnectionManager:1";
// Sent as User-Agent on SUBSCRIBE and expected back as Server on the event server's NOTIFY
// answers.
constexpr char kUserAgent[] = "WINDOWS UPnP/1.0 Castlink UPnP Stack/1.0.2244";

// Members are destroyed in reverse order, so harness_ (the control point) goes before sim_ and
// both go before the fake clock and watchdog.
class GenaTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{60s, "gena test"};
  beamora::base::ScopedFakeClock clock_;

  // Builds a fresh renderer and control point, announces the renderer with its configured max-age,
  // and waits for the device report; avt_ is found by service type in that device.
  void StartAll(RendererSimConfig config = {}) {
    sim_ = std::make_unique<RendererSim>(std::move(config));
    ASSERT_TRUE(sim_->Start());
    harness_ = std::make_unique<CpHarness>();
    harness_->Start();
    harness_->Announce(sim_->config().udn, true, sim_->Location(), sim_->config().max_age);
    device_ = harness_->WaitAdded(sim_->config().udn);
    ASSERT_NE(device_, nullptr);
    avt_ = MediaRendererCP::FindServiceByType(device_, kAvt);
  }
  // Timers are read on the chain, so the test syncs with it before checking what a jump set off.
  void Advance(uint64_t ms) {
    clock_->Advance(ms);
    // The chain's wait was computed on the clock before the jump.
    harness_->runner().chain().ForceUnblockChain();
    harness_->runner().SyncChain();
  }
  // Returns WaitFor's result, false if fewer than n AVTransport LastChange texts arrived within
  // its bound.
  bool AvtEvents(size_t n) {
    return harness_->events().WaitFor(
        [n](const CpEvents& e) { return e.avt_last_change.size() >= n; });
  }
  // The SID is read on the chain thread, where service state is changed.
  std::string Sid(CpService* service) {
    std::string sid;
    harness_->runner().RunOnChain([&] { sid = service->sid; });
    return sid;
  }

  std::unique_ptr<RendererSim> sim_;
  std::unique_ptr<CpHarness> harness_;
  CpDevice* device_ = nullptr;
  CpService* avt_ = nullptr;
};

TEST_F(GenaTest, SubscriptionsBringTheInitialEvents) {
  StartAll();
  MediaRendererCP& cp = harness_->cp();
  cp.Subscribe(MediaRendererCP::FindServiceByType(device_, kRc));
  cp.Subscribe(avt_);
  cp.Subscribe(MediaRendererCP::FindServiceByType(device_, kCm));
  ASSERT_TRUE(harness_->events().WaitFor([](const CpEvents& e) {
    return !e.avt_last_change.empty() && !e.rc_last_change.empty() && !e.connection_ids.empty();
  }));
  const CpEvents events = harness_->events().Get();
  // Escaped as it came: the renderer layer unescapes it.
  EXPECT_TRUE(events.avt_last_change[0].starts_with("&lt;Event xmlns=&quot;"))
      << events.avt_last_change[0];
  EXPECT_NE(events.rc_last_change[0].find("Volume channel=&quot;Master&quot;"), std::string::npos);
  EXPECT_EQ(events.sink_protocol_info, std::vector<std::string>{"http-get:*:video/mp4:*"});
  EXPECT_EQ(events.source_protocol_info, std::vector<std::string>{""});
  EXPECT_EQ(events.connection_ids, std::vector<std::string>{"0"});
  // One NOTIFY per subscription, and each is answered 200.
  ASSERT_TRUE(sim_->WaitFor([](const SimRecord& r) { return r.notify_statuses.size() == 3; }));
  EXPECT_EQ(sim_->Record().notify_statuses, (std::vector<int>{200, 200, 200}));

  std::string subscribe;
  // Keeps the last AVTransport SUBSCRIBE so its bytes can be compared whole.
  for (const auto& request : sim_->Record().requests) {
    if (request.method == "SUBSCRIBE" && request.path == "/evt/AVTransport")
      subscribe = request.text;
  }
  const std::string port = std::to_string(sim_->port());
  // A first subscription asks for Second-180 and points CALLBACK at the event server's port with
  // the service's own path.
  EXPECT_EQ(subscribe,
            "SUBSCRIBE /evt/AVTransport HTTP/1.1\r\nHOST: 127.0.0.1:" + port +
                "\r\nNT: upnp:event\r\nTIMEOUT: Second-180\r\nUser-Agent: " + kUserAgent +
                "\r\nCALLBACK: <http://127.0.0.1:" + std::to_string(cp.event_server().port()) +
                "/evt/AVTransport>\r\n\r\n");

  // Later events reach the hook too.
  sim_->SendEvent("AVTransport", "<Event><InstanceID val=\"0\"/></Event>");
  ASSERT_TRUE(AvtEvents(2));
  EXPECT_EQ(harness_->events().Get().avt_last_change[1],
            "&lt;Event&gt;&lt;InstanceID val=&quot;0&quot;/&gt;&lt;/Event&gt;");
}

TEST_F(GenaTest, RenewalComesAtHalfTheGrantedTime) {
  struct Case {
    std::string timeout;
    uint64_t renew_ms;  // 0: no renewal at all
  } cases[] = {
      {"Second-180", 90000}, {"Second-1800", 900000}, {"Second-181", 90000},
      {"infinite", 30000},   {"Second-0", 30000},     {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    RendererSimConfig config;
    config.timeout_header = c.timeout;
    config.max_age = 100000;  // the device outlives the renewals
    StartAll(config);
    harness_->cp().Subscribe(avt_);
    ASSERT_TRUE(AvtEvents(1));  // the answer has been handled before its held event
    const std::string sid = Sid(avt_);
    EXPECT_EQ(sid, "uuid:sim-sid-1");
    if (c.renew_ms == 0) {
      // Even a jump of 100000 s brings no renewal when no timeout was granted.
      Advance(100000000);
      EXPECT_EQ(sim_->CountRenewals(), 0);
      // Dropped before the next StartAll replaces sim_, so the control point never outlives its
      // renderer.
      harness_.reset();
      continue;
    }
    // One millisecond short of the due time sends nothing; the next millisecond sends the renewal.
    Advance(c.renew_ms - 1);
    EXPECT_EQ(sim_->CountRenewals(), 0);
    Advance(1);
    ASSERT_TRUE(sim_->WaitFor([](const SimRecord& r) { return r.requests.size() >= 6; }));
    // A renewal carries the SID with no NT or CALLBACK and asks for Second-180 again.
    EXPECT_EQ(sim_->Record().requests.back().text,
              "SUBSCRIBE /evt/AVTransport HTTP/1.1\r\nHOST: 127.0.0.1:" +
                  std::to_string(sim_->port()) + "\r\nSID: " + sid +
                  "\r\nTIMEOUT: Second-180\r\nUser-Agent: " + kUserAgent + "\r\n\r\n");
    // The answer re-arms the timer: the next renewal follows after the same time, never in a
    // loop.
    harness_->WaitSubscribeAnswers(2);
    harness_->runner().SyncChain();
    EXPECT_EQ(sim_->CountRenewals(), 1);
    // The second renewal follows the same interval after the first answer.
    Advance(c.renew_ms);
    ASSERT_TRUE(sim_->WaitFor([](const SimRecord& r) { return r.requests.size() >= 7; }));
    harness_->runner().SyncChain();
    EXPECT_EQ(sim_->CountRenewals(), 2);
    harness_.reset();
  }
}

TEST_F(GenaTest, RefusedRenewalSubscribesAgainWithoutSid) {
  StartAll();
  // Every renewal is refused with 412.
  sim_->Script("RENEW",
               SimReply::Raw("HTTP/1.1 412 Precondition Failed\r\nContent-Length: 0\r\n\r\n"));
  harness_->cp().Subscribe(avt_);
  ASSERT_TRUE(AvtEvents(1));
  Advance(90000);
  // The second SUBSCRIBE comes without a SID, and its own initial event follows.
  ASSERT_TRUE(sim_->WaitFor([](const SimRecord& r) { return r.subscriptions == 2; }));
  ASSERT_TRUE(AvtEvents(2));
  EXPECT_EQ(Sid(avt_), "uuid:sim-sid-2");
  harness_->runner().RunOnChain([&] {
    // The refused SID is gone from the lookup and the new one maps to the same service.
    EXPECT_EQ(harness_->cp().FindServiceBySid("uuid:sim-sid-1"), nullptr);
    EXPECT_EQ(harness_->cp().FindServiceBySid("uuid:sim-sid-2"), avt_);
  });
}

TEST_F(GenaTest, RenewalAnswerWithAnotherSidKeepsTheFirst) {
  StartAll();
  // The renewal answer names a different SID.
  sim_->Script("RENEW", SimReply::Raw("HTTP/1.1 200 OK\r\nSID: uuid:other\r\nTIMEOUT: "
                                      "Second-180\r\nContent-Length: 0\r\n\r\n"));
  harness_->cp().Subscribe(avt_);
  ASSERT_TRUE(AvtEvents(1));
  Advance(90000);
  ASSERT_TRUE(sim_->WaitFor([](const SimRecord& r) { return r.requests.size() >= 6; }));
  // Ensures the renewal answer has been handled before the SID is read.
  harness_->runner().SyncChain();
  // A renewal answer's SID is ignored; the service keeps the one from its first subscription.
  EXPECT_EQ(Sid(avt_), "uuid:sim-sid-1");
}

TEST_F(GenaTest, NotifyBeforeTheSubscribeAnswerIsNotLost) {
  RendererSimConfig config;
  // The renderer sends its first NOTIFY before answering SUBSCRIBE. The control point holds it and
  // answers 200 once the SID is known.
  config.notify_before_subscribe_answer = true;
  StartAll(config);
  harness_->cp().Subscribe(avt_);
  ASSERT_TRUE(AvtEvents(1));
  ASSERT_TRUE(sim_->WaitFor([](const SimRecord& r) { return r.notify_statuses.size() == 1; }));
  EXPECT_EQ(sim_->Record().notify_statuses, std::vector<int>{200});
}

TEST_F(GenaTest, HeldNotifyIsRefusedWhenTheAnswerNeverComes) {
  RendererSimConfig config;
  config.notify_before_subscribe_answer = true;
  StartAll(config);
  // The SUBSCRIBE answer is kept back until ReleaseHeld.
  sim_->Script("SUBSCRIBE", SimReply::With(SimReply::Mode::kHold));
  harness_->cp().Subscribe(avt_);
  ASSERT_TRUE(sim_->WaitFor([](const SimRecord& r) { return r.subscriptions == 1; }));
  // Held while the answer is awaited, then refused: the hook never saw it.
  size_t held = 0;
  // Polls the chain for up to about 5 s until the early NOTIFY is held.
  for (int i = 0; i < 1000 && held == 0; ++i) {
    harness_->runner().RunOnChain([&] { held = harness_->cp().held_notifies(); });
    if (held == 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(held, 1u);
  // At kHeldNotifyMs − 1 the held NOTIFY is still unanswered. At kHeldNotifyMs it gets 412.
  Advance(MediaRendererCP::kHeldNotifyMs - 1);
  harness_->runner().SyncChain();
  EXPECT_TRUE(sim_->Record().notify_statuses.empty());
  Advance(1);
  ASSERT_TRUE(sim_->WaitFor([](const SimRecord& r) { return r.notify_statuses.size() == 1; }));
  EXPECT_EQ(sim_->Record().notify_statuses, std::vector<int>{412});
  EXPECT_TRUE(harness_->events().Get().avt_last_change.empty());
  // The late answer still makes the subscription.
  sim_->ReleaseHeld();
  harness_->WaitSubscribeAnswers(1);
  EXPECT_EQ(Sid(avt_), "uuid:sim-sid-1");
}

TEST_F(GenaTest, NotifyAnswersBySid) {
  StartAll();
  harness_->cp().Subscribe(avt_);
  ASSERT_TRUE(AvtEvents(1));
  const uint16_t port = harness_->cp().event_server().port();
  const std::string body =
      "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><LastChange>x"
      "</LastChange></e:property><e:property><LastChange>y</LastChange></e:property>"
      "</e:propertyset>";
  auto notify = [&](const std::string& sid_lines, const std::string& extra = {}) {
    return "NOTIFY /evt/AVTransport HTTP/1.1\r\nHOST: 127.0.0.1\r\nNT: upnp:event\r\nNTS: "
           "upnp:propchange\r\n" +
           sid_lines + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  };
  const std::string ok =
      std::string("HTTP/1.1 200 OK\r\nServer: ") + kUserAgent + "\r\nContent-Length: 0\r\n\r\n";
  const std::string failed =
      std::string("HTTP/1.1 412 Failed\r\nServer: ") + kUserAgent + "\r\nContent-Length: 0\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    std::string answer;
    size_t events;  // AVTransport events the hook has seen afterwards
  } cases[] = {
      {"known SID", notify("SID: uuid:sim-sid-1\r\n"), ok, 3},
      {"sid in small letters", notify("sid: uuid:sim-sid-1\r\n"), ok, 5},
      {"first of two SIDs decides", notify("SID: uuid:unknown\r\nSID: uuid:sim-sid-1\r\n"), failed,
       5},
      {"unknown SID", notify("SID: uuid:unknown\r\n"), failed, 5},
      {"no SID", notify(""), failed, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses its own connection.
    RawHttpClient client(port);
    ASSERT_TRUE(client.Send(c.head + body));
    EXPECT_EQ(client.ReadUntil("\r\n\r\n"), c.answer);
    harness_->runner().SyncChain();
    EXPECT_EQ(harness_->events().Get().avt_last_change.size(), c.events);
  }
}

TEST_F(GenaTest, ExpectHeaderIsAnsweredFirst) {
  StartAll();
  harness_->cp().Subscribe(avt_);
  ASSERT_TRUE(AvtEvents(1));
  const uint16_t port = harness_->cp().event_server().port();
  const std::string body =
      "<e:propertyset><e:property><LastChange>z</LastChange></e:property>"
      "</e:propertyset>";
  const std::string head =
      "NOTIFY /evt/AVTransport HTTP/1.1\r\nHOST: h\r\nSID: uuid:sim-sid-1\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n";
  {
    RawHttpClient client(port);
    // With Expect: 100-continue, the server answers 100 before the body is sent.
    ASSERT_TRUE(client.Send(head + "Expect: 100-continue\r\n\r\n"));
    EXPECT_EQ(client.ReadUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.Take();
    ASSERT_TRUE(client.Send(body));
    EXPECT_TRUE(client.ReadUntil("\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
    ASSERT_TRUE(AvtEvents(2));
  }
  {
    RawHttpClient client(port);
    ASSERT_TRUE(client.Send(head + "Expect: something-else\r\n\r\n"));
    // Any other expectation gets 417, and the connection is closed.
    EXPECT_EQ(client.ReadUntil("\r\n\r\n"), "HTTP/1.1 417 Expectation Failed\r\n\r\n");
    EXPECT_TRUE(client.WaitClosed());
  }
}

TEST_F(GenaTest, RemovedDeviceGivesItsRenewalReferencesBack) {
  StartAll();
  harness_->cp().Subscribe(avt_);
  harness_->cp().Subscribe(MediaRendererCP::FindServiceByType(device_, kRc));
  ASSERT_TRUE(harness_->events().WaitFor(
      [](const CpEvents& e) { return !e.avt_last_change.empty() && !e.rc_last_change.empty(); }));
  // discovery + reported + two armed renewal timers
  EXPECT_EQ(harness_->ReferenceCount(device_), 4);
  // A byebye (not alive, no location) removes the device.
  harness_->Announce(sim_->config().udn, false, {});
  ASSERT_TRUE(harness_->events().WaitFor([](const CpEvents& e) { return e.removed.size() == 1; }));
  harness_->runner().RunOnChain([&] {
    // Removing it also drops its services' SIDs from the lookup.
    EXPECT_EQ(harness_->cp().FindServiceBySid("uuid:sim-sid-1"), nullptr);
    EXPECT_EQ(harness_->cp().FindDevice(sim_->config().udn), nullptr);
  });
  // Freed: no renewal goes out any more.
  Advance(1000000);
  EXPECT_EQ(sim_->CountRenewals(), 0);
}

}  // namespace
}  // namespace castlink

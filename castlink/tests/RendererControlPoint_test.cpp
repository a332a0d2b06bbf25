/*
 * Drives a RendererControlPoint against an in-process renderer simulator. Each test announces the
 * simulator's device on the chain thread; a recorder client counts ready, removed and changed
 * callbacks in a Shared<Seen>; the test then reads the simulator's request log or a snapshot of
 * the connection. Control-point state is touched only inside RunOnChain, while test threads wait
 * with WaitFor. One test checks the static volume conversions on a hand-built record, without the
 * chain.
 */
#include "RendererControlPoint.h"

#include <gtest/gtest.h>

#include "ChainRunner.h"
#include "RendererSim.h"
#include "Waiter.h"
#include "Watchdog.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::sim::RendererSim;
using beamora::sim::SimReply;
using test::Shared;

struct Seen {
  int ready = 0, removed = 0, changed = 0;
  RendererRecord* record = nullptr;
};

class RendererControlPointTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{60s, "renderer control point test"};
  // Declared before the runner: the chain stops (TearDown) before the point goes.
  std::unique_ptr<RendererControlPoint> point_;
  test::ChainRunner runner_;
  RendererSim sim_;
  Shared<Seen> seen_;
  // Id returned by AddClient, which ClientsComeAndGo uses to remove the fixture's recorder.
  int client_ = 0;

  // The client is added before the runner starts the chain, so no chain work can run ahead of it.
  void SetUp() override {
    ASSERT_TRUE(sim_.Start());
    int error = 0;
    point_ = RendererControlPoint::Create(runner_.chain(), &error, false);
    ASSERT_TRUE(point_) << error;
    client_ = point_->AddClient(Recorder(&seen_));
    runner_.Start();
  }
  void TearDown() override { runner_.Stop(); }

  static RendererControlPoint::Client Recorder(Shared<Seen>* seen) {
    RendererControlPoint::Client client;
    // The stored pointer refers to the point's own record; rendererRemoved clears it, so it is
    // only valid between the two callbacks.
    client.rendererReady = [seen](RendererRecord& r) {
      seen->Update([&](Seen& s) {
        ++s.ready;
        s.record = &r;
      });
    };
    client.rendererRemoved = [seen](RendererRecord&) {
      seen->Update([](Seen& s) {
        ++s.removed;
        s.record = nullptr;
      });
    };
    client.stateChanged = [seen](RendererRecord&) { seen->Update([](Seen& s) { ++s.changed; }); };
    return client;
  }

  // Announces the simulator as alive and returns the record from the ready callback, or null if
  // none came before WaitFor gave up.
  RendererRecord* Discover() {
    runner_.RunOnChain([&] {
      point_->cp().OnDeviceAnnouncement(sim_.config().udn, true, sim_.Location(), 1800, 2);
    });
    EXPECT_TRUE(seen_.WaitFor([](const Seen& s) { return s.ready > 0; }));
    return seen_.Get().record;
  }
  // The snapshot is copied on the chain thread, so the test reads it without racing chain updates.
  RendererConnectionState State(RendererRecord* record) {
    RendererConnectionState state;
    runner_.RunOnChain([&] { state = RendererControlPoint::Snapshot(*record->connection()); });
    return state;
  }
  // Requests without an action name are skipped; the rest keep the order the simulator received
  // them in.
  std::vector<std::string> Actions() {
    std::vector<std::string> actions;
    for (const auto& request : sim_.Record().requests) {
      if (!request.action.empty()) actions.push_back(request.action);
    }
    return actions;
  }
};

TEST_F(RendererControlPointTest, QueryChainThenSubscribeThenReady) {
  RendererRecord* record = Discover();
  ASSERT_NE(record, nullptr);
  // The query chain runs in this fixed order before the three subscriptions are expected.
  EXPECT_EQ(Actions(), (std::vector<std::string>{"GetProtocolInfo", "GetCurrentConnectionInfo",
                                                 "GetDeviceCapabilities", "GetMediaInfo",
                                                 "GetTransportInfo", "GetPositionInfo",
                                                 "GetTransportSettings", "GetVolume", "GetMute"}));
  EXPECT_TRUE(sim_.WaitFor([](const auto& r) { return r.subscriptions >= 3; }));
  runner_.RunOnChain([&] {
    EXPECT_EQ(record->friendlyName, "Sim Renderer");
    EXPECT_TRUE(record->ready);
    EXPECT_FALSE(record->protocols.empty());
  });
  const RendererConnectionState state = State(record);
  EXPECT_EQ(state.step, 0);
  EXPECT_EQ(state.transportState, 5);  // NO_MEDIA_PRESENT
  ASSERT_FALSE(state.volumes.empty());
  EXPECT_EQ(state.volumes[0], 30);
  EXPECT_EQ(state.mutes[0], 0);
}

// A fault, no answer or an empty answer at one step records the step and the chain goes on.
TEST_F(RendererControlPointTest, FailedStepsDoNotEndTheChain) {
  // A 500 with an empty body is the fault; the 200 with an empty body below is the empty answer.
  sim_.Script("GetPositionInfo", SimReply::Raw("HTTP/1.1 500 Internal Server Error\r\n"
                                               "Content-Length: 0\r\n\r\n"));
  sim_.Script("GetDeviceCapabilities",
              SimReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  RendererRecord* record = Discover();
  ASSERT_NE(record, nullptr);
  const std::vector<std::string> actions = Actions();
  // Steps after both failures were still sent.
  EXPECT_NE(std::find(actions.begin(), actions.end(), "GetTransportSettings"), actions.end());
  EXPECT_NE(std::find(actions.begin(), actions.end(), "GetMute"), actions.end());
  const RendererConnectionState state = State(record);
  // GetDeviceCapabilities (3rd in the chain) and GetPositionInfo (6th) both fail, and step reads
  // 6, the later of the two counting from 1; a clean chain leaves 0.
  EXPECT_EQ(state.step, 6);
  EXPECT_EQ(state.volumes[0], 30);
}

TEST_F(RendererControlPointTest, EventsUpdateTheConnection) {
  RendererRecord* record = Discover();
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(sim_.WaitFor([](const auto& r) { return r.subscriptions >= 3; }));
  struct Case {
    const char* service;
    const char* change;
    int transportState;
    int mute;
  };
  // -2 means that field is not checked; PLAYING_FAST is expected as -1, and a mute of "YES" reads
  // as muted like "true". Each expected value differs from the one before (2, -1, 0; mute 1, 0,
  // 1), so a stale state cannot pass.
  const Case cases[] = {
      {"AVTransport", "<TransportState val=\"PAUSED_PLAYBACK\"/>", 2, -2},
      {"AVTransport", "<TransportState val=\"PLAYING_FAST\"/>", -1, -2},
      {"AVTransport", "<TransportState val=\"PLAYING\"/>", 0, -2},
      {"RenderingControl", "<Mute channel=\"Master\" val=\"true\"/>", -2, 1},
      {"RenderingControl", "<Mute channel=\"Master\" val=\"0\"/>", -2, 0},
      {"RenderingControl", "<Mute channel=\"Master\" val=\"YES\"/>", -2, 1},
  };
  // The initial events of AVTransport and RenderingControl come first; each case then waits
  // for its own effect, and every case changes what the one before left.
  ASSERT_TRUE(sim_.WaitFor([](const auto& r) { return r.notify_statuses.size() >= 2; }));
  for (const Case& c : cases) {
    sim_.SendEvent(c.service, std::string("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/"
                                          "AVT/\"><InstanceID val=\"0\">") +
                                  c.change + "</InstanceID></Event>");
    auto matches = [&] {
      const RendererConnectionState state = State(record);
      return (c.transportState == -2 || state.transportState == c.transportState) &&
             (c.mute == -2 || state.mutes[0] == c.mute);
    };
    bool seen = false;
    // Up to 2000 polls with a 5 ms wait on a predicate that is never true, about 10 s in all.
    for (int i = 0; i < 2000 && !(seen = matches()); ++i) {
      seen_.WaitFor([](const Seen&) { return false; }, 5ms);
    }
    EXPECT_TRUE(seen) << c.change;
  }
}

TEST_F(RendererControlPointTest, VolumeConversionsClampBothWays) {
  RendererRecord record;
  CpService rc;
  CpStateVariable volume;
  volume.service = &rc;
  volume.name = "Volume";
  volume.minimum = "10";
  volume.maximum = "60";
  rc.state_variables.push_back(volume);
  record.renderingControl = &rc;
  // Level 50 maps to 10 + 50 * (60 - 10) / 100 = 35, and back to 50; 150 and -5 clamp to 60 and
  // 10, which read back as 100 and 0.
  const std::pair<int, int> sent[] = {{0, 10}, {50, 35}, {100, 60}, {150, 60}, {-5, 10}};
  for (const auto& [level, value] : sent) {
    EXPECT_EQ(RendererControlPoint::DesiredVolume(record, level), value) << level;
    EXPECT_EQ(RendererControlPoint::VolumePercent(record, value), std::clamp(level, 0, 100));
  }
  // With minimum and maximum both 10 the range has no width, and VolumePercent gives 0.
  rc.state_variables[0].maximum = "10";
  EXPECT_EQ(RendererControlPoint::VolumePercent(record, 10), 0);
}

// A second client keeps its callbacks when the first goes.
TEST_F(RendererControlPointTest, ClientsComeAndGo) {
  Shared<Seen> other;
  const int second = point_->AddClient(Recorder(&other));
  // The first recorder goes before the announcement, so only the second may see it.
  point_->RemoveClient(client_);
  runner_.RunOnChain([&] {
    point_->cp().OnDeviceAnnouncement(sim_.config().udn, true, sim_.Location(), 1800, 2);
  });
  ASSERT_TRUE(other.WaitFor([](const Seen& s) { return s.ready == 1; }));
  // The removed recorder got no callback at all.
  EXPECT_EQ(seen_.Get().ready, 0);
  point_->RemoveClient(second);
}

}  // namespace
}  // namespace castlink

#include "Castlink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "CastlinkLog.h"
#include "RecordingCastlink.h"
#include "RendererSim.h"
#include "SharedControlPoint.h"
#include "Waiter.h"
#include "Watchdog.h"
#include "beamora/base/Paths.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::sim::RendererSim;
using beamora::sim::SimReply;

class CastlinkTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{90s, "castlink test"};
  RendererSim sim_;
  // Held first, without SSDP, so the controllers share a control point that binds no fixed port.
  std::shared_ptr<SharedControlPoint> shared_;
  test::Shared<Calls> calls_;
  std::unique_ptr<RecordingCastlink> castlink_;

  void SetUp() override {
    if (getenv("CASTLINK_TEST_LOG")) {
      SetLogSink([](const std::string& line) { fprintf(stderr, "LOG %s\n", line.c_str()); });
    }
    ASSERT_TRUE(sim_.Start());
    shared_ = SharedControlPoint::Acquire(nullptr, false);
    ASSERT_TRUE(shared_);
    castlink_ = std::make_unique<RecordingCastlink>(&calls_);
  }
  void TearDown() override {
    castlink_.reset();
    shared_.reset();
  }
  void Announce() {
    shared_->RunOnChain([&] {
      shared_->point().cp().OnDeviceAnnouncement(sim_.config().udn, true, sim_.Location(), 1800, 2);
    });
  }
  void Connect() {
    Announce();
    char ip[] = "127.0.0.1";
    EXPECT_EQ(castlink_->ConnectOpen(ip), 0);
    ASSERT_TRUE(calls_.WaitFor([](const Calls& c) { return c.found == 1; }));
    SettleAfterFound();
  }
  // The state listener stops a renderer it has just found; the test's actions come after that
  // one, or they are refused as waiting behind it.
  void SettleAfterFound() {
    ASSERT_TRUE(sim_.WaitFor([](const auto& r) {
      for (const auto& q : r.requests) {
        if (q.action == "Stop") return true;
      }
      return false;
    }));
    ASSERT_TRUE(test::Eventually([&] { return !castlink_->Busy(); }));
  }
  void Event(const std::string& service, const std::string& change) {
    sim_.SendEvent(service, "<Event><InstanceID val=\"0\">" + change + "</InstanceID></Event>");
  }
  int Count(const std::string& action) {
    int n = 0;
    for (const auto& r : sim_.Record().requests) n += r.action == action;
    return n;
  }
  std::string LastBody(const std::string& action) {
    std::string body;
    for (const auto& r : sim_.Record().requests) {
      if (r.action == action) body = r.body;
    }
    return body;
  }
};

TEST_F(CastlinkTest, WithoutRendererEveryOperationRefuses) {
  EXPECT_EQ(castlink_->Play(), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->Stop(), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->PauseResume(), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->SetVolLevel(5), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->GetVolLevel(), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->SetMuteState(), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->GetMuteState(), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->SeekMediaFile(3), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->GetPlayState(), kCastlinkNoRenderer);
  EXPECT_EQ(castlink_->GetMediaProgress(), static_cast<unsigned>(kCastlinkNoRenderer));
  wchar_t uri[] = L"http://127.0.0.1/a.mp4";
  EXPECT_EQ(castlink_->MediaSourceByURI(uri, 0), kCastlinkNoRenderer);
}

TEST_F(CastlinkTest, FoundByAddressThenDriven) {
  Connect();
  EXPECT_EQ(calls_.Get().added, std::vector<std::string>{"127.0.0.1 Sim Renderer"});
  EXPECT_EQ(castlink_->GetVolLevel(), 30);
  EXPECT_EQ(castlink_->GetMaxVolLevel(), 100);
  EXPECT_EQ(castlink_->GetMuteState(), 1);  // sound on
  EXPECT_EQ(castlink_->GetPlayState(), 5);  // NO_MEDIA

  // Not playing or paused: nothing is sent.
  const int pauses = Count("Pause") + Count("Play");
  EXPECT_EQ(castlink_->PauseResume(), -1);
  EXPECT_EQ(Count("Pause") + Count("Play"), pauses);

  wchar_t uri[] = L"http://127.0.0.1:9/streaming/a&b.mp4";
  EXPECT_EQ(castlink_->MediaSourceByURI(uri, 0), 0);
  EXPECT_EQ(sim_.Record().uri, "http://127.0.0.1:9/streaming/a&amp;b.mp4");  // as sent
  EXPECT_EQ(castlink_->Play(), 0);

  // PauseResume follows the renderer's state: PLAYING pauses, PAUSED_PLAYBACK plays.
  Event("AVTransport", "<TransportState val=\"PLAYING\"/>");
  ASSERT_TRUE(test::Eventually([&] { return castlink_->GetPlayState() == 0; }));
  EXPECT_EQ(castlink_->PauseResume(), 0);
  EXPECT_EQ(sim_.Record().transport_state, "PAUSED_PLAYBACK");
  Event("AVTransport", "<TransportState val=\"PAUSED_PLAYBACK\"/>");
  ASSERT_TRUE(test::Eventually([&] { return castlink_->GetPlayState() == 2; }));
  const int plays = Count("Play");
  EXPECT_EQ(castlink_->PauseResume(), 0);
  EXPECT_EQ(Count("Play"), plays + 1);

  // Mute toggles; volume clamps to the renderer's range.
  EXPECT_EQ(castlink_->SetMuteState(), 0);
  EXPECT_EQ(sim_.Record().mute, "1");
  EXPECT_EQ(castlink_->GetMuteState(), 0);
  EXPECT_EQ(castlink_->SetMuteState(), 0);
  EXPECT_EQ(sim_.Record().mute, "0");
  EXPECT_EQ(castlink_->SetVolLevel(150), 0);
  EXPECT_EQ(sim_.Record().volume, "100");
  EXPECT_EQ(castlink_->GetVolLevel(), 100);
  EXPECT_EQ(castlink_->SetVolLevel(-4), 0);
  EXPECT_EQ(sim_.Record().volume, "0");
}

// An address of up to 127 bytes goes whole; a longer one is refused, never sent cut.
TEST_F(CastlinkTest, MediaUriOver127BytesIsRefused) {
  Connect();
  const std::string head = "http://127.0.0.1:9/streaming/";
  const std::string within = head + std::string(127 - head.size() - 4, 'a') + ".mp4";
  const std::string over = head + std::string(188 - head.size() - 4, 'b') + ".mp4";
  std::wstring wide(within.begin(), within.end());
  EXPECT_EQ(castlink_->MediaSourceByURI(wide.data(), 0), 0);
  EXPECT_EQ(sim_.Record().uri, within);
  wide.assign(over.begin(), over.end());
  EXPECT_EQ(castlink_->MediaSourceByURI(wide.data(), 0), -1);
  EXPECT_EQ(sim_.Record().uri, within);
  EXPECT_EQ(Count("SetAVTransportURI"), 1);
}

// The renderer's states as play states: TRANSITIONING and RECORDING change places, a text
// outside the six has no name (-1).
TEST_F(CastlinkTest, PlayStateTable) {
  Connect();
  const std::pair<const char*, int> cases[] = {
      {"PLAYING", 0},   {"STOPPED", 1},          {"PAUSED_PLAYBACK", 2}, {"TRANSITIONING", 3},
      {"RECORDING", 4}, {"NO_MEDIA_PRESENT", 5}, {"PLAYING_FAST", -1},   {"PLAYING", 0}};
  for (const auto& [text, playState] : cases) {
    Event("AVTransport", std::string("<TransportState val=\"") + text + "\"/>");
    int seen = -100;
    EXPECT_TRUE(test::Eventually([&] { return (seen = castlink_->GetPlayState()) == playState; }))
        << text << " read as " << seen;
  }
}

TEST_F(CastlinkTest, SeekTargetTexts) {
  Connect();
  const std::pair<int, const char*> cases[] = {
      {3725, "01:02:05"}, {5, "00:00:05"}, {0, "00:00:00"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(castlink_->SeekMediaFile(seconds), 0);
    EXPECT_NE(LastBody("Seek").find(std::string("<Target>") + text + "</Target>"),
              std::string::npos)
        << seconds;
  }
}

TEST_F(CastlinkTest, ActionResultCodes) {
  Connect();
  sim_.Script("Play",
              SimReply::Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(castlink_->Play(), kCastlinkAnswerFault);
  // Closed without an answer, and again on the retry.
  sim_.Script("Stop", SimReply::With(SimReply::Mode::kClose));
  sim_.Script("Stop", SimReply::With(SimReply::Mode::kClose));
  EXPECT_EQ(castlink_->Stop(), kCastlinkAnswerNoResponse);
  // A SetVolume that fails keeps the level.
  sim_.Script("SetVolume",
              SimReply::Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(castlink_->SetVolLevel(70), kCastlinkAnswerFault);
  EXPECT_EQ(castlink_->GetVolLevel(), 30);
}

// Each answer reaches the log with the result the renderer gave, so its faults can be read
// there; the controller's end logs the last of its objects.
TEST_F(CastlinkTest, AnswersAndTheEndAreLogged) {
  test::Shared<std::vector<std::string>> lines;
  SetLogSink([&](const std::string& line) {
    lines.Update([&](std::vector<std::string>& l) { l.push_back(line); });
  });
  Connect();
  sim_.Script("Play",
              SimReply::Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_EQ(castlink_->Play(), kCastlinkAnswerFault);
  EXPECT_EQ(castlink_->SetVolLevel(20), 0);
  castlink_.reset();
  SetLogSink({});
  const std::vector<std::string> seen = lines.Get();
  for (const char* expected :
       {"======== OnStopResponse Result:0 ========", "======== OnPlayResponse Result:500 ========",
        "======== OnSetVolLevelResponse Result:0 ========",
        "======== Delete Event Objects ========"}) {
    EXPECT_NE(std::find(seen.begin(), seen.end(), expected), seen.end()) << expected;
  }
}

// GetMediaDuration without the file's facts: once the renderer plays, the duration its position
// answers carry, 0 when it reports none; with facts given, those without asking the renderer.
TEST_F(CastlinkTest, MediaDurationFallsBackToWhatTheRendererReports) {
  Connect();
  const auto position = [](const std::string& duration) {
    const std::string body = RendererSim::SoapAnswer(
        "urn:schemas-upnp-org:service:AVTransport:1", "GetPositionInfo",
        "<Track>1</Track><TrackDuration>" + duration +
            "</TrackDuration><TrackMetaData></TrackMetaData><TrackURI></TrackURI>"
            "<RelTime>00:00:01</RelTime><AbsTime>00:00:01</AbsTime><RelCount>1</RelCount>"
            "<AbsCount>1</AbsCount>");
    return SimReply::Raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  Event("AVTransport", "<TransportState val=\"PLAYING\"/>");
  ASSERT_TRUE(test::Eventually([&] { return castlink_->GetPlayState() == 0; }));
  const std::pair<const char*, unsigned> cases[] = {
      {"00:01:40", 100}, {"0:00:00", 0}, {"NOT_IMPLEMENTED", 0}};
  for (const auto& [duration, seconds] : cases) {
    const int polls = Count("GetPositionInfo");
    for (int i = 0; i < 3; ++i) sim_.Script("GetPositionInfo", position(duration));
    // Three polls later a scripted answer has been read.
    ASSERT_TRUE(sim_.WaitFor([&](const auto& r) {
      int n = 0;
      for (const auto& q : r.requests) n += q.action == "GetPositionInfo";
      return n >= polls + 3;
    }));
    EXPECT_EQ(castlink_->GetMediaDuration(), seconds) << duration;
  }
  castlink_->SetMediaInfoParas(42, 0, 0);
  EXPECT_EQ(castlink_->GetMediaDuration(), 42u);
}

// The position is asked for while the renderer plays, and otherwise only for a few rounds after
// a change (here a stop and a seek), so a connected idle controller sends nothing; the state
// listener too sleeps while the renderer is stopped, until its next event or action.
TEST_F(CastlinkTest, PositionIsPolledWhilePlayingAndAfterAChangeOnly) {
  Connect();
  // The poll's own rounds, and the login loop's (3 s) as the clock while both listeners sleep.
  const auto rounds = [&](unsigned n) {
    const unsigned from = castlink_->ProgressRounds();
    ASSERT_TRUE(test::Eventually([&] { return castlink_->ProgressRounds() >= from + n; }, 10s));
  };
  const auto loginRound = [&] {
    const unsigned from = castlink_->LoginRounds();
    ASSERT_TRUE(test::Eventually([&] { return castlink_->LoginRounds() > from; }, 10s));
  };
  Event("AVTransport", "<TransportState val=\"STOPPED\"/>");
  ASSERT_TRUE(test::Eventually([&] { return castlink_->GetPlayState() == 1; }));
  // After their rounds that follow the change the poll and the state listener go to sleep.
  ASSERT_TRUE(test::Eventually([&] { return castlink_->PositionPollAsleep(); }, 10s));
  ASSERT_TRUE(test::Eventually([&] { return castlink_->ListenerAsleep(); }, 10s));
  loginRound();  // the last answer has come in
  const int settled = Count("GetPositionInfo");
  const unsigned sleeping = castlink_->ProgressRounds();
  const unsigned listening = castlink_->ListenerRounds();
  loginRound();  // three seconds, almost four of the poll's periods, six of the listener's
  EXPECT_EQ(Count("GetPositionInfo"), settled) << "polled while stopped";
  EXPECT_EQ(castlink_->ProgressRounds(), sleeping) << "woke while stopped";
  EXPECT_EQ(castlink_->ListenerRounds(), listening) << "state listener woke while stopped";

  EXPECT_EQ(castlink_->SeekMediaFile(5), 0);
  rounds(2);
  EXPECT_GT(Count("GetPositionInfo"), settled) << "a seek asks for the new position";

  Event("AVTransport", "<TransportState val=\"PLAYING\"/>");
  ASSERT_TRUE(test::Eventually([&] { return castlink_->GetPlayState() == 0; }));
  rounds(1);
  const int playing = Count("GetPositionInfo");
  rounds(2);
  EXPECT_GE(Count("GetPositionInfo"), playing + 1) << "not polled while playing";
}

// A renderer whose RenderingControl has neither Volume nor Mute: the volume and mute operations
// answer -6528905 and send nothing.
TEST_F(CastlinkTest, WithoutVolumeAndMuteTheirOperationsRefuse) {
  const std::string scpd =
      "<?xml version=\"1.0\"?>\n<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\"><specVersion>"
      "<major>1</major><minor>0</minor></specVersion><actionList><action><name>GetVolume</name>"
      "</action></actionList><serviceStateTable><stateVariable sendEvents=\"yes\"><name>"
      "LastChange</name><dataType>string</dataType></stateVariable></serviceStateTable></scpd>";
  sim_.Script("/scpd/RenderingControl.xml",
              SimReply::Raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                            std::to_string(scpd.size()) + "\r\n\r\n" + scpd));
  Connect();
  EXPECT_EQ(castlink_->SetVolLevel(10), kCastlinkNotSupported);
  EXPECT_EQ(castlink_->GetVolLevel(), kCastlinkNotSupported);
  EXPECT_EQ(castlink_->SetMuteState(), kCastlinkNotSupported);
  EXPECT_EQ(castlink_->GetMuteState(), kCastlinkNotSupported);
  EXPECT_EQ(Count("SetVolume") + Count("SetMute"), 0);
}

// A renderer that never answers: the time-out after 20 rounds (10 s at 500 ms).
TEST_F(CastlinkTest, SilenceIsTheTimeOut) {
  Connect();
  sim_.Script("Pause", SimReply::With(SimReply::Mode::kSilent));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(castlink_->SendPauseForTest(), kCastlinkTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 9500ms);
}

// How playback ends as the state listener sees it, after the position came within 5 s of the
// end: the renderer stopping is the end (-1, about 2 s later), a renderer error without a state
// change is -2 at once.
TEST_F(CastlinkTest, StopReasonsAfterTheNearEnd) {
  Connect();
  const std::string nearEnd = RendererSim::SoapAnswer(
      "urn:schemas-upnp-org:service:AVTransport:1", "GetPositionInfo",
      "<Track>1</Track><TrackDuration>00:01:00</TrackDuration><TrackMetaData></TrackMetaData>"
      "<TrackURI></TrackURI><RelTime>00:00:57</RelTime><AbsTime>00:00:57</AbsTime>"
      "<RelCount>57</RelCount><AbsCount>-1</AbsCount>");
  const std::string nearEndAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
      std::to_string(nearEnd.size()) + "\r\n\r\n" + nearEnd;
  const std::pair<const char*, int> cases[] = {
      {"<TransportState val=\"STOPPED\"/>", -1},
      {"<TransportStatus val=\"ERROR_OCCURRED\"/>", -2},
  };
  size_t seen = 0;
  for (const auto& [change, reason] : cases) {
    Event("AVTransport", "<TransportState val=\"STOPPED\"/><TransportStatus val=\"OK\"/>");
    ASSERT_TRUE(test::Eventually([&] { return castlink_->GetPlayState() == 1; }));
    // A whole round of the state listener (500 ms) sees STOPPED before PLAYING comes.
    const unsigned rounds = castlink_->ListenerRounds();
    ASSERT_TRUE(test::Eventually([&] { return castlink_->ListenerRounds() >= rounds + 2; }));
    // STOPPED then PLAYING starts a new playback: the end flags clear.
    Event("AVTransport", "<TransportState val=\"PLAYING\"/>");
    ASSERT_TRUE(test::Eventually([&] { return castlink_->GetPlayState() == 0; }));
    const unsigned playing = castlink_->ListenerRounds();
    ASSERT_TRUE(test::Eventually([&] { return castlink_->ListenerRounds() >= playing + 2; }));
    ASSERT_FALSE(castlink_->NearEnd()) << reason;
    ASSERT_FALSE(castlink_->Ended()) << reason;
    // Two polls near the end; after them the position is far from it again, as after a stop.
    for (int i = 0; i < 2; ++i) sim_.Script("GetPositionInfo", SimReply::Raw(nearEndAnswer));
    ASSERT_TRUE(test::Eventually([&] { return castlink_->NearEnd(); })) << reason;
    Event("AVTransport", change);
    ASSERT_TRUE(calls_.WaitFor([&](const Calls& c) { return c.stops.size() > seen; }, 5s))
        << reason;
    EXPECT_EQ(calls_.Get().stops.back(), reason);
    ++seen;
  }
}

TEST_F(CastlinkTest, ReentryWhileWaitingIsRefused) {
  Connect();
  int inner = 0;
  castlink_->SetMessagePump([&] {
    if (inner == 0) inner = castlink_->Stop();
  });
  EXPECT_EQ(castlink_->Play(), 0);
  EXPECT_EQ(inner, kCastlinkBusy);
  castlink_->SetMessagePump({});
}

TEST_F(CastlinkTest, RendererGoingAndComingBack) {
  Connect();
  shared_->RunOnChain([&] {
    shared_->point().cp().OnDeviceAnnouncement(sim_.config().udn, false, sim_.Location(), 0, 2);
  });
  ASSERT_TRUE(calls_.WaitFor([](const Calls& c) { return c.disconnects == 1; }));
  EXPECT_EQ(castlink_->Play(), kCastlinkNoRenderer);
  Announce();
  ASSERT_TRUE(calls_.WaitFor([](const Calls& c) { return c.found == 2; }));
  EXPECT_EQ(castlink_->Play(), 0);
}

// With nothing at the target the login loop does not ask again and again: it waits, and a
// renderer that is announced later wakes it. Here the timed retry is an hour away, so only the
// arrival can have found it.
TEST_F(CastlinkTest, ARendererAnnouncedLaterWakesTheWaitingSearch) {
  castlink_->SetSearchWaits(1h, 1h);
  char ip[] = "127.0.0.1";
  EXPECT_EQ(castlink_->ConnectOpen(ip), 0);
  ASSERT_TRUE(test::Eventually(
      [&] { return castlink_->SearchAsleep() && castlink_->SearchRounds() >= 1; }));
  EXPECT_EQ(calls_.Get().found, 0);
  Announce();
  ASSERT_TRUE(calls_.WaitFor([](const Calls& c) { return c.found == 1; }));
  SettleAfterFound();
  EXPECT_EQ(castlink_->Play(), 0);
}

// Without any renderer the timed retries back off: four searches take at least 500 + 1000 ms
// (the new target's wake-up may add one), where the old pace made them in a third of a second.
TEST_F(CastlinkTest, SearchesForAnAbsentRendererBackOff) {
  char ip[] = "127.0.0.2";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(castlink_->ConnectOpen(ip), 0);
  ASSERT_TRUE(test::Eventually([&] { return castlink_->SearchRounds() >= 4; }, 20s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

// Five renderers that never finish their descriptions beside the picked one: they hold the
// sockets of the description fetches, none that an action needs, so the picked renderer's
// actions are answered as before.
TEST_F(CastlinkTest, StalledDescriptionsLeaveTheActionsTheirSockets) {
  Connect();
  std::vector<std::unique_ptr<RendererSim>> stalled;
  for (int i = 0; i < 5; ++i) {
    beamora::sim::RendererSimConfig config;
    config.udn = "stalled-renderer-" + std::to_string(i);
    stalled.push_back(std::make_unique<RendererSim>(config));
    RendererSim& sim = *stalled.back();
    ASSERT_TRUE(sim.Start());
    sim.Script("/desc.xml", SimReply::With(SimReply::Mode::kSilent));
    shared_->RunOnChain([&] {
      shared_->point().cp().OnDeviceAnnouncement(config.udn, true, sim.Location(), 1800, 2);
    });
  }
  for (auto& sim : stalled) {
    ASSERT_TRUE(sim->WaitFor([](const auto& r) { return r.requests.size() == 1; }));
  }
  EXPECT_EQ(castlink_->SetVolLevel(10), 0);
  EXPECT_EQ(castlink_->Play(), 0);
  EXPECT_EQ(castlink_->Stop(), 0);
}

TEST_F(CastlinkTest, DestructorJoinsQuickly) {
  Connect();
  const auto start = std::chrono::steady_clock::now();
  castlink_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

// A log file beside the program asks for Castlink's log: the first controller writes the banner,
// each operation its line with the source name, the last controller the closing line. Without
// the file nothing is written and no file appears.
TEST(CastlinkLogTest, TheFileBesideTheProgramGetsTheBannerAndEachOperation) {
  namespace fs = std::filesystem;
  const fs::path path = fs::path(beamora::base::ProgramFolder()) / kLogFileName;
  fs::remove(path);
  auto shared = SharedControlPoint::Acquire(nullptr, false);
  ASSERT_TRUE(shared);
  {
    Castlink silent;
    EXPECT_EQ(silent.Play(), kCastlinkNoRenderer);
  }
  EXPECT_FALSE(fs::exists(path));

  std::ofstream(path).close();
  {
    Castlink first;
    Castlink second;
    EXPECT_EQ(second.Play(), kCastlinkNoRenderer);
  }
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  fs::remove(path);
  const auto find = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find("INFO  | ======== Begin DLNA Control Pointer Log ========"),
            std::string::npos)
      << lines.front();
  EXPECT_EQ(find("DLNA SDK Version: 1.0.2.3"), 1);
  EXPECT_EQ(find("This program is compiled on "), 2);
  const int constructor = find("| ======== Castlink Constructor ======== [castlink:");
  const int play = find("| ======== Play ======== [castlink:");
  EXPECT_GT(constructor, 2);
  EXPECT_GT(play, constructor);
  EXPECT_NE(lines.back().find("======== End DLNA Control Pointer Log ========"), std::string::npos)
      << lines.back();
}

}  // namespace
}  // namespace castlink

// The DLNA sender variant through the SDK: a client logged in to the simulated receiver finds the
// fake renderer at the receiver's address, and from then on its media operations go to the
// renderer as SOAP actions while the receiver hears none of them; the renderer's stops reach the
// client's OnStopVideo. Each test runs in a network namespace of its own, where the receiver owns
// the fixed command port 3268 and the renderer answers on the same address.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "ChildProgram.h"
#include "CmdClient.h"
#include "DlnaBmrSender.h"
#include "FacadeSim.h"
#include "MediaFetcher.h"
#include "MediaPlayer.h"
#include "NetnsPair.h"
#include "RendererSim.h"
#include "SharedControlPoint.h"
#include "TestEnv.h"
#include "Waiter.h"
#include "Watchdog.h"
#include "beamora/base/Process.h"
#include "beamora/net/Socket.h"

namespace {

namespace fs = std::filesystem;
namespace net = beamora::net;
using namespace std::chrono_literals;
using beamora::sim::Bytes;
using beamora::sim::MediaFetcher;
using beamora::sim::MediaPlayer;
using beamora::sim::RendererSim;
using beamora::sim::SimReply;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;

constexpr uint8_t kPlayVideoCode = 0xA0;
constexpr uint8_t kPlayAudioCode = 0xAE;
constexpr uint8_t kRepeatAnswerCode = 0xA3;
const char kFault500[] = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";

uint16_t FreePort() {
  net::Socket s = net::Socket::Create(net::SocketType::kTcp);
  s.Bind({net::kLoopbackAddress, 0});
  net::SocketAddress local;
  s.LocalAddress(&local);
  return local.port;
}

struct Seen {
  int found = 0;
  std::vector<std::pair<std::string, int>> stops;  // (address, first status byte)
};

class Sender : public DlnaBmrSender {
 public:
  // The receiver's channels and Castlink's threads call the overrides below until they stop.
  ~Sender() override {
    StopCallbacks();
    Shutdown();
  }
  int OnFindingTheDMRByIP() override {
    const int r = DlnaBmrSender::OnFindingTheDMRByIP();
    seen.Update([](Seen& s) { ++s.found; });
    return r;
  }
  void OnStopVideo(const std::string& url, const CmdClient::Tail& status) override {
    DlnaBmrSender::OnStopVideo(url, status);
    seen.Update([&](Seen& s) { s.stops.emplace_back(url, status[0]); });
  }
  bool CastlinkWaits() const { return response_->waiting(); }
  castlink::test::Shared<Seen> seen;
};

class DlnaSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<beamora::test::NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
    dir_ = fs::temp_directory_path() /
           ("dlnasender-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    clip_ = dir_ / "clip.mp4";
    int status = -1;
    beamora::test::RunProgram(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=160x120:rate=10:duration=3", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=3", "-shortest", "-pix_fmt", "yuv420p", clip_.string()},
        &status);
    ASSERT_EQ(status, 0) << "ffmpeg could not make the clip";

    facade_test::SimSettings settings;
    settings.ports = {3268};
    In([&] { mediaPort_ = FreePort(); });
    settings.record.media_port = mediaPort_;
    auto options = facade_test::ReceiverOptions(settings);
    options.on_media_request = [this](uint8_t code, const Bytes& payload) {
      player_.OnRequest(code, payload);
    };
    receiver_ = std::make_unique<beamora::sim::CommandReceiver>(options);
    In([&] {
      ASSERT_EQ(receiver_->Start(), 0);
      ASSERT_TRUE(renderer_.Start());
      // Held first, without SSDP: the client's controller shares it and the renderer is
      // announced to it directly.
      shared_ = castlink::SharedControlPoint::Acquire(nullptr, false);
      ASSERT_TRUE(shared_);
      client_ = std::make_unique<Sender>();
      client_->SetVideoFileRepeat(true);
      ASSERT_EQ(client_->Login(htonl(INADDR_LOOPBACK), "guest", "1234"), 0)
          << client_->GetErrorCode();
    });
    ASSERT_TRUE(client_);
  }

  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(beamora::test::NetnsSide::kA, fn);
  }

  void TearDown() override {
    In([&] {
      if (client_) client_->Logout();
      client_.reset();
      shared_.reset();
      player_.Stop();
      renderer_.Stop();
      if (receiver_) receiver_->Stop();
    });
    receiver_.reset();
    net_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Makes the renderer known and waits until the client has switched to it and the controller's
  // first Stop has been answered.
  void FindRenderer() {
    shared_->RunOnChain([&] {
      shared_->point().cp().OnDeviceAnnouncement(renderer_.config().udn, true, renderer_.Location(),
                                                 1800, 2);
    });
    ASSERT_TRUE(client_->seen.WaitFor([](const Seen& s) { return s.found >= 1; }));
    ASSERT_TRUE(client_->IsDlnaMode());
    ASSERT_TRUE(renderer_.WaitFor([](const auto& r) {
      for (const auto& q : r.requests) {
        if (q.action == "Stop") return true;
      }
      return false;
    }));
    for (int i = 0; i < 2000 && client_->CastlinkWaits(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(client_->CastlinkWaits());
  }

  void WaitNotBusy() {
    for (int i = 0; i < 500 && client_->IsBusy(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(client_->IsBusy());
  }

  int Actions(const std::string& action) {
    int n = 0;
    for (const auto& r : renderer_.Record().requests) n += r.action == action;
    return n;
  }
  std::string LastBody(const std::string& action) {
    std::string body;
    for (const auto& r : renderer_.Record().requests) {
      if (r.action == action) body = r.body;
    }
    return body;
  }
  int MediaRequests() {
    int n = 0;
    for (uint8_t code : {kPlayVideoCode, kPlayAudioCode, kRepeatAnswerCode}) {
      n += receiver_->log().Count(beamora::sim::LoggedFrame::Direction::kIn, code);
    }
    return n;
  }
  void RendererState(const std::string& state, int playState) {
    renderer_.SendEvent("AVTransport", "<Event><InstanceID val=\"0\"><TransportState val=\"" +
                                           state + "\"/></InstanceID></Event>");
    for (int i = 0; i < 400 && client_->GetPlayState() != playState; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(client_->GetPlayState(), playState) << state;
  }

  beamora::test::Watchdog dog_{100s, "dlna sender"};
  std::unique_ptr<beamora::test::NetnsPair> net_;
  fs::path dir_, clip_;
  uint16_t mediaPort_ = 0;
  MediaPlayer player_{
      [this](uint8_t code, Bytes payload) { receiver_->SendEvent(code, std::move(payload)); }};
  std::unique_ptr<beamora::sim::CommandReceiver> receiver_;
  RendererSim renderer_;
  std::shared_ptr<castlink::SharedControlPoint> shared_;
  std::unique_ptr<Sender> client_;
};

TEST_F(DlnaSenderTest, ReceiverPlaysUntilTheRendererIsFoundThenTheRendererDoes) {
  In([&] {
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, true), 0)
        << client_->GetErrorCode();
    ASSERT_TRUE(player_.WaitPlays(1, 10000));
    WaitNotBusy();
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusMediaFile);
    EXPECT_GT(client_->StopVideoFile(), 0);

    FindRenderer();
    const int receiverRequests = MediaRequests();
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0)
        << client_->GetErrorCode();
    EXPECT_EQ(MediaRequests(), receiverRequests);
    const std::string uri = renderer_.Record().uri;
    EXPECT_TRUE(uri.starts_with("http://127.0.0.1:" + std::to_string(mediaPort_) + "/streaming/"))
        << uri;
    EXPECT_EQ(Actions("Play"), 1);
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusMediaFile);
    // The renderer reaches the file at that address.
    const auto parsed = MediaFetcher::Parse(uri);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(MediaFetcher::Get(*parsed, 0).status, 206);

    RendererState("PLAYING", 0);
    EXPECT_EQ(client_->PauseResumeVideoFile(), 0);
    EXPECT_EQ(renderer_.Record().transport_state, "PAUSED_PLAYBACK");
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusAudioFile);  // 4: paused
    RendererState("PAUSED_PLAYBACK", 2);
    EXPECT_EQ(client_->PauseResumeVideoFile(), 0);
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusMediaFile);

    EXPECT_EQ(client_->SeekVideoFile(3725), 0);
    EXPECT_NE(LastBody("Seek").find("<Target>01:02:05</Target>"), std::string::npos);
    EXPECT_EQ(client_->GetMaxVolLevel(), 100);
    EXPECT_EQ(client_->SetVolLevel(40), 0);
    EXPECT_EQ(renderer_.Record().volume, "40");
    EXPECT_EQ(client_->GetVolLevel(), 40);
    EXPECT_EQ(client_->MuteUnmuteVolume(), 0);
    EXPECT_EQ(renderer_.Record().mute, "1");
    EXPECT_EQ(client_->GetMuteState(), 0);  // 1 is sound on
    EXPECT_TRUE(client_->IsGetMediaProgress());
    // The fake renderer always reports 5 s into the track.
    int progress = 0;
    for (int i = 0; i < 300 && progress != 5; ++i) {
      progress = client_->GetMediaProgress();
      if (progress != 5) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(progress, 5);
    EXPECT_EQ(client_->GetMediaDuration(), 3);  // the clip's own length
    EXPECT_EQ(client_->GetErrorCode(), 3);      // recorded as the result

    const int stops = Actions("Stop");
    EXPECT_EQ(client_->StopVideoFile(), 0);
    EXPECT_EQ(Actions("Stop"), stops + 1);
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);
    // Nothing is active any more: no second Stop goes out.
    EXPECT_EQ(client_->StopVideoFile(), 0);
    EXPECT_EQ(Actions("Stop"), stops + 1);
    EXPECT_EQ(MediaRequests(), receiverRequests);
    EXPECT_TRUE(receiver_->Departures().empty()) << receiver_->Departures().front();
  });
}

TEST_F(DlnaSenderTest, FailuresAreRecordedAndLeaveNothingActive) {
  In([&] {
    FindRenderer();
    struct Case {
      const char* name;
      std::string scriptedAction;  // answered with a 500
      std::wstring file;
      int code;
    };
    const Case cases[] = {
        {"play refused", "Play", clip_.wstring(), castlink::kCastlinkAnswerFault},
        {"address refused", "SetAVTransportURI", clip_.wstring(), castlink::kCastlinkAnswerFault},
        {"file missing", "", (dir_ / "absent.mp4").wstring(), -6528325},
    };
    for (const Case& c : cases) {
      if (!c.scriptedAction.empty()) renderer_.Script(c.scriptedAction, SimReply::Raw(kFault500));
      const int plays = Actions("Play");
      EXPECT_EQ(client_->PlayVideoFileW(c.file.c_str(), false, false), c.code) << c.name;
      EXPECT_EQ(client_->GetErrorCode(), c.code) << c.name;
      EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle) << c.name;
      if (c.scriptedAction != "Play") {
        EXPECT_EQ(Actions("Play"), plays) << c.name;
      }
    }
    // Without active media a stop sends nothing.
    const int stops = Actions("Stop");
    EXPECT_EQ(client_->StopVideoFile(), 0);
    EXPECT_EQ(Actions("Stop"), stops);
  });
}

TEST_F(DlnaSenderTest, TheClientIsBusyWhileTheRendererAnswers) {
  In([&] {
    FindRenderer();
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0);
    renderer_.Script("Seek", SimReply::With(SimReply::Mode::kHold));
    int result = -100;
    std::thread seek([&] { result = client_->SeekVideoFile(12); });
    EXPECT_TRUE(renderer_.WaitFor([](const auto& r) {
      for (const auto& q : r.requests) {
        if (q.action == "Seek") return true;
      }
      return false;
    }));
    EXPECT_TRUE(client_->IsBusy());
    // A play meanwhile is dropped: answer 0, nothing sent.
    const int uris = Actions("SetAVTransportURI");
    EXPECT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0);
    EXPECT_EQ(Actions("SetAVTransportURI"), uris);
    renderer_.ReleaseHeld();
    seek.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(client_->IsBusy());
  });
}

// How each renderer stop reaches OnStopVideo: ended and taken over as 0 (no error), a renderer
// error and a lost renderer as 2. Repeat is on, yet the receiver is never asked to play again:
// the address it knows is not the one the renderer played.
TEST_F(DlnaSenderTest, RendererStopsReachOnStopVideoAndNeverRepeatOnTheReceiver) {
  In([&] {
    FindRenderer();
    const int receiverRequests = MediaRequests();
    const std::pair<int, int> cases[] = {{-1, 0}, {-2, 2}, {-3, 0}};
    size_t expected = 0;
    for (const auto& [reason, byte] : cases) {
      ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0) << reason;
      // Castlink raises its callbacks on threads of its own.
      std::thread([&, r = reason] { client_->OnStop(r); }).join();
      ++expected;
      ASSERT_TRUE(client_->seen.WaitFor([&](const Seen& s) { return s.stops.size() == expected; }));
      EXPECT_EQ(client_->seen.Get().stops.back(), std::make_pair(std::string(), byte)) << reason;
      EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle) << reason;
    }
    // A stop while nothing of ours plays reaches nobody.
    std::thread([&] { client_->OnStop(-1); }).join();
    EXPECT_EQ(client_->seen.Get().stops.size(), expected);
    EXPECT_EQ(MediaRequests(), receiverRequests);

    // The renderer leaving while it plays: a failed stop, and the receiver plays files again.
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0);
    shared_->RunOnChain([&] {
      shared_->point().cp().OnDeviceAnnouncement(renderer_.config().udn, false,
                                                 renderer_.Location(), 0, 2);
    });
    ASSERT_TRUE(
        client_->seen.WaitFor([&](const Seen& s) { return s.stops.size() == expected + 1; }));
    EXPECT_EQ(client_->seen.Get().stops.back().second, 2);
    EXPECT_FALSE(client_->IsDlnaMode());
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0);
    ASSERT_TRUE(player_.WaitPlays(1, 10000));
    EXPECT_EQ(MediaRequests(), receiverRequests + 1);
  });
}

// The receiver's connection closing ends the DLNA session with it: the renderer is let go and the
// client's own operations answer again (no session).
TEST_F(DlnaSenderTest, TheReceiverLeavingEndsTheDlnaSession) {
  In([&] {
    FindRenderer();
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0);
    receiver_->Stop();
    for (int i = 0; i < 500 && client_->IsDlnaMode(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(client_->IsDlnaMode());
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusDisconnected);
    EXPECT_EQ(client_->GetPlayState(), castlink::kCastlinkNoRenderer);
    EXPECT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), -6528306);
  });
}

// A real renderer on the receiver's address: gmediarender beside the simulated receiver in the
// other namespace plays an MP4 made here through the client's own operations, reports its end as
// a stop without error, leaves when it is stopped and is found again when it comes back.
TEST(DlnaSenderRendererTest, GmediarenderPlaysThroughTheClientAndIsFoundAgain) {
  BEAMORA_REQUIRE_NETNS();
  if (access("/usr/bin/gmediarender", X_OK) != 0) GTEST_SKIP() << "gmediarender not installed";
  beamora::test::Watchdog watchdog{110s, "dlna sender gmediarender"};
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  {
    std::string why;
    ASSERT_TRUE(pair.RouteMulticastOverLink(&why)) << why;
  }
  beamora::test::TempDir dir;
  const fs::path clip = dir.path() / "clip.mp4";
  int made = -1;
  beamora::test::RunProgram(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=160x120:rate=10:duration=7", "-f", "lavfi", "-i",
       "sine=frequency=440:duration=7", "-shortest", "-pix_fmt", "yuv420p", clip.string()},
      &made);
  ASSERT_EQ(made, 0);
  const std::string uuid = "5a1d7e2c-0dd5-4c11-9e00-" + std::to_string(100000000000 + getpid());
  const auto startRenderer = [&] {
    return NetnsPair::SpawnIn(
        pair.name(NetnsSide::kB),
        {"gmediarender", "-I", "veth-b", "-f", "SenderGmr", "-u", uuid, "--gstout-audiopipe",
         "fakesink sync=true", "--gstout-videopipe", "fakesink sync=true"});
  };
  beamora::base::Process renderer = startRenderer();
  ASSERT_TRUE(renderer.running());

  facade_test::SimSettings settings;
  settings.address = pair.address(NetnsSide::kB);
  settings.ports = {3268};
  pair.RunIn(NetnsSide::kA, [&] { settings.record.media_port = FreePort(); });
  beamora::sim::CommandReceiver receiver(facade_test::ReceiverOptions(settings));
  pair.RunIn(NetnsSide::kB, [&] { ASSERT_EQ(receiver.Start(), 0); });

  pair.RunIn(NetnsSide::kA, [&] {
    auto shared = castlink::SharedControlPoint::Acquire();
    ASSERT_TRUE(shared);
    Sender client;
    const auto found = [&](int times) {
      for (int i = 0; i < 15; ++i) {
        if (client.seen.WaitFor([&](const Seen& s) { return s.found >= times; }, 2s)) return true;
        shared->RunOnChain([&] { shared->point().cp().SendMSearch(); });
      }
      return false;
    };
    uint32_t address = 0;
    ASSERT_EQ(inet_pton(AF_INET, pair.address(NetnsSide::kB).c_str(), &address), 1);
    ASSERT_EQ(client.Login(address, "guest", "1234"), 0) << client.GetErrorCode();
    ASSERT_TRUE(found(1)) << "gmediarender was not found";
    // The controller's first Stop may still wait for its answer.
    int played = castlink::kCastlinkBusy;
    for (int i = 0; i < 200 && played == castlink::kCastlinkBusy; ++i) {
      played = client.PlayVideoFileW(clip.wstring().c_str(), false, false);
      if (played == castlink::kCastlinkBusy) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(played, 0) << client.GetErrorCode();
    EXPECT_EQ(client.GetStatus(), QZSClient::kStatusMediaFile);
    int state = -1;
    for (int i = 0; i < 100 && state != 0; ++i) {
      state = client.GetPlayState();
      if (state != 0) std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(state, 0);
    const int duration = client.GetMediaDuration();
    EXPECT_GE(duration, 6);
    EXPECT_LE(duration, 8);
    EXPECT_EQ(client.SetVolLevel(40), 0);
    EXPECT_EQ(client.GetVolLevel(), 40);
    // Rising while it plays; the clip lasts about seven seconds, which bounds the wait on a slow
    // machine.
    int progress = 0;
    std::vector<int> seenProgress;
    const auto until = std::chrono::steady_clock::now() + 8s;
    while (progress < 2 && std::chrono::steady_clock::now() < until) {
      progress = client.GetMediaProgress();
      seenProgress.push_back(progress);
      if (progress < 2) std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(progress, 2) << ::testing::PrintToString(seenProgress);
    // The end: one stop without error, then the client's own status again.
    ASSERT_TRUE(client.seen.WaitFor([](const Seen& s) { return !s.stops.empty(); }, 20s));
    EXPECT_EQ(client.seen.Get().stops, (std::vector<std::pair<std::string, int>>{{"", 0}}));
    EXPECT_EQ(client.GetStatus(), QZSClient::kStatusIdle);

    // Stopped, the renderer says goodbye and the DLNA session ends; started again, it is found.
    renderer.Terminate();
    renderer.Wait();
    for (int i = 0; i < 200 && client.IsDlnaMode(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(client.IsDlnaMode());
    renderer = startRenderer();
    ASSERT_TRUE(renderer.running());
    EXPECT_TRUE(found(2)) << "gmediarender was not found again";
    EXPECT_TRUE(client.IsDlnaMode());
    client.Logout();
  });
  renderer.Terminate();
  renderer.Wait();
  pair.RunIn(NetnsSide::kB, [&] { receiver.Stop(); });
}

}  // namespace

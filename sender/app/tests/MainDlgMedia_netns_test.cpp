// The bar plays a media file on receiver-sim end to end: the file picked in the (scripted)
// open-file dialog is served by the bar's own media server, the receiver records the PlayVideo
// request and fetches the whole file over HTTP, and pause, resume, seek, volume and stop on the
// bar reach the receiver as their requests; and the presentation in split position 3 keeps its
// position through pause, resume and the video-mode switch. The receiver owns the fixed command
// port, so it lives in a network namespace of the test's own, across a link from the bar's; the
// client is the application's.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "CommandReceiver.h"
#include "ImageChannel.h"
#include "MainBarCanvas.h"
#include "MainDlg.h"
#include "MainWindowEvents.h"
#include "MediaFetcher.h"
#include "MediaPlayer.h"
#include "NetnsPair.h"
#include "PresentationState.h"
#include "QZSClient.h"
#include "ScriptedConnection.h"
#include "ScriptedPresentationStart.h"
#include "ScriptedPrompts.h"
#include "SenderSettings.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
namespace fs = std::filesystem;
namespace net = beamora::net;
using beamora::sim::Bytes;
using beamora::sim::CommandReceiver;
using beamora::sim::CommandReceiverOptions;
using beamora::sim::LoggedFrame;
using beamora::sim::MediaFetcher;
using beamora::sim::MediaPlayer;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

constexpr bui::UINT kProbe = bui::WM_APP + 78;
constexpr uint8_t kPlayVideo = 0xA0, kStopVideo = 0xA2, kPauseVideo = 0xA4, kVolume = 0xA8,
                  kSeekVideo = 0xAA;

// The bar with a scripted open-file dialog: the probe runs once the window is up, then it ends.
class MediaBar : public CKVinMainDlg {
 public:
  std::function<void(MediaBar&)> probe;
  std::vector<std::optional<std::string>> picks;
  std::vector<std::string> messages;
  bool presentScreen = false;  // else the screen is never presented: no image side
  MediaBar() {
    UsePromptsFactory([this](PromptsHost& host) {
      auto prompts = std::make_unique<ScriptedPrompts>(host);
      prompts->message = [this](bui::UINT title, bui::UINT text) {
        messages.push_back(std::to_string(title) + " " + std::to_string(text));
      };
      return prompts;
    });
    UseConnectionFactory([](ConnectionHost& host) {
      auto connection = ScriptedConnection::WithoutSearch(host);
      connection->login = [](std::wstring&, std::wstring& code) {
        code = L"3170";
        return true;
      };
      connection->quickConnectDialog = [](beamora::sender::ui::ConnectionProfile&) { return -1; };
      return connection;
    });
    UsePresentationStart(std::make_unique<ScriptedPresentationStart>([this](int position) {
      if (presentScreen) Play().Actions().StartPresentation(position);
    }));
    UseFileChooserFactory(
        [this] { return std::make_unique<beamora::desktop::ScriptedFileChooser>(picks); });
  }
  using CKVinMainDlg::Client;

 protected:
  bool OnInitDialog() override {
    const bool r = CKVinMainDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) override {
    if (message == kProbe) {
      if (probe) probe(*this);
      OnOK();
      return 0;
    }
    return CKVinMainDlg::WindowProc(message, wParam, lParam);
  }
};

uint16_t FreePort() {
  net::Socket s = net::Socket::Create(net::SocketType::kTcp);
  s.Bind({net::kLoopbackAddress, 0});
  net::SocketAddress local;
  s.LocalAddress(&local);
  return local.port;
}

class MainDlgMediaNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    // Two seconds of a small test picture with a tone, made here.
    clip_ = data_.path() / "clip.mp4";
    int status = -1;
    const std::string out = beamora::test::RunProgram(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=2", "-shortest", "-pix_fmt", "yuv420p", clip_.string()},
        &status);
    ASSERT_EQ(status, 0) << "ffmpeg could not make the clip: " << out;
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
    net_->RunIn(NetnsSide::kA, [&] { mediaPort_ = FreePort(); });

    CommandReceiverOptions o;
    o.address = net_->address(NetnsSide::kB);
    o.ports = {3268};
    o.record.address = *net::Ipv4FromText(o.address);
    o.record.name = "Room";
    o.record.built_in_code = 1;
    o.record.media_port = mediaPort_;
    o.login_code = "3170";
    o.record.protocol_version = 298;
    // Media progress and duration may be asked (0x06); the frame-buffer request is taken (0x08).
    o.caps.flags1 = 0x0E;
    o.caps.codings = {2, 4, 7};
    o.caps.image_width = o.caps.width = 640;
    o.caps.image_height = o.caps.height = 480;
    o.video_position = 500;
    o.video_duration = 2000;
    const std::string sender = net_->address(NetnsSide::kA);
    // The receiver answers TestPort by connecting to the sender's port, as a real one does.
    o.test_port = [sender](uint16_t port) -> uint8_t {
      net::Socket s = net::Socket::Create(net::SocketType::kTcp);
      return s.Connect({*net::Ipv4FromText(sender), port}) == 0 ? 1 : 0;
    };
    o.on_media_request = [this](uint8_t code, const Bytes& payload) {
      player_.OnRequest(code, payload);
    };
    sim_ = std::make_unique<CommandReceiver>(o);
    int started = -1;
    net_->RunIn(NetnsSide::kB, [&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
  }
  void TearDown() override {
    if (net_) net_->RunIn(NetnsSide::kB, [&] { player_.Stop(); });
    if (sim_) {
      EXPECT_EQ(sim_->Departures(), std::vector<std::string>{});
      sim_->Stop();
    }
    sim_.reset();
    net_.reset();
  }

  size_t Requests(uint8_t code) const {
    return static_cast<size_t>(sim_->log().Count(LoggedFrame::Direction::kIn, code));
  }
  // Serves the bar's messages until done holds (the client's answers and events come on the
  // window's thread), at most ten seconds.
  static bool PumpUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      bui::PumpAllMessages();
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // A click on the bar's control id once the client is free again, as a person's comes.
  static void Click(MediaBar& bar, uint32_t id) {
    ASSERT_TRUE(PumpUntil([&] { return !bar.Client()->IsBusy(); })) << "the client stayed busy";
    beamora::sender::ui::CKVin* control = bar.Canvas().FindControl(id);
    ASSERT_NE(control, nullptr) << id;
    EXPECT_EQ(bar.Play().DispatchClick(0, *control), 0) << id;
  }

  beamora::test::Watchdog watchdog_{120s, "main window media netns test"};
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  fs::path clip_;
  uint16_t mediaPort_ = 0;
  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  MediaPlayer player_{
      [this](uint8_t code, Bytes payload) { sim_->SendEvent(code, std::move(payload)); }};
};

TEST_F(MainDlgMediaNetnsTest, APickedFileIsFetchedByTheReceiverAndTheBarsControlsReachIt) {
  MediaBar bar;
  bar.picks = {clip_.string()};
  bool probed = false;
  bar.probe = [&](MediaBar& b) {
    probed = true;
    ASSERT_TRUE(b.Connection().LoginReceiver(net_->address(NetnsSide::kB).c_str()));
    QZSClient* client = b.Client();
    ASSERT_NE(client, nullptr);
    b.Play().ready = 1;
    b.Play().actionPending = 0;
    b.Events().OnTimer(kTimerPlayGuard);  // the guard's end, as its timer brings it

    const std::string log = (data_.path() / "client.log").string();
    client->SetLog(log.c_str(), LogLevel::kDebug, false);
    // The open-file button: the picked file is played and its whole content fetched.
    Click(b, 10044);
    if (Requests(kPlayVideo) == 0) {
      // The client's own account of why it played nothing goes with the failure.
      const std::string text = beamora::test::ReadFileText(log);
      ADD_FAILURE() << "client log: " << text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }
    ASSERT_EQ(Requests(kPlayVideo), 1u)
        << "no PlayVideo request; messages: " << ::testing::PrintToString(b.messages)
        << ", client error " << client->GetErrorCode() << ", ready " << int(b.Play().ready)
        << ", guard " << int(b.Events().state().playGuard) << ", state "
        << b.Play().Fields().state().word();
    ASSERT_TRUE(player_.WaitPlays(1, 10000)) << "the receiver did not fetch the file";
    const std::vector<MediaPlayer::Fetch> plays = player_.Plays();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_TRUE(plays[0].complete) << plays[0].error;
    EXPECT_EQ(plays[0].body, beamora::test::ReadFileText(clip_)) << "the fetched bytes differ";
    EXPECT_EQ(plays[0].address, client->GetMediaAddress());
    EXPECT_EQ(b.Play().Fields().duration(), 2) << "the file's facts were not read";
    EXPECT_TRUE(b.Play().Fields().state().word() & PresentationState::kMediaPlaying);

    // Pause and resume: one pause request each; the bar shows the paused file in between.
    Click(b, 10043);
    EXPECT_EQ(Requests(kPauseVideo), 1u);
    EXPECT_TRUE(b.Play().Fields().state().word() & PresentationState::kMediaPaused);
    Click(b, 10042);
    EXPECT_EQ(Requests(kPauseVideo), 2u);
    EXPECT_TRUE(b.Play().Fields().state().word() & PresentationState::kMediaPlaying);

    // Seek half-way along the time bar, and the volume to a quarter.
    ASSERT_TRUE(PumpUntil([&] { return !client->IsBusy(); }));
    EXPECT_GE(b.Play().Actions().SeekVideo(90), 0);
    EXPECT_EQ(Requests(kSeekVideo), 1u);
    ASSERT_TRUE(PumpUntil([&] { return !client->IsBusy(); }));
    const size_t volumes = Requests(kVolume);
    EXPECT_EQ(b.Play().Actions().SetVideoVolume(8), 0);
    EXPECT_EQ(Requests(kVolume), volumes + 1);

    // Stop: the receiver is told, and the file is no longer served.
    const auto served = MediaFetcher::Parse(plays[0].address);
    ASSERT_TRUE(served);
    Click(b, 10045);
    EXPECT_GE(Requests(kStopVideo), 1u);
    EXPECT_FALSE(b.Play().Fields().state().word() & PresentationState::kMediaPlaying);
    EXPECT_EQ(MediaFetcher::Get(*served).status, 404);
    EXPECT_EQ(b.messages, std::vector<std::string>{});
    client->Logout();
  };
  net_->RunIn(NetnsSide::kA, [&] { EXPECT_EQ(bar.DoModal(), bui::IDOK); });
  EXPECT_TRUE(probed);
}

// Presenting in split position 3 on receiver-sim: pause and resume twice pause and then present
// again, and the video-mode switch while presenting in 3 stops and starts again in 3 and writes
// SpeedyMode.
TEST_F(MainDlgMediaNetnsTest, PauseResumeAndTheModeSwitchKeepSplitPositionThree) {
  beamora::test::XvfbServer xvfb("640x480x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  beamora::sim::ImageChannelOptions i;
  i.address = net_->address(NetnsSide::kB);
  i.ports = {515};
  i.handshake = true;
  i.frame_width = 640;
  i.frame_height = 480;
  beamora::sim::ImageChannel image(i);
  int started = -1;
  net_->RunIn(NetnsSide::kB, [&] { started = image.Start(); });
  ASSERT_EQ(started, 0);

  MediaBar bar;
  bar.presentScreen = true;
  bool probed = false;
  size_t mark = 0;
  bar.probe = [&](MediaBar& b) {
    probed = true;
    ASSERT_TRUE(b.Connection().LoginReceiver(net_->address(NetnsSide::kB).c_str()));
    QZSClient* client = b.Client();
    ASSERT_NE(client, nullptr);
    auto free = [&] { return PumpUntil([&] { return !client->IsBusy(); }); };
    ASSERT_TRUE(free());
    client->StopPlayImage();
    b.Play().StartPresentation(3);
    ASSERT_EQ(client->GetStatus(), QZSClient::kStatusPresenting);
    ASSERT_TRUE(image.WaitForRecords(1, 20000ms)) << "no image block arrived";
    mark = sim_->log().Snapshot().size();
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(free());
      EXPECT_GE(b.Play().Actions().PauseResumePresentation(), 0);
      EXPECT_EQ(client->GetStatus(), QZSClient::kStatusPaused);
      ASSERT_TRUE(free());
      EXPECT_GE(b.Play().Actions().PauseResumePresentation(), 0);
      EXPECT_EQ(client->GetStatus(), QZSClient::kStatusPresenting);
    }
    ASSERT_TRUE(free());
    b.Play().Fields().SetVideoMode(true);
    b.Play().ToggleVideoMode();
    EXPECT_EQ(client->GetStatus(), QZSClient::kStatusPresenting);
    ASSERT_NE(b.settings(), nullptr);
    EXPECT_EQ(b.settings()->ReadSetting(L"SpeedyMode"), L"false");
    EXPECT_EQ(b.messages, std::vector<std::string>{});
    client->Logout();
  };
  net_->RunIn(NetnsSide::kA, [&] { EXPECT_EQ(bar.DoModal(), bui::IDOK); });
  image.Stop();
  ASSERT_TRUE(probed);
  // The presentation requests after the start in 3, with the position each carried: the pauses
  // and resumes hold the image stream on the sender's side and ask the receiver nothing; the
  // switch stops and starts again in 3; the logout stops.
  std::vector<std::string> requests;
  const std::vector<LoggedFrame> frames = sim_->log().Snapshot();
  for (size_t k = mark; k < frames.size(); ++k) {
    const LoggedFrame& f = frames[k];
    if (f.direction != LoggedFrame::Direction::kIn || f.kind != LoggedFrame::Kind::kFrame ||
        f.payload.empty())
      continue;
    if (f.code == 0x94) requests.push_back("pause " + std::to_string(f.payload[0]));
    if (f.code == 0x86 || f.code == 0x8C)
      requests.push_back("start " + std::to_string(f.payload[0]));
    if (f.code == 0x88) requests.push_back("stop");
  }
  EXPECT_EQ(requests, (std::vector<std::string>{"stop", "start 3", "stop"}));
}

}  // namespace
}  // namespace beamora::sender

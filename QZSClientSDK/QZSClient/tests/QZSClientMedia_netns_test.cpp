// Media files played by the simulated receiver from the real Mediahost over loopback: the
// receiver fetches the address with Range requests, ffprobe reads the same address, and the
// playback controls reach the receiver as their requests. Each test runs in a network namespace
// of its own, where the receiver can own the fixed command port 3268; everything that touches
// the network (the client, the server thread it starts, ffprobe, fetches) runs inside it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FacadeSim.h"
#include "MDHStream.h"
#include "MediaFetcher.h"
#include "MediaPlayer.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "StreamingPort.h"
#include "TestEnv.h"
#include "VideoFileStream.h"
#include "Watchdog.h"
#include "beamora/base/Process.h"
#include "beamora/base/SharedLibrary.h"
#include "beamora/net/Socket.h"

namespace {

namespace fs = std::filesystem;
namespace net = beamora::net;
using namespace std::chrono_literals;
using beamora::sim::Bytes;
using beamora::sim::MediaFetcher;
using beamora::sim::MediaPlayer;
using facade_test::AnswerByte;

uint16_t FreePort() {
  net::Socket s = net::Socket::Create(net::SocketType::kTcp);
  s.Bind({net::kLoopbackAddress, 0});
  net::SocketAddress local;
  s.LocalAddress(&local);
  return local.port;
}

// Runs a program from PATH with its output discarded (or into out); true when it succeeded.
bool RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr) {
  beamora::base::SpawnOptions options;
  options.search_path = true;
  options.stdin_to = beamora::base::StdioTarget::Null();
  options.stderr_to = beamora::base::StdioTarget::Null();
  int pipeFds[2] = {-1, -1};
  if (out != nullptr) {
    if (pipe(pipeFds) != 0) return false;
    options.stdout_to = beamora::base::StdioTarget::Fd(pipeFds[1]);
  } else {
    options.stdout_to = beamora::base::StdioTarget::Null();
  }
  beamora::base::Process p = beamora::base::Process::Spawn(argv, options);
  if (out != nullptr) {
    close(pipeFds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out->append(buffer, n);
    close(pipeFds[0]);
  }
  auto status = p.Wait();
  return status && status->success();
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class QZSClientMediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<beamora::test::NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
    dir_ = fs::temp_directory_path() /
           ("qzsmedia-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    clip_ = dir_ / "clip.mp4";
    // Small and short: 2 s of a 160x120 test picture with a tone.
    ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=2", "-shortest", "-pix_fmt", "yuv420p",
                            clip_.string()}))
        << "ffmpeg could not make the clip";
    audio_ = dir_ / "tone.mp3";
    ASSERT_TRUE(RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:duration=1", audio_.string()}));

    facade_test::SimSettings settings;
    settings.ports = {3268};
    In([&] { mediaPort_ = FreePort(); });
    settings.record.media_port = mediaPort_;
    auto options = facade_test::ReceiverOptions(settings);
    options.caps.flags1 = 0x06;  // progress and duration may be asked
    options.video_position = 1234;
    options.video_duration = 2000;
    // The receiver answers TestPort by connecting to the port, as a real one does.
    options.test_port = [](uint16_t port) -> uint8_t {
      net::Socket s = net::Socket::Create(net::SocketType::kTcp);
      return s.Connect({net::kLoopbackAddress, port}) == 0 ? 1 : 0;
    };
    options.on_media_request = [this](uint8_t code, const Bytes& payload) {
      player_.OnRequest(code, payload);
    };
    receiver_ = std::make_unique<beamora::sim::CommandReceiver>(options);
    In([&] {
      ASSERT_EQ(receiver_->Start(), 0);
      client_ = std::make_unique<QZSClient>();
      const std::string log = (dir_ / "client.log").string();
      client_->SetLog(log.c_str(), LogLevel::kDebug, false);
      ASSERT_EQ(client_->Login(htonl(INADDR_LOOPBACK), "guest", "1234"), 0)
          << client_->GetErrorCode();
    });
    ASSERT_TRUE(client_);
    ASSERT_EQ(client_->GetStreamingPort(), mediaPort_);
  }

  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(beamora::test::NetnsSide::kA, fn);
  }

  void TearDown() override {
    In([&] {
      if (client_) client_->Logout();
      client_.reset();
      player_.Stop();
      if (receiver_) receiver_->Stop();
    });
    receiver_.reset();
    net_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Waits until the client's pre-buffer wait after a media request is over.
  void WaitNotBusy() {
    for (int i = 0; i < 500 && client_->IsBusy(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(client_->IsBusy());
  }

  int FramesWithCode(uint8_t code) {
    return receiver_->log().Count(beamora::sim::LoggedFrame::Direction::kIn, code);
  }

  beamora::test::Watchdog dog_{90s, "media e2e"};
  std::unique_ptr<beamora::test::NetnsPair> net_;
  fs::path dir_, clip_, audio_;
  uint16_t mediaPort_ = 0;
  MediaPlayer player_{
      [this](uint8_t code, Bytes payload) { receiver_->SendEvent(code, std::move(payload)); }};
  std::unique_ptr<beamora::sim::CommandReceiver> receiver_;
  std::unique_ptr<QZSClient> client_;
};

TEST_F(QZSClientMediaTest, PlayVideoFileServesExactBytesAndStopWithdrawsTheAddress) {
  In([&] {
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0)
        << client_->GetErrorCode();
    const std::string address = client_->GetMediaAddress();
    EXPECT_TRUE(
        address.starts_with("http://127.000.000.001:" + std::to_string(mediaPort_) + "/streaming/"))
        << address;
    ASSERT_TRUE(player_.WaitPlays(1, 10000));
    const auto plays = player_.Plays();
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].address, address);
    EXPECT_TRUE(plays[0].complete) << plays[0].error;
    EXPECT_TRUE(plays[0].body == ReadFile(clip_)) << plays[0].body.size();
    WaitNotBusy();
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusMediaFile);

    // ffprobe reads the stream through the same address.
    const auto parsed = MediaFetcher::Parse(address);
    ASSERT_TRUE(parsed);
    std::string probe;
    ASSERT_TRUE(
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                    "http://127.0.0.1:" + std::to_string(mediaPort_) + parsed->path},
                   &probe));
    EXPECT_NEAR(std::stod(probe), 2.0, 0.3) << probe;

    EXPECT_TRUE(client_->IsGetMediaProgress());
    EXPECT_EQ(client_->GetMediaProgress(), 1234);
    EXPECT_EQ(client_->GetMediaDuration(), 2000);
    EXPECT_EQ(client_->SeekVideoFile(700), 0);
    WaitNotBusy();
    EXPECT_EQ(FramesWithCode(0xAA), 1);
    EXPECT_EQ(client_->PauseResumeVideoFile(), 0);
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusAudioFile);  // play state 4: paused media
    EXPECT_EQ(client_->PauseResumeVideoFile(), 0);
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusMediaFile);
    EXPECT_EQ(client_->GetMaxVolLevel(), 100);
    EXPECT_EQ(client_->GetVolLevel(), 50);  // read again from the receiver
    EXPECT_EQ(client_->SetVolLevel(500), 0);  // clamped to 100
    EXPECT_EQ(client_->SetVolLevel(100), 0);  // unchanged: nothing sent
    EXPECT_EQ(FramesWithCode(0xA8), 1);
    // Mute and unmute go out as the volume request's toggle value 255.
    EXPECT_EQ(client_->MuteUnmuteVolume(), 0);
    EXPECT_EQ(client_->GetMuteState(), 0);
    EXPECT_EQ(client_->MuteUnmuteVolume(), 1);
    EXPECT_EQ(FramesWithCode(0xA8), 3);

    EXPECT_GT(client_->StopVideoFile(), 0);
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);
    EXPECT_EQ(MediaFetcher::Get(*parsed).status, 404);
    // The last file is gone and nothing transcodes: logout stops the server.
    client_->Logout();
    EXPECT_FALSE(ProbeLocalPort(mediaPort_));
    EXPECT_TRUE(receiver_->Departures().empty()) << receiver_->Departures().front();
  });
}

TEST_F(QZSClientMediaTest, RepeatPlaysTheServedAddressAgainAndAStopOfAnotherAddressWithdrawsIt) {
  In([&] {
    client_->SetVideoFileRepeat(true);
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0);
    const std::string address = client_->GetMediaAddress();
    ASSERT_TRUE(player_.WaitPlays(1, 10000));
    WaitNotBusy();
    // The receiver reports the natural end: a repeat is announced and the address played again.
    receiver_->SendEvent(0xA2, MediaPlayer::StopEvent(address, {0, 0, 0, 0}), Bytes{0xA3, 0x02});
    ASSERT_TRUE(player_.WaitPlays(2, 10000));
    EXPECT_EQ(player_.Plays()[1].address, address);
    EXPECT_TRUE(player_.Plays()[1].complete);
    WaitNotBusy();

    // A stop naming another address than the one served is never answered by a repeat of
    // either: it is acknowledged as usual and the served file is withdrawn.
    receiver_->SendEvent(0xA2, MediaPlayer::StopEvent(address + "x", {0, 0, 0, 0}));
    const auto parsed = MediaFetcher::Parse(address);
    ASSERT_TRUE(parsed);
    for (int i = 0; i < 500 && MediaFetcher::Get(*parsed, 0, 0).status != 404; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(MediaFetcher::Get(*parsed).status, 404);
    EXPECT_EQ(client_->GetMediaAddress(), "");
    EXPECT_EQ(FramesWithCode(0xA0), 2);
    for (int i = 0; i < 500 && receiver_->PendingAcks() != 0; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(receiver_->PendingAcks(), 0);
    EXPECT_TRUE(receiver_->Departures().empty()) << receiver_->Departures().front();
  });
}

TEST_F(QZSClientMediaTest, PlayAudioFileGoesOutAsAudioRequest) {
  In([&] {
    ASSERT_EQ(client_->PlayAudioFileW(audio_.wstring().c_str(), false), 0);
    ASSERT_TRUE(player_.WaitPlays(1, 10000));
    EXPECT_TRUE(player_.Plays()[0].body == ReadFile(audio_));
    EXPECT_EQ(FramesWithCode(0xAE), 1);
    WaitNotBusy();
    // Paused (status 4), a seek sends nothing.
    EXPECT_EQ(client_->PauseResumeVideoFile(), 0);
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusAudioFile);
    EXPECT_EQ(client_->SeekVideoFile(100), 0);
    EXPECT_EQ(FramesWithCode(0xAA), 0);
    EXPECT_GT(client_->StopVideoFile(), 0);
  });
}

TEST_F(QZSClientMediaTest, RefusedOrMissingFilesLeaveNothingPublished) {
  In([&] {
    EXPECT_EQ(client_->PlayVideoFileW((dir_ / "missing.mp4").wstring().c_str(), false, false),
              -6528325);
    receiver_->SetRule(0xA0, AnswerByte(2));
    EXPECT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), -6528323);
    receiver_->SetRule(0xA0, AnswerByte(0));
    EXPECT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), -6528304);
    EXPECT_EQ(VideoFileStream::UserCount(), 0);
    EXPECT_EQ(client_->GetMediaAddress(), "");
  });
}

TEST_F(QZSClientMediaTest, FindVideoPortRefusedPortsThenAReachedOneIsKept) {
  In([&] {
    // Every port refused: -6528305, the streaming port unchanged.
    receiver_->SetRule(0x9E, AnswerByte(0));
    EXPECT_EQ(client_->FindVideoPort(3), -6528305);
    EXPECT_EQ(FramesWithCode(0x9E), 3);
    EXPECT_EQ(client_->GetStreamingPort(), mediaPort_);
    EXPECT_FALSE(StreamingPort::Found());

    // A port the client cannot listen on is skipped without asking the receiver (result 20); the
    // next one is drawn from the step window, where the receiver's connect reaches it.
    receiver_->SetRule(0x9E, beamora::sim::AnswerRule{});
    net::Socket blocker = net::Socket::Create(net::SocketType::kTcp);
    ASSERT_EQ(blocker.Bind({net::kAnyAddress, mediaPort_}), 0);
    ASSERT_EQ(blocker.Listen(1), 0);
    ASSERT_EQ(client_->FindVideoPort(3), 0);
    const uint16_t found = client_->GetStreamingPort();
    EXPECT_GT(found, mediaPort_);
    EXPECT_LE(found, mediaPort_ + StreamingPort::kStepWindow);
    EXPECT_EQ(FramesWithCode(0x9E), 4);

    // Found once per process: no further tests, and a new login keeps the port.
    EXPECT_EQ(client_->FindVideoPort(3), 0);
    EXPECT_EQ(FramesWithCode(0x9E), 4);
    client_->Logout();
    ASSERT_EQ(client_->Login(htonl(INADDR_LOOPBACK), "guest", "1234"), 0);
    EXPECT_EQ(client_->GetStreamingPort(), found);
  });
}

TEST_F(QZSClientMediaTest, AnMkvRemuxedByMediahostIsPlayedAsTs) {
  const std::string muxer = (beamora::test::BinaryDir() / "bin" / "muxer-fake").string();
  if (!fs::exists(muxer)) GTEST_SKIP() << "muxer-fake is not built: " << muxer;
  const fs::path mkv = dir_ / "movie.mkv";
  const fs::path ts = dir_ / "movie.ts";
  ASSERT_TRUE(RunProgram({"ffmpeg",
                          "-nostdin",
                          "-v",
                          "error",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc=size=160x120:rate=10",
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=f=440",
                          "-t",
                          "2",
                          "-map",
                          "0",
                          "-map",
                          "1",
                          "-c:v",
                          "libx264",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:a",
                          "ac3",
                          "-metadata:s:a:0",
                          "language=eng",
                          mkv.string()}));
  beamora::base::SharedLibrary lib = beamora::base::SharedLibrary::Load("mediahost");
  ASSERT_TRUE(lib.IsLoaded()) << lib.error();
  auto remux = lib.Function<int(const wchar_t*, const wchar_t*, const wchar_t*)>("MDHRemuxMKV");
  ASSERT_NE(remux, nullptr);
  ASSERT_EQ(remux(mkv.wstring().c_str(), ts.wstring().c_str(), fs::path(muxer).wstring().c_str()),
            0);
  // The remux has ended once the transport stream reads as two seconds long.
  std::string duration;
  for (int i = 0; i < 300; ++i) {
    duration.clear();
    if (fs::exists(ts) &&
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                    ts.string()},
                   &duration) &&
        !duration.empty() && std::stod(duration) > 1.8) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GT(std::stod(duration.empty() ? "0" : duration), 1.8);

  In([&] {
    ASSERT_EQ(client_->PlayVideoFileW(ts.wstring().c_str(), false, false), 0);
    const std::string address = client_->GetMediaAddress();
    EXPECT_TRUE(address.ends_with(".ts")) << address;
    ASSERT_TRUE(player_.WaitPlays(1, 10000));
    EXPECT_TRUE(player_.Plays()[0].complete) << player_.Plays()[0].error;
    EXPECT_TRUE(player_.Plays()[0].body == ReadFile(ts));
    const auto parsed = MediaFetcher::Parse(address);
    ASSERT_TRUE(parsed);
    std::string format;
    ASSERT_TRUE(
        RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                    "csv=p=0", "http://127.0.0.1:" + std::to_string(mediaPort_) + parsed->path},
                   &format));
    EXPECT_EQ(format.substr(0, 6), "mpegts") << format;
    WaitNotBusy();
    EXPECT_GT(client_->StopVideoFile(), 0);
  });
}

}  // namespace

// Media files played by the simulated receiver from the real Mediahost over loopback: the
// receiver fetches the address with Range requests, ffprobe reads the same address, and the
// playback controls reach the receiver as their requests. The picture beside an audio file
// arrives on receiver-sim's image side; the desktop played as a video stream is decoded by its
// stream player. Each test runs in a network namespace of its own, where the receiver can own
// the fixed command port 3268; everything that touches the network (the client, the server
// thread it starts, ffprobe, fetches) runs inside it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "CapturePicture.h"
#include "CmdClient.h"
#include "FacadeSim.h"
#include "ImageChannel.h"
#include "MDHStream.h"
#include "MediaFetcher.h"
#include "MediaPlayer.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "StreamPlayer.h"
#include "StreamingPort.h"
#include "TestEnv.h"
#include "VideoFileStream.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "beamora/base/Process.h"
#include "beamora/base/SharedLibrary.h"
#include "beamora/net/Socket.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

namespace fs = std::filesystem;
namespace net = beamora::net;
using namespace std::chrono_literals;
using beamora::sim::Bytes;
using beamora::sim::MediaFetcher;
using beamora::sim::MediaPlayer;
using beamora::sim::StreamPlayer;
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

bool Listens(uint16_t port) {
  net::Socket s = net::Socket::Create(net::SocketType::kTcp);
  return s.Connect({net::kLoopbackAddress, port}) == 0;
}

// Records the callbacks that tell the application the media or the session ended.
class MediaClient : public QZSClient {
 public:
  ~MediaClient() override { StopCallbacks(); }  // before this part goes
  void OnConnectClose() override {
    std::lock_guard lock(mutex_);
    closeCodes_.push_back(GetErrorCode());
    busyAtCloses_ += IsBusy();
    changed_.notify_all();
  }
  void OnStopVideo(const std::string& url, const CmdClient::Tail& status) override {
    stopVideos_++;
    QZSClient::OnStopVideo(url, status);
  }
  // The codes the client held at each OnConnectClose, once count of them came (or 10 s passed).
  std::vector<int> WaitConnectCloses(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return closeCodes_.size() >= count; });
    return closeCodes_;
  }
  int StopVideos() const { return stopVideos_.load(); }
  // How many OnConnectClose calls found the client still busy.
  int BusyAtCloses() {
    std::lock_guard lock(mutex_);
    return busyAtCloses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> closeCodes_;
  int busyAtCloses_ = 0;
  std::atomic<int> stopVideos_{0};
};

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
    // A parameterised test's name holds a '/', which would nest the folder and leave its
    // parent behind.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir_ = fs::temp_directory_path() / ("qzsmedia-" + std::to_string(getpid()) + "-" + name);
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
    Adjust(options);
    receiver_ = std::make_unique<beamora::sim::CommandReceiver>(options);
    In([&] {
      ASSERT_EQ(receiver_->Start(), 0);
      client_ = std::make_unique<MediaClient>();
      const std::string log = (dir_ / "client.log").string();
      client_->SetLog(log.c_str(), LogLevel::kDebug, false);
      ASSERT_EQ(client_->Login(htonl(INADDR_LOOPBACK), "guest", "1234"), 0)
          << client_->GetErrorCode();
    });
    ASSERT_TRUE(client_);
    ASSERT_EQ(client_->GetStreamingPort(), mediaPort_);
  }

  // What a fixture changes in the receiver before it starts.
  virtual void Adjust(beamora::sim::CommandReceiverOptions&) {}

  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(beamora::test::NetnsSide::kA, fn);
  }

  void Login() {
    ASSERT_EQ(client_->Login(htonl(INADDR_LOOPBACK), "guest", "1234"), 0)
        << client_->GetErrorCode();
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
    if (HasFailure() && !dir_.empty()) {
      // The client's own account of what went wrong goes with the failure, before the folder.
      const std::string log = ReadFile(dir_ / "client.log");
      constexpr size_t kTail = 6000;
      std::cerr << "client log (last " << kTail << " bytes):\n"
                << log.substr(log.size() > kTail ? log.size() - kTail : 0) << "\n";
    }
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
  // Set: the receiver never reports its buffer full, so the client waits for it.
  std::atomic<bool> holdNotices_{false};
  MediaPlayer player_{[this](uint8_t code, Bytes payload) {
    if (!holdNotices_) receiver_->SendEvent(code, std::move(payload));
  }};
  std::unique_ptr<beamora::sim::CommandReceiver> receiver_;
  std::unique_ptr<MediaClient> client_;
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
    EXPECT_EQ(client_->GetVolLevel(), 50);    // read again from the receiver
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

TEST_F(QZSClientMediaTest, RefusedControlRequestsGiveTheirCodes) {
  In([&] {
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0)
        << client_->GetErrorCode();
    WaitNotBusy();
    const struct {
      const char* name;
      uint8_t request;
      std::function<int()> call;
      int code;
    } cases[] = {
        {"volume", 0xA8, [&] { return client_->SetVolLevel(10); }, -6528309},
        {"seek", 0xAA, [&] { return client_->SeekVideoFile(100); }, -6528310},
        {"pause", 0xA4, [&] { return client_->PauseResumeVideoFile(); }, -6528308},
        {"stop", 0xA2, [&] { return client_->StopVideoFile(); }, -6528307},  // the file stays
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      receiver_->SetRule(c.request, AnswerByte(0));
      EXPECT_EQ(c.call(), c.code);
      EXPECT_EQ(client_->GetErrorCode(), c.code);
      EXPECT_EQ(FramesWithCode(c.request), 1);
    }
    EXPECT_NE(client_->GetMediaAddress(), "");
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

TEST_F(QZSClientMediaTest, SharedPathFormsPlayTheSameFileAndANullPathIsAMissingFile) {
  In([&] {
    const auto audio = std::make_shared<const std::wstring>(audio_.wstring());
    ASSERT_EQ(client_->PlayAudioFileW(audio, false), 0) << client_->GetErrorCode();
    ASSERT_TRUE(player_.WaitPlays(1, 10000));
    EXPECT_TRUE(player_.Plays()[0].body == ReadFile(audio_));
    WaitNotBusy();
    EXPECT_GT(client_->StopVideoFile(), 0);

    const auto clip = std::make_shared<const std::wstring>(clip_.wstring());
    ASSERT_EQ(client_->PlayVideoFileW(clip, false, false), 0) << client_->GetErrorCode();
    ASSERT_TRUE(player_.WaitPlays(2, 10000));
    EXPECT_TRUE(player_.Plays()[1].body == ReadFile(clip_));
    WaitNotBusy();
    EXPECT_GT(client_->StopVideoFile(), 0);

    EXPECT_EQ(client_->PlayVideoFileW(QZSClient::SharedPath(), false, false), -6528325);
    EXPECT_EQ(client_->PlayAudioFileW(QZSClient::SharedPath(), false), -6528325);
    EXPECT_EQ(FramesWithCode(0xA0) + FramesWithCode(0xAE), 2);
  });
}

// A lost command connection during playback logs the client out: the file is withdrawn, the
// media server stops, the application hears OnConnectClose with the channel's error and no
// stop-video callback.
TEST_F(QZSClientMediaTest, LostConnectionDuringPlaybackWithdrawsTheFileAndReportsOnce) {
  const struct {
    const char* name;
    bool audio;
    bool buffered;  // false: dropped while the client still waits for the receiver's buffer
  } cases[] = {{"video", false, true}, {"audio", true, true}, {"video filling", false, false}};
  In([&] {
    size_t drops = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      if (client_->GetStatus() == QZSClient::kStatusDisconnected) Login();
      holdNotices_ = !c.buffered;
      const int r = c.audio ? client_->PlayAudioFileW(audio_.wstring().c_str(), false)
                            : client_->PlayVideoFileW(clip_.wstring().c_str(), false, false);
      ASSERT_EQ(r, 0) << client_->GetErrorCode();
      const auto parsed = MediaFetcher::Parse(client_->GetMediaAddress());
      ASSERT_TRUE(parsed);
      ASSERT_TRUE(player_.WaitPlays(static_cast<int>(drops) + 1, 10000));
      if (c.buffered) {
        WaitNotBusy();
      } else {
        ASSERT_TRUE(client_->IsBusy());
      }

      receiver_->Close();
      const std::vector<int> codes = client_->WaitConnectCloses(++drops);
      ASSERT_EQ(codes.size(), drops);
      EXPECT_LT(codes.back(), 0);
      // Told of the loss, the application may call at once: no wait of the lost session holds
      // the calls off any more, however late its thread notices.
      EXPECT_EQ(client_->BusyAtCloses(), 0);
      EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusDisconnected);
      EXPECT_EQ(client_->GetMediaAddress(), "");
      EXPECT_EQ(VideoFileStream::UserCount(), 0);
      EXPECT_FALSE(ProbeLocalPort(mediaPort_));
      EXPECT_NE(MediaFetcher::Get(*parsed).status, 206);
    }
    EXPECT_EQ(client_->StopVideos(), 0);
    // Logged out already: the calls that need a session say so.
    EXPECT_EQ(client_->StopVideoFile(), 0);
    EXPECT_EQ(client_->PauseResumeVideoFile(), -6528306);
  });
}

// The picture beside an audio file: the capture window is shown full screen over the image
// channel while the sound plays. Without an image port the sound plays all the same.
class AudioPictureTest : public QZSClientMediaTest, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr int kWidth = 320, kHeight = 240;

  void SetUp() override {
    CaptureScript script;
    script.screen_width = kWidth;
    script.screen_height = kHeight;
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
    QZSClientMediaTest::SetUp();
    if (HasFatalFailure() || IsSkipped() || !GetParam()) return;
    beamora::sim::ImageChannelOptions o;
    o.ports = {515};
    o.handshake = true;
    o.frame_width = kWidth;
    o.frame_height = kHeight;
    image_ = std::make_unique<beamora::sim::ImageChannel>(o);
    int started = -1;
    In([&] { started = image_->Start(); });
    ASSERT_EQ(started, 0);
  }
  void TearDown() override {
    QZSClientMediaTest::TearDown();
    if (image_) image_->Stop();
    image_.reset();
    SetCaptureSourceFactory(nullptr);
  }
  void Adjust(beamora::sim::CommandReceiverOptions& options) override {
    options.caps.flags1 |= 0x08;  // takes the frame-buffer request
    options.caps.codings = {2};
    options.caps.image_width = options.caps.width = kWidth;
    options.caps.image_height = options.caps.height = kHeight;
  }

  bool FrameShowsPicture(std::chrono::seconds timeout) {
    return facade_test::FrameShowsCapturePicture(*image_, kWidth, kHeight, timeout);
  }

  std::unique_ptr<beamora::sim::ImageChannel> image_;
};

TEST_P(AudioPictureTest, AudioPlaysAndTheWindowIsShownWhereTheImagePortOpens) {
  const bool imagePortOpen = GetParam();
  In([&] {
    // The synthetic source stands in for the window's pixels; any handle selects it.
    client_->SetWindowCapture(reinterpret_cast<HWND>(uintptr_t{0x1234}), false);
    ASSERT_EQ(client_->PlayAudioFileW(audio_.wstring().c_str(), false), 0)
        << client_->GetErrorCode();
    EXPECT_EQ(client_->GetErrorCode(), 0);
    ASSERT_TRUE(player_.WaitPlays(1, 10000));
    EXPECT_TRUE(player_.Plays()[0].body == ReadFile(audio_));
    EXPECT_EQ(FramesWithCode(0xAE), 1);
    WaitNotBusy();
    if (imagePortOpen) {
      EXPECT_TRUE(FrameShowsPicture(10s));
      EXPECT_TRUE(image_->Stats().has_sender_id);
    }
    EXPECT_GT(client_->StopVideoFile(), 0);
    if (imagePortOpen) {
      // The picture goes with the sound.
      for (int i = 0; i < 500 && image_->Stats().open != 0; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_EQ(image_->Stats().open, 0);
    }
    EXPECT_EQ(VideoFileStream::UserCount(), 0);
    EXPECT_TRUE(receiver_->Departures().empty()) << receiver_->Departures().front();
  });
}

INSTANTIATE_TEST_SUITE_P(ImagePort, AudioPictureTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Open" : "Closed"; });

// Where the picture beside an audio file lands: a 16:9 window on a 4:3 receiver is placed as a
// full-screen presentation would be, by the aspect setting, and inside the overscan border when
// the receiver would not take the frame with the border.
struct PlacementCase {
  const char* name;
  int aspect;
  int overscanX, overscanY;
  uint16_t left, top, right, bottom;  // the span the picture's records cover, edges included
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class AudioPicturePlacementTest : public QZSClientMediaTest,
                                  public ::testing::WithParamInterface<PlacementCase> {
 protected:
  static constexpr int kCaptureWidth = 640, kCaptureHeight = 360;
  static constexpr uint16_t kWidth = 320, kHeight = 240;

  void SetUp() override {
    CaptureScript script;
    script.screen_width = kCaptureWidth;
    script.screen_height = kCaptureHeight;
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
    QZSClientMediaTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    beamora::sim::ImageChannelOptions o;
    o.ports = {515};
    o.handshake = true;
    o.frame_width = kWidth;
    o.frame_height = kHeight;
    image_ = std::make_unique<beamora::sim::ImageChannel>(o);
    int started = -1;
    In([&] { started = image_->Start(); });
    ASSERT_EQ(started, 0);
  }
  void TearDown() override {
    QZSClientMediaTest::TearDown();
    if (image_) image_->Stop();
    image_.reset();
    SetCaptureSourceFactory(nullptr);
  }
  void Adjust(beamora::sim::CommandReceiverOptions& options) override {
    options.caps.flags1 |= 0x08;  // takes the frame-buffer request
    options.caps.codings = {2};
    options.caps.image_width = options.caps.width = kWidth;
    options.caps.image_height = options.caps.height = kHeight;
    // Whatever frame it is asked for, it keeps its own.
    options.frame_after_set_frame_buffer = std::pair(kWidth, kHeight);
  }

  std::unique_ptr<beamora::sim::ImageChannel> image_;
};

TEST_P(AudioPicturePlacementTest, PictureFollowsTheAspectAndOverscanSettings) {
  const PlacementCase& c = GetParam();
  In([&] {
    client_->SetAspectRatio(c.aspect);
    client_->SetDeOverscanOffset(c.overscanX, c.overscanY);
    client_->SetWindowCapture(reinterpret_cast<HWND>(uintptr_t{0x1234}), false);
    ASSERT_EQ(client_->PlayAudioFileW(audio_.wstring().c_str(), false), 0)
        << client_->GetErrorCode();
  });
  ASSERT_TRUE(image_->WaitForRecords(1, 10000ms));
  // One whole frame of records, however the client cut it into blocks.
  uint16_t left = 0xFFFF, top = 0xFFFF, right = 0, bottom = 0;
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    left = top = 0xFFFF;
    right = bottom = 0;
    for (const auto& r : image_->Records()) {
      EXPECT_TRUE(r.painted);
      left = std::min(left, r.left);
      top = std::min(top, r.top);
      right = std::max(right, r.right);
      bottom = std::max(bottom, r.bottom);
    }
    if (bottom >= c.bottom) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(top, c.top);
  EXPECT_EQ(right, c.right);
  EXPECT_EQ(bottom, c.bottom);
  EXPECT_EQ(image_->Stats().errors, std::vector<std::string>{});
  In([&] { EXPECT_GT(client_->StopVideoFile(), 0); });
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AudioPicturePlacementTest,
    ::testing::Values(PlacementCase{"KeptAspectLetterboxed", 2, 0, 0, 0, 30, 319, 209},
                      PlacementCase{"KeptAspectAlways", 1, 0, 0, 0, 30, 319, 209},
                      PlacementCase{"Stretched", 0, 0, 0, 0, 0, 319, 239},
                      // The border forces a stretch into the frame inside it.
                      PlacementCase{"InsideTheOverscanBorder", 2, 8, 6, 8, 6, 311, 233}),
    [](const auto& info) { return std::string(info.param.name); });

// The desktop as a video stream: an Xvfb (white) is served by the encoder the client finds and
// decoded by receiver-sim's stream player from the "mmsh://" address. Stopping the stream ends
// the encoder; anything else played, and a lost connection, stop it too. The stop broadcast
// reaches only this test's windows: the runtime folder is private.
//
// The encoder's capture runs in the test's namespace, and an X client there falls back from the
// namespace's own socket to the socket file in /tmp/.X11-unix, which an X server started in any
// other namespace of the machine on the same number replaces (it sees the number as free). So
// the Xvfb runs in the namespace too and listens on the namespace's socket only: no file of
// ours to lose, none of anyone else's replaced.
class TvlinkTest : public QZSClientMediaTest {
 protected:
  void SetUp() override {
    if (const char* previous = std::getenv("XDG_RUNTIME_DIR")) previousRuntime_ = previous;
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    QZSClientMediaTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    In([&] {
      xvfb_ = std::make_unique<beamora::test::XvfbServer>(
          "320x240x24", std::vector<std::string>{"-wr", "-nolisten", "unix"});
    });
    ASSERT_TRUE(xvfb_);
    if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start: " << xvfb_->error();
  }
  void TearDown() override {
    stream_.Stop();
    xvfb_.reset();
    QZSClientMediaTest::TearDown();
    if (previousRuntime_) {
      ::setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  void Adjust(beamora::sim::CommandReceiverOptions& options) override {
    options.caps.codings = {2, 4};  // JPEG listed: the stream is announced with kind 0x40
    options.on_play_video = [this](const std::string& address) {
      if (!address.starts_with("mmsh://")) return;
      std::lock_guard lock(mutex_);
      streamAddresses_.push_back(address);
      stream_.Play(address);
    };
  }

  // The port of the last "mmsh://" address the receiver was asked to play.
  uint16_t LastStreamPort() {
    std::lock_guard lock(mutex_);
    if (streamAddresses_.empty()) return 0;
    const std::string& a = streamAddresses_.back();
    return static_cast<uint16_t>(std::stoi(a.substr(a.rfind(':') + 1)));
  }
  std::vector<std::string> StreamAddresses() {
    std::lock_guard lock(mutex_);
    return streamAddresses_;
  }

  void ExpectWhitePicture() {
    std::optional<StreamPlayer::Picture> picture = stream_.LastPicture();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 240);
    size_t dark = 0;
    for (uint8_t sample : picture->rgb) dark += sample < 200;
    EXPECT_LT(dark, picture->rgb.size() / 100);  // the cursor is drawn into the picture
  }

  // The receiver decodes the stream and, as a receiver does, reports its buffer full.
  void ExpectStreamPlays() {
    ASSERT_TRUE(stream_.WaitFrames(3, 30s)) << stream_.Error();
    ExpectWhitePicture();
    receiver_->SendEvent(0x9A, Bytes{0xB6});
    WaitNotBusy();
  }

  beamora::test::TempDir runtime_;
  std::optional<std::string> previousRuntime_;
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  std::mutex mutex_;
  std::vector<std::string> streamAddresses_;
  StreamPlayer stream_;
};

TEST_F(TvlinkTest, TheDesktopStreamIsDecodedAndStopsWithItsStopAndWithAnythingElse) {
  In([&] {
    ASSERT_EQ(client_->StartTvlink(0, 0, 0, 0, 10, 5, true), 0) << client_->GetErrorCode();
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusScreenStream);
    EXPECT_EQ(FramesWithCode(0x9E), 1);  // the first port was reachable
    ASSERT_EQ(StreamAddresses().size(), 1u);
    EXPECT_TRUE(StreamAddresses()[0].starts_with("mmsh://127.000.000.001:"))
        << StreamAddresses()[0];
    const uint16_t first = LastStreamPort();
    EXPECT_GE(first, StreamingPort::kLowest);
    EXPECT_LT(first, StreamingPort::kLowest + StreamingPort::kScreenWindow);
    ExpectStreamPlays();

    EXPECT_EQ(client_->StopTvlink(), 0) << client_->GetErrorCode();
    EXPECT_EQ(FramesWithCode(0xA2), 1);
    EXPECT_NE(client_->GetStatus(), QZSClient::kStatusScreenStream);
    EXPECT_FALSE(Listens(first));

    // The receiver ends the stream by itself: the encoder stops with it.
    ASSERT_EQ(client_->StartTvlink(0, 0, 0, 0, 10, 5, false), 0) << client_->GetErrorCode();
    const uint16_t ended = LastStreamPort();
    ExpectStreamPlays();
    receiver_->SendEvent(0xA2, MediaPlayer::StopEvent(StreamAddresses().back(), {0, 0, 0, 0}));
    for (int i = 0; i < 500 && Listens(ended); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(Listens(ended));
    EXPECT_EQ(client_->StopVideos(), 1);

    // A media file played next stops the stream first.
    ASSERT_EQ(client_->StartTvlink(0, 0, 0, 0, 10, 5, false), 0) << client_->GetErrorCode();
    const uint16_t second = LastStreamPort();
    ExpectStreamPlays();
    ASSERT_EQ(client_->PlayVideoFileW(clip_.wstring().c_str(), false, false), 0);
    EXPECT_FALSE(Listens(second));
    ASSERT_TRUE(player_.WaitPlays(4, 10000));  // three stream addresses it cannot fetch, the clip
    EXPECT_TRUE(player_.Plays().back().complete) << player_.Plays().back().error;
    WaitNotBusy();
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusMediaFile);
    EXPECT_GT(client_->StopVideoFile(), 0);

    // A lost connection ends the stream with the session, also while the client still waits
    // for the receiver's buffer. That wait holds from the request's return on but ends by
    // itself after a few seconds, so the connection goes at once, not after the first frames,
    // which a busy machine may take longer to decode.
    ASSERT_EQ(client_->StartTvlink(0, 0, 0, 0, 10, 5, false), 0) << client_->GetErrorCode();
    const uint16_t third = LastStreamPort();
    ASSERT_TRUE(client_->IsBusy());
    EXPECT_TRUE(Listens(third));
    receiver_->Close();
    ASSERT_EQ(client_->WaitConnectCloses(1).size(), 1u);
    EXPECT_FALSE(Listens(third));
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusDisconnected);
    EXPECT_TRUE(receiver_->Departures().empty()) << receiver_->Departures().front();
  });
}

TEST_F(TvlinkTest, ARefusedOrBusyReceiverLeavesNoEncoderRunning) {
  const struct {
    uint8_t answer;
    int result;
  } cases[] = {{0, -6528304}, {2, -6528323}};
  In([&] {
    receiver_->SetRule(0x8A, AnswerByte(255));  // in conference: nothing starts
    EXPECT_EQ(client_->StartTvlink(0, 0, 0, 0, 10, 5, false), -6528316);
    EXPECT_EQ(FramesWithCode(0xA0), 0);
    receiver_->SetRule(0x8A, beamora::sim::AnswerRule{});
    for (const auto& c : cases) {
      SCOPED_TRACE(c.answer);
      receiver_->SetRule(0xA0, AnswerByte(c.answer));
      EXPECT_EQ(client_->StartTvlink(0, 0, 0, 0, 10, 5, false), c.result);
      EXPECT_EQ(client_->GetErrorCode(), c.result);
      ASSERT_NE(LastStreamPort(), 0);
      EXPECT_FALSE(Listens(LastStreamPort()));
      EXPECT_NE(client_->GetStatus(), QZSClient::kStatusScreenStream);
    }
  });
}

}  // namespace

// Screen projection through the facade: the command side of receiver-sim on the login's fixed
// ports and its image side on 515 share a network namespace; a scripted capture source stands in
// for the screen, so the receiver's frame can be compared with the picture pixel for pixel.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CapturePicture.h"
#include "CodecLibraryHandles.h"
#include "DesktopPicture.h"
#include "FacadeSim.h"
#include "ImageChannel.h"
#include "JpegFile.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "RecordingClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

using beamora::sim::ImageChannel;
using beamora::sim::LoggedFrame;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));
constexpr int kWidth = 320, kHeight = 240;

// Counts the callbacks the presentation's events give.
class Recorder : public QZSClient {
 public:
  ~Recorder() override {
    StopCallbacks();  // the receiver's threads stop calling in before this part goes
    Logout();
  }
  void OnStartPlayImage(uint8_t position) override { Add("start " + std::to_string(position)); }
  void OnStopPlayImage(uint8_t position) override { Add("stop " + std::to_string(position)); }
  // The receiver counts as gone only after hours, so a fake clock can jump past the re-sync.
  void LongAliveTimeout() { cmd().SetAliveTimeout(5 * 3600); }
  void OnSendIBError() override { Add("ib error " + std::to_string(GetErrorCode() < 0)); }
  bool WaitFor(const std::string& line) { return lines_.WaitFor(line, true); }
  std::vector<std::string> Lines() { return lines_.All(); }

 private:
  void Add(std::string line) { lines_.Add(std::move(line)); }
  facade_test::CallbackLines lines_;
};

Bytes Frame(uint8_t code, uint8_t byte) { return {'q', 'z', 'p', 'c', 'm', 'd', 0, 0, code, byte}; }

class PlayNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    CodecLibraryHandles::LoadAll();
    CaptureScript script;
    script.screen_width = kWidth;
    script.screen_height = kHeight;
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    In([&] { client_.reset(); });
    if (image_) image_->Stop();
    image_.reset();
    sim_.reset();
    net_.reset();
    SetCaptureSourceFactory(nullptr);
  }
  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(NetnsSide::kA, fn);
  }

  // A receiver whose device frame is the capture size, so the picture lands at (0, 0) unscaled.
  void StartReceiver(const Bytes& codings, bool imageSide = true) {
    sim_ = std::make_unique<CommandReceiver>(
        facade_test::PresentingReceiverOptions(kWidth, kHeight, codings));
    int started = -1;
    In([&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    if (imageSide) {
      image_ = std::make_unique<ImageChannel>(facade_test::PresentingImageOptions(kWidth, kHeight));
      In([&] { started = image_->Start(); });
      ASSERT_EQ(started, 0);
    }
    client_ = std::make_unique<Recorder>();
    int r = -1;
    In([&] { r = client_->Login(kLoopback, "alice", "1234"); });
    ASSERT_EQ(r, 0) << client_->GetErrorCode();
  }

  int Start(uint8_t position) {
    int r = 1;
    In([&] { r = client_->StartPlayImage(position); });
    return r;
  }

  // The request codes the receiver got, in order, out of those in wanted.
  std::vector<uint8_t> Requests(const std::vector<uint8_t>& wanted) {
    std::vector<uint8_t> codes;
    for (const LoggedFrame& f : sim_->log().Snapshot()) {
      if (f.direction != LoggedFrame::Direction::kIn || f.kind != LoggedFrame::Kind::kFrame) {
        continue;
      }
      if (std::find(wanted.begin(), wanted.end(), f.code) != wanted.end()) codes.push_back(f.code);
    }
    return codes;
  }

  bool FrameShowsPicture(std::chrono::seconds timeout) {
    return facade_test::FrameShowsCapturePicture(*image_, kWidth, kHeight, timeout);
  }

  // The best PSNR the receiver's frame reached against picture (kWidth x kHeight, B, G, R, X)
  // before timeout; it stops looking once minimum is reached.
  double WaitForPsnr(const std::vector<uint8_t>& picture, double minimum,
                     std::chrono::seconds timeout) {
    double best = 0;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (best < minimum && std::chrono::steady_clock::now() < end) {
      const std::vector<uint8_t> frame = image_->frame().Snapshot();
      if (frame.size() >= picture.size()) {
        best = std::max(best, beamora::test::Psnr(frame.data(), kWidth * 4, 4, picture.data(),
                                                  kWidth * 4, 4, kWidth, kHeight));
      }
      if (best < minimum) std::this_thread::sleep_for(20ms);
    }
    return best;
  }

  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<ImageChannel> image_;
  std::unique_ptr<Recorder> client_;
  beamora::test::Watchdog watchdog_{60s, "play netns test"};
};

TEST_F(PlayNetnsTest, FullScreenStartSendsTheRequestsAndTheScreenArrivesExactly) {
  StartReceiver({2});
  ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusPresenting);
  EXPECT_EQ(client_->GetImageCoding(), 2);
  EXPECT_EQ(Requests({0x8A, 0x8C, 0x86, 0xBA, 0xB6}),
            (std::vector<uint8_t>{0x8A, 0x8C, 0xBA, 0xB6}));
  EXPECT_TRUE(FrameShowsPicture(10s));
  EXPECT_TRUE(image_->Stats().has_sender_id);
  EXPECT_GT(client_->GetImageStat1(), 0u);
  EXPECT_GT(client_->GetImageStat2(), 0.0);
  EXPECT_GE(client_->GetSignalQuality(), 0);
  EXPECT_LE(client_->GetSignalQuality(), 100);

  In([&] { EXPECT_GE(client_->PausePlayImage(), 0); });
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusPaused);
  In([&] { EXPECT_EQ(client_->StopPlayImage(), 1); });
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);
  EXPECT_EQ(Requests({0x88}), std::vector<uint8_t>{0x88});
}

TEST_F(PlayNetnsTest, CodingChoiceNeverSendsAnUnlistedCoding) {
  const struct {
    Bytes codings;
    int result;
  } cases[] = {
      {{}, 0},          // nothing listed: raw
      {{9}, -6528324},  // listed, but nothing usable
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codings.size());
    StartReceiver(c.codings);
    EXPECT_EQ(Start(0x80), c.result);
    EXPECT_EQ(client_->GetImageCoding(), c.result == 0 ? 2 : 0);
    In([&] { client_.reset(); });
    image_->Stop();
    image_.reset();
    sim_.reset();
  }
}

TEST_F(PlayNetnsTest, StartRefusedGivesOccupied) {
  StartReceiver({2});
  sim_->SetRule(0x8C, facade_test::AnswerByte(0));
  EXPECT_EQ(Start(0x80), -6528302);
  EXPECT_EQ(Requests({0xBA}), std::vector<uint8_t>{});
  EXPECT_EQ(image_->Stats().accepted, 0);
}

TEST_F(PlayNetnsTest, UnreachableImagePortSendsTheStopRequest) {
  StartReceiver({2}, false);
  const int r = Start(0x80);
  EXPECT_LT(r, 0);
  EXPECT_NE(r, -6528302);
  EXPECT_EQ(Requests({0x88}), std::vector<uint8_t>{0x88});
}

TEST_F(PlayNetnsTest, ReceiverStartAndStopEventsDriveTheFacade) {
  StartReceiver({2});
  sim_->SendRaw(Frame(0x86, 0x80));
  ASSERT_TRUE(client_->WaitFor("start 128"));
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusPresenting);
  EXPECT_TRUE(FrameShowsPicture(10s));
  // The receiver asked: no conference check and no start request of our own.
  EXPECT_EQ(Requests({0x8A, 0x8C, 0x86}), std::vector<uint8_t>{});
  // The event is answered with the position byte.
  EXPECT_TRUE(sim_->log().WaitFor(
      [](const LoggedFrame& f) {
        return f.direction == LoggedFrame::Direction::kIn && f.code == 0x87 &&
               f.payload == Bytes{0x80};
      },
      5s));

  sim_->SendRaw(Frame(0x88, 0x80));
  ASSERT_TRUE(client_->WaitFor("stop 128"));
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);
  EXPECT_TRUE(sim_->log().WaitFor(
      [](const LoggedFrame& f) {
        return f.direction == LoggedFrame::Direction::kIn && f.code == 0x89 &&
               f.payload == Bytes{1};
      },
      5s));
}

TEST_F(PlayNetnsTest, ImageSocketDropReconnectsOnceThenReportsTheSecond) {
  StartReceiver({2});
  ASSERT_EQ(Start(0x80), 0);
  ASSERT_TRUE(FrameShowsPicture(10s));
  const int recordsBefore = image_->Stats().records;

  image_->DropConnections();
  ASSERT_TRUE(image_->WaitForAccepted(2, 5000ms));
  // The whole screen comes again on the new connection, which first says who sends.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (image_->Stats().records <= recordsBefore && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GT(image_->Stats().records, recordsBefore);
  EXPECT_TRUE(image_->Stats().has_sender_id);
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusPresenting);
  EXPECT_EQ(client_->Lines(), std::vector<std::string>{});

  image_->DropConnections();
  ASSERT_TRUE(client_->WaitFor("ib error 1"));
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);
  EXPECT_EQ(Requests({0x88}), std::vector<uint8_t>{0x88});
}

TEST_F(PlayNetnsTest, LogoutStopsThePresentationFirst) {
  StartReceiver({2});
  ASSERT_EQ(Start(0x80), 0);
  In([&] { client_->Logout(); });
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusDisconnected);
  EXPECT_EQ(Requests({0x88}), std::vector<uint8_t>{0x88});
  EXPECT_TRUE(client_->Lines().empty());
}

TEST_F(PlayNetnsTest, PreBufferedPresentationIsPausedAndStartedAgainAfterThreeHours) {
  beamora::base::FakeTickClock clock;
  beamora::base::SetClockForTesting(&clock);
  // The polling waits of login and start move on the fake clock: let it run, fast.
  std::atomic<bool> running{true};
  std::thread pump([&] {
    while (running) {
      clock.Advance(10);
      std::this_thread::sleep_for(1ms);
    }
  });
  StartReceiver({2});
  client_->LongAliveTimeout();
  client_->SetPreBufTime(5);
  ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
  ASSERT_TRUE(FrameShowsPicture(10s));
  ASSERT_EQ(Requests({0xBA}).size(), 1u);

  clock.Advance(3 * 3600 * 1000 + 1000);
  // Started again at the same position: a new frame-buffer request and a new image connection,
  // without a start request (the receiver never stopped) or a clear of its screen.
  EXPECT_TRUE(sim_->log().WaitFor(
      [n = 0](const LoggedFrame& f) mutable {
        return f.direction == LoggedFrame::Direction::kIn && f.code == 0xBA && ++n == 2;
      },
      10s));
  EXPECT_TRUE(image_->WaitForAccepted(2, 5000ms));
  EXPECT_EQ(Requests({0x8C, 0xB6}), (std::vector<uint8_t>{0x8C, 0xB6}));
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusPresenting);
  In([&] { client_.reset(); });
  running = false;
  pump.join();
  beamora::base::SetClockForTesting(nullptr);
}

// A still JPEG in place of the screen: the receiver's frame shows the file's picture, its screen
// is not cleared first, and the next screen start shows the screen again.
TEST_F(PlayNetnsTest, ImageFileIsShownAndTheNextStartShowsTheScreenAgain) {
  const struct {
    const char* name;
    Bytes codings;
    double minPsnr;  // against the picture before it became a JPEG file
  } cases[] = {
      {"raw", {2}, 40.0},   // only the file's own loss (43.5 dB)
      {"jpeg", {4}, 28.0},  // coded once more (about 32 dB)
  };
  beamora::test::TempDir dir;
  const std::vector<uint8_t> picture = beamora::test::DesktopPicture(kWidth, kHeight);
  const std::filesystem::path file = dir.path() / "slide.jpg";
  ASSERT_TRUE(beamora::test::WriteJpegFile(file, picture.data(), kWidth, kHeight, 95));
  const auto shared = std::make_shared<const std::wstring>(file.wstring());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartReceiver(c.codings);
    int r = 1;
    In([&] { r = client_->PlayImageFile(shared, 0x80); });
    ASSERT_EQ(r, 0) << client_->GetErrorCode();
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusPresenting);
    EXPECT_EQ(client_->GetImageCoding(), c.codings[0]);
    EXPECT_GE(WaitForPsnr(picture, c.minPsnr, 10s), c.minPsnr);
    EXPECT_EQ(Requests({0x8A, 0x8C, 0xBA, 0xB6}), (std::vector<uint8_t>{0x8A, 0x8C, 0xBA}));

    if (c.codings[0] == 2) {  // the screen's picture compares exactly only without loss
      ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
      EXPECT_TRUE(FrameShowsPicture(10s));
      EXPECT_EQ(Requests({0xB6}), std::vector<uint8_t>{0xB6});
    }
    In([&] { client_.reset(); });
    image_->Stop();
    image_.reset();
    sim_.reset();
  }
}

TEST_F(PlayNetnsTest, UnreadableImageFileIsRefusedAndNothingIsSent) {
  StartReceiver({2});
  beamora::test::TempDir dir;
  const std::wstring missing = (dir.path() / "missing.jpg").wstring();
  const struct {
    const char* name;
    std::function<int(QZSClient&)> call;
    std::wstring text;  // what the error text names
  } cases[] = {
      {"missing", [&](QZSClient& c) { return c.PlayImageFile(missing.c_str(), 0x80); }, missing},
      {"null shared path",
       [](QZSClient& c) { return c.PlayImageFile(QZSClient::SharedPath(), 0x80); }, L""},
      {"null plain path",
       [](QZSClient& c) { return c.PlayImageFile(static_cast<const wchar_t*>(nullptr), 0x80); },
       L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int r = 1;
    In([&] { r = c.call(*client_); });
    EXPECT_EQ(r, -6528325);
    EXPECT_EQ(client_->GetErrorCode(), -6528325);
    // The text, then where it was set.
    EXPECT_EQ(
        std::wstring(client_->GetErrorText()).rfind(L"File does not exist: " + c.text + L" [", 0),
        0u)
        << client_->GetErrorText();
  }
  EXPECT_EQ(Requests({0x8A, 0x8C, 0x86, 0xBA, 0xB6}), std::vector<uint8_t>{});
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);
  EXPECT_EQ(image_->Stats().accepted, 0);
}

TEST_F(PlayNetnsTest, HideScreenJudgesTheReceiversAnswer) {
  StartReceiver({2}, false);
  const struct {
    const char* name;
    facade_test::AnswerRule rule;
    int result;  // 1: the channel's own failure, copied
  } cases[] = {
      {"accepted", facade_test::AnswerByte(1), 0},
      {"any other non-zero answer", facade_test::AnswerByte(0xFF), 0},
      {"refused", facade_test::AnswerByte(0), -6528318},
      {"connection closed", facade_test::CloseInstead(), 1},  // ends the session: last
  };
  int sent = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->SetRule(0x9C, c.rule);
    int r = 1;
    In([&] { r = client_->HideScreen(); });
    ++sent;
    if (c.result == 1) {
      EXPECT_LT(r, 0);
      EXPECT_NE(r, -6528318);
    } else {
      EXPECT_EQ(r, c.result);
    }
    EXPECT_EQ(client_->GetErrorCode(), r);
    if (r == -6528318) {
      EXPECT_EQ(std::wstring(client_->GetErrorText())
                    .rfind(L"Device returned fail on hiding screen. [", 0),
                0u)
          << client_->GetErrorText();
    }
    const auto frames = sim_->log().Snapshot();
    std::vector<Bytes> payloads;
    for (const LoggedFrame& f : frames) {
      if (f.direction == LoggedFrame::Direction::kIn && f.code == 0x9C)
        payloads.push_back(f.payload);
    }
    EXPECT_EQ(payloads, std::vector<Bytes>(size_t(sent), Bytes{0x80}));
  }

  // Without a session nothing is sent.
  In([&] { client_->Logout(); });
  int r = 1;
  In([&] { r = client_->HideScreen(); });
  EXPECT_EQ(r, -6528306);
  EXPECT_EQ(Requests({0x9C}).size(), size_t(sent));
}

}  // namespace

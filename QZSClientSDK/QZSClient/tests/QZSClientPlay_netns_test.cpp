// Screen projection through the facade: the command side of receiver-sim on the login's fixed
// ports and its image side on 515 share a network namespace; a scripted capture source stands in
// for the screen, so the receiver's frame can be compared with the picture pixel for pixel.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CapturePicture.h"
#include "CmdClient.h"
#include "CodecLibraryHandles.h"
#include "ConnectionHub.h"
#include "DesktopPicture.h"
#include "FacadeSim.h"
#include "IBClient.h"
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

// Polls done until it holds (a receiver's counts change on its own loop thread).
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A screen of fresh noise on every frame: raw blocks that LZO cannot shrink, so a receiver that
// reads slowly fills every buffer between it and the sender at once.
class NoiseSource : public CaptureSource {
 public:
  bool GetSize(const CaptureConfig&, int& width, int& height) override {
    width = kWidth;
    height = kHeight;
    return true;
  }
  bool Open(const CaptureConfig&, int width, int height) override {
    width_ = width;
    height_ = height;
    return true;
  }
  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override {
    pixels.resize(size_t(width_) * height_ * 4);
    for (size_t i = 0; i + 4 <= pixels.size(); i += 4) {
      const uint32_t v = random_();
      std::memcpy(&pixels[i], &v, 4);
    }
    damage.push_back({0, 0, width_ - 1, height_ - 1});
    return true;
  }
  void Close() override {}

 private:
  int width_ = 0, height_ = 0;
  std::minstd_rand random_{7};
};

// The bytes the kernel may hold for one loopback connection on the sender's side (its send
// buffer, which the image client asks to be large, capped by the system) before a send blocks.
size_t SenderBufferLimit() {
  size_t limit = 212992;
  if (FILE* f = std::fopen("/proc/sys/net/core/wmem_max", "r")) {
    unsigned long v = 0;
    if (std::fscanf(f, "%lu", &v) == 1) limit = v;
    std::fclose(f);
  }
  return std::min<size_t>(limit, IBClient::kSendBufferBytes) * 2;  // the kernel doubles it
}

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
    StartReceiverWith(facade_test::PresentingReceiverOptions(kWidth, kHeight, codings),
                      imageSide
                          ? std::optional(facade_test::PresentingImageOptions(kWidth, kHeight))
                          : std::nullopt);
  }
  void StartReceiverWith(const facade_test::CommandReceiverOptions& options,
                         const std::optional<beamora::sim::ImageChannelOptions>& imageOptions) {
    sim_ = std::make_unique<CommandReceiver>(options);
    int started = -1;
    In([&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    if (imageOptions) {
      image_ = std::make_unique<ImageChannel>(*imageOptions);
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

// A receiver that cannot show the frame it is asked for reports another one after the
// frame-buffer request. The picture is laid out in the frame it reports; when it refused the
// frame with the overscan border, the plain frame asked for next still keeps the border.
TEST_F(PlayNetnsTest, PictureIsPlacedInTheFrameTheReceiverReportsAfterTheRequest) {
  const struct {
    const char* name;
    int overscanX, overscanY;
    uint16_t reported;  // the receiver's frame width after 0xBA (4:3)
    int left, top;      // where the picture lands in it
  } cases[] = {
      {"a larger frame: the capture centred in it", 0, 0, 640, 160, 120},
      {"the border refused: the plain frame keeps it", 8, 6, kWidth, 8, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t reportedHeight = uint16_t(c.reported * 3 / 4);
    auto options = facade_test::PresentingReceiverOptions(kWidth, kHeight, {2});
    options.frame_after_set_frame_buffer = std::pair(c.reported, reportedHeight);
    StartReceiverWith(options, facade_test::PresentingImageOptions(c.reported, reportedHeight));
    client_->SetDeOverscanOffset(c.overscanX, c.overscanY);
    ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
    ASSERT_TRUE(image_->WaitForRecords(1, 10000ms));
    int left = 0xFFFF, top = 0xFFFF;
    for (const auto& r : image_->Records()) {
      EXPECT_TRUE(r.painted);
      left = std::min<int>(left, r.left);
      top = std::min<int>(top, r.top);
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(top, c.top);
    EXPECT_EQ(image_->Stats().errors, std::vector<std::string>{});
    In([&] { client_.reset(); });
    image_->Stop();
    image_.reset();
    sim_.reset();
  }
}

// Stop never waits on the receiver: with an image receiver that stopped reading, or reads 2 KB/s,
// while records of noise fill every buffer, StopPlayImage returns at once, the image connection
// is closed, and the next start works.
TEST_F(PlayNetnsTest, StopReturnsAtOnceWhateverTheImageReceiverReads) {
  const struct {
    const char* name;
    int rate;  // bytes per second the receiver reads
  } cases[] = {{"stopped reading", 0}, {"reading 2 KB/s", 2048}};
  // The frames it takes until the sender's buffers are full, with the ones the pipeline holds.
  const size_t frameBytes = size_t(kWidth) * kHeight * 4;
  // About half a socket buffer's bytes are payload (the kernel counts its own overhead too).
  const uint32_t framesToFill = uint32_t(SenderBufferLimit() / 2 / frameBytes) + 5;
  SetCaptureSourceFactory([] { return std::make_unique<NoiseSource>(); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto imageOptions = facade_test::PresentingImageOptions(kWidth, kHeight);
    imageOptions.receive_buffer = 4096;
    imageOptions.decode = false;
    StartReceiverWith(facade_test::PresentingReceiverOptions(kWidth, kHeight, {2}), imageOptions);
    image_->SetReadRate(c.rate);
    ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (client_->GetImageStat1() < framesToFill && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_GE(client_->GetImageStat1(), framesToFill);

    int r = -1;
    const auto before = std::chrono::steady_clock::now();
    In([&] { r = client_->StopPlayImage(); });
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(r, 1);
    // The goal is 200 ms; the bound leaves room for a loaded test machine, far below the 5 s a
    // send waited for a receiver that stopped reading (and the never of a slow one).
    EXPECT_LT(took, 1000ms);
    EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);

    // The receiver reads again: the old connection ends, a new start comes on a new one.
    image_->SetReadRate(beamora::sim::ConnectionHub::kUnlimited);
    EXPECT_TRUE(Eventually([&] { return image_->Stats().open == 0; }));
    const int recordsBefore = image_->Stats().records;
    const int acceptedBefore = image_->Stats().accepted;
    ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
    EXPECT_TRUE(image_->WaitForRecords(recordsBefore + 1, 10000ms));
    EXPECT_EQ(image_->Stats().accepted, acceptedBefore + 1);
    In([&] { client_.reset(); });
    image_->Stop();
    image_.reset();
    sim_.reset();
  }
}

// Older receivers know only the full-screen position beside the four split ones: 0 and anything
// above 4 go out as 0x80; from version 299 they go out as given.
TEST_F(PlayNetnsTest, PositionRuleByReceiverVersion) {
  const struct {
    uint16_t version;
    uint8_t position, sent;
  } cases[] = {{298, 0, 0x80}, {298, 6, 0x80}, {298, 0x80, 0x80}, {299, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.position));
    auto options = facade_test::PresentingReceiverOptions(kWidth, kHeight, {2});
    options.record.protocol_version = c.version;
    StartReceiverWith(options, facade_test::PresentingImageOptions(kWidth, kHeight));
    ASSERT_EQ(Start(c.position), 0) << client_->GetErrorCode();
    Bytes payload;
    for (const LoggedFrame& f : sim_->log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && f.code == 0x8C) payload = f.payload;
    }
    EXPECT_EQ(payload, Bytes{c.sent});
    EXPECT_EQ(client_->GetPlayPosition(), c.sent);
    In([&] { client_.reset(); });
    image_->Stop();
    image_.reset();
    sim_.reset();
  }
}

// The receiver's quality while pre-buffering: only from version 289 do its acknowledgements say
// something about the network.
TEST_F(PlayNetnsTest, SignalQualityWhilePreBufferingNeedsVersion289) {
  const struct {
    uint16_t version;
    int preBufTime;
    bool refused;
  } cases[] = {{288, 5, true}, {288, 0, false}, {289, 5, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.preBufTime));
    auto options = facade_test::PresentingReceiverOptions(kWidth, kHeight, {2});
    options.record.protocol_version = c.version;
    StartReceiverWith(options, std::nullopt);
    client_->SetPreBufTime(c.preBufTime);
    const int q = client_->GetSignalQuality();
    if (c.refused) {
      EXPECT_EQ(q, -6528326);
      EXPECT_EQ(client_->GetErrorCode(), -6528326);
    } else {
      EXPECT_EQ(q, 100);  // nothing sent yet: the best score
    }
    In([&] { client_.reset(); });
    sim_.reset();
  }
}

// A start request the receiver never answers: it may have started after all, so a forced stop
// request follows, and the time-out is the result; the image channel is left alone.
TEST_F(PlayNetnsTest, UnansweredStartIsStoppedByForce) {
  beamora::base::FakeTickClock clock;
  beamora::base::SetClockForTesting(&clock);
  std::atomic<bool> running{true};
  std::thread pump([&] {
    while (running) {
      clock.Advance(10);
      std::this_thread::sleep_for(1ms);
    }
  });
  StartReceiver({2});
  client_->LongAliveTimeout();
  facade_test::AnswerRule silent;
  silent.silent = true;
  sim_->SetRule(0x8C, silent);
  EXPECT_EQ(Start(0x80), -6528101);
  EXPECT_EQ(client_->GetErrorCode(), -6528101);
  EXPECT_EQ(Requests({0x8C, 0x88, 0xBA}), (std::vector<uint8_t>{0x8C, 0x88}));
  EXPECT_EQ(image_->Stats().accepted, 0);
  In([&] { client_.reset(); });
  running = false;
  pump.join();
  beamora::base::SetClockForTesting(nullptr);
}

}  // namespace

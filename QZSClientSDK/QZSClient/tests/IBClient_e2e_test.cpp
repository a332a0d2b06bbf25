// The image client against the simulated receiver over loopback: a scripted capture source
// (the capture library's synthetic source) feeds Start's pipeline; the receiver decodes every
// record into its frame, which must show the source's pixels at the computed offsets.
#include <gtest/gtest.h>
#include <sched.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "CodecLibraryHandles.h"
#include "DesktopPicture.h"
#include "IBClient.h"
#include "ImageChannel.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

using namespace std::chrono_literals;
using beamora::sim::ImageAckMode;
using beamora::sim::ImageChannel;
using beamora::sim::ImageChannelOptions;
using beamora::sim::ImageRecordSeen;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kFull = 0x80;
constexpr uint8_t kRaw = 2, kJpeg = 4, kH264 = 7;

// A capture source whose Open always fails.
class BrokenSource : public CaptureSource {
 public:
  bool GetSize(const CaptureConfig&, int& w, int& h) override {
    w = 320, h = 240;
    return true;
  }
  bool Open(const CaptureConfig&, int, int) override { return false; }
  bool Grab(std::vector<uint8_t>&, std::vector<ShotrRect>&) override { return false; }
  void Close() override {}
};

// The script's picture as 0xAARRGGBB after all steps have played.
uint32_t ScriptPixel(const CaptureScript& s, int x, int y) {
  uint32_t c = s.background ? s.background(x, y) : CaptureScript::Background(x, y);
  for (const auto& step : s.steps)
    for (const auto& fill : step)
      if (x >= fill.rect.left && x <= fill.rect.right && y >= fill.rect.top &&
          y <= fill.rect.bottom)
        c = fill.bgra;
  return c;
}

class IBClientTest : public ::testing::Test {
 protected:
  void SetUp() override { CodecLibraryHandles::LoadAll(); }
  void TearDown() override {
    client_.reset();
    if (receiver_) receiver_->Stop();
    SetCaptureSourceFactory(nullptr);
  }

  void UseScript(const CaptureScript& script) {
    script_ = script;
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
  }

  void StartReceiver(int w, int h, ImageAckMode mode = ImageAckMode::kEveryRecord,
                     std::chrono::milliseconds delay = 0ms, bool handshake = true) {
    ImageChannelOptions o;
    o.frame_width = w;
    o.frame_height = h;
    o.handshake = handshake;
    o.ack_mode = mode;
    o.ack_delay = delay;
    receiver_ = std::make_unique<ImageChannel>(o);
    ASSERT_EQ(receiver_->Start(), 0);
  }

  void Connect(bool handshake = true) {
    client_ = std::make_unique<IBClient>();
    client_->SetHandshake(handshake);
    client_->SetMaxFPS(100);
    ASSERT_EQ(client_->OpenConnect(0x7F000001u, {receiver_->Port()}), 0)
        << beamora::base::WideToUtf8(client_->GetErrorText());
  }

  // Waits until the receiver's frame shows the script's final picture within tolerance dB
  // (infinity: exact) at the client's offsets; returns the last PSNR seen.
  double WaitForPicture(double min_db, std::chrono::seconds timeout) {
    const IbGeometry g = client_->geometry();
    std::vector<uint8_t> want(size_t(g.outWidth) * g.outHeight * 4);
    for (int y = 0; y < g.outHeight; ++y)
      for (int x = 0; x < g.outWidth; ++x) {
        const uint32_t c = ScriptPixel(script_, x, y) | 0xFF000000u;
        std::memcpy(&want[(size_t(y) * g.outWidth + x) * 4], &c, 4);
      }
    double db = 0;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      const std::vector<uint8_t> frame = receiver_->frame().Snapshot();
      const int stride = receiver_->frame().width() * 4;
      db = beamora::test::Psnr(frame.data() + size_t(g.y) * stride + size_t(g.x) * 4, stride, 4,
                               want.data(), g.outWidth * 4, 4, g.outWidth, g.outHeight);
      if (db >= min_db) return db;
      std::this_thread::sleep_for(20ms);
    }
    return db;
  }

  CaptureScript script_;
  std::unique_ptr<ImageChannel> receiver_;
  std::unique_ptr<IBClient> client_;
};

CaptureScript DesktopScript(int w, int h) {
  CaptureScript s;
  s.screen_width = w;
  s.screen_height = h;
  auto desk = std::make_shared<std::vector<uint8_t>>(beamora::test::DesktopPicture(w, h));
  s.background = [desk, w](int x, int y) {
    uint32_t c;
    std::memcpy(&c, &(*desk)[(size_t(y) * w + x) * 4], 4);
    return c | 0xFF000000u;
  };
  s.steps = {{{{40, 30, 90, 70}, 0xFF2050E0u}}, {{{200, 150, 260, 200}, 0xFFE0E020u}}};
  return s;
}

// A small picture in which every frame changes one 8 x 8 square, forever: one block per frame.
CaptureScript LoopingSquares() {
  CaptureScript s = DesktopScript(128, 96);
  s.steps.clear();
  for (int i = 0; i < 12; ++i)
    s.steps.push_back({{{i * 8, 0, i * 8 + 7, 7}, 0xFF000000u | uint32_t(i * 20)}});
  s.loop = true;
  return s;
}

TEST_F(IBClientTest, EveryCodingDecodesAtTheReceiverToTheSourcesPixels) {
  beamora::test::Watchdog watchdog(120s, "image client codings");
  struct Case {
    uint8_t format;
    uint8_t bpp;
    double min_db;
    const char* what;
  } cases[] = {{kRaw, 32, INFINITY, "raw + LZO"},
               {kRaw, 16, 34.0, "raw 16-bit 565 + LZO"},  // 5 and 6 bits per channel
               {kJpeg, 32, 35.0, "JPEG"},
               {kH264, 32, 30.0, "H.264"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseScript(DesktopScript(800, 600));
    StartReceiver(1280, 720);
    Connect();
    client_->Set16BitRGB(true);
    ASSERT_EQ(client_->Start(1280, 720, c.bpp, kFull, c.format, false, 1.0f, 1, 0, 0), 0)
        << beamora::base::WideToUtf8(client_->GetErrorText());
    // Centred: no upscaling of an 800 x 600 capture in a 1280 x 720 frame; JPEG on a 16-pixel
    // column.
    EXPECT_EQ(client_->geometry().outWidth, 800);
    EXPECT_EQ(client_->geometry().x, c.format == kJpeg ? 240 : 240);
    EXPECT_EQ(client_->geometry().y, 60);
    const double db = WaitForPicture(c.min_db, 20s);
    EXPECT_GE(db, c.min_db);
    EXPECT_EQ(client_->Stop(false), 0);
    const auto stats = receiver_->Stats();
    EXPECT_TRUE(stats.errors.empty()) << stats.errors.front();
    EXPECT_EQ(stats.by_coding[c.format], stats.records);
    // Serials run from 1 without gaps.
    const std::vector<ImageRecordSeen> seen = receiver_->Records();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().serial, 1u);
    EXPECT_EQ(stats.serial_gaps, 0);
    EXPECT_GT(client_->GetBytesSent(), 0.0);
    client_.reset();
    receiver_->Stop();
  }
}

// A stopped client holds no picture-sized buffer; a restart at another size (as a new display
// mode brings) sizes them anew, with the coder, and the receiver decodes the new picture.
TEST_F(IBClientTest, BuffersGoAtStopAndComeBackAtTheNextSize) {
  beamora::test::Watchdog watchdog(120s, "buffers at stop and restart");
  for (const uint8_t format : {kH264, kJpeg}) {
    SCOPED_TRACE(int(format));
    UseScript(DesktopScript(320, 240));
    StartReceiver(1280, 720);
    Connect();
    ASSERT_EQ(client_->Start(1280, 720, 32, kFull, format, false, 1.0f, 1, 0, 0), 0);
    EXPECT_GE(WaitForPicture(30.0, 20s), 30.0);
    EXPECT_GE(client_->HeldBufferBytes(), 2u * 320 * 240 * 4);
    // Started again while running, at a larger size.
    UseScript(DesktopScript(800, 600));
    ASSERT_EQ(client_->Start(1280, 720, 32, kFull, format, false, 1.0f, 1, 0, 0), 0);
    EXPECT_EQ(client_->geometry().outWidth, 800);
    EXPECT_GE(client_->HeldBufferBytes(), 2u * 800 * 600 * 4);
    EXPECT_GE(WaitForPicture(30.0, 20s), 30.0);
    EXPECT_EQ(client_->Stop(false), 0);
    EXPECT_EQ(client_->HeldBufferBytes(), 0u);
    // And after a stop, at a smaller one.
    UseScript(DesktopScript(640, 480));
    ASSERT_EQ(client_->Start(1280, 720, 32, kFull, format, false, 1.0f, 1, 0, 0), 0);
    EXPECT_EQ(client_->geometry().outWidth, 640);
    EXPECT_GE(WaitForPicture(30.0, 20s), 30.0);
    EXPECT_EQ(client_->Stop(false), 0);
    EXPECT_EQ(client_->HeldBufferBytes(), 0u);
    EXPECT_TRUE(receiver_->Stats().errors.empty()) << receiver_->Stats().errors.front();
    client_.reset();
    receiver_->Stop();
  }
}

// Noise does not compress: LZO's output is larger than the block, and the record around it must
// still fit (ASan watches the buffers).
TEST_F(IBClientTest, IncompressiblePicturesFitTheirRecords) {
  beamora::test::Watchdog watchdog(60s, "incompressible raw");
  CaptureScript s;
  s.screen_width = 640;
  s.screen_height = 480;
  s.background = [](int x, int y) {
    uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return (v ^ (v >> 15)) | 0xFF000000u;
  };
  UseScript(s);
  StartReceiver(640, 480);
  Connect();
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), 0);
  EXPECT_EQ(WaitForPicture(INFINITY, 20s), INFINITY);
  ASSERT_TRUE(receiver_->WaitForRecords(1, 5s));
  EXPECT_GT(receiver_->Records().front().payload_size, 640u * 480 * 4);  // larger than raw
}

TEST_F(IBClientTest, StartFailuresCarryTheirCodes) {
  beamora::test::Watchdog watchdog(60s, "start failures");
  UseScript(DesktopScript(64, 48));
  StartReceiver(640, 480, ImageAckMode::kEveryRecord, 0ms, false);
  Connect(false);

  // Encoder libraries missing: JPEG needs the handle loaded at start, H.264 loads its own from
  // the same folder.
  CodecLibraryHandles::FreeAll();
  CodecLibraryHandles::LoadAllFrom("/nonexistent-beamora-lib-folder");
  EXPECT_EQ(client_->Start(640, 480, 32, kFull, kJpeg, false, 1.0f, 1, 0, 0), -6528205);
  EXPECT_EQ(client_->GetErrorCode(), -6528205);
  EXPECT_EQ(client_->Start(640, 480, 32, kFull, kH264, false, 1.0f, 1, 0, 0), -6528207);
  CodecLibraryHandles::FreeAll();
  CodecLibraryHandles::LoadAll();

  // A still image that cannot be read, a capture source that cannot open.
  client_->SetImageFile(L"/nonexistent-beamora-still.jpg");
  EXPECT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), -6528206);
  client_->SetImageFile(L"");
  SetCaptureSourceFactory([] { return std::make_unique<BrokenSource>(); });
  EXPECT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), -6528201);
  EXPECT_EQ(client_->GetState(), 0);

  // H.264 refuses nothing of an odd capture: the picture is cut to even sizes.
  UseScript(DesktopScript(63, 47));
  EXPECT_EQ(client_->Start(640, 480, 32, kFull, kH264, false, 1.0f, 1, 0, 0), 0)
      << beamora::base::WideToUtf8(client_->GetErrorText());
  EXPECT_EQ(client_->geometry().outWidth, 62);
  EXPECT_EQ(client_->geometry().outHeight, 46);
  EXPECT_EQ(client_->GetState(), 1);
  EXPECT_EQ(client_->Stop(false), 0);
}

TEST_F(IBClientTest, RawBlocksAreCutIntoBandsAtEachLargestBlockSize) {
  beamora::test::Watchdog watchdog(120s, "raw bands");
  struct Case {
    bool large, larger;
    uint32_t max;
    int bands;  // 1920 x 1080 x 4 = 8,294,400 bytes
  } cases[] = {{false, false, 1572864, 6}, {true, false, 3145728, 3}, {true, true, 5242880, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(IBClient::MaxBlockSizeFor(c.large, c.larger), c.max);
    CaptureScript s = DesktopScript(1920, 1080);
    s.steps.clear();
    UseScript(s);
    StartReceiver(1920, 1080);
    Connect();
    client_->SetMaxBlockSize(IBClient::MaxBlockSizeFor(c.large, c.larger));
    ASSERT_EQ(client_->Start(1920, 1080, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), 0);
    EXPECT_EQ(WaitForPicture(INFINITY, 30s), INFINITY);
    ASSERT_TRUE(receiver_->WaitForRecords(c.bands, 10s));
    const std::vector<ImageRecordSeen> seen = receiver_->Records();
    // The first picture arrives as bands covering every row once, the last band taking the rows
    // the division left over.
    int row = 0;
    for (int i = 0; i < c.bands; ++i) {
      EXPECT_EQ(seen[i].top, row) << i;
      EXPECT_EQ(seen[i].left, 0);
      EXPECT_EQ(seen[i].right, 1919);
      EXPECT_EQ(seen[i].time_stamp == 0, i > 0) << i;
      row = seen[i].bottom + 1;
    }
    EXPECT_EQ(row, 1080);
    EXPECT_EQ(seen[c.bands - 1].bottom - seen[c.bands - 1].top + 1,
              1080 - (c.bands - 1) * (1080 / c.bands));
    client_.reset();
    receiver_->Stop();
  }
}

// The first four frames go as the whole picture, so a receiver that just started showing has
// something to paint small blocks over; a newer whole picture replaces one that waits, so at
// least one of them arrives, all before the small blocks of the frames after them.
TEST_F(IBClientTest, JpegSendsTheWholePictureUntilFiveFramesEnded) {
  beamora::test::Watchdog watchdog(60s, "five-frame widening");
  CaptureScript s = DesktopScript(320, 240);
  s.steps.clear();
  for (int i = 0; i < 8; ++i)
    s.steps.push_back({{{10 + 20 * i, 10, 20 + 20 * i, 20}, 0xFF00FF00u}});
  UseScript(s);
  StartReceiver(640, 480);
  Connect();
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kJpeg, false, 1.0f, 1, 0, 0), 0);
  // The frames' own records; a refresh of the still picture at full quality (stamped 0) may
  // come after them.
  const auto frames = [&] {
    std::vector<ImageRecordSeen> own;
    for (const ImageRecordSeen& r : receiver_->Records())
      if (r.time_stamp != 0) own.push_back(r);
    return own;
  };
  const auto end = Clock::now() + 20s;
  const auto smallBlocks = [&](const std::vector<ImageRecordSeen>& seen) {
    return std::count_if(seen.begin(), seen.end(),
                         [](const ImageRecordSeen& r) { return r.right - r.left < 100; });
  };
  while (smallBlocks(frames()) < 4 && Clock::now() < end) std::this_thread::sleep_for(5ms);
  const std::vector<ImageRecordSeen> seen = frames();
  ASSERT_EQ(smallBlocks(seen), 4) << "the four frames after the widened ones";
  const IbGeometry g = client_->geometry();
  size_t whole = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    const bool isWhole = seen[i].left == g.x && seen[i].top == g.y &&
                         seen[i].right == g.x + g.outWidth - 1 &&
                         seen[i].bottom == g.y + g.outHeight - 1;
    if (isWhole) ++whole;
    EXPECT_EQ(isWhole, i < whole) << "record " << i + 1;
  }
  EXPECT_GE(whole, 1u);
  EXPECT_EQ(whole + client_->ReplacedPictures(), 4u) << "widened frames sent or replaced";
}

// A new JPEG frame is coded only once the records before it went out: with acknowledgements
// 40 ms late and a window of one, frames wait for the window uncoded (and a newer frame of the
// whole picture would replace them), not as coded records in the slots, so a record reaches the
// receiver a few waits after its grab rather than behind six others (about 125 ms against
// 330 at the median).
TEST_F(IBClientTest, JpegFramesWaitForTheWindowUncoded) {
  beamora::test::Watchdog watchdog(60s, "JPEG frames and the window");
  UseScript(LoopingSquares());  // small squares, 100 frames a second
  StartReceiver(640, 480, ImageAckMode::kEveryRecord, 40ms);
  Connect();
  client_->SetPreBufLevel(1);
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kJpeg, false, 1.0f, 1, 0, 0), 0);
  ASSERT_TRUE(receiver_->WaitForRecords(40, 30s));
  client_->Stop(false);
  // From the capture's stamp (its milliseconds of the steady clock) to the record's arrival.
  std::vector<uint32_t> ages;
  const std::vector<ImageRecordSeen> seen = receiver_->Records();
  for (size_t i = 10; i < seen.size(); ++i) {
    if (seen[i].time_stamp == 0) continue;  // a refresh
    const auto arrived = uint32_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(seen[i].received.time_since_epoch())
            .count());
    ages.push_back(arrived - seen[i].time_stamp);
  }
  ASSERT_GE(ages.size(), 20u);
  std::sort(ages.begin(), ages.end());
  EXPECT_LE(ages[ages.size() / 2], 200u) << "median age of a record at the receiver, ms";
}

TEST_F(IBClientTest, FlowControlKeepsTheSenderWithinTheWindow) {
  beamora::test::Watchdog watchdog(60s, "flow control");
  UseScript(LoopingSquares());
  StartReceiver(640, 480, ImageAckMode::kEveryRecord, 50ms);
  Connect();
  client_->SetPreBufLevel(4);
  // JPEG: raw records wait for the window only shortly after a large one.
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kJpeg, false, 1.0f, 1, 0, 0), 0);
  // Nothing waits before the first acknowledgement reached the sender (50 ms, about five frames
  // at 100 per second; longer on a slow machine): the records coded by then, and the one after
  // (its wait may have begun before), are not bound.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (client_->LastAcked() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  const uint32_t unbound = client_->LastSerialSent() + 1;
  ASSERT_TRUE(receiver_->WaitForRecords(40, 30s));
  client_->Stop(false);
  const std::vector<ImageRecordSeen> seen = receiver_->Records();
  int checked = 0;
  for (const ImageRecordSeen& r : seen) {
    // Every frame is one block: record n leaves only once n - 4 was acknowledged.
    if (r.serial <= std::max(unbound, 12u)) continue;
    EXPECT_GE(r.acked_before + 4, r.serial) << "serial " << r.serial;
    ++checked;
  }
  EXPECT_GE(checked, 10);
  // With 50 ms per acknowledgement and a window of 4 the rate is bounded: 40 frames take at
  // least (40 - 8) / 4 x 50 ms.
  EXPECT_GE(seen[39].at - seen[0].at, 350ms);
  EXPECT_LE(client_->GetQuality(), 100);
}

// The quality score end to end: every frame waits for its own acknowledgement (window 1), which
// the receiver sends about 40 ms late, at fewer than 24 frames per second, so the score is the
// formula's own, truncate((3 - log10 40) x 47.5) = 66 (65 or 64 when the acknowledgements take a
// millisecond or two more on their way).
TEST_F(IBClientTest, QualityScoreFollowsTheAcknowledgementDelay) {
  beamora::test::Watchdog watchdog(60s, "quality score");
  UseScript(LoopingSquares());
  StartReceiver(640, 480, ImageAckMode::kEveryRecord, 40ms);
  Connect();
  client_->SetMaxFPS(15);
  client_->SetPreBufLevel(1);
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), 0);
  // Two whole periods of a second after the first acknowledgement, which the first frames did
  // not wait for.
  ASSERT_TRUE(receiver_->WaitForRecords(45, 30s));
  const int score = client_->GetQuality();
  client_->Stop(false);
  EXPECT_GE(score, 60);
  EXPECT_LE(score, 67);
}

// Frames come faster than slow acknowledgements let them out: the capture callback copies a
// frame while the one before it is being encoded and waits for the encode thread (H.264: a newer
// picture replaces the one that waits), yet every frame is sent in turn and the receiver ends on
// the last picture.
TEST_F(IBClientTest, FramesCopiedWhileTheEncoderLagsEndOnTheLastPicture) {
  beamora::test::Watchdog watchdog(120s, "hand-off under slow acknowledgements");
  struct Case {
    uint8_t format;
    double min_db;
    const char* what;
  } cases[] = {{kRaw, INFINITY, "raw + LZO"}, {kJpeg, 35.0, "JPEG"}, {kH264, 30.0, "H.264"}};
  CaptureScript s = DesktopScript(320, 240);
  s.steps.clear();
  for (int i = 0; i < 24; ++i)
    s.steps.push_back({{{(i % 6) * 50, (i / 6) * 50, (i % 6) * 50 + 59, (i / 6) * 50 + 49},
                        0xFF000000u | uint32_t(i * 0x0A0B0C)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseScript(s);
    StartReceiver(320, 240, ImageAckMode::kEveryRecord, 40ms);
    Connect();
    client_->SetPreBufLevel(1);  // every frame waits for its acknowledgement
    ASSERT_EQ(client_->Start(320, 240, 32, kFull, c.format, false, 1.0f, 1, 0, 0), 0);
    EXPECT_GE(WaitForPicture(c.min_db, 30s), c.min_db);
    if (c.format == kH264) {
      EXPECT_GT(client_->ReplacedPictures(), 0u) << "no waiting picture was replaced";
      // The pictures share one half: a grab that comes while the encoder copies the picture it
      // just took in waits for that copy (rare, on a loaded machine), never for a coding, which
      // would make it wait about once a picture.
      EXPECT_LE(client_->HandOffWaits() * 4, client_->LastSerialSent())
          << client_->HandOffWaits() << " waits for " << client_->LastSerialSent() << " records";
    } else {
      EXPECT_GT(client_->HandOffWaits(), 0u) << "the capture never ran ahead of the encoder";
    }
    EXPECT_EQ(client_->Stop(false), 0);
    const auto stats = receiver_->Stats();
    EXPECT_TRUE(stats.errors.empty()) << stats.errors.front();
    EXPECT_EQ(stats.serial_gaps, 0);
    EXPECT_EQ(stats.fragment_gaps, 0);
    client_.reset();
    receiver_->Stop();
  }
}

// H.264 codes whole pictures, but the frame buffer takes only the rows that changed since it last
// held the picture. Changes far apart, with still frames between them and the coder lagging so
// that frames land in both halves, must each reach the receiver; the last one arrives alone
// before the screen goes still, where no later frame would bring a missed row along.
// The synthetic source, noting the scheduling policy of the thread that grabs.
class PolicyNotingSource : public SyntheticCaptureSource {
 public:
  PolicyNotingSource(CaptureScript script, std::shared_ptr<std::atomic<int>> policy)
      : SyntheticCaptureSource(std::move(script)), policy_(std::move(policy)) {}
  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override {
    policy_->store(sched_getscheduler(0));
    return SyntheticCaptureSource::Grab(pixels, damage);
  }

 private:
  std::shared_ptr<std::atomic<int>> policy_;
};

// Paced grabs are those of whole pictures: every H.264 picture, and JPEG frames that are one
// block of the whole picture (the whole screen changed). JPEG's frames of small blocks go back
// to the batch policy once the first frames, widened to the whole picture, are through.
TEST_F(IBClientTest, PacedGrabsRunWithTheOrdinaryPolicyOthersAsBatch) {
  beamora::test::Watchdog watchdog(120s, "capture policy");
  CaptureScript wholeScreen = LoopingSquares();
  for (CaptureScript::Step& step : wholeScreen.steps) step[0].rect = {0, 0, 127, 95};
  const struct {
    uint8_t format;
    bool whole;
    int policy;
    const char* name;
  } cases[] = {{kH264, false, SCHED_OTHER, "H.264"},
               {kJpeg, false, SCHED_BATCH, "JPEG, small changes"},
               {kJpeg, true, SCHED_OTHER, "JPEG, the whole screen changing"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto policy = std::make_shared<std::atomic<int>>(-1);
    const CaptureScript s = c.whole ? wholeScreen : LoopingSquares();
    script_ = s;
    SetCaptureSourceFactory(
        [s, policy] { return std::make_unique<PolicyNotingSource>(s, policy); });
    StartReceiver(128, 96);
    Connect();
    ASSERT_EQ(client_->Start(128, 96, 32, kFull, c.format, false, 1.0f, 1, 0, 0), 0)
        << beamora::base::WideToUtf8(client_->GetErrorText());
    // Grabs after the first pictures went out (five widened to the whole picture for JPEG) came
    // after their hand-off.
    const auto end = Clock::now() + 30s;
    while (receiver_->Stats().painted < 7 && Clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_GE(receiver_->Stats().painted, 7);
    const int seen = receiver_->Stats().painted;
    while (receiver_->Stats().painted < seen + 2 && Clock::now() < end)
      std::this_thread::sleep_for(5ms);
    EXPECT_EQ(policy->load(), c.policy);
    EXPECT_EQ(client_->Stop(false), 0);
    client_.reset();
    receiver_->Stop();
  }
}

TEST_F(IBClientTest, StageTimesAreWrittenAtTheEndOfAPresentationWhenAsked) {
  beamora::test::Watchdog watchdog(120s, "stage times");
  beamora::test::TempDir dir;
  const std::string path = (dir.path() / "stages").string();
  beamora::test::ScopedEnv stages("BEAMORA_STAGE_TIMES", path);
  UseScript(LoopingSquares());
  StartReceiver(128, 96);
  Connect();
  ASSERT_EQ(client_->Start(128, 96, 32, kFull, kH264, false, 1.0f, 1, 0, 0), 0)
      << beamora::base::WideToUtf8(client_->GetErrorText());
  const auto end = Clock::now() + 30s;
  while (receiver_->Stats().painted < 10 && Clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_GE(receiver_->Stats().painted, 10);
  EXPECT_EQ(client_->Stop(false), 0);
  std::ifstream in(path);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line.rfind("stage times, us: 128x96, ", 0), 0u) << line;
  for (const char* stage : {"grab", "copy", "wait", "code", "send", "age"}) {
    ASSERT_TRUE(std::getline(in, line)) << stage;
    unsigned long long count = 0, p50 = 0, p99 = 0, mean = 0;
    char name[16] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "%15s %llu p50 %llu p99 %llu mean %llu", name, &count, &p50,
                          &p99, &mean),
              5)
        << line;
    EXPECT_STREQ(name, stage);
    EXPECT_GT(count, 0u) << stage;
    EXPECT_LE(p50, p99) << stage;
  }
}

TEST_F(IBClientTest, H264ChangesReachTheCoderWhereverTheyAre) {
  beamora::test::Watchdog watchdog(120s, "H.264 changed rows");
  CaptureScript s = DesktopScript(320, 240);
  s.steps.clear();
  // Even edges, 16 rows and columns at least: 4:2:0 shows the colour of each exactly enough.
  const ShotrRect places[] = {{0, 0, 63, 15},     {240, 224, 319, 239}, {100, 100, 163, 131},
                              {0, 200, 31, 239},  {280, 0, 319, 47},    {150, 16, 213, 31},
                              {0, 120, 319, 135}, {288, 200, 303, 215}};
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < std::size(places); ++i) {
      s.steps.push_back({{places[i], 0xFF000000u | uint32_t((round * 8 + i + 1) * 0x1F2B3C)}});
      if (i % 3 == 0) s.steps.push_back({});  // a frame period with nothing new
    }
  }
  UseScript(s);
  StartReceiver(320, 240, ImageAckMode::kEveryRecord, 30ms);
  Connect();
  client_->SetPreBufLevel(1);  // the coder lags: frames wait for their acknowledgement
  ASSERT_EQ(client_->Start(320, 240, 32, kFull, kH264, false, 1.0f, 1, 0, 0), 0)
      << beamora::base::WideToUtf8(client_->GetErrorText());
  EXPECT_GE(WaitForPicture(30.0, 30s), 30.0);
  // Each place shows its last colour, not a colour of an earlier round.
  const std::vector<uint8_t> frame = receiver_->frame().Snapshot();
  const int stride = receiver_->frame().width();
  for (const ShotrRect& r : places) {
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    const uint32_t want = ScriptPixel(s, x, y);
    uint32_t got;
    std::memcpy(&got, &frame[(size_t(y) * stride + x) * 4], 4);
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), 24)
          << "at " << x << "," << y << std::hex << ": 0x" << got << " for 0x" << want;
  }
  EXPECT_EQ(client_->Stop(false), 0);
  EXPECT_TRUE(receiver_->Stats().errors.empty());
}

// H.264's frame buffer holds 4:2:0 pictures only when Motionenc takes them (it exports the 4:2:0
// pair); a Motionenc that codes 32-bit pictures only is handed those, and the receiver decodes
// the picture either way, changes included.
TEST_F(IBClientTest, H264PicturesAre420OnlyForACoderThatTakesThem) {
  beamora::test::Watchdog watchdog(120s, "H.264 with and without the 4:2:0 pair");
  constexpr int kW = 320, kH = 240;
  size_t held[2] = {0, 0};
  for (const bool pair : {true, false}) {
    SCOPED_TRACE(pair ? "with the 4:2:0 pair" : "32-bit pictures only");
    CodecLibraryHandles::FreeAll();
    const std::string lib = beamora::base::ProgramLibFolder();
    CodecLibraryHandles::LoadAllFrom(pair ? lib : lib + "/motionenc-32bit-only");
    UseScript(DesktopScript(kW, kH));
    StartReceiver(kW, kH);
    Connect();
    ASSERT_EQ(client_->Start(kW, kH, 32, kFull, kH264, false, 1.0f, 1, 0, 0), 0)
        << beamora::base::WideToUtf8(client_->GetErrorText());
    EXPECT_GE(WaitForPicture(30.0, 20s), 30.0);
    held[pair ? 0 : 1] = client_->HeldBufferBytes();
    EXPECT_EQ(client_->Stop(false), 0);
    EXPECT_TRUE(receiver_->Stats().errors.empty()) << receiver_->Stats().errors.front();
    client_.reset();
    receiver_->Stop();
  }
  // Both halves: 4 bytes a pixel against 1.5; the records are sized alike.
  EXPECT_EQ(held[1] - held[0], 2 * (size_t(kW) * kH * 4 - size_t(kW) * kH * 3 / 2));
  CodecLibraryHandles::FreeAll();
  CodecLibraryHandles::LoadAll();
}

TEST_F(IBClientTest, WithoutAcknowledgementsTheSenderNeverWaits) {
  beamora::test::Watchdog watchdog(60s, "no acknowledgements");
  UseScript(LoopingSquares());
  StartReceiver(640, 480, ImageAckMode::kNever);
  Connect();
  client_->SetPreBufLevel(1);
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), 0);
  // A wait would cost 1.25 s per frame: 30 frames would need 37 s.
  const auto start = Clock::now();
  ASSERT_TRUE(receiver_->WaitForRecords(30, 20s));
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(client_->LastAcked(), 0u);
}

TEST_F(IBClientTest, StopNeverHangsWhenTheReceiverIsGone) {
  beamora::test::Watchdog watchdog(60s, "stop with receiver gone");
  CaptureScript s = DesktopScript(640, 480);
  s.steps.clear();
  for (int i = 0; i < 12; ++i)
    s.steps.push_back({{{0, i * 40, 639, i * 40 + 39}, 0xFF000000u | (i * 20)}});
  s.loop = true;
  for (const uint8_t format : {kRaw, kJpeg}) {
    UseScript(s);
    StartReceiver(640, 480, ImageAckMode::kNever);
    Connect();
    client_->SetMaxBlockSize(64 * 1024);  // many bands: the callback waits for the queue
    ASSERT_EQ(client_->Start(640, 480, 32, kFull, format, false, 1.0f, 1, 0, 0), 0);
    ASSERT_TRUE(receiver_->WaitForRecords(5, 20s));
    receiver_->Stop();  // the receiver goes away mid-stream
    const auto start = Clock::now();
    EXPECT_EQ(client_->Stop(false), 0);
    EXPECT_LT(Clock::now() - start, 6s);
    client_.reset();
  }
}

TEST_F(IBClientTest, RestartNumbersFromOneAndPausedClientTakesOnlyRefreshes) {
  beamora::test::Watchdog watchdog(60s, "restart and pause");
  UseScript(DesktopScript(160, 120));
  StartReceiver(640, 480);
  Connect();
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), 0);
  ASSERT_TRUE(receiver_->WaitForRecords(2, 20s));
  ASSERT_EQ(client_->Start(640, 480, 32, 3, kRaw, false, 1.0f, 1, 0, 0), 0);  // a quadrant
  EXPECT_EQ(client_->geometry().y, 240 + (240 - 120) / 2);
  ASSERT_TRUE(receiver_->WaitForRecord(
      [](const ImageRecordSeen& r) { return r.serial == 1 && r.top >= 300; }, 20s));
  EXPECT_EQ(receiver_->Stats().errors.size(), 0u);
  EXPECT_EQ(client_->Pause(), 0);
  EXPECT_EQ(client_->GetState(), 2);
  const size_t before = receiver_->Records().size();
  client_->RefreshScreenImage();
  ASSERT_TRUE(receiver_->WaitForRecords(int(before) + 1, 20s));
  EXPECT_EQ(client_->Stop(false), 0);
  EXPECT_EQ(client_->GetState(), 0);
}

TEST_F(IBClientTest, OtherInboundCodesAreLeftToTheEngine) {
  beamora::test::Watchdog watchdog(60s, "other codes");
  UseScript(DesktopScript(64, 48));
  StartReceiver(640, 480, ImageAckMode::kNever);  // the only acknowledgement is the test's
  Connect();
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), 0);
  ASSERT_TRUE(receiver_->WaitForRecords(1, 20s));
  // An unknown code with no payload, then a real acknowledgement: the channel stays in frame.
  receiver_->SendToAll({'q', 'z', 'p', 'i', 'b', 0, 0, 0x42});
  receiver_->SendToAll({'q', 'z', 'p', 'i', 'b', 0, 0, 0x10, 0, 0, 0, 77});
  const auto end = Clock::now() + 10s;
  while (client_->LastAcked() != 77 && Clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(client_->LastAcked(), 77u);
  EXPECT_TRUE(client_->IsConnected());
}

// JPEG areas sent at reduced quality and then left still are sent again once at full quality,
// on the first frame end more than 1,100 ms (of the tick clock) later.
TEST_F(IBClientTest, AStillJpegAreaIsRefreshedOnceAtFullQuality) {
  beamora::test::Watchdog watchdog(60s, "JPEG refresh");
  CaptureScript s = DesktopScript(320, 240);
  s.steps.assign(150, CaptureScript::Step{});  // about 1.5 s of still screen at 100 frames/s
  const uint32_t change = 0xFFE0C020u;
  s.steps.front() = {{{40, 40, 80, 80}, change}};
  s.steps.back() = {{{200, 100, 240, 140}, 0xFFA06030u}};  // the marker that ends the test
  // Played again and again: however late the refresh comes in real time, a marker follows it.
  // Both squares are small, so they go at full quality and never ask for a refresh themselves.
  s.loop = true;
  UseScript(s);
  StartReceiver(640, 480);
  Connect();
  beamora::base::ScopedFakeClock clock;
  // Any failure below returns early: the client must still go before the clock.
  std::unique_ptr<IBClient>& client = client_;
  struct Release {
    std::unique_ptr<IBClient>& c;
    ~Release() { c.reset(); }
  } release{client};
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kJpeg, false, 1.0f, 1, 0, 0), 0);
  // The picture, then the first change: the receiver shows it (a newer whole picture may have
  // replaced the first one before it was coded, so the records may be one or two).
  const IbGeometry g = client_->geometry();
  const auto near = [](uint32_t p, uint32_t want) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((p >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 16) return false;
    return true;
  };
  // The desktop under the square must not pass for it: the clock would then move before the
  // change is queued, which, sent at reduced quality after the move, is not still long enough.
  ASSERT_FALSE(near(s.background(60, 60), change));
  const auto showsChange = [&] {
    return near(receiver_->frame().Pixel(g.x + 60, g.y + 60), change);
  };
  const auto end = Clock::now() + 20s;
  while (!showsChange() && Clock::now() < end) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(showsChange());
  clock->Advance(1101);
  const auto refreshed = [](const ImageRecordSeen& r) { return r.time_stamp == 0; };
  ASSERT_TRUE(receiver_->WaitForRecord(refreshed, 20s));
  uint32_t refresh_serial = 0;
  for (const ImageRecordSeen& r : receiver_->Records())
    if (refreshed(r)) refresh_serial = r.serial;
  ASSERT_TRUE(receiver_->WaitForRecord(
      [&](const ImageRecordSeen& r) { return r.serial > refresh_serial && r.time_stamp != 0; },
      20s));
  const auto seen = receiver_->Records();
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), refreshed), 1);
  // The refresh covers the whole picture, sent whole while five frames had not yet ended.
  const auto it = std::find_if(seen.begin(), seen.end(), refreshed);
  EXPECT_EQ(it->left, client_->geometry().x);
  EXPECT_EQ(it->right, client_->geometry().x + 319);
  client_.reset();  // its threads wait on the fake clock: they go before it does
}

// A window that shows black is not sent; a black part of a picture is.
TEST_F(IBClientTest, ABlackWindowIsSkippedButABlackUpdateIsSent) {
  beamora::test::Watchdog watchdog(60s, "black screen");
  CaptureScript s;
  s.screen_width = 160;
  s.screen_height = 120;
  s.background = [](int, int) { return 0u; };  // all bytes zero, as a hidden window captures
  s.steps = {{{{10, 10, 29, 29}, 0xFFFFFFFFu}}, {{{10, 10, 29, 29}, 0x00000000u}}};
  UseScript(s);
  StartReceiver(640, 480);
  Connect();
  client_->SetWindowCapture(reinterpret_cast<HWND>(uintptr_t(0x1234)), false);
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), 0);
  // The white square, then the square painted black again: both are updates of part of it.
  ASSERT_TRUE(receiver_->WaitForRecords(2, 20s));
  const auto seen = receiver_->Records();
  const IbGeometry g = client_->geometry();
  EXPECT_EQ(seen[0].left, g.x + 10);  // the first, all-black whole picture never went out
  EXPECT_EQ(seen[1].left, g.x + 10);
  EXPECT_EQ(receiver_->frame().Pixel(g.x + 15, g.y + 15), 0xFF000000u);
}

// A still image is delivered inside Start, before the encode thread has taken anything: it must
// reach the receiver.
TEST_F(IBClientTest, AStillImageDeliveredInsideStartIsSent) {
  beamora::test::Watchdog watchdog(60s, "still image");
  beamora::test::TempDir dir;
  const int w = 96, h = 64;
  std::vector<uint8_t> pixels(size_t(w) * h * 3, 0xE0);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, pixels.data(), w, w * 3, h, TJPF_BGR, &jpeg, &size, TJSAMP_444, 95, 0),
            0);
  const std::filesystem::path path = dir.path() / "still.jpg";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(jpeg), long(size));
  tjFree(jpeg);
  tjDestroy(tj);
  StartReceiver(640, 480);
  Connect();
  client_->SetImageFile(beamora::base::Utf8ToWide(path.string()).c_str());
  ASSERT_EQ(client_->Start(640, 480, 32, kFull, kRaw, false, 1.0f, 1, 0, 0), 0)
      << beamora::base::WideToUtf8(client_->GetErrorText());
  ASSERT_TRUE(receiver_->WaitForRecords(1, 20s));
  EXPECT_EQ(receiver_->Records().front().serial, 1u);
  const uint32_t centre = receiver_->frame().Pixel(320, 240);
  EXPECT_NEAR(int(centre & 0xFF), 0xE0, 4) << std::hex << centre;
}

}  // namespace

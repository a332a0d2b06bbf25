// The image client's policies on their own: Start's geometry, the JPEG quality and refresh
// rules, the quality score, the acknowledgement wait on a fake tick clock, the block queue's
// stop and hand-offs, and the capture's pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "IBClient.h"
#include "IbAckGate.h"
#include "IbBlockQueue.h"
#include "IbCapturePacer.h"
#include "IbGeometry.h"
#include "IbQualityScore.h"
#include "IbSendSide.h"
#include "JpegRefreshHistory.h"
#include "beamora/base/TickClock.h"

namespace {

struct GeometryCase {
  const char* what;
  int capW, capH, frameW, frameH;
  uint8_t position;
  int aspect, overscanX, overscanY;
  ImageCoding coding;
  int outW, outH, x, y;
  uint32_t maxBlockBytes;
};

TEST(IbGeometry, StartPlacesThePictureAsTheTableSays) {
  const uint32_t kMax = IBClient::kDefaultMaxBlockSize;
  const GeometryCase cases[] = {
      {"raw quadrant 3", 1920, 1080, 1920, 1080, 3, 1, 0, 0, ImageCoding::kRaw, 960, 540, 0, 540,
       kMax / 4},
      {"JPEG quadrant 3: 16-row cut, centred", 1920, 1080, 1920, 1080, 3, 1, 0, 0,
       ImageCoding::kJpeg, 960, 528, 0, 546, 0x60000},
      {"quadrant 2 and 4 move right", 1920, 1080, 1920, 1080, 4, 1, 0, 0, ImageCoding::kRaw, 960,
       540, 960, 540, kMax / 4},
      {"JPEG fit keeps aspect, cut to 16", 1366, 768, 1280, 720, 0x80, 2, 0, 0, ImageCoding::kJpeg,
       1280, 704, 0, 8, kMax},
      {"raw fit keeps aspect", 1366, 768, 1280, 720, 0x80, 2, 0, 0, ImageCoding::kRaw, 1280, 719, 0,
       0, kMax},
      {"no upscaling, centred", 1366, 768, 1920, 1080, 0x80, 1, 0, 0, ImageCoding::kRaw, 1366, 768,
       277, 156, kMax},
      {"no upscaling, JPEG column of 16", 1366, 768, 1920, 1080, 0x80, 1, 0, 0, ImageCoding::kJpeg,
       1366, 768, 272, 156, kMax},
      {"stretch without aspect", 1366, 768, 1280, 720, 0x80, 0, 0, 0, ImageCoding::kRaw, 1280, 720,
       0, 0, kMax},
      {"aspect 2 stretches in a quadrant", 1366, 768, 1280, 720, 1, 2, 0, 0, ImageCoding::kRaw, 640,
       360, 0, 0, kMax / 4},
      {"odd overscan is made even", 1920, 1080, 1920, 1080, 0x80, 0, 5, 3, ImageCoding::kRaw, 1912,
       1074, 4, 3, kMax},
      {"position 0 is full screen", 800, 600, 1920, 1080, 0, 1, 0, 0, ImageCoding::kRaw, 800, 600,
       560, 240, kMax},
      {"position above 4 is full screen", 800, 600, 1920, 1080, 5, 1, 0, 0, ImageCoding::kRaw, 800,
       600, 560, 240, kMax},
      {"H.264 odd capture made even", 1365, 767, 1920, 1080, 0x80, 1, 0, 0, ImageCoding::kH264,
       1364, 766, 278, 157, kMax},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.what);
    IbGeometryInput in;
    in.captureWidth = c.capW;
    in.captureHeight = c.capH;
    in.frameWidth = c.frameW;
    in.frameHeight = c.frameH;
    in.position = c.position;
    in.aspect = c.aspect;
    in.overscanX = c.overscanX;
    in.overscanY = c.overscanY;
    in.coding = c.coding;
    in.maxBlockSize = kMax;
    const IbGeometry g = ComputeIbGeometry(in);
    EXPECT_EQ(g.outWidth, c.outW);
    EXPECT_EQ(g.outHeight, c.outH);
    EXPECT_EQ(g.x, c.x);
    EXPECT_EQ(g.y, c.y);
    EXPECT_EQ(g.maxBlockBytes, c.maxBlockBytes);
  }
}

TEST(IbGeometry, EnlargeMultipliesTheCaptureAndTruncates) {
  IbGeometryInput in;
  in.captureWidth = 1001;
  in.captureHeight = 501;
  in.enlarge = 1.5f;
  in.frameWidth = 4000;
  in.frameHeight = 4000;
  const IbGeometry g = ComputeIbGeometry(in);
  EXPECT_EQ(g.outWidth, 1501);
  EXPECT_EQ(g.outHeight, 751);
}

TEST(IbBlockLimits, LargestRawBlockFollowsTheLoginRule) {
  EXPECT_EQ(IBClient::MaxBlockSizeFor(false, false), 1572864u);
  EXPECT_EQ(IBClient::MaxBlockSizeFor(false, true), 1572864u);
  EXPECT_EQ(IBClient::MaxBlockSizeFor(true, false), 3145728u);
  EXPECT_EQ(IBClient::MaxBlockSizeFor(true, true), 5242880u);
}

TEST(JpegQuality, SmallFullFrameAndRefreshBlocksGoAtFullQuality) {
  struct {
    int64_t area;
    bool full, refresh;
    int setting, want;
  } cases[] = {
      {9215, false, false, 50, 100},   {9216, false, false, 50, 80},
      {345600, false, false, 50, 80},  {345601, false, false, 50, 50},
      {345600, false, false, 85, 85},  {2073600, true, false, 50, 100},
      {2073600, false, true, 50, 100}, {2073600, false, false, 85, 85},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JpegQualityFor(c.area, c.full, c.refresh, c.setting), c.want) << c.area;
}

TEST(JpegRefreshHistory, AStillReducedAreaIsResentOnceAfterStillness) {
  JpegRefreshHistory h;
  const DirtyRect area{0, 0, 319, 239};
  h.Note(1000, false, area);  // sent at quality 85
  EXPECT_TRUE(h.Collect(1000, nullptr, true).empty());
  EXPECT_TRUE(h.Collect(2100, nullptr, true).empty());  // 1,100 ms is not yet "more than"
  const auto& again = h.Collect(2101, nullptr, true);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], area);
  // The refresh went out at full quality: never again.
  h.Note(2101, true, area);
  EXPECT_TRUE(h.Collect(3300, nullptr, true).empty());
  EXPECT_TRUE(h.Collect(9000, nullptr, true).empty());
  EXPECT_EQ(h.size(), 0u);
}

TEST(JpegRefreshHistory, AnAreaThatKeepsChangingIsNeverResent) {
  JpegRefreshHistory h;
  const DirtyRect area{0, 0, 159, 159};
  for (uint64_t t = 1000; t < 6000; t += 100) {
    h.Note(t, false, area);
    EXPECT_TRUE(h.Collect(t, nullptr, false).empty()) << t;
  }
}

TEST(JpegRefreshHistory, TheBandBeingDrawnIsNotRefreshed) {
  JpegRefreshHistory h;
  h.Note(1000, false, {0, 0, 319, 239});
  const DirtyRect band{0, 0, 319, 15};
  const auto& again = h.Collect(2200, &band, true);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0], (DirtyRect{0, 16, 319, 239}));
  // Without refresh bands the whole area comes back.
  JpegRefreshHistory plain;
  plain.Note(1000, false, {0, 0, 319, 239});
  EXPECT_EQ(plain.Collect(2200, &band, false).front(), (DirtyRect{0, 0, 319, 239}));
}

TEST(IbQualityScore, FollowsTheFigures) {
  struct {
    int64_t average;
    int frames, want;
  } cases[] = {{0, 5, 100},  {10, 5, 95},  {11, 5, 93},  {40, 20, 66},
               {40, 25, 81}, {40, 31, 90}, {1000, 5, 0}, {5000, 5, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(IbQualityScore::ScoreFor(c.average, c.frames), c.want)
        << c.average << " " << c.frames;
}

TEST(IbQualityScore, APeriodClosesAfterOneSecond) {
  IbQualityScore q;
  uint64_t t = 10000;
  for (int i = 0; i < 20; ++i, t += 40) q.OnFrame(t, t + 40);
  EXPECT_EQ(q.Score(), 100);  // 800 ms: the period is still open
  for (int i = 0; i < 6; ++i, t += 40) q.OnFrame(t, t + 40);
  EXPECT_EQ(q.Score(), 81);  // 26 frames of 40 ms
  q.Reset();
  EXPECT_EQ(q.Score(), 100);
}

// The acknowledgement wait runs on the tick clock: 250 steps of 5 ms, ended early by an
// acknowledgement that opens the window or by a stop.
class AckGateTest : public ::testing::Test {
 protected:
  // Advances the fake clock one step each time the waiting thread is blocked, until it ends.
  void DriveUntilDone(std::atomic<bool>& done, uint64_t* advanced) {
    while (!done) {
      if (clock_->Waiters() > 0) {
        clock_->Advance(1);
        ++*advanced;
      } else {
        std::this_thread::yield();
      }
    }
  }
  beamora::base::ScopedFakeClock clock_;
  IbAckGate gate_;
};

TEST_F(AckGateTest, GivesUpAfter250WaitsOf5Ms) {
  gate_.OnAck(1);
  std::atomic<bool> done{false};
  int waits = 0;
  std::thread t([&] {
    waits = gate_.Wait(10, 4, [] { return true; });
    done = true;
  });
  uint64_t advanced = 0;
  DriveUntilDone(done, &advanced);
  t.join();
  EXPECT_EQ(waits, 250);
  // Each wait lasts 5 ms of the clock unless something signals it: at least 1.25 s passed.
  EXPECT_GE(clock_->NowMs() - 1000, 1250u);
}

TEST_F(AckGateTest, AnAcknowledgementThatOpensTheWindowEndsTheWait) {
  gate_.OnAck(1);
  std::atomic<bool> done{false};
  int waits = -1;
  std::thread t([&] {
    waits = gate_.Wait(10, 4, [] { return true; });
    done = true;
  });
  while (clock_->Waiters() == 0) std::this_thread::yield();
  gate_.OnAck(6);  // 6 + 4 - 1 = 9 < 10: still waiting
  while (clock_->Waiters() == 0) std::this_thread::yield();
  gate_.OnAck(7);  // 7 + 3 = 10: the window has room
  t.join();
  EXPECT_TRUE(done);
  EXPECT_GE(waits, 1);
  EXPECT_LE(waits, 2);
  EXPECT_EQ(clock_->NowMs(), 1000u);  // no time passed
}

TEST_F(AckGateTest, NoWaitBeforeTheFirstAcknowledgementOrWithWindowZero) {
  EXPECT_EQ(gate_.Wait(100, 4, [] { return true; }), 0);
  gate_.OnAck(1);
  EXPECT_EQ(gate_.Wait(100, 0, [] { return true; }), 0);
  EXPECT_EQ(gate_.Wait(100, 4, [] { return false; }), 0);  // stopped or paused
}

TEST(IbBlockQueue, StopEndsBothWaits) {
  IbBlockQueue q;
  q.Allocate(1024);
  q.Reset();
  IMAGE_BLOCK b{};
  uint8_t* at = q.Reserve(100, 1024, false);
  ASSERT_NE(at, nullptr);
  b.data = at;
  q.Push(b, 100);
  // The capture side waits for a drain that the encode side never gives.
  std::atomic<int> drained{-1};
  std::thread capture([&] { drained = q.WaitDrained() ? 1 : 0; });
  q.Stop();
  capture.join();
  EXPECT_EQ(drained, 0);
  IMAGE_BLOCK out{};
  EXPECT_FALSE(q.WaitFront(&out));
  EXPECT_EQ(q.Reserve(10, 1024, false), nullptr);
  // Reset brings it back; space runs out only at the limit.
  q.Reset();
  EXPECT_EQ(q.Reserve(1025, 2048, false), nullptr);  // larger than the buffer
  ASSERT_NE(q.Reserve(1024, 1024, false), nullptr);
}

TEST(IbBlockQueue, TheEncodeSidesExitDrainsTheQueue) {
  IbBlockQueue q;
  q.Allocate(256);
  q.Reset();
  IMAGE_BLOCK b{};
  for (int i = 0; i < 300; ++i) {  // more than the ring holds at first
    b.timeStamp = uint32_t(i);
    q.Push(b, 0);
  }
  IMAGE_BLOCK out{};
  ASSERT_TRUE(q.WaitFront(&out));
  EXPECT_EQ(out.timeStamp, 0u);
  q.PopFront();
  ASSERT_TRUE(q.WaitFront(&out));
  EXPECT_EQ(out.timeStamp, 1u);
  q.Clear();
  EXPECT_EQ(q.size(), 0u);
  EXPECT_TRUE(q.WaitDrained());
}

// Whole pictures with a slow coder: the capture places pictures while the coder holds one (or
// before it took any); each newer picture replaces the one that waits, so one picture at most
// waits, the coder's own is never written over, and it next takes the newest.
TEST(IbBlockQueue, TheNewestPictureWinsAgainstASlowCoder) {
  constexpr size_t kHalf = 4096;
  struct Case {
    const char* what;
    bool coderHoldsFirst;  // the coder took picture 1 and codes it while the rest arrive
    int pictures;
    uint64_t replaced;
  } cases[] = {
      {"one picture, coder idle", false, 1, 0},
      {"four pictures before the coder woke", false, 4, 3},
      {"one more while the coder codes", true, 2, 0},
      {"five more while the coder codes", true, 6, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IbBlockQueue q;
    q.SetNewestWins(true);
    q.Allocate(kHalf);
    q.Reset();
    IMAGE_BLOCK held{};
    for (int n = 1; n <= c.pictures; ++n) {
      uint8_t* at = q.ReservePicture(kHalf);
      ASSERT_NE(at, nullptr);
      if (c.coderHoldsFirst && n > 1) {
        EXPECT_NE(at, held.data) << "the coder's picture";
      }
      std::memset(at, n, kHalf);
      IMAGE_BLOCK b{};
      b.data = at;
      b.timeStamp = uint32_t(n);
      q.PushPicture(b, kHalf);
      if (c.coderHoldsFirst && n == 1) {
        ASSERT_TRUE(q.WaitFront(&held));
      }
      EXPECT_LE(q.size(), c.coderHoldsFirst ? 2u : 1u) << "a stale picture stayed queued";
    }
    EXPECT_EQ(q.replaced(), c.replaced);
    if (c.coderHoldsFirst) {
      EXPECT_EQ(held.timeStamp, 1u);
      EXPECT_TRUE(std::all_of(held.data, held.data + kHalf, [](uint8_t v) { return v == 1; }))
          << "the picture being coded was written over";
      q.PopFront();
    }
    IMAGE_BLOCK next{};
    ASSERT_TRUE(q.WaitFront(&next));
    EXPECT_EQ(next.timeStamp, uint32_t(c.pictures));
    EXPECT_TRUE(std::all_of(next.data, next.data + kHalf,
                            [&](uint8_t v) { return v == uint8_t(c.pictures); }));
    q.PopFront();
    EXPECT_EQ(q.size(), 0u);
    EXPECT_EQ(q.waits(), 0u);  // the capture never waited for the coder
  }
}

// Pictures in one half: the next picture waits for the room of the one being coded only until
// the encoder has read it, then goes into the same room while that one is still coded; the
// second half is never used, and the counts stay right when the coded picture is dropped after.
TEST(IbBlockQueue, OneHalfTakesTheNextPictureOnceTheCoderReadItsOwn) {
  constexpr size_t kHalf = 4096;
  IbBlockQueue q;
  q.SetNewestWins(true);
  q.SetOneHalf(true);
  q.Allocate(kHalf);
  q.Reset();
  uint8_t* const room = q.ReservePicture(kHalf);
  ASSERT_NE(room, nullptr);
  for (uint32_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    IMAGE_BLOCK b{};
    b.data = room;
    b.timeStamp = n;
    std::memset(room, int(n), kHalf);
    q.PushPicture(b, kHalf);
    IMAGE_BLOCK coded{};
    ASSERT_TRUE(q.WaitFront(&coded));
    EXPECT_EQ(coded.timeStamp, n);
    // The capture asks for the room of the next picture while the coder still reads this one.
    std::atomic<uint8_t*> next{nullptr};
    std::thread capture([&] { next = q.ReservePicture(kHalf); });
    // The capture waits for the room: the queue counts the wait as it begins.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (q.waits() < n && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_EQ(q.waits(), n) << "the room was handed out before the coder read it";
    EXPECT_EQ(next.load(), nullptr);
    q.FreeFrontRoom();
    capture.join();
    EXPECT_EQ(next.load(), room);
    q.FreeFrontRoom();  // a second notice for the same picture changes nothing
    EXPECT_EQ(q.size(), 1u) << "the picture being coded stays in front";
    q.PopFront();
    EXPECT_EQ(q.size(), 0u);
  }
  IMAGE_BLOCK last{};
  last.data = room;
  last.timeStamp = 4;
  q.PushPicture(last, kHalf);
  // A newer picture replaces the one waiting untaken in the same room, without waiting.
  EXPECT_EQ(q.ReservePicture(kHalf), room);
  EXPECT_EQ(q.replaced(), 1u);
  EXPECT_EQ(q.waits(), 3u);
}

TEST(IbBlockQueue, AReplacedRefreshPassesItsFullFrameFlagOn) {
  IbBlockQueue q;
  q.SetNewestWins(true);
  q.Allocate(64);
  q.Reset();
  for (uint8_t full : {1, 0}) {
    IMAGE_BLOCK b{};
    b.data = q.ReservePicture(64);
    ASSERT_NE(b.data, nullptr);
    b.fullFrame = full;
    q.PushPicture(b, 64);
  }
  IMAGE_BLOCK out{};
  ASSERT_TRUE(q.WaitFront(&out));
  EXPECT_EQ(out.fullFrame, 1);
  EXPECT_EQ(q.replaced(), 1u);
  EXPECT_EQ(q.ReservePicture(65), nullptr);  // larger than a half
  q.Stop();
  EXPECT_EQ(q.ReservePicture(64), nullptr);
  EXPECT_FALSE(q.PaceCapture());
}

// JPEG frames of blocks and a whole picture after them: the picture withdraws every frame the
// coder has not begun (a full frame's flag passes on to it), keeps the rest of the frame under
// way so that the receiver gets it whole, keeps refreshes of still areas at full quality, and
// lands in a half the coder does not read.
TEST(IbBlockQueue, AWholePictureWithdrawsTheFramesNotBegun) {
  constexpr size_t kHalf = 4096;
  struct Block {
    uint16_t frag, total;
    uint8_t full = 0, refresh = 0;
  };
  constexpr uint8_t kFull = 1, kRefresh = 1;
  struct Case {
    const char* what;
    // Queued in this order, each after a turn-over of the frame buffer but refreshes, which
    // follow the last block of a frame in the same callback.
    std::vector<std::vector<Block>> frames;
    bool coderTakesFirst;              // the coder took the first block before the picture
    std::vector<uint32_t> codedAfter;  // the stamps the coder takes after that
    uint64_t replaced;
    uint8_t full;  // the picture's full-frame flag
  } cases[] = {
      {"a frame of three begun, a full frame of two waiting",
       {{{1, 3}, {2, 3}, {3, 3}}, {{1, 2, kFull}, {2, 2}}},
       true,
       {2, 3, 99},
       1,
       1},
      {"a frame and a refresh after it waiting, the coder idle",
       {{{1, 1}}, {{1, 1, 0, kRefresh}}},
       false,
       {2, 99},
       1,
       0},
      {"two frames, the coder idle", {{{1, 2}, {2, 2}}, {{1, 1}}}, false, {99}, 2, 0},
      {"the last block of a frame begun", {{{1, 2}, {2, 2}}}, true, {2, 99}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IbBlockQueue q;
    q.SetNewestWins(true);
    q.Allocate(kHalf);
    q.Reset();
    uint32_t stamp = 0;
    const uint8_t* coderReads = nullptr;
    for (const auto& frame : c.frames) {
      if (!frame[0].refresh) {
        // The coder is done with the frame's half, or the turn-over would wait for it.
        ASSERT_TRUE(q.TurnOver());
      }
      for (const Block& k : frame) {
        IMAGE_BLOCK b{};
        b.data = q.Reserve(64, kHalf, false);
        ASSERT_NE(b.data, nullptr);
        b.fragNum = k.frag;
        b.fragTotal = k.total;
        b.fullFrame = k.full;
        b.refresh = k.refresh;
        b.timeStamp = ++stamp;
        q.Push(b, 64);
        if (stamp == 1 && c.coderTakesFirst) {
          IMAGE_BLOCK taken{};
          ASSERT_TRUE(q.WaitFront(&taken));
          coderReads = taken.data;
        }
      }
    }
    uint8_t* const room = q.ReservePicture(kHalf);
    ASSERT_NE(room, nullptr);
    if (coderReads != nullptr) {
      EXPECT_TRUE(coderReads < room || coderReads >= room + kHalf) << "the coder's half";
    }
    IMAGE_BLOCK picture{};
    picture.data = room;
    picture.fragNum = picture.fragTotal = 1;
    picture.timeStamp = 99;
    q.PushPicture(picture, kHalf);
    EXPECT_EQ(q.replaced(), c.replaced);
    if (c.coderTakesFirst) q.PopFront();
    std::vector<uint32_t> coded;
    IMAGE_BLOCK out{};
    while (q.size() > 0 && q.WaitFront(&out)) {
      coded.push_back(out.timeStamp);
      if (out.timeStamp == 99) {
        EXPECT_EQ(out.fullFrame, c.full);
      }
      q.PopFront();
    }
    EXPECT_EQ(coded, c.codedAfter);
    EXPECT_EQ(q.waits(), 0u);
  }
}

TEST(IbSendSide, WholePicturesGoFromTheCoderSmallRecordsWhenTheWindowStaysOpen) {
  constexpr size_t kSmall = IbSendSide::kSendHereBytes, kLarge = IbSendSide::kSendHereBytes + 1;
  const struct {
    bool nothingAhead, wholePicture;
    size_t length;
    bool windowFull, here;
  } cases[] = {
      {true, true, kLarge, false, true},  // a whole picture, however large
      {true, true, kLarge, true, true},   // ... also when it then waits for the receiver
      {true, true, kSmall, false, true},
      {false, true, kSmall, false, false},  // records ahead keep their order
      {true, false, kSmall, false, true},   // a small block
      {true, false, kLarge, false, false},  // a large one: the coder goes on meanwhile
      {true, false, kSmall, true, false},   // one that fills the window
      {false, false, kSmall, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IbSendSide::SendHere(c.nothingAhead, c.wholePicture, c.length, c.windowFull), c.here)
        << c.nothingAhead << c.wholePicture << " " << c.length << " " << c.windowFull;
  }
}

TEST(IbCapturePacer, GrabsSoThePictureIsReadyAsTheCoderTurnsToIt) {
  IbCapturePacer p;
  EXPECT_EQ(p.NextGrabAt(1000), 0u) << "without estimates the capture goes at once";
  // Coding 8 ms, a capture of 2 ms: the next grab starts 5.5 ms into the coding, so that the
  // picture is ready half a millisecond early.
  p.OnCodingStarted(1000);
  p.OnCodingEnded(9000);
  p.OnCaptureReturned(10000);
  p.OnPictureQueued(12000);
  EXPECT_EQ(p.NextGrabAt(20000), 25500u);
  EXPECT_EQ(p.StaleAt(30000), 38000u);
  // A capture that waited long (a still screen) counts as a coding time at most, and new
  // figures weigh a quarter.
  p.OnCaptureReturned(40000);
  p.OnPictureQueued(140000);
  EXPECT_EQ(p.captureCost(), (3 * 2000u + 8000u) / 4);
  p.OnCodingStarted(150000);
  p.OnCodingEnded(162000);
  EXPECT_EQ(p.codingTime(), (3 * 8000u + 12000u) / 4);
  // A queuing without a known start (the first) leaves the cost as it was.
  p.OnPictureQueued(170000);
  EXPECT_EQ(p.captureCost(), 3500u);
  p.Reset();
  EXPECT_EQ(p.NextGrabAt(1000), 0u);
}

// Two frames of one block each fill both halves of a queue whose halves hold one block: the
// first is still queued (being encoded) while the second is copied.
class HandOffTest : public ::testing::Test {
 protected:
  static constexpr size_t kHalf = 1000, kBlock = 600;

  void SetUp() override {
    q_.Allocate(kHalf);
    q_.Reset();
    first_ = QueueFrame(1);
    second_ = QueueFrame(2);
  }
  uint8_t* QueueFrame(uint32_t stamp) {
    if (!q_.TurnOver()) return nullptr;
    uint8_t* at = q_.Reserve(kBlock, kHalf, false);
    if (at == nullptr) return nullptr;
    IMAGE_BLOCK b{};
    b.data = at;
    b.timeStamp = stamp;
    q_.Push(b, kBlock);
    return at;
  }
  // Starts a third frame's turn-over on its own thread and returns once it waits.
  void TurnOverInTheBackground() {
    capture_ = std::thread([this] { turned_ = q_.TurnOver() ? 1 : 0; });
    while (q_.waits() == 0) std::this_thread::yield();
  }
  void TearDown() override {
    if (capture_.joinable()) capture_.join();
  }

  IbBlockQueue q_;
  uint8_t* first_ = nullptr;
  uint8_t* second_ = nullptr;
  std::thread capture_;
  std::atomic<int> turned_{-1};
};

TEST_F(HandOffTest, ANewFrameIsCopiedWhileThePreviousOneIsStillQueued) {
  ASSERT_NE(first_, nullptr);
  ASSERT_NE(second_, nullptr);
  EXPECT_EQ(q_.waits(), 0u);  // the second frame did not wait for the first to be encoded
  EXPECT_TRUE(second_ >= first_ + kBlock || first_ >= second_ + kBlock) << "frames overlap";

  // A third frame must wait until the first one's half is free again.
  TurnOverInTheBackground();
  EXPECT_EQ(turned_, -1);
  IMAGE_BLOCK out{};
  ASSERT_TRUE(q_.WaitFront(&out));
  EXPECT_EQ(out.timeStamp, 1u);
  EXPECT_EQ(out.data, first_);
  q_.PopFront();
  capture_.join();
  EXPECT_EQ(turned_, 1);
  // It goes where the first frame was; the second frame's pixels stay untouched and it is
  // still next in line.
  EXPECT_EQ(q_.Reserve(kBlock, kHalf, false), first_);
  ASSERT_TRUE(q_.WaitFront(&out));
  EXPECT_EQ(out.timeStamp, 2u);
  EXPECT_EQ(out.data, second_);
}

TEST_F(HandOffTest, ABlockThatOverflowsItsHalfTurnsOverToo) {
  IMAGE_BLOCK out{};
  ASSERT_TRUE(q_.WaitFront(&out));
  q_.PopFront();  // the first frame's half is free
  // Frame two continues: its half has no room for another block, so it goes to the other half.
  EXPECT_EQ(q_.Reserve(kBlock, kHalf, false), first_);
  EXPECT_EQ(q_.waits(), 0u);
}

TEST_F(HandOffTest, AFrameStartsInPlaceOnceEverythingWasTaken) {
  IMAGE_BLOCK out{};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(q_.WaitFront(&out));
    q_.PopFront();
  }
  ASSERT_TRUE(q_.TurnOver());
  EXPECT_EQ(q_.Reserve(kBlock, kHalf, false), second_);  // no switch: the half is free
  // A block placed at the end of its half lands there, after a turn-over of its own.
  EXPECT_EQ(q_.Reserve(100, kHalf, true), second_ + kHalf - 100);
}

TEST_F(HandOffTest, StopEndsAHandOffThatWaits) {
  TurnOverInTheBackground();
  q_.Stop();
  capture_.join();
  EXPECT_EQ(turned_, 0);
  EXPECT_EQ(q_.Reserve(10, kHalf, false), nullptr);
  EXPECT_FALSE(q_.TurnOver());
}

TEST_F(HandOffTest, TheEncodeThreadsExitReleasesAHandOffThatWaits) {
  TurnOverInTheBackground();
  q_.Clear();
  capture_.join();
  EXPECT_EQ(turned_, 1);
  EXPECT_EQ(q_.size(), 0u);
}

}  // namespace

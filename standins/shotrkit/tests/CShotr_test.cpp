// The screen source with the synthetic capture script: delivery on its own thread, fragments,
// boundary blocks, refresh while paused, 16-bit delivery, and clean stops.
#include "shotrkit/CShotr.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "BlockCollector.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/WakeUp.h"
#include "shotrkit/DisplaySettings.h"
#include "shotrkit/IBMask.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

using namespace shotrtest;

using namespace std::chrono_literals;

CaptureScript Script() {
  CaptureScript s;
  s.screen_width = 64;
  s.screen_height = 48;
  s.steps = {
      {{{0, 0, 3, 3}, 0xFF0000FFu}, {{50, 40, 60, 45}, 0xFF00FF00u}},      // two far fragments
      {},                                                                  // nothing changed
      {{{10, 10, 12, 12}, 0xFFFF0000u}, {{14, 10, 15, 11}, 0xFFFF0000u}},  // merged (close)
  };
  return s;
}

// A source that tells when its picture changes, as the X11 source does with DAMAGE: the test
// fills rectangles and the capture thread's wait ends at once.
class TellingSource : public CaptureSource {
 public:
  bool GetSize(const CaptureConfig&, int& width, int& height) override {
    width = 64;
    height = 48;
    return true;
  }
  bool Open(const CaptureConfig&, int, int) override { return true; }
  void Close() override {}
  bool Grab(std::vector<uint8_t>& pixels, std::vector<ShotrRect>& damage) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++grabs_;
    pixels.resize(64 * 48 * 4);
    for (const auto& [r, bgra] : fills_) {
      for (int y = r.top; y <= r.bottom; ++y)
        for (int x = r.left; x <= r.right; ++x)
          std::memcpy(&pixels[(size_t(y) * 64 + x) * 4], &bgra, 4);
      damage.push_back(r);
    }
    fills_.clear();
    news_.Consume();
    return true;
  }
  ChangeWait WaitForChange(int timeout_ms, int wake_fd) override {
    pollfd fds[2] = {{news_.fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, wake_fd >= 0 ? 2 : 1, timeout_ms) <= 0) return ChangeWait::kTimedOut;
    return fds[0].revents != 0 ? ChangeWait::kChanged : ChangeWait::kWoken;
  }

  // Any thread.
  void Fill(const ShotrRect& r, uint32_t bgra) {
    std::lock_guard<std::mutex> lock(mutex_);
    fills_.push_back({r, bgra});
    news_.Signal();
  }
  int grabs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grabs_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<ShotrRect, uint32_t>> fills_;
  int grabs_ = 0;
  beamora::net::WakeUp news_;
};

bool IsBoundary(const Seen& s) { return s.rect.top < 0; }

TEST(CShotr, AStillScreenCostsNoGrabWhenTheSourceTellsOfChanges) {
  beamora::test::Watchdog watchdog(30s, "CShotr telling source, still");
  Collector c;
  auto owned = std::make_unique<TellingSource>();
  TellingSource* source = owned.get();
  CShotr shotr(std::move(owned));
  shotr.SetCursorMode(false);
  shotr.SetMaxFPS(100);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 64, 48), 0);
  ASSERT_TRUE(shotr.Start());
  // The whole picture, then a boundary block per period and no Grab for them.
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return s.size() >= 11; }));
  shotr.Close();
  const std::vector<Seen> seen = c.Take();
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_TRUE(IsBoundary(seen[i])) << "block " << i;
  EXPECT_EQ(source->grabs(), 1) << "a still screen was grabbed";
}

// Periods of a second: changes are taken as they come, not at the end of their period. Right
// after the start's whole picture (which is asked for, and so does not count against the cap),
// two changes in a row: the first, and the second on the cap's credit of one picture.
TEST(CShotr, ChangesAreTakenAtOnceAsFarAsTheCapsCreditGoes) {
  beamora::test::Watchdog watchdog(30s, "CShotr telling source, changes");
  Collector c;
  auto owned = std::make_unique<TellingSource>();
  TellingSource* source = owned.get();
  CShotr shotr(std::move(owned));
  shotr.SetCursorMode(false);
  shotr.SetMaxFrameTime(0);
  shotr.SetMaxFPS(1);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 64, 48), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
  for (const ShotrRect& r : {ShotrRect{10, 20, 19, 25}, ShotrRect{40, 5, 45, 9}}) {
    c.Clear();
    const auto changed = std::chrono::steady_clock::now();
    source->Fill(r, 0xFF00FF00u);
    ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) {
      return std::any_of(s.begin(), s.end(), [](const Seen& b) { return !IsBoundary(b); });
    }));
    const auto delivered = std::chrono::steady_clock::now();
    const std::vector<Seen> seen = c.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].rect, r);
    EXPECT_EQ(PixelAt(seen[0], r.left + 1, r.top + 1), 0xFF00FF00u);
    EXPECT_LT(delivered - changed, 500ms) << "the change waited for the end of its period";
  }
  shotr.Close();
  EXPECT_EQ(source->grabs(), 3);
}

TEST(CShotr, PlaysItsScriptOnItsOwnThreadAndStopsCleanly) {
  beamora::test::Watchdog watchdog(30s, "CShotr script");
  Collector c;
  CShotr shotr(std::make_unique<SyntheticCaptureSource>(Script()));
  shotr.SetMaxFPS(200);
  shotr.SetRectDist(4);
  int w = 0, h = 0;
  shotr.GetWindowSize(w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 64, 48), 0);
  shotr.GetFrameBufSize(w, h);
  EXPECT_EQ(w, 64);
  ASSERT_TRUE(shotr.Start());
  EXPECT_EQ(shotr.GetStatus(), STATUS_RUNNING);
  // Whole picture, two fragments, boundary, one merged block, then boundaries.
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return s.size() >= 6; }));
  shotr.Stop();
  EXPECT_EQ(shotr.GetStatus(), STATUS_STOPPED);
  const std::vector<Seen> seen = c.Take();
  EXPECT_NE(shotr.GetFirstCapTime(), 0);

  ASSERT_GE(seen.size(), 6u);
  for (const Seen& s : seen) EXPECT_NE(s.thread, std::this_thread::get_id());
  EXPECT_EQ(seen[0].rect, (ShotrRect{0, 0, 63, 47}));
  EXPECT_FALSE(seen[0].full_frame);
  EXPECT_EQ(PixelAt(seen[0], 5, 7), CaptureScript::Background(5, 7));
  EXPECT_EQ(seen[1].rect, (ShotrRect{0, 0, 3, 3}));
  EXPECT_EQ(seen[1].frag, 1);
  EXPECT_EQ(seen[1].total, 2);
  EXPECT_EQ(PixelAt(seen[1], 2, 2), 0xFF0000FFu);
  EXPECT_EQ(seen[2].rect, (ShotrRect{50, 40, 60, 45}));
  EXPECT_EQ(seen[2].frag, 2);
  EXPECT_EQ(seen[2].total, 2);
  EXPECT_LT(seen[3].rect.top, 0) << "a period without damage gives a boundary block";
  EXPECT_EQ(seen[4].rect, (ShotrRect{10, 10, 15, 12}));
  EXPECT_EQ(seen[4].total, 1);
  EXPECT_EQ(PixelAt(seen[4], 13, 10), CaptureScript::Background(13, 10));  // the gap
  EXPECT_EQ(PixelAt(seen[4], 14, 11), 0xFFFF0000u);
  EXPECT_LT(seen[5].rect.top, 0);

  // Nothing arrives after Stop returned. The marker is a new run: it starts with a whole
  // picture, and a block of the old run (by now only boundaries) that came late would stand
  // before it.
  const size_t count = seen.size();
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([&](const std::vector<Seen>& s) { return s.size() > count; }));
  shotr.Stop();
  const std::vector<Seen> later = c.Take();
  EXPECT_EQ(later[count].rect, (ShotrRect{0, 0, 63, 47})) << "a block of the stopped run came late";
}

TEST(CShotr, RefreshDeliversTheWholePictureEvenWhenPaused) {
  beamora::test::Watchdog watchdog(30s, "CShotr refresh");
  Collector c;
  CShotr shotr(std::make_unique<SyntheticCaptureSource>(Script()));
  shotr.SetMaxFPS(200);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 64, 48), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return s.size() >= 2; }));
  shotr.Pause();
  EXPECT_EQ(shotr.GetStatus(), STATUS_PAUSED);
  // The loop delivers in order: a block already on its way when Pause returned comes before
  // the refresh asked for now, and the refresh ends what the pause let through.
  shotr.RefreshScreen();
  ASSERT_TRUE(
      c.WaitFor([](const std::vector<Seen>& s) { return !s.empty() && s.back().full_frame; }));
  c.Clear();
  // Let many frame periods pass, counted by a second source at the same rate, then ask for a
  // refresh: anything the paused source delivered meanwhile would stand before it.
  Collector pace;
  CShotr pacer(std::make_unique<SyntheticCaptureSource>(Script()));
  pacer.SetMaxFPS(200);
  ASSERT_GE(pacer.Open(&Collector::Callback, &pace, 64, 48), 0);
  ASSERT_TRUE(pacer.Start());
  ASSERT_TRUE(pace.WaitFor([](const std::vector<Seen>& s) { return s.size() >= 12; }));
  pacer.Close();
  shotr.RefreshScreen();
  ASSERT_TRUE(
      c.WaitFor([](const std::vector<Seen>& s) { return !s.empty() && s.back().full_frame; }));
  std::vector<Seen> seen = c.Take();
  ASSERT_EQ(seen.size(), 1u) << "a paused source delivers nothing but refreshes";
  EXPECT_TRUE(seen[0].full_frame);
  EXPECT_EQ(seen[0].rect, (ShotrRect{0, 0, 63, 47}));
  EXPECT_EQ(seen[0].frag, 1);
  EXPECT_EQ(seen[0].total, 1);
  shotr.Resume();
  c.Clear();
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
  shotr.Close();
}

TEST(CShotr, SixteenBitDeliveryAndRestart) {
  beamora::test::Watchdog watchdog(30s, "CShotr 16-bit");
  Collector c;
  CShotr shotr(std::make_unique<SyntheticCaptureSource>(Script()));
  shotr.SetMaxFPS(200);
  shotr.SetBitCount(16);
  shotr.Set16BitRGB(true);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 64, 48), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return s.size() >= 2; }));
  shotr.Stop();
  std::vector<Seen> seen = c.Take();
  EXPECT_EQ(seen[0].format, uint32_t(COLOR_FORMAT_RGB565));
  EXPECT_EQ(PixelAt(seen[1], 1, 1), 0xFF0000FFu);  // pure blue survives 565
  // Stop and Start again: a fresh thread, a fresh whole picture.
  c.Clear();
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
  shotr.Close();
  EXPECT_EQ(c.Take()[0].rect, (ShotrRect{0, 0, 63, 47}));
}

TEST(CShotr, OpenRefusesBadArguments) {
  Collector c;
  CShotr shotr(std::make_unique<SyntheticCaptureSource>(Script()));
  EXPECT_LT(shotr.Open(nullptr, &c, 64, 48), 0);
  EXPECT_LT(shotr.Open(&Collector::Callback, &c, 0, 48), 0);
  EXPECT_FALSE(shotr.Start());  // not opened
  shotr.SetScreenCapture(3);
  int w = -1, h = -1;
  shotr.GetWindowSize(w, h);
  EXPECT_EQ(w, 0);  // no such monitor
}

TEST(CShotr, DefaultFactoryAndInstalledFactory) {
  int made = 0;
  SetCaptureSourceFactory([&made] {
    ++made;
    return std::make_unique<SyntheticCaptureSource>(Script());
  });
  {
    CShotr shotr;
    int w = 0, h = 0;
    shotr.GetWindowSize(w, h);
    EXPECT_EQ(w, 64);
  }
  SetCaptureSourceFactory(nullptr);
  EXPECT_EQ(made, 1);
  CShotr fallback;
  int w = 0, h = 0;
  fallback.GetWindowSize(w, h);
  EXPECT_EQ(w, 1280);
}

TEST(DisplaySettings, BackupsAreRestored) {
  ClearDisplayState();
  SetDXEMode(1);
  BackupComposition();
  SetComposition(0);
  EXPECT_EQ(GetAccel(), 5);
  BackupAccel();
  SetAccel(0);
  SetDirectDraw(1);
  BackupUAC();
  SetUAC(0, 0);
  EXPECT_EQ(SetDisplayEx(5, 1280, 720, 16, 1), 0);
  EXPECT_NE(SetDisplayEx(3, 1280, 720, 16, 1), 0);
  EXPECT_FALSE(SetDisplay(0, -1, 720, 32));
  EXPECT_EQ(GetAccel(), 0);
  RestoreAllDispSetting();
  EXPECT_EQ(GetAccel(), 5);
  const std::vector<std::string> log = DisplayCallLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "SetDXEMode 1");
  EXPECT_EQ(log.back(), "RestoreAllDispSetting");
  ClearDisplayState();
}

// A running program's calls reach the file SHOTRKIT_RECORD names, line by line.
TEST(DisplaySettings, CallsGoToTheRecordFile) {
  beamora::test::TempDir dir;
  const std::string record = (dir.path() / "display.txt").string();
  ClearDisplayState();
  {
    beamora::test::ScopedEnv env("SHOTRKIT_RECORD", record);
    SetAccel(0);
    SetComposition(1);
  }
  SetDirectDraw(0);
  EXPECT_EQ(beamora::test::ReadFileText(record), "SetAccel 0\nSetComposition 1\n");
  ClearDisplayState();
}

}  // namespace

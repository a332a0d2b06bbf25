// The capture pool over the synthetic capture source: sharing by source key, fan-out with each
// client's own state, pause and stop bookkeeping, refresh of paused clients, still images, and
// control calls in any order while frames flow.
#include "ShotrPool.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/Text.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

using namespace std::chrono_literals;

// One image client as the pool sees it: a callback that records what reached it.
class FakeClient {
 public:
  struct Got {
    int width, height;
    bool full_frame, boundary;
  };
  static int OnCapture(IMAGE_BLOCK* b, void* context) {
    auto* self = static_cast<FakeClient*>(context);
    if (self->closed_.load()) self->after_close_.fetch_add(1);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->got_.push_back({b->width, b->height, b->fullFrame != 0, b->top < 0});
    self->cv_.notify_all();
    return 0;
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return pred(got_); });
  }
  static size_t FullFrames(const std::vector<Got>& got) {
    size_t n = 0;
    for (const Got& g : got) n += g.full_frame;
    return n;
  }
  size_t FullFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return FullFrames(got_);
  }
  std::vector<Got> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    got_.clear();
  }
  std::atomic<bool> closed_{false};
  std::atomic<int> after_close_{0};

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Got> got_;
};

// Installs a synthetic screen that changes every frame, for the duration of a test.
struct SyntheticScreen {
  SyntheticScreen() {
    SetCaptureSourceFactory([] {
      CaptureScript s;
      s.screen_width = 64;
      s.screen_height = 48;
      s.steps = {{{{0, 0, 3, 3}, 0xFF0000FFu}}, {{{0, 0, 3, 3}, 0xFF00FF00u}}};
      s.loop = true;
      return std::make_unique<SyntheticCaptureSource>(s);
    });
  }
  ~SyntheticScreen() { SetCaptureSourceFactory(nullptr); }
};

int Open(ShotrPool& pool, FakeClient& c, int w, int h) {
  pool.SetMaxFPS(&c, 500);
  return pool.Open(&c, &FakeClient::OnCapture, &c, w, h);
}

TEST(ShotrPool, SourceKeyIsTheFirstNineFieldsAndThePath) {
  IBClientSettings a;
  IBClientSettings b = a;
  b.maxFPS = 5;  // not part of the key
  b.cursorScale = 2;
  EXPECT_EQ(ShotrPool::MakeSourceKey(a), ShotrPool::MakeSourceKey(b));
  EXPECT_EQ(ShotrPool::MakeSourceKey(a).size(), sizeof(HWND) + 4 * 4 + 2 + 3);
  struct Change {
    const char* name;
    void (*apply)(IBClientSettings&);
  };
  const Change changes[] = {
      {"height", [](IBClientSettings& s) { s.height = 1; }},
      {"monitor", [](IBClientSettings& s) { s.monitor = 1; }},
      {"rotation", [](IBClientSettings& s) { s.rotation = 1; }},
      {"bits", [](IBClientSettings& s) { s.bitCount = 16; }},
      {"565", [](IBClientSettings& s) { s.rgb565 = 1; }},
      {"cap layer", [](IBClientSettings& s) { s.capLayer = 1; }},
      {"window flag", [](IBClientSettings& s) { s.windowFlag = 1; }},
      {"image", [](IBClientSettings& s) { s.imageFile = L"a.jpg"; }},
  };
  for (const Change& c : changes) {
    IBClientSettings s;
    c.apply(s);
    EXPECT_NE(ShotrPool::MakeSourceKey(s), ShotrPool::MakeSourceKey(a)) << c.name;
  }
}

TEST(ShotrPool, IdenticalClientsShareOneSourceAndEachGetsEveryBlock) {
  beamora::test::Watchdog watchdog(30s, "pool sharing");
  SyntheticScreen screen;
  ShotrPool pool;
  FakeClient a, b;
  ASSERT_GE(Open(pool, a, 64, 48), 0);
  ASSERT_TRUE(pool.Start(&a));
  ASSERT_GE(Open(pool, b, 64, 48), 0);  // releases and replaces the first source
  EXPECT_EQ(pool.SourceCount(), 1u);
  ASSERT_TRUE(pool.Start(&b));
  a.Clear();
  ASSERT_TRUE(a.WaitFor([](auto& g) { return g.size() >= 5; }));
  ASSERT_TRUE(b.WaitFor([](auto& g) { return g.size() >= 5; }));
  EXPECT_EQ(pool.GetState(&a), ShotrPool::kPlaying);
  pool.Close(&a);
  pool.Close(&b);
  EXPECT_EQ(pool.SourceCount(), 0u);
  EXPECT_EQ(pool.GetState(&a), ShotrPool::kStopped);
}

TEST(ShotrPool, ClientsDifferingInHeightGetTheirOwnSourceAndPicture) {
  beamora::test::Watchdog watchdog(30s, "pool sizes");
  SyntheticScreen screen;
  ShotrPool pool;
  FakeClient a, b;
  ASSERT_GE(Open(pool, a, 64, 48), 0);
  ASSERT_GE(Open(pool, b, 64, 24), 0);
  EXPECT_EQ(pool.SourceCount(), 2u);
  ASSERT_TRUE(pool.Start(&a));
  ASSERT_TRUE(pool.Start(&b));
  ASSERT_TRUE(a.WaitFor([](auto& g) { return g.size() >= 3; }));
  ASSERT_TRUE(b.WaitFor([](auto& g) { return g.size() >= 3; }));
  pool.Close(&a);
  pool.Close(&b);
  for (const auto& g : a.Take()) EXPECT_EQ(g.height, 48);
  for (const auto& g : b.Take()) EXPECT_EQ(g.height, 24);
}

// Between two refreshes of one client, nothing but the refresh reaches a paused client.
size_t BlocksBetweenRefreshes(ShotrPool& pool, FakeClient& marker, FakeClient& watched) {
  const size_t full = marker.FullFrames();
  pool.Refresh(&marker);
  EXPECT_TRUE(marker.WaitFor([&](auto& g) { return FakeClient::FullFrames(g) > full; }));
  watched.Clear();
  pool.Refresh(&marker);
  EXPECT_TRUE(marker.WaitFor([&](auto& g) { return FakeClient::FullFrames(g) > full + 1; }));
  return watched.Take().size();
}

TEST(ShotrPool, PauseAndStopBookkeepingOnASharedSource) {
  beamora::test::Watchdog watchdog(30s, "pool pause");
  SyntheticScreen screen;
  ShotrPool pool;
  FakeClient a, b;
  ASSERT_GE(Open(pool, a, 64, 48), 0);
  ASSERT_GE(Open(pool, b, 64, 48), 0);
  ASSERT_TRUE(pool.Start(&a));
  ASSERT_TRUE(pool.Start(&b));
  // One of two paused: the source goes on for the other.
  pool.Pause(&a);
  b.Clear();
  ASSERT_TRUE(b.WaitFor([](auto& g) { return g.size() >= 3; }));
  // Both paused: the source pauses; a paused client gets one full frame per refresh, and the
  // other paused client gets nothing.
  pool.Pause(&b);
  EXPECT_EQ(BlocksBetweenRefreshes(pool, a, b), 0u);
  a.Clear();
  EXPECT_EQ(BlocksBetweenRefreshes(pool, b, a), 0u);
  // Stopping one of two paused clients pauses the source; stopping the last closes it.
  pool.Stop(&a);
  EXPECT_EQ(pool.SourceCount(), 1u);
  pool.Stop(&b);
  EXPECT_EQ(pool.SourceCount(), 0u);
  // Resuming is a new Open and Start.
  ASSERT_GE(Open(pool, a, 64, 48), 0);
  ASSERT_TRUE(pool.Start(&a));
  a.Clear();
  ASSERT_TRUE(a.WaitFor([](auto& g) { return g.size() >= 2; }));
  pool.Close(&a);
}

TEST(ShotrPool, StillImageArrivesInsideStartAndOnEveryRefresh) {
  beamora::test::TempDir dir;
  std::vector<uint8_t> pixels(32 * 24 * 3, 0x80);
  tjhandle tj = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, pixels.data(), 32, 96, 24, TJPF_BGR, &jpeg, &size, TJSAMP_420, 90, 0),
            0);
  const std::string path = (dir.path() / "slide.jpg").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(jpeg), long(size));
  tjFree(jpeg);
  tjDestroy(tj);

  ShotrPool pool;
  FakeClient a;
  pool.SetImageFile(&a, beamora::base::Utf8ToWide(path));
  ASSERT_EQ(pool.Open(&a, &FakeClient::OnCapture, &a, 64, 48), 0);
  int w = 0, h = 0;
  pool.GetFrameBufSize(&a, w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);
  ASSERT_TRUE(pool.Start(&a));
  ASSERT_EQ(a.Take().size(), 1u) << "delivered before Start returned";
  EXPECT_TRUE(a.Take()[0].full_frame);
  pool.Pause(&a);
  pool.Refresh(&a);
  EXPECT_EQ(a.Take().size(), 2u);
  pool.Close(&a);
  EXPECT_EQ(pool.SourceCount(), 0u);

  FakeClient missing;
  pool.SetImageFile(&missing, L"/nonexistent/slide.jpg");
  EXPECT_LT(pool.Open(&missing, &FakeClient::OnCapture, &missing, 64, 48), 0);
  EXPECT_EQ(pool.SourceCount(), 0u) << "a failed Open stores no source";
  EXPECT_FALSE(pool.Start(&missing));
  pool.Close(&missing);
}

// Control calls of three clients in random order while frames flow: no deadlock, no callback
// after Close returned (TSan and ASan builds check the rest).
TEST(ShotrPool, ControlCallsInAnyOrderAreClean) {
  beamora::test::Watchdog watchdog(60s, "pool any order");
  SyntheticScreen screen;
  auto pool = ShotrPool::Acquire();
  EXPECT_EQ(pool, ShotrPool::Acquire()) << "one pool per process";
  FakeClient clients[3];
  std::mt19937 rng(1234);
  for (int i = 0; i < 300; ++i) {
    FakeClient& c = clients[rng() % 3];
    switch (rng() % 7) {
      case 0:
        c.closed_ = false;
        Open(*pool, c, 64, (rng() % 2) ? 48 : 24);
        break;
      case 1:
        pool->Start(&c);
        break;
      case 2:
        pool->Pause(&c);
        break;
      case 3:
        pool->Refresh(&c);
        break;
      case 4:
        pool->Stop(&c);
        c.closed_ = true;
        break;
      case 5:
        pool->Close(&c);
        c.closed_ = true;
        break;
      case 6:
        pool->SetMaxFPS(&c, 200 + int(rng() % 300));
        pool->SetCursorMode(&c, rng() % 2);
        break;
    }
    if (i % 50 == 0) std::this_thread::sleep_for(2ms);
  }
  for (FakeClient& c : clients) {
    pool->Close(&c);
    c.closed_ = true;
  }
  EXPECT_EQ(pool->SourceCount(), 0u);
  for (FakeClient& c : clients) EXPECT_EQ(c.after_close_.load(), 0);
}

}  // namespace

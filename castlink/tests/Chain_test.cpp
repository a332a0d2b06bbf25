#include "Chain.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "ChainRunner.h"
#include "HashTree.h"
#include "LifeTime.h"
#include "Watchdog.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/TickClock.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::base::ScopedFakeClock;
using test::ChainRunner;

// Records the wait each round would use after the timers had their say, and how often it ran.
class RoundProbe : public ChainObject {
 public:
  void PreSelect(SelectSets&, uint32_t* block_ms) override {
    last_block_ms = *block_ms;
    ++rounds;
  }
  void Destroy() override { ++destroyed; }
  std::atomic<uint32_t> last_block_ms{0};
  std::atomic<int> rounds{0};
  std::atomic<int> destroyed{0};
};

class ChainTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{30s, "chain test"};
  ScopedFakeClock clock_;
  ChainRunner runner_;
  std::vector<std::string> log_;  // touched on the chain thread only, read after SyncChain

  LifeTime& timers() { return runner_.chain().lifetime(); }
  LifeTime::Callback Log(std::string what) {
    return [this, what] { log_.push_back(what); };
  }
  void Advance(uint64_t ms) {
    clock_->Advance(ms);
    runner_.chain().ForceUnblockChain();
    runner_.SyncChain();
  }
};

TEST_F(ChainTest, TimersRunInExpiryOrderAndEqualExpiriesNewestFirst) {
  int keys[4];
  runner_.Start();
  runner_.RunOnChain([&] {
    timers().LifeTimeAdd(&keys[0], 300, Log("c"));
    timers().LifeTimeAdd(&keys[1], 100, Log("a-old"));
    timers().LifeTimeAdd(&keys[2], 100, Log("a-new"));
    timers().LifeTimeAdd(&keys[3], 200, Log("b"));
  });
  Advance(99);
  EXPECT_TRUE(log_.empty());
  Advance(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"a-new", "a-old"}));
  Advance(200);
  EXPECT_EQ(log_, (std::vector<std::string>{"a-new", "a-old", "b", "c"}));
  EXPECT_EQ(timers().size(), 0u);
}

TEST_F(ChainTest, DelayZeroRunsInTheNextRoundWithoutTheClockMoving) {
  int key;
  runner_.Start();
  runner_.RunOnChain([&] { timers().LifeTimeAdd(&key, 0, Log("now")); });
  runner_.SyncChain();
  EXPECT_EQ(log_, std::vector<std::string>{"now"});
}

TEST_F(ChainTest, RemovingFromAnotherCallbackOfTheSameRoundRunsDestroyInstead) {
  int first, second;
  runner_.Start();
  runner_.RunOnChain([&] {
    // Both expire together; the newer ("remover") runs first and removes the other.
    timers().LifeTimeAdd(&second, 50, Log("second"), Log("second destroyed"));
    timers().LifeTimeAdd(&first, 50, [&] {
      log_.push_back("remover");
      timers().LifeTimeRemove(&second);
    });
  });
  Advance(50);
  EXPECT_EQ(log_, (std::vector<std::string>{"remover", "second destroyed"}));
}

TEST_F(ChainTest, RemovingAnAbsentTimerDoesNotCancelALaterOne) {
  // The web client cancels idle timers that may already have fired; such a removal must not
  // swallow the next timer added under the same data.
  int key;
  runner_.Start();
  runner_.RunOnChain([&] {
    timers().LifeTimeRemove(&key);
    timers().LifeTimeAdd(&key, 10, Log("fired"), Log("destroyed"));
  });
  Advance(10);
  EXPECT_EQ(log_, std::vector<std::string>{"fired"});
}

TEST_F(ChainTest, RemoveAndFlushRunDestroyCallbacks) {
  int a, b;
  timers().LifeTimeAdd(&a, 10, Log("a"), Log("a destroyed"));
  timers().LifeTimeAdd(&a, 20, Log("a2"), Log("a2 destroyed"));
  timers().LifeTimeAdd(&b, 30, Log("b"), Log("b destroyed"));
  timers().LifeTimeRemove(&a);
  EXPECT_EQ(log_, (std::vector<std::string>{"a destroyed", "a2 destroyed"}));
  timers().LifeTimeFlush();
  EXPECT_EQ(log_.back(), "b destroyed");
  EXPECT_EQ(timers().size(), 0u);
}

TEST_F(ChainTest, WaitFollowsTheNearestTimerAndADayTimerDoesNotSpin) {
  auto* probe = runner_.chain().AddToChain(std::make_unique<RoundProbe>());
  // The wait the probe saw in the round in which fn ran on the chain (the probe comes after the
  // timers in that round).
  auto block_after = [&](const std::function<void()>& fn) {
    int round = 0;
    runner_.RunOnChain([&] {
      fn();
      round = probe->rounds.load();
    });
    while (probe->rounds.load() == round) std::this_thread::yield();
    return probe->last_block_ms.load();
  };
  int key, near;
  runner_.Start();
  EXPECT_EQ(block_after([] {}), Chain::kMaxBlockMs);  // nothing scheduled: one day
  EXPECT_EQ(block_after([&] { timers().LifeTimeAdd(&key, Chain::kMaxBlockMs, Log("day")); }),
            Chain::kMaxBlockMs);
  EXPECT_EQ(block_after([&] { timers().LifeTimeAdd(&near, 5000, Log("near")); }), 5000u);

  // A day later (in steps, as a clock moves) both have run once and the wait is a day again.
  Advance(5000);
  for (int hour = 0; hour < 24; ++hour) Advance(3600u * 1000u);
  EXPECT_EQ(log_, (std::vector<std::string>{"near", "day"}));
  EXPECT_EQ(block_after([] {}), Chain::kMaxBlockMs);
}

TEST_F(ChainTest, StopDestroysEveryObjectOnceAndLaterTimersOnlyDestroy) {
  auto* one = runner_.chain().AddToChain(std::make_unique<RoundProbe>());
  auto* two = runner_.chain().AddToChain(std::make_unique<RoundProbe>());
  int key;
  timers().LifeTimeAdd(&key, 1000, Log("never"), Log("flushed"));
  runner_.Start();
  runner_.SyncChain();
  runner_.Stop();
  EXPECT_EQ(one->destroyed.load(), 1);
  EXPECT_EQ(two->destroyed.load(), 1);
  EXPECT_EQ(log_, std::vector<std::string>{"flushed"});
  timers().LifeTimeAdd(&key, 0, Log("after end"), Log("destroyed at once"));
  EXPECT_EQ(log_.back(), "destroyed at once");
  EXPECT_EQ(runner_.chain().RunChain(), -1);
}

TEST(ChainLifecycle, AChainFreedWithoutRunningDestroysItsObjectsOnce) {
  auto chain = Chain::CreateChain();
  ASSERT_TRUE(chain);
  std::atomic<int> destroyed{0};
  struct Counted : ChainObject {
    explicit Counted(std::atomic<int>& n) : n(n) {}
    void Destroy() override { ++n; }
    std::atomic<int>& n;
  };
  chain->AddToChain(std::make_unique<Counted>(destroyed));
  chain.reset();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(ChainLifecycle, AChainThatCannotBeMadeIsAnErrorNotAnExit) {
  // Out of descriptors, the wake-up handle cannot be made: the creator hears why and the
  // process goes on (a child process, so the limit touches nothing else).
  auto create_without_descriptors = [] {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_NOFILE, &none);
    int error = 0;
    auto chain = Chain::CreateChain(&error);
    std::_Exit(!chain && error == -beamora::base::kWsaEMfile ? 0 : 1);
  };
  EXPECT_EXIT(create_without_descriptors(), ::testing::ExitedWithCode(0), "");
}

TEST(HashTree, CaseRuleDecidesWhetherHostAndHOSTAreOneKey) {
  HashTree<int> insensitive(true);
  insensitive.HashTreeFind("Host", true)->value = 1;
  ASSERT_NE(insensitive.HashTreeFind("HOST"), nullptr);
  EXPECT_EQ(insensitive.HashTreeFind("HOST")->value, 1);
  EXPECT_EQ(insensitive.size(), 1u);

  HashTree<int> exact(false);
  exact.HashTreeFind("Host", true)->value = 1;
  EXPECT_EQ(exact.HashTreeFind("HOST"), nullptr);
  exact.HashTreeFind("HOST", true)->value = 2;
  EXPECT_EQ(exact.HashTreeFind("Host")->value, 1);
  EXPECT_EQ(exact.size(), 2u);
}

TEST(HashTree, HashFollowsTheKeyLengthRule) {
  struct Case {
    std::string key;
    uint32_t hash;
  } cases[] = {
      {"", 0},
      {"ab", 0x6261},
      {"abcd", 0x64636261},
      {"abcde", 0x64636261u ^ 0x65646362u},                     // first 4 ^ last 4
      {"abcdefghij", 0x64636261u ^ 0x6a696867u ^ 0x69686766u},  // and 4 at n / 2
  };
  for (const Case& c : cases) EXPECT_EQ(HashTreeHash(c.key, false), c.hash) << c.key;
  EXPECT_EQ(HashTreeHash("ABCDEFGHIJ", true), HashTreeHash("abcdefghij", false));
}

TEST(HashTree, CollidingKeysStayApartAndOrderIsInsertionOrder) {
  // Same length, same first, middle and last four bytes: the same hash, different keys.
  HashTree<int> tree;
  const std::string a = "1.2.3.4:80:0", b = "1.2.9.4:80:0";
  ASSERT_EQ(HashTreeHash(a, false), HashTreeHash(b, false));
  tree.HashTreeFind(a, true)->value = 1;
  tree.HashTreeFind("zzz", true)->value = 2;
  tree.HashTreeFind(b, true)->value = 3;
  EXPECT_EQ(tree.HashTreeFind(a)->value, 1);
  EXPECT_EQ(tree.HashTreeFind(b)->value, 3);
  EXPECT_TRUE(tree.HashTreeRemove("zzz"));
  EXPECT_FALSE(tree.HashTreeRemove("zzz"));
  std::vector<int> order;
  for (const auto& entry : tree) order.push_back(entry.value);
  EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace castlink

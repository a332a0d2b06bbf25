/*
 * Unit tests for PanelWatcher and SlideshowScore. Most cases call RunCycle directly with a
 * FakeProbe that plays a scripted list of foreground windows. Reports go through Collect into the
 * shared log, and the tests compare them as (id, state) pairs. One case runs the real watcher
 * thread. The SlideshowScore cases point XDG_DATA_HOME at a fresh temporary directory, because the
 * first case relies on the key being absent.
 */
#include "PanelWatcher.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>

#include "ReportLog.h"
#include "SlideshowScore.h"
#include "TestEnv.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/SystemError.h"

namespace panelwatch {
namespace {

using test::Collect;
using test::Report;
using test::TakeReports;

// A second callback at a different address, used to show that Stop compares against the registered
// pointer.
void Other(int32_t, int32_t) {}

// Plays back foreground windows, one per cycle.
class FakeProbe : public DesktopProbe {
 public:
  std::deque<std::optional<ForegroundWindow>> script;
  std::optional<ForegroundWindow> Foreground() override {
    // Calling front() on an empty deque is undefined, so every script must hold at least one entry
    // for each cycle that asks for the foreground window.
    std::optional<ForegroundWindow> next = script.front();
    script.pop_front();
    return next;
  }
};

std::optional<ForegroundWindow> Full(const char* class_name = "App") {
  return ForegroundWindow{true, class_name};
}
std::optional<ForegroundWindow> Windowed(const char* class_name = "App") {
  return ForegroundWindow{false, class_name};
}

// A watcher whose own thread has no desktop, so only the test's cycles report.
class PanelWatcherTest : public ::testing::Test {
 protected:
  // The report log is process-wide, so reports left over from earlier cases are drained first.
  void SetUp() override { TakeReports(); }
  std::atomic<long> level_{kDdOk};
  // level_ is atomic because the test writes it while the callable belongs to a watcher that runs
  // its own thread.
  PanelWatcher watcher_{[] { return std::unique_ptr<DesktopProbe>(); },
                        [this] { return level_.load(); }};
  FakeProbe probe_;
};

MonitorWindowClass Record(int32_t id, const char* class_name) {
  MonitorWindowClass record{};
  record.id = id;
  // Copying at most size-1 bytes into the zero-initialised record keeps the name terminated even
  // when it is too long.
  strncpy(record.class_name, class_name, sizeof record.class_name - 1);
  return record;
}

TEST_F(PanelWatcherTest, OptionsKeepTheIntervalWithinLimits) {
  EXPECT_EQ(watcher_.interval_ms(), 100u);
  EXPECT_EQ(watcher_.mode(), 0);
  struct Case {
    int interval;
    uint32_t expected;
  } cases[] = {{10, 20}, {-5, 20}, {20, 20}, {250, 250}, {5000, 5000}, {9000, 5000}};
  for (const Case& c : cases) {
    watcher_.SetOptions(c.interval, 7);
    EXPECT_EQ(watcher_.interval_ms(), c.expected) << c.interval;
    EXPECT_EQ(watcher_.mode(), 7);
  }
}

TEST_F(PanelWatcherTest, AddWindowClassAnswersItsCodes) {
  const MonitorWindowClass good = Record(5, "Presenter");
  EXPECT_EQ(watcher_.AddWindowClass(&good), -1) << "mode 0 takes no records";
  watcher_.SetOptions(100, 1);
  // A record running into an unreadable page, and one inside it.
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages are mapped and the second is made unreadable. The first 100 bytes of a 264-byte
  // record are placed at the end of the first page, so reading that record runs into the protected
  // page. The test expects -2 for it, and for a record that starts inside the protected page, with
  // no crash.
  auto* pages = static_cast<char*>(
      mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(pages, MAP_FAILED);
  ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
  memcpy(pages + page - 100, &good, 100);
  const MonitorWindowClass zero = Record(0, "Presenter");
  const MonitorWindowClass negative = Record(-5, "Presenter");
  struct Case {
    const void* record;
    int result;
  } cases[] = {
      {nullptr, -2}, {pages + page - 100, -2}, {pages + page, -2},
      {&zero, -3},   {&negative, -3},          {&good, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(watcher_.AddWindowClass(c.record), c.result);
  munmap(pages, 2 * page);
}

TEST_F(PanelWatcherTest, ModeZeroReportsEveryFullScreenCycleAndTheEndOnce) {
  ASSERT_EQ(watcher_.Start(Collect), 0);
  // Traced: Full gives (1,1), Full gives (1,1), the first Windowed gives (1,0), and the second
  // Windowed gives nothing. nullopt gives nothing, Full gives (1,1), nullopt gives nothing, and
  // the final Windowed gives (1,0).
  probe_.script = {Full(),       Full(), Windowed(),   Windowed(),
                   std::nullopt, Full(), std::nullopt, Windowed()};
  const size_t cycles = probe_.script.size();
  for (size_t i = 0; i < cycles; ++i) watcher_.RunCycle(probe_);
  // No foreground window ends the check without a report.
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{1, 1}, {1, 1}, {1, 0}, {1, 1}, {1, 0}}));
}

TEST_F(PanelWatcherTest, WatchedClassesAreReportedOnceEachWayIgnoringCase) {
  ASSERT_EQ(watcher_.Start(Collect), 0);
  watcher_.SetOptions(100, 1);
  for (const MonitorWindowClass& record :
       {Record(7, "Presenter"), Record(8, "PRESENTER"), Record(9, "Other")}) {
    ASSERT_EQ(watcher_.AddWindowClass(&record), 0);
  }
  // Traced: the first Full("presenter") matches ids 7 and 8 in the order they were added, ignoring
  // case. The second Full reports nothing. The first Windowed gives (7,0) and (8,0), the second
  // gives nothing, and Full("Other") gives (9,1).
  probe_.script = {Full("presenter"), Full("presenter"), Windowed("presenter"),
                   Windowed("presenter"), Full("Other")};
  for (int i = 0; i < 5; ++i) watcher_.RunCycle(probe_);
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{7, 1}, {8, 1}, {7, 0}, {8, 0}, {9, 1}}));
}

TEST_F(PanelWatcherTest, ExclusiveModeChangesAreReportedAsIdZero) {
  ASSERT_EQ(watcher_.Start(Collect), 0);
  probe_.script = {Full(), Full()};
  // The script holds only two entries, and the reports show the cycles that change the exclusive
  // state skip the probe. Cycle 1 enters, giving (0,1). Cycle 2 checks full screen, giving (1,1).
  // Cycle 3 leaves, giving (0,0). Cycle 4 checks full screen again, giving (1,1).
  level_ = kDdErrExclusiveModeAlreadySet;
  watcher_.RunCycle(probe_);  // enters: no full-screen check in this cycle
  watcher_.RunCycle(probe_);  // still held: the full-screen check runs
  level_ = kDdOk;
  watcher_.RunCycle(probe_);  // leaves
  watcher_.RunCycle(probe_);
  EXPECT_EQ(TakeReports(), (std::vector<Report>{{0, 1}, {1, 1}, {0, 0}, {1, 1}}));
}

TEST_F(PanelWatcherTest, StopClearsOnlyTheRegisteredCallback) {
  ASSERT_EQ(watcher_.Start(Collect), 0);
  // A second Start keeps Collect registered; Stop(Other) answering -1 shows this.
  ASSERT_EQ(watcher_.Start(Other), 0);  // already registered: nothing changes
  EXPECT_EQ(watcher_.Stop(Other), -1);
  EXPECT_EQ(watcher_.Stop(Collect), 0);
  EXPECT_EQ(watcher_.Stop(Collect), -1);
  probe_.script = {Full()};
  // With no callback registered, a full-screen cycle reports nothing.
  watcher_.RunCycle(probe_);
  EXPECT_TRUE(TakeReports().empty());
}

TEST(PanelWatcherThreadTest, StartReturnsOnceTheWatcherRunsAndReportsFromIt) {
  TakeReports();
  // The factory is called on the watcher's thread. The test expects it to have run by the time
  // Start returns.
  std::atomic<bool> made = false;
  PanelWatcher watcher(
      [&] {
        made = true;
        auto probe = std::make_unique<FakeProbe>();
        // 100000 entries at the 20 ms minimum interval last about 2000 seconds, far longer than
        // the 5-second polling loop below.
        for (int i = 0; i < 100000; ++i) probe->script.push_back(Full());
        return probe;
      },
      [] { return kDdOk; });
  watcher.SetOptions(20, 0);
  ASSERT_EQ(watcher.Start(Collect), 0);
  EXPECT_TRUE(made);
  bool reported = false;
  // The loop polls at most 500 times, 10 ms apart, which is 5 seconds.
  for (int i = 0; i < 500 && !reported; ++i) {
    reported = !TakeReports().empty();
    if (!reported) usleep(10000);
  }
  EXPECT_TRUE(reported);
  watcher.Release();  // joins; a later Start only registers
  TakeReports();
  // After Release, Collect is still registered, so Stop succeeds. Start then registers it again
  // without watching anything.
  EXPECT_EQ(watcher.Stop(Collect), 0);
  EXPECT_EQ(watcher.Start(Collect), 0);
  EXPECT_EQ(watcher.Stop(Collect), 0);
}

class SlideshowScoreTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_DATA_HOME", dir_.path().c_str(), 1); }
  std::optional<uint32_t> Value() {
    beamora::base::RegistryKey key;
    // size goes in as 4 bytes, the size of a DWORD.
    uint32_t value = 0, size = 4;
    if (beamora::base::RegistryKey::Open(kKey, &key) != 0 ||
        key.QueryValue(L"WinSATSCore", nullptr, &value, &size) != 0) {
      return std::nullopt;
    }
    return value;
  }
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows Photo Gallery\\Slideshow";
  beamora::test::TempDir dir_;
  SlideshowScore score_;
};

TEST_F(SlideshowScoreTest, WithoutTheKeyNothingIsWritten) {
  score_.Save();
  EXPECT_EQ(score_.Set(1), 0);
  EXPECT_EQ(score_.Set(0), 0);
  beamora::base::RegistryKey key;
  // With the key missing, both Set calls answer 0, and neither one creates the key.
  EXPECT_EQ(beamora::base::RegistryKey::Open(kKey, &key), beamora::base::kErrorFileNotFound);
}

TEST_F(SlideshowScoreTest, SwitchedOffAndPutBack) {
  beamora::base::RegistryKey key;
  ASSERT_EQ(beamora::base::RegistryKey::Create(kKey, &key), 0);
  ASSERT_EQ(key.SetDword(L"WinSATSCore", 7), 0);
  score_.Save();
  EXPECT_EQ(score_.Set(1), 0);
  EXPECT_EQ(Value(), 0u);
  EXPECT_EQ(score_.Set(0), 0);
  // Traced: the stored 7 is saved, switched off to 0, then put back to 7.
  EXPECT_EQ(Value(), 7u);
}

TEST_F(SlideshowScoreTest, ValueMissingAtStartIsDeletedOnRestore) {
  beamora::base::RegistryKey key;
  ASSERT_EQ(beamora::base::RegistryKey::Create(kKey, &key), 0);
  score_.Save();
  EXPECT_EQ(score_.Set(1), 0);
  EXPECT_EQ(Value(), 0u);
  EXPECT_EQ(score_.Set(0), 0);
  // The value did not exist at Save, so restoring deletes it instead of writing 0.
  EXPECT_EQ(Value(), std::nullopt);
}

}  // namespace
}  // namespace panelwatch

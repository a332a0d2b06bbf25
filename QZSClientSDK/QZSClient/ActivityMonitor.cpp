#include "ActivityMonitor.h"

#include <algorithm>
#include <atomic>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <new>

#include "CmdClient.h"
#include "QZSClient.h"
#include "beamora/base/TickClock.h"

// The client's channels as one pass sees them.
class ActivityClientChannels : public PreBufChannels {
 public:
  explicit ActivityClientChannels(QZSClient& client) : client_(client) {}
  bool SupportsActivityPreBuffer() const override {
    return client_.cmd().SupportsActivityPreBuffer();
  }
  bool SupportsActivityReset() const override { return client_.cmd().SupportsActivityReset(); }
  uint16_t GetPreBufLevel() const override { return client_.cmd().GetPreBufLevel(); }
  void SetPreBufTime(uint16_t time) override { client_.cmd().SetPreBufTime(time, false, false); }
  void SetImagePreBufLevel(int level) override { client_.SetImagePreBufLevel(level); }

 private:
  QZSClient& client_;
};

namespace {

using Table = std::map<QZSClient*, uint16_t>;

struct MonitorState {
  // Start and stop of the thread; never taken by the thread itself.
  std::mutex threadMutex;
  std::unique_ptr<boost::thread> thread;

  // The client table and the wake-up of the thread's sleep.
  std::mutex tableMutex;
  std::condition_variable_any wake;
  std::unique_ptr<Table> table;
  bool run = false;

  // Written without the table lock, as single 32-bit values.
  std::atomic<uint32_t> lastActivity{0};
  std::atomic<int> lastX{0};
  std::atomic<int> lastY{0};

  // The probe the registering thread and the monitor thread share, one at a time.
  std::mutex probeMutex;
  std::unique_ptr<UserInputProbe> probe;
  std::function<std::unique_ptr<UserInputProbe>()> probeFactory;

  std::mutex observerMutex;
  std::function<void()> passObserver;
};

MonitorState& State() {
  static MonitorState state;
  return state;
}

std::unique_ptr<UserInputProbe> MakeProbe(MonitorState& s) {
  return s.probeFactory ? s.probeFactory() : MakeX11UserInputProbe();
}

// Compares the cursor with the last position and looks at the keys; true on user input.
bool SawInput(MonitorState& s) {
  std::lock_guard<std::mutex> lock(s.probeMutex);
  if (!s.probe) return false;
  int x = 0, y = 0;
  if (s.probe->CursorPosition(&x, &y) && (x != s.lastX.load() || y != s.lastY.load())) {
    s.lastX = x;
    s.lastY = y;
    return true;
  }
  return s.probe->AnyKeyDown();
}

// Passes run on a fixed 100 ms schedule: a pass that ran late is followed at once by the next
// one instead of shifting every later pass, so the period holds on average.
void MonitorThread(uint64_t firstPassMs) {
  MonitorState& s = State();
  uint64_t deadline = firstPassMs;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(s.tableMutex);
      // Unregister wakes the sleep at once when the last client leaves.
      beamora::base::Clock().WaitUntil(s.wake, lock, deadline, [&] { return !s.run; });
      if (!s.run) return;
    }
    deadline = std::max(deadline + ActivityMonitor::kPassMs, beamora::base::Clock().NowMs());
    const uint32_t now = beamora::base::GetTickCount();
    if (SawInput(s)) s.lastActivity = now;
    const uint32_t idle = beamora::base::TickDiff(now, s.lastActivity.load());
    {
      std::lock_guard<std::mutex> lock(s.tableMutex);
      if (!s.run) return;
      if (s.table) {
        for (auto& [client, storedTime] : *s.table) {
          ActivityClientChannels channels(*client);
          ActivityMonitor::RunPass(channels, idle, storedTime);
        }
      }
    }
    std::function<void()> observer;
    {
      std::lock_guard<std::mutex> lock(s.observerMutex);
      observer = s.passObserver;
    }
    if (observer) observer();
  }
}

// Stops and joins the thread and frees the table once it is empty. Called with threadMutex held.
void StopWhenEmpty(MonitorState& s) {
  {
    std::lock_guard<std::mutex> lock(s.tableMutex);
    if (s.table && !s.table->empty()) return;
    s.run = false;
  }
  s.wake.notify_all();
  // The table lock is not held here: the thread's last pass may still need it.
  if (s.thread) {
    s.thread->join();
    s.thread.reset();
  }
  {
    std::lock_guard<std::mutex> lock(s.tableMutex);
    if (s.table && s.table->empty()) s.table.reset();
  }
  // The probe's display connection goes with the thread: the next registration opens its own,
  // so no connection outlives the presentations that needed it (nor the X server it was opened
  // on).
  std::lock_guard<std::mutex> lock(s.probeMutex);
  s.probe.reset();
}

}  // namespace

int ActivityMonitor::Register(QZSClient* client, unsigned short preBufTime) {
  MonitorState& s = State();
  std::lock_guard<std::mutex> threadLock(s.threadMutex);
  {
    std::lock_guard<std::mutex> lock(s.tableMutex);
    if (!s.table) {
      s.table.reset(new (std::nothrow) Table);
      if (!s.table) return kErrNoTable;
    }
  }
  s.lastActivity = 0;
  {
    std::lock_guard<std::mutex> lock(s.probeMutex);
    if (!s.probe) s.probe = MakeProbe(s);
    int x = 0, y = 0;
    if (s.probe && s.probe->CursorPosition(&x, &y)) {
      s.lastX = x;
      s.lastY = y;
    }
  }
  if (!s.thread) {
    {
      std::lock_guard<std::mutex> lock(s.tableMutex);
      s.run = true;
    }
    try {
      s.thread =
          std::make_unique<boost::thread>(MonitorThread, beamora::base::Clock().NowMs() + kPassMs);
    } catch (...) {
      std::lock_guard<std::mutex> lock(s.tableMutex);
      s.run = false;
      return kErrNoThread;
    }
  }
  std::lock_guard<std::mutex> lock(s.tableMutex);
  s.table->emplace(client, preBufTime);  // an existing entry keeps its time
  return 0;
}

void ActivityMonitor::Unregister(QZSClient* client) {
  MonitorState& s = State();
  std::lock_guard<std::mutex> threadLock(s.threadMutex);
  {
    std::lock_guard<std::mutex> lock(s.tableMutex);
    if (s.table && client != nullptr) s.table->erase(client);
  }
  StopWhenEmpty(s);
}

void ActivityMonitor::UnregisterAll() {
  MonitorState& s = State();
  std::lock_guard<std::mutex> threadLock(s.threadMutex);
  {
    std::lock_guard<std::mutex> lock(s.tableMutex);
    if (s.table) s.table->clear();
  }
  StopWhenEmpty(s);
  std::lock_guard<std::mutex> lock(s.probeMutex);
  s.probe.reset();
}

void ActivityMonitor::NoteActivity() { State().lastActivity = beamora::base::GetTickCount(); }

void ActivityMonitor::RunPass(PreBufChannels& channels, uint32_t idleMs, uint16_t storedTime) {
  const auto growingLevel = [&] {
    return channels.GetPreBufLevel() +
           static_cast<int>(std::min(idleMs / kIdleStepMs, kMaxIdleSteps)) + 2;
  };
  if (!channels.SupportsActivityPreBuffer()) {
    channels.SetImagePreBufLevel(growingLevel());
    return;
  }
  if (idleMs > kIdleMs) {
    channels.SetPreBufTime(storedTime);
    channels.SetImagePreBufLevel(channels.GetPreBufLevel() + 4);
  } else if (channels.SupportsActivityReset()) {
    channels.SetImagePreBufLevel(kActiveLevel);
    channels.SetPreBufTime(0);
  } else {
    channels.SetImagePreBufLevel(growingLevel());
  }
}

void ActivityMonitor::SetProbeFactoryForTesting(
    std::function<std::unique_ptr<UserInputProbe>()> factory) {
  MonitorState& s = State();
  std::lock_guard<std::mutex> lock(s.probeMutex);
  s.probeFactory = std::move(factory);
  s.probe.reset();
}

uint32_t ActivityMonitor::LastActivityForTesting() { return State().lastActivity.load(); }

bool ActivityMonitor::IsRunningForTesting() {
  MonitorState& s = State();
  std::lock_guard<std::mutex> lock(s.threadMutex);
  return s.thread != nullptr;
}

void ActivityMonitor::SetPassObserverForTesting(std::function<void()> fn) {
  MonitorState& s = State();
  std::lock_guard<std::mutex> lock(s.observerMutex);
  s.passObserver = std::move(fn);
}

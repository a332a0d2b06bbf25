#pragma once
// Runs the activity monitor pass by pass on the fake clock: each Step advances the clock by one
// period and waits until the monitor thread has finished that pass. Installs the fake clock
// (starting far from 0, so that the "last activity 0" of a registration reads as long idle) and
// the pass observer for its lifetime, and empties the monitor's table when it goes.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ActivityMonitor.h"
#include "beamora/base/TickClock.h"

class MonitorPassDriver {
 public:
  MonitorPassDriver() {
    ActivityMonitor::SetPassObserverForTesting([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++passes_;
      passed_.notify_all();
    });
  }
  ~MonitorPassDriver() {
    ActivityMonitor::UnregisterAll();
    ActivityMonitor::SetPassObserverForTesting(nullptr);
  }
  MonitorPassDriver(const MonitorPassDriver&) = delete;
  MonitorPassDriver& operator=(const MonitorPassDriver&) = delete;

  void Step(int passes = 1) {
    for (int i = 0; i < passes; ++i) {
      std::unique_lock<std::mutex> lock(mutex_);
      const int before = passes_;
      clock_->Advance(ActivityMonitor::kPassMs);
      ASSERT_TRUE(
          passed_.wait_for(lock, std::chrono::seconds(5), [&] { return passes_ > before; }));
    }
  }
  beamora::base::FakeTickClock& clock() { return *clock_; }

 private:
  beamora::base::ScopedFakeClock clock_{100'000'000};
  std::mutex mutex_;
  std::condition_variable passed_;
  int passes_ = 0;
};

#pragma once
// Aborts the process with a message when a test runs past its limit, so a hang fails loudly
// (with a core and a stack) instead of stalling the run until CTest's time-out.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace beamora::test {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds limit, std::string what);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace beamora::test

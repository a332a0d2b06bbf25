#include "ThreadReaper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "Watchdog.h"

namespace {

using namespace std::chrono_literals;

// A thread that hands its own thread object to the reaper (as a channel's thread does when it
// ends its owner) is joined once it returns; nothing is left detached.
TEST(ThreadReaperTest, AThreadThatEndsItsOwnerIsJoinedAfterItReturns) {
  beamora::test::Watchdog watchdog(20s, "thread reaper");
  const size_t before = ThreadReaper::Pending();
  std::mutex mutex;
  std::condition_variable cv;
  bool handedOver = false;
  bool mayReturn = false;
  std::unique_ptr<boost::thread> owner;
  std::mutex ownerMutex;
  {
    std::lock_guard<std::mutex> guard(ownerMutex);
    owner = std::make_unique<boost::thread>([&] {
      std::unique_ptr<boost::thread> self;
      {
        std::lock_guard<std::mutex> guard(ownerMutex);
        self = std::move(owner);
      }
      ThreadReaper::JoinOrAdopt(std::move(self));  // cannot join itself: handed over
      std::unique_lock<std::mutex> lock(mutex);
      handedOver = true;
      cv.notify_all();
      cv.wait(lock, [&] { return mayReturn; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return handedOver; });
    // Still running: the reaper holds it and waits.
    EXPECT_EQ(ThreadReaper::Pending(), before + 1);
    mayReturn = true;
  }
  cv.notify_all();
  while (ThreadReaper::Pending() > before) std::this_thread::sleep_for(1ms);
}

TEST(ThreadReaperTest, AnotherThreadIsJoinedAtOnceAndNullIsIgnored) {
  std::atomic<bool> ran{false};
  auto t = std::make_unique<boost::thread>([&] { ran = true; });
  ThreadReaper::JoinOrAdopt(std::move(t));
  EXPECT_TRUE(ran);  // joined before the call returned
  ThreadReaper::JoinOrAdopt(nullptr);
  ThreadReaper::Adopt(nullptr);
}

}  // namespace

#include "PreBufferWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Starts a wait on a thread of its own, as a media request does, and returns once it counts.
std::thread StartWait(PreBufferWait& wait, std::atomic<bool>& playing) {
  wait.Arm();
  EXPECT_TRUE(wait.PrepareStart());
  std::thread thread([&] { wait.Run(PreBufferWait::kLongSteps, [&] { return playing.load(); }); });
  wait.WaitStarted();
  return thread;
}

// A close or the medium's end is over the wait at once: a client that reported the loss must
// not look busy with it until the wait thread next comes round to look at the medium (the
// thread here even finds it still playing on that look).
TEST(PreBufferWaitTest, AnInterruptedWaitNoLongerCountsBeforeItsThreadNotices) {
  PreBufferWait wait;
  std::atomic<bool> playing{true};
  std::thread first = StartWait(wait, playing);
  EXPECT_TRUE(wait.Waiting());
  wait.Interrupt();
  EXPECT_FALSE(wait.Waiting());
  playing = false;
  wait.Interrupt();
  first.join();
  EXPECT_FALSE(wait.Waiting());

  // The next media request's wait counts again, until the receiver's notice.
  playing = true;
  std::thread second = StartWait(wait, playing);
  EXPECT_TRUE(wait.Waiting());
  wait.MarkDone();
  second.join();
  EXPECT_FALSE(wait.Waiting());
}

}  // namespace

/*
 * Implements the pre-buffer gate with one mutex and one condition variable: done_ and started_
 * change only under the mutex, ended_ is atomic so Waiting reads it without locking, and each
 * setter notifies after releasing the lock, waking WaitStarted and Run alike.
 */
#include "PreBufferWait.h"

#include "beamora/base/TickClock.h"

void PreBufferWait::Arm() {
  std::lock_guard<std::mutex> guard(mutex_);
  done_ = false;
}

void PreBufferWait::MarkDone() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    done_ = true;
  }
  cv_.notify_all();
}

void PreBufferWait::Interrupt() {
  {
    std::lock_guard<std::mutex> guard(mutex_);
    ended_ = true;
  }
  cv_.notify_all();
}

bool PreBufferWait::PrepareStart() {
  std::lock_guard<std::mutex> guard(mutex_);
  if (done_) return false;
  started_ = false;
  ended_ = false;
  return true;
}

void PreBufferWait::WaitStarted() {
  std::unique_lock<std::mutex> lock(mutex_);
  beamora::base::Clock().WaitUntil(cv_, lock, beamora::base::Clock().NowMs() + kStartWaitMs,
                                   [this] { return started_; });
}

void PreBufferWait::Run(int steps, const std::function<bool()>& stillPlaying) {
  // waiting_ is set before started_ is published, so Waiting already holds when WaitStarted
  // returns.
  waiting_ = true;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    started_ = true;
  }
  cv_.notify_all();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ended = false;
    // Each step waits at most kStepMs (200 steps make about 6 s) and stillPlaying is asked again,
    // so a medium that stops without notifying ends the wait within one step.
    for (int i = 0; i < steps && stillPlaying() && !done_ && !ended; ++i) {
      const uint64_t deadline = beamora::base::Clock().NowMs() + kStepMs;
      ended = beamora::base::Clock().WaitUntil(cv_, lock, deadline,
                                               [&] { return done_ || !stillPlaying(); });
    }
  }
  waiting_ = false;
}

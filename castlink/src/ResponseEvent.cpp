/*
 * Tracks one action at a time: Begin hands out a sequence number, Signal from the chain thread
 * stores that action's mapped result and wakes the waiter, and WaitForResponse waits in rounds and
 * clears the waiting mark when it returns an answer or gives up.
 */
#include "ResponseEvent.h"

namespace castlink {

int MapActionResult(int result) {
  // For example, -1 becomes kCastlinkAnswerNoResponse and 500 becomes kCastlinkAnswerFault, while
  // 0 or 404 pass through unchanged.
  if (result == -1) return kCastlinkAnswerNoResponse;
  if (result == 500) return kCastlinkAnswerFault;
  return result;
}

uint64_t ResponseEvent::Begin() {
  std::lock_guard<std::mutex> hold(lock_);
  if (waiting_seq_ != 0) return 0;
  waiting_seq_ = next_seq_++;
  answered_ = false;
  return waiting_seq_;
}

bool ResponseEvent::Signal(uint64_t seq, int result, const std::function<void()>& effect) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (seq == 0 || seq != waiting_seq_ || answered_) return false;
    if (effect) effect();
    // Stored before the wake-up, so the waiter reads this answer's result.
    result_ = MapActionResult(result);
    answered_ = true;
  }
  signalled_.notify_all();
  return true;
}

int ResponseEvent::WaitForResponse(uint64_t seq, std::chrono::milliseconds round,
                                   const std::function<void()>& pump) {
  for (int i = 0; i < kRounds; ++i) {
    // The pump runs before the lock is taken, so a dispatch that calls Signal from inside it does
    // not block on this waiter.
    if (pump) pump();
    std::unique_lock<std::mutex> hold(lock_);
    if (seq != waiting_seq_) return kCastlinkTimedOut;
    if (signalled_.wait_for(hold, round, [&] { return answered_; })) {
      waiting_seq_ = 0;
      return result_;
    }
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (seq == waiting_seq_ && answered_) {
    waiting_seq_ = 0;
    return result_;
  }
  // Clearing the mark makes a late Signal for this seq return false, and it lets the next Begin
  // succeed.
  if (seq == waiting_seq_) waiting_seq_ = 0;
  return kCastlinkTimedOut;
}

bool ResponseEvent::waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return waiting_seq_ != 0;
}

}  // namespace castlink

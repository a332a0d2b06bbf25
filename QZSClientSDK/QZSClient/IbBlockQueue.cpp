#include "IbBlockQueue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {
// Descriptors held before the ring grows: more than two frames of damage rectangles ever give.
constexpr size_t kInitialRing = 256;
}  // namespace

IbBlockQueue::IbBlockQueue() : ring_(kInitialRing) {}

void IbBlockQueue::Allocate(size_t capacity) {
  // Fresh pages are zero and cost nothing until written: a half that only ever takes small
  // blocks stays mostly unpaid for.
  buffer_ = beamora::base::PageBuffer();
  buffer_ = beamora::base::PageBuffer(2 * capacity);
  capacity_ = capacity;
}

void IbBlockQueue::Release() {
  buffer_.reset();
  capacity_ = 0;
}

void IbBlockQueue::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = 0;
  count_ = 0;
  inHalf_[0] = inHalf_[1] = 0;
  half_ = 0;
  writePos_ = 0;
  frontTaken_ = false;
  frontRoomFree_ = false;
  withdrawnFull_ = false;
  queuedAt_ = 0;
  pacer_.Reset();
  replaced_ = 0;
  stopped_ = false;
}

uint64_t IbBlockQueue::NowUs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

size_t IbBlockQueue::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool IbBlockQueue::WaitHalfFree(std::unique_lock<std::mutex>& lock, int h) {
  // Ends on stop as well: a stopped encode thread takes nothing more, and a callback waiting
  // here would keep the capture pool's Stop (which waits for callbacks) from returning.
  if (inHalf_[h] != 0 && !stopped_) ++waits_;
  drained_.wait(lock, [&] { return inHalf_[h] == 0 || stopped_.load(); });
  return !stopped_;
}

bool IbBlockQueue::SwitchHalves() {
  std::unique_lock<std::mutex> lock(mutex_);
  const int other = 1 - half_;
  if (!WaitHalfFree(lock, other)) return false;
  half_ = other;
  writePos_ = 0;
  return true;
}

bool IbBlockQueue::TurnOver() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    if (inHalf_[half_] == 0) {  // everything written here was taken: start over in place
      writePos_ = 0;
      return true;
    }
  }
  return SwitchHalves();
}

bool IbBlockQueue::WaitDrained() {
  std::unique_lock<std::mutex> lock(mutex_);
  drained_.wait(lock, [&] { return count_ == 0 || stopped_.load(); });
  if (stopped_) return false;
  writePos_ = 0;
  return true;
}

uint8_t* IbBlockQueue::Reserve(size_t m, size_t limit, bool atEnd) {
  limit = std::min(limit, capacity_);
  if (m > limit || stopped_) return nullptr;
  if (atEnd) {
    // The end of a half is free only when nothing is queued in that half.
    if (!TurnOver()) return nullptr;
    writePos_ = limit - m;
  } else if (writePos_ + m > limit) {
    if (!TurnOver()) return nullptr;
  }
  return buffer_.data() + size_t(half_) * capacity_ + writePos_;
}

void IbBlockQueue::Push(const IMAGE_BLOCK& block, size_t m) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == ring_.size()) {
      // Grow in place order: oldest first from index 0.
      std::vector<Entry> bigger(ring_.size() * 2);
      for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
      ring_.swap(bigger);
      head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = Entry{block, uint8_t(half_), NowUs()};
    ++count_;
    ++inHalf_[half_];
    writePos_ += m;
  }
  notEmpty_.notify_one();
}

uint8_t* IbBlockQueue::ReservePicture(size_t m) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (m > capacity_ || stopped_) return nullptr;
  withdrawnFull_ = false;
  // Every frame the encode thread has not begun is withdrawn (a newer whole picture holds all
  // of it); the blocks of a frame under way stay, so that the receiver gets it whole, and so do
  // refreshes at full quality of still areas, which the newer picture brings at its own quality.
  // Withdrawn before they are written over: from here the encode thread cannot take them.
  size_t kept = frontTaken_ ? 1 : 0;
  while (kept < count_ && ring_[(head_ + kept) % ring_.size()].block.fragNum > 1) ++kept;
  for (size_t i = kept, at = kept; i < count_; ++i) {
    const Entry e = ring_[(head_ + i) % ring_.size()];
    if (e.block.refresh) {
      ring_[(head_ + at++) % ring_.size()] = e;
      kept = at;
      continue;
    }
    --inHalf_[e.half];
    if (e.block.fullFrame) withdrawnFull_ = true;
    if (e.block.fragNum <= 1) ++replaced_;  // a frame's first block
  }
  count_ = kept;
  // The half written last, when nothing is left in it (what was withdrawn, or what the encode
  // thread has done with), else the one the encode thread does not read.
  int target = inHalf_[half_] == 0 ? half_ : 1 - half_;
  if (oneHalf_) target = 0;  // free once the encoder has read the picture it codes
  if (!WaitHalfFree(lock, target)) return nullptr;
  half_ = target;
  writePos_ = 0;
  return buffer_.data() + size_t(half_) * capacity_;
}

void IbBlockQueue::PushPicture(IMAGE_BLOCK block, size_t m) {
  if (withdrawnFull_) block.fullFrame = 1;
  withdrawnFull_ = false;
  Push(block, m);
  std::lock_guard<std::mutex> lock(mutex_);
  queuedAt_ = NowUs();
  pacer_.OnPictureQueued(queuedAt_);
}

bool IbBlockQueue::PaceCapture() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopped_) return false;
    const uint64_t now = NowUs();
    uint64_t due;
    if (count_ == 0) {
      due = now;  // the encode thread waits for a picture
    } else if (count_ > (frontTaken_ ? 1u : 0u)) {
      due = pacer_.StaleAt(queuedAt_);  // the newest is not taken yet: wait for that
    } else {
      due = pacer_.NextGrabAt(takenAt_);
    }
    if (now >= due) {
      pacer_.OnCaptureReturned(now);
      return true;
    }
    paced_.wait_for(lock, std::chrono::microseconds(due - now));
  }
}

bool IbBlockQueue::WaitFront(IMAGE_BLOCK* out) {
  bool taken = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [&] { return count_ != 0 || stopped_.load(); });
    if (stopped_) return false;
    *out = ring_[head_].block;
    if (!frontTaken_) {
      frontTaken_ = taken = true;
      takenAt_ = NowUs();
      frontQueuedAt_ = ring_[head_].queuedAt;
      pacer_.OnCodingStarted(takenAt_);
    }
  }
  if (taken && newestWins_) paced_.notify_all();
  return true;
}

void IbBlockQueue::FreeFrontRoom() {
  bool freed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0 || frontRoomFree_) return;
    frontRoomFree_ = true;
    freed = --inHalf_[ring_[head_].half] == 0;
  }
  if (freed) drained_.notify_all();
}

void IbBlockQueue::PopFront() {
  bool freed = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return;
    const int h = ring_[head_].half;
    head_ = (head_ + 1) % ring_.size();
    --count_;
    if (!frontRoomFree_) freed = --inHalf_[h] == 0;
    frontRoomFree_ = false;
    if (frontTaken_) pacer_.OnCodingEnded(NowUs());
    frontTaken_ = false;
  }
  if (freed) drained_.notify_all();
  if (newestWins_) paced_.notify_all();
}

void IbBlockQueue::Clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = 0;
    count_ = 0;
    inHalf_[0] = inHalf_[1] = 0;
    frontTaken_ = false;
    frontRoomFree_ = false;
  }
  drained_.notify_all();
  paced_.notify_all();
}

void IbBlockQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  notEmpty_.notify_all();
  drained_.notify_all();
  paced_.notify_all();
}

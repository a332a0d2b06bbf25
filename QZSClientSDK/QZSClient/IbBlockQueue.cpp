#include "IbBlockQueue.h"

#include <algorithm>
#include <cstring>

namespace {
// Descriptors held before the ring grows: more than a frame of damage rectangles ever gives.
constexpr size_t kInitialRing = 256;
}  // namespace

IbBlockQueue::IbBlockQueue() : ring_(kInitialRing) {}

void IbBlockQueue::Allocate(size_t capacity) {
  if (capacity != capacity_) {
    buffer_.reset(new uint8_t[capacity]);
    capacity_ = capacity;
  }
  std::memset(buffer_.get(), 0, capacity_);
}

void IbBlockQueue::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  head_ = 0;
  count_ = 0;
  writePos_ = 0;
  stopped_ = false;
}

size_t IbBlockQueue::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool IbBlockQueue::WaitDrained() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Ends on stop as well: a stopped encode thread takes nothing more, and a callback waiting
  // here would keep the capture pool's Stop (which waits for callbacks) from returning.
  drained_.wait(lock, [&] { return count_ == 0 || stopped_.load(); });
  if (stopped_) return false;
  writePos_ = 0;
  return true;
}

uint8_t* IbBlockQueue::Reserve(size_t m, size_t limit, bool atEnd) {
  limit = std::min(limit, capacity_);
  if (m > limit || stopped_) return nullptr;
  if (atEnd) {
    if (!WaitDrained()) return nullptr;
    writePos_ = limit - m;
  } else if (writePos_ + m > limit) {
    if (!WaitDrained()) return nullptr;
  }
  return buffer_.get() + writePos_;
}

void IbBlockQueue::Push(const IMAGE_BLOCK& block, size_t m) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == ring_.size()) {
      // Grow in place order: oldest first from index 0.
      std::vector<IMAGE_BLOCK> bigger(ring_.size() * 2);
      for (size_t i = 0; i < count_; ++i) bigger[i] = ring_[(head_ + i) % ring_.size()];
      ring_.swap(bigger);
      head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = block;
    ++count_;
    writePos_ += m;
  }
  notEmpty_.notify_one();
}

bool IbBlockQueue::WaitFront(IMAGE_BLOCK* out) {
  std::unique_lock<std::mutex> lock(mutex_);
  notEmpty_.wait(lock, [&] { return count_ != 0 || stopped_.load(); });
  if (stopped_) return false;
  *out = ring_[head_];
  return true;
}

void IbBlockQueue::PopFront() {
  bool empty = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return;
    head_ = (head_ + 1) % ring_.size();
    empty = --count_ == 0;
  }
  if (empty) drained_.notify_all();
}

void IbBlockQueue::Clear() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    head_ = 0;
    count_ = 0;
  }
  drained_.notify_all();
}

void IbBlockQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  notEmpty_.notify_all();
  drained_.notify_all();
}

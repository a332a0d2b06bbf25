#pragma once
// The two stages of an image client meet here: the capture callback copies blocks into a frame
// buffer allocated at Start and queues their descriptors; the encode thread takes them in order.
// The callback rewinds its write position only when the queue is empty, so a block's pixels
// stay untouched until the encode thread has sent it, without a lock on the pixels.
// Threads: one capture thread (Reserve, Push, WaitDrained), one encode thread (WaitFront,
// PopFront, Clear), the controlling thread (Allocate, Reset, Wake) while neither runs, except
// Wake. Steady state allocates nothing: the descriptor ring only grows when it is full.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "shotrkit/ShotrTypes.h"

class IbBlockQueue {
 public:
  IbBlockQueue();

  // (Re)sizes the frame buffer to capacity bytes, zero-filled. Start only.
  void Allocate(size_t capacity);
  size_t capacity() const { return capacity_; }
  // Empties the queue and rewinds the write position; clears a previous stop.
  void Reset();

  // Capture thread. Waits until the encode thread has taken every queued block, then rewinds
  // the write position. False when the queue is stopped (nothing must be queued then).
  bool WaitDrained();
  // Room for m bytes: at the write position, or at limit - m when atEnd (both after a drain
  // when the space before limit is short). limit is at most capacity(). Null when m exceeds
  // limit or the queue was stopped while waiting.
  uint8_t* Reserve(size_t m, size_t limit, bool atEnd);
  // Queues block (its data points at the reserved room) and advances past its m bytes.
  void Push(const IMAGE_BLOCK& block, size_t m);

  // Encode thread. Copies the front block into *out, waiting for one; false once stopped.
  bool WaitFront(IMAGE_BLOCK* out);
  // Drops the front block; an emptied queue wakes WaitDrained.
  void PopFront();
  // The encode thread's exit: drops every block and wakes WaitDrained for good.
  void Clear();

  // Stops both sides: every wait returns false from now on until Reset.
  void Stop();
  bool stopped() const { return stopped_.load(); }
  size_t size();

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  size_t writePos_ = 0;  // capture thread only

  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable drained_;
  std::vector<IMAGE_BLOCK> ring_;  // guarded by mutex_
  size_t head_ = 0;
  size_t count_ = 0;
  std::atomic<bool> stopped_{false};
};

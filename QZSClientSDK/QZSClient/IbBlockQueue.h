#pragma once
// The two stages of an image client meet here: the capture callback copies blocks into a frame
// buffer allocated at Start and queues their descriptors; the encode thread takes them in order.
//
// The frame buffer has two halves. The callback writes into one while the encode thread may
// still be coding blocks that lie in the other, so copying one frame overlaps encoding the one
// before it. A half is written again only once every block placed in it has been taken: the
// callback turns over to the other half at a frame's start and when its half is full, waiting
// then only for that half's blocks. Blocks keep their order and no block is ever dropped or
// overwritten while queued, so the stream the receiver sees is the same as with one buffer
// that waits for an empty queue; the callback just runs at most one frame ahead.
//
// Whole pictures (H.264's, and a JPEG frame that is one block of the whole picture) go another
// way, the newest wins: a picture waits in one half while the encoder codes the one in the
// other, and a newer picture replaces what waits (every frame the encoder has not begun) in
// place instead of queuing behind it, so the encoder always takes the newest picture and never
// one that grew stale in the queue. Only what the encoder has not taken is replaced: a picture
// it took may be a reference of the pictures after it, and the rest of a frame it began must
// reach the receiver with it. The capture is paced so that its picture is
// ready as the encoder turns to it (IbCapturePacer); then replacing is rare. An encoder that
// copies a picture in before coding it and says so lets the pictures share one half: the next
// picture is written there while the one before is coded from the encoder's copy, and the other
// half is never touched.
//
// Threads: one capture thread (Reserve, Push, TurnOver, WaitDrained, ReservePicture,
// PushPicture, PaceCapture), one encode thread (WaitFront, PopFront, Clear), the controlling
// thread (Allocate, SetNewestWins, Reset, Wake) while neither runs, except Stop. Steady state
// allocates nothing: the descriptor ring only grows when full.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "IbCapturePacer.h"
#include "beamora/base/PageBuffer.h"
#include "shotrkit/ShotrTypes.h"

class IbBlockQueue {
 public:
  IbBlockQueue();

  // (Re)sizes both halves of the frame buffer to capacity bytes each, zero-filled. Start only.
  void Allocate(size_t capacity);
  // Gives the frame buffer back (Stop, while neither side runs): a stopped client holds none.
  void Release();
  // Bytes in one half: the most a single block may take.
  size_t capacity() const { return capacity_; }
  // Empties the queue and rewinds the write position; clears a previous stop.
  void Reset();

  // Capture thread. A new frame begins: writing restarts at the start of a half whose blocks
  // have all been taken, the current one when it is already free (no wait), else the other one
  // once its blocks are taken. False when the queue is stopped (nothing must be queued then).
  bool TurnOver();
  // Waits until the encode thread has taken every queued block, then rewinds the write
  // position. False when the queue is stopped.
  bool WaitDrained();
  // Room for m bytes in the current half: at the write position, or at limit - m when atEnd
  // (both after a turn-over when the space before limit is short). limit is at most
  // capacity(). Null when m exceeds limit or the queue was stopped while waiting.
  uint8_t* Reserve(size_t m, size_t limit, bool atEnd);
  // Queues block (its data points at the reserved room) and advances past its m bytes.
  void Push(const IMAGE_BLOCK& block, size_t m);

  // Whole pictures, the newest wins (see above). Before Reset; off until set.
  void SetNewestWins(bool on) { newestWins_ = on; }
  // Newest wins with every picture in the first half: the encode thread frees a picture's room
  // once the encoder has read it (FreeFrontRoom). Before Reset; off until set.
  void SetOneHalf(bool on) { oneHalf_ = on; }
  // Capture thread, newest wins. Room for a whole picture of m bytes at the start of a half:
  // the frames that wait untaken are withdrawn (counted in replaced()), and the room is the
  // half written last when it holds nothing any more, else the other one once the encode
  // thread is done with it. Null when m exceeds capacity() or once stopped.
  uint8_t* ReservePicture(size_t m);
  // Queues the picture placed in the reserved room; it keeps the full-frame flag of a block it
  // replaced (a refresh asked for must still be coded, also while paused).
  void PushPicture(IMAGE_BLOCK block, size_t m);
  // Capture thread, newest wins, after PushPicture: returns when the next grab is due: once the
  // encode thread took the picture and is about to want the next (IbCapturePacer), at once when
  // it is idle, or when the queued picture grew stale untaken. False once stopped.
  bool PaceCapture();
  // Frames replaced before the encode thread took them, since Reset.
  uint64_t replaced() const { return replaced_.load(); }

  // Encode thread. Copies the front block into *out, waiting for one; false once stopped.
  bool WaitFront(IMAGE_BLOCK* out);
  // The front picture was read, the block stays in front until PopFront: its room may be
  // written again (one half only; once per block).
  void FreeFrontRoom();
  // Encode thread: when the block it took last was queued (µs, NowUs's clock).
  uint64_t frontQueuedAt() const { return frontQueuedAt_; }
  // Drops the front block; a half left without blocks wakes the capture side.
  void PopFront();
  // The encode thread's exit: drops every block and wakes the capture side for good.
  void Clear();

  // Stops both sides: every wait returns false from now on until Reset.
  void Stop();
  bool stopped() const { return stopped_.load(); }
  size_t size();
  // Turn-overs that had to wait for the encode thread (for tests and benchmarks).
  uint64_t waits() const { return waits_.load(); }

 private:
  struct Entry {
    IMAGE_BLOCK block;
    uint8_t half;
    uint64_t queuedAt;  // NowUs
  };
  // Waits (lock held) until half h holds no queued block; false when stopped.
  bool WaitHalfFree(std::unique_lock<std::mutex>& lock, int h);
  // Writing continues at the start of the other half once it is free.
  bool SwitchHalves();
  // Microseconds on the pacing clock: steady, finer than the process tick's milliseconds, as a
  // coding time is a few of them.
  static uint64_t NowUs();

  beamora::base::PageBuffer buffer_;
  size_t capacity_ = 0;
  int half_ = 0;         // capture thread only: the half being written
  size_t writePos_ = 0;  // capture thread only: offset inside that half

  std::mutex mutex_;
  std::condition_variable notEmpty_;
  std::condition_variable drained_;  // a half or the whole queue ran empty
  std::vector<Entry> ring_;          // guarded by mutex_
  size_t head_ = 0;
  size_t count_ = 0;
  size_t inHalf_[2] = {0, 0};  // queued blocks per half
  bool newestWins_ = false;
  bool oneHalf_ = false;
  bool frontTaken_ = false;     // the encode thread holds the front block (WaitFront to PopFront)
  bool frontRoomFree_ = false;  // the front block no longer counts in its half (FreeFrontRoom)
  bool withdrawnFull_ = false;  // the picture withdrawn for the one being placed had fullFrame
  uint64_t queuedAt_ = 0;       // when the newest picture was queued
  uint64_t takenAt_ = 0;        // when the encode thread took the front block
  uint64_t frontQueuedAt_ = 0;  // encode thread: when the block it took was queued
  IbCapturePacer pacer_;
  std::condition_variable paced_;  // the encode thread took or finished a picture
  std::atomic<bool> stopped_{false};
  std::atomic<uint64_t> waits_{0};
  std::atomic<uint64_t> replaced_{0};
};
